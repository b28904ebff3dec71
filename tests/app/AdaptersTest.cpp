// The Qt adapters of the socket, the watchdog timer and the step queue, on the real event loop.
// The socket runs against a listener on the loopback interface.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QtWait.h"
#include "fetch/qt/QtSocket.h"
#include "fetch/qt/QtStepQueue.h"
#include "fetch/qt/QtTimer.h"

namespace varnex::fetch::qt {
namespace {

using testing::Pump;
using testing::WaitUntil;

// Writes down every notification; on data it takes up to `chunk` bytes.
class Recorder : public ISocketEvents {
 public:
  explicit Recorder(QtSocket& socket) : socket_(socket) { socket_.SetEvents(this); }

  void tcpPortSessionConnected(int error) override {
    events.push_back("connected " + std::to_string(error));
  }
  void tcpPortSessionClosed(int) override { events.push_back("closed"); }
  void tcpPortDataAvailable() override {
    ++dataNotifications;
    if (!socket_.Connected()) return;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(chunk));
    const int got = socket_.Receive(buf);
    if (got > 0) received.insert(received.end(), buf.begin(), buf.begin() + got);
  }
  void tcpPortError() override { events.push_back("error " + std::to_string(socket_.LastError())); }

  int Count(const std::string& event) const {
    return static_cast<int>(std::count(events.begin(), events.end(), event));
  }

  QtSocket& socket_;
  std::vector<std::string> events;
  std::vector<std::uint8_t> received;
  int dataNotifications = 0;
  int chunk = 4096;
};

// A loopback listener holding the server side of the last connection it accepted.
class Listener {
 public:
  Listener() {
    EXPECT_TRUE(server.listen(QHostAddress(QHostAddress::LocalHost), 0));
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = server.nextPendingConnection()) {
        peer = s;
        ++accepted;
        QObject::connect(s, &QTcpSocket::readyRead, [this, s] { fromClient += s->readAll(); });
      }
    });
  }
  std::string Port() const { return std::to_string(server.serverPort()); }

  QTcpServer server;
  QTcpSocket* peer = nullptr;
  int accepted = 0;
  QByteArray fromClient;
};

std::string FreePort() {
  QTcpServer probe;
  probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
  return std::to_string(probe.serverPort());  // closed again when probe goes
}

TEST(QtSocketTest, ConnectsSendsAndHandsOverRepliesInPieces) {
  Listener listener;
  QtSocket socket;
  Recorder rec(socket);
  socket.SetRemote("  127.0.0.1 ", listener.Port());
  EXPECT_EQ(socket.AddressText(), "127.0.0.1");
  socket.Connect();
  EXPECT_TRUE(rec.events.empty()) << "nothing is raised within Connect";
  ASSERT_TRUE(WaitUntil([&] { return !rec.events.empty() && listener.peer != nullptr; }));
  EXPECT_EQ(rec.events, std::vector<std::string>{"connected 0"});
  EXPECT_TRUE(socket.Connected());
  auto* inner = socket.findChild<QTcpSocket*>();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->socketOption(QAbstractSocket::KeepAliveOption).toInt(), 1);

  const std::vector<std::uint8_t> request{0x65, 0x00, 0x04, 0x00, 0x00, 0x01, 0x02, 0xFF};
  socket.Send(request);
  ASSERT_TRUE(WaitUntil([&] { return listener.fromClient.size() >= 8; }));
  EXPECT_EQ(listener.fromClient, QByteArray::fromHex("6500040000 0102FF"));

  // 100 bytes in one write, taken 7 at a time: the notification comes again while bytes remain.
  QByteArray reply;
  for (int i = 0; i < 100; ++i)
    reply.append(static_cast<char>(i));
  rec.chunk = 7;
  listener.peer->write(reply);
  ASSERT_TRUE(WaitUntil([&] { return rec.received.size() >= 100; }));
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(rec.received.data()),
                       static_cast<qsizetype>(rec.received.size())),
            reply);
  EXPECT_GE(rec.dataNotifications, 15);
}

TEST(QtSocketTest, HandlerThatTakesNothingIsNotCalledInALoop) {
  Listener listener;
  QtSocket socket;
  Recorder rec(socket);
  socket.SetRemote("127.0.0.1", listener.Port());
  socket.Connect();
  ASSERT_TRUE(WaitUntil([&] { return socket.Connected() && listener.peer != nullptr; }));

  rec.chunk = 0;
  listener.peer->write(QByteArray(10, 'a'));
  ASSERT_TRUE(WaitUntil([&] { return rec.dataNotifications > 0; }));
  Pump(150);
  EXPECT_EQ(rec.dataNotifications, 1);

  // New bytes bring a new notification, and the held ones are still there.
  rec.chunk = 4096;
  listener.peer->write(QByteArray(5, 'b'));
  ASSERT_TRUE(WaitUntil([&] { return rec.received.size() >= 15; }));
  EXPECT_EQ(std::string(rec.received.begin(), rec.received.end()), "aaaaaaaaaabbbbb");
}

TEST(QtSocketTest, ClosedNotificationOncePerConnectionAndWithinAbort) {
  Listener listener;
  QtSocket socket;
  Recorder rec(socket);

  struct Ending {
    const char* name;
    std::function<void()> end;
    bool notifiedBeforeReturn;
  };
  const Ending endings[] = {
      {"abort", [&] { socket.Abort(); }, true},
      {"close", [&] { socket.Close(); }, true},
      {"abort then close", [&] { socket.Abort(), socket.Close(); }, true},
      {"remote close", [&] { listener.peer->disconnectFromHost(); }, false},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    rec.events.clear();
    listener.peer = nullptr;
    socket.SetRemote("127.0.0.1", listener.Port());
    socket.Connect();
    ASSERT_TRUE(WaitUntil([&] { return socket.Connected() && listener.peer != nullptr; }));
    e.end();
    if (e.notifiedBeforeReturn) {
      EXPECT_EQ(rec.Count("closed"), 1);
    }
    ASSERT_TRUE(WaitUntil([&] { return rec.Count("closed") > 0; }));
    socket.Abort();
    socket.Close();
    Pump(50);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"connected 0", "closed"}));
    EXPECT_FALSE(socket.Connected());
    // The remote end and the local address apply to one connection only.
    EXPECT_EQ(socket.AddressText(), "");
  }
  // Closing a socket that is not open raises nothing.
  rec.events.clear();
  socket.Abort();
  socket.Close();
  EXPECT_TRUE(rec.events.empty());
}

TEST(QtSocketTest, AbortOfAnAttemptUnderWayRaisesClosed) {
  Listener listener;
  QtSocket socket;
  Recorder rec(socket);
  socket.SetRemote("127.0.0.1", listener.Port());
  socket.Connect();
  socket.Abort();
  EXPECT_EQ(rec.events, std::vector<std::string>{"closed"});
  Pump(100);
  EXPECT_EQ(rec.events, std::vector<std::string>{"closed"});
}

TEST(QtSocketTest, FailedAttemptsRaiseTheErrorWithItsWindowsSocketsNumber) {
  struct Case {
    const char* name;
    std::string address;
    std::string port;
    std::string local;
    int expected;
  };
  Listener listener;
  const Case cases[] = {
      {"refused", "127.0.0.1", FreePort(), "", wsa::kConnectionRefused},
      // An empty label makes the name invalid before any resolver is asked.
      {"host not found", "no..such.host.invalid", "44818", "", wsa::kHostNotFound},
      {"no host", "", "44818", "", wsa::kHostNotFound},
      // Binding to an address this machine does not have (TEST-NET-1) sends nothing.
      {"local address not here", "127.0.0.1", listener.Port(), "192.0.2.1",
       wsa::kAddressNotAvailable},
      {"local address not an address", "127.0.0.1", listener.Port(), "<Automatic>",
       wsa::kAddressNotAvailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QtSocket socket;
    Recorder rec(socket);
    socket.SetRemote(c.address, c.port);
    socket.SetLocalAddress(c.local);
    socket.Connect();
    EXPECT_TRUE(rec.events.empty()) << "raised within Connect";
    EXPECT_EQ(socket.AddressText(), QString::fromStdString(c.address).trimmed().toStdString());
    ASSERT_TRUE(WaitUntil([&] { return !rec.events.empty(); }));
    Pump(50);
    EXPECT_EQ(rec.events, std::vector<std::string>{"error " + std::to_string(c.expected)});
    EXPECT_EQ(socket.LastError(), c.expected);
    EXPECT_FALSE(socket.Connected());
    // The attempt is over: the socket takes new settings and closing it raises nothing.
    socket.Abort();
    EXPECT_EQ(rec.Count("closed"), 0);
    socket.SetRemote("127.0.0.1", listener.Port());
    EXPECT_EQ(socket.AddressText(), "127.0.0.1");
  }
  EXPECT_EQ(listener.accepted, 0);
}

TEST(QtSocketTest, LocalAddressOfAnAttemptCancelledAtOnceIsNotKept) {
  Listener listener;
  QtSocket socket;
  Recorder rec(socket);
  socket.SetRemote("127.0.0.1", listener.Port());
  socket.SetLocalAddress("192.0.2.1");
  socket.Connect();
  socket.Abort();  // cancelled before the failure is reported: it is not reported at all
  socket.SetRemote("127.0.0.1", listener.Port());
  socket.Connect();
  ASSERT_TRUE(WaitUntil([&] { return socket.Connected() && listener.peer != nullptr; }));
  EXPECT_EQ(rec.events, std::vector<std::string>{"connected 0"});
}

TEST(QtSocketTest, LocalAddressBindsOneConnectionOnly) {
  Listener listener;
  QtSocket socket;
  Recorder rec(socket);
  socket.SetRemote("127.0.0.1", listener.Port());
  socket.SetLocalAddress("127.0.0.2");  // all of 127/8 is this machine
  socket.Connect();
  ASSERT_TRUE(WaitUntil([&] { return socket.Connected() && listener.peer != nullptr; }));
  EXPECT_EQ(listener.peer->peerAddress(), QHostAddress("127.0.0.2"));
  socket.Abort();

  listener.peer = nullptr;
  socket.SetRemote("127.0.0.1", listener.Port());
  socket.Connect();
  ASSERT_TRUE(WaitUntil([&] { return socket.Connected() && listener.peer != nullptr; }));
  EXPECT_EQ(listener.peer->peerAddress(), QHostAddress("127.0.0.1"));
}

TEST(QtSocketTest, SettingsHoldOnlyWhileClosed) {
  Listener listener;
  QtSocket socket;
  Recorder rec(socket);
  socket.SetRemote("127.0.0.1", listener.Port());
  socket.Connect();
  ASSERT_TRUE(WaitUntil([&] { return socket.Connected(); }));
  socket.SetRemote("127.0.0.9", "1");
  EXPECT_EQ(socket.AddressText(), "127.0.0.1");
  // Sending on a closed socket does nothing at all.
  socket.Abort();
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  socket.Send(bytes);
  Pump(50);
  EXPECT_TRUE(listener.fromClient.isEmpty());
}

TEST(QtSocketTest, QtErrorsMapToWindowsSocketsNumbers) {
  struct Case {
    QAbstractSocket::SocketError error;
    const char* text;
    int expected;
  };
  const Case cases[] = {
      {QAbstractSocket::ConnectionRefusedError, "Connection refused", wsa::kConnectionRefused},
      {QAbstractSocket::HostNotFoundError, "Host not found", wsa::kHostNotFound},
      {QAbstractSocket::SocketTimeoutError, "Connection timed out", wsa::kTimedOut},
      {QAbstractSocket::AddressInUseError, "Address already in use", wsa::kAddressInUse},
      {QAbstractSocket::SocketAddressNotAvailableError, "The address is not available",
       wsa::kAddressNotAvailable},
      {QAbstractSocket::SocketAccessError, "Permission denied", wsa::kAccessDenied},
      // Qt files these under one code; the text tells them apart.
      {QAbstractSocket::NetworkError, "Network unreachable", wsa::kNetworkUnreachable},
      {QAbstractSocket::NetworkError, "Host unreachable", wsa::kHostUnreachable},
      {QAbstractSocket::NetworkError, "Connection timed out", wsa::kTimedOut},
      {QAbstractSocket::NetworkError, "Address already in use", wsa::kAddressInUse},
      {QAbstractSocket::NetworkError, "Connection reset by peer", wsa::kConnectionReset},
      {QAbstractSocket::NetworkError, "Something else", wsa::kNetworkDown},
      // A graceful close by the controller is no error.
      {QAbstractSocket::RemoteHostClosedError, "The remote host closed the connection", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WsaErrorOf(c.error, QString::fromLatin1(c.text)), c.expected);
  }
}

// ---- Watchdog timer

TEST(QtTimerTest, FiresEachIntervalWhileEnabled) {
  QtTimer timer;
  int fired = 0;
  timer.SetHandler([&] { ++fired; });
  timer.SetInterval(10);
  Pump(60);
  EXPECT_EQ(fired, 0) << "a disabled timer fires";
  timer.SetEnabled(true);
  EXPECT_TRUE(timer.Enabled());
  ASSERT_TRUE(WaitUntil([&] { return fired >= 3; }));
  timer.SetEnabled(false);
  const int atStop = fired;
  Pump(60);
  EXPECT_EQ(fired, atStop);

  // A handler that disables the timer makes it fire once per enabling.
  fired = 0;
  timer.SetHandler([&] {
    ++fired;
    timer.SetEnabled(false);
  });
  timer.SetEnabled(true);
  ASSERT_TRUE(WaitUntil([&] { return fired > 0; }));
  Pump(60);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer.Enabled());
}

TEST(QtTimerTest, EnablingKeepsThePeriodAndANewIntervalRestartsIt) {
  QtTimer timer;
  timer.SetHandler([] {});
  auto* inner = timer.findChild<QTimer*>();
  ASSERT_NE(inner, nullptr);
  timer.SetInterval(10000);
  timer.SetEnabled(true);
  QThread::msleep(300);
  const int before = inner->remainingTime();
  ASSERT_LE(before, 9750);

  timer.SetEnabled(true);
  EXPECT_LE(inner->remainingTime(), before) << "enabling an enabled timer restarted it";
  timer.SetInterval(10000);
  EXPECT_LE(inner->remainingTime(), before) << "the same interval restarted it";

  timer.SetInterval(20000);
  EXPECT_EQ(timer.Interval(), 20000);
  EXPECT_GT(inner->remainingTime(), 19000) << "a new interval did not restart the period";
  EXPECT_TRUE(timer.Enabled());
}

// ---- Step queue

TEST(QtStepQueueTest, StepsRunAfterTheHandlerReturnsInTheOrderPosted) {
  QtStepQueue queue;
  QObject context;
  std::vector<std::string> log;
  int runs = 0;
  queue.SetHandler([&] {
    log.push_back("step " + std::to_string(++runs));
    if (runs == 1) {
      queue.Post();  // runs after everything already queued
      log.push_back("posted from step 1");
    }
  });
  auto mark = [&](const char* text) {
    QMetaObject::invokeMethod(
        &context, [&log, text] { log.push_back(text); }, Qt::QueuedConnection);
  };
  queue.Post();
  mark("a");
  queue.Post();
  mark("b");
  EXPECT_TRUE(log.empty()) << "a step ran within Post";
  ASSERT_TRUE(WaitUntil([&] { return runs >= 3; }));
  Pump(20);
  EXPECT_EQ(log, (std::vector<std::string>{"step 1", "posted from step 1", "a", "step 2", "b",
                                           "step 3"}));
}

}  // namespace
}  // namespace varnex::fetch::qt
