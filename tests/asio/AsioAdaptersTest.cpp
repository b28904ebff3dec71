// The Asio adapters of the socket, the watchdog timer and the step queue, on a real event loop.
// The socket runs against a listener on the loopback interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fetch/asio/AsioSocket.h"
#include "fetch/asio/AsioStepQueue.h"
#include "fetch/asio/AsioTimer.h"

namespace varnex::fetch::asio_adapters {
namespace probe {
bool AsioThreadsArePthreads();  // AsioThreadsProbe.cpp
}
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Runs the loop until a condition holds. The limit only keeps a broken build from hanging the
// suite; no test measures time with it.
bool WaitUntil(asio::io_context& io, const std::function<bool()>& done, int limitMs = 10000) {
  const auto until = Clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (Clock::now() > until) return false;
    io.restart();
    io.run_one_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Lets everything that is due run, for about the given time.
void Pump(asio::io_context& io, int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) {
    io.restart();
    io.run_one_for(std::chrono::milliseconds(5));
  }
}

// Writes down every notification; on data it takes up to `chunk` bytes.
class Recorder : public ISocketEvents {
 public:
  explicit Recorder(AsioSocket& socket) : socket_(socket) { socket_.SetEvents(this); }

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

  AsioSocket& socket_;
  std::vector<std::string> events;
  std::vector<std::uint8_t> received;
  int dataNotifications = 0;
  int chunk = 4096;
};

// A loopback listener on the same loop, holding the server side of the last connection it
// accepted.
class Listener {
 public:
  explicit Listener(asio::io_context& io)
      : acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    Accept();
  }
  std::string Port() const { return std::to_string(acceptor.local_endpoint().port()); }
  void Write(const std::string& bytes) { asio::write(*peer, asio::buffer(bytes)); }

  tcp::acceptor acceptor;
  std::shared_ptr<tcp::socket> peer;
  int accepted = 0;
  std::string fromClient;

 private:
  void Accept() {
    acceptor.async_accept([this](const std::error_code& error, tcp::socket socket) {
      if (error) return;
      peer = std::make_shared<tcp::socket>(std::move(socket));
      ++accepted;
      Read(peer);
      Accept();
    });
  }
  void Read(const std::shared_ptr<tcp::socket>& s) {
    auto buffer = std::make_shared<std::array<char, 4096>>();
    s->async_read_some(asio::buffer(*buffer),
                       [this, s, buffer](const std::error_code& error, std::size_t n) {
                         fromClient.append(buffer->data(), n);
                         if (!error) Read(s);
                       });
  }
};

std::string FreePort(asio::io_context& io) {
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return std::to_string(probe.local_endpoint().port());  // closed again when probe goes
}

TEST(AsioSocketTest, ConnectsSendsAndHandsOverRepliesInPieces) {
  asio::io_context io;
  Listener listener(io);
  AsioSocket socket(io);
  Recorder rec(socket);
  socket.SetRemote("  127.0.0.1 ", listener.Port());
  EXPECT_EQ(socket.AddressText(), "127.0.0.1");
  socket.Connect();
  EXPECT_TRUE(rec.events.empty()) << "nothing is raised within Connect";
  ASSERT_TRUE(WaitUntil(io, [&] { return !rec.events.empty() && listener.peer != nullptr; }));
  EXPECT_EQ(rec.events, std::vector<std::string>{"connected 0"});
  EXPECT_TRUE(socket.Connected());
  EXPECT_TRUE(socket.KeepAlive());

  const std::vector<std::uint8_t> request{0x65, 0x00, 0x04, 0x00, 0x00, 0x01, 0x02, 0xFF};
  socket.Send(request);
  ASSERT_TRUE(WaitUntil(io, [&] { return listener.fromClient.size() >= 8; }));
  EXPECT_EQ(listener.fromClient, std::string("\x65\x00\x04\x00\x00\x01\x02\xFF", 8));

  // 100 bytes in one write, taken 7 at a time: the notification comes again while bytes remain.
  std::string reply;
  for (int i = 0; i < 100; ++i)
    reply.push_back(static_cast<char>(i));
  rec.chunk = 7;
  listener.Write(reply);
  ASSERT_TRUE(WaitUntil(io, [&] { return rec.received.size() >= 100; }));
  EXPECT_EQ(std::string(rec.received.begin(), rec.received.end()), reply);
  EXPECT_GE(rec.dataNotifications, 15);
}

TEST(AsioSocketTest, HandlerThatTakesNothingIsNotCalledInALoop) {
  asio::io_context io;
  Listener listener(io);
  AsioSocket socket(io);
  Recorder rec(socket);
  socket.SetRemote("127.0.0.1", listener.Port());
  socket.Connect();
  ASSERT_TRUE(WaitUntil(io, [&] { return socket.Connected() && listener.peer != nullptr; }));

  rec.chunk = 0;
  listener.Write(std::string(10, 'a'));
  ASSERT_TRUE(WaitUntil(io, [&] { return rec.dataNotifications > 0; }));
  Pump(io, 150);
  EXPECT_EQ(rec.dataNotifications, 1);

  // New bytes bring a new notification, and the held ones are still there.
  rec.chunk = 4096;
  listener.Write(std::string(5, 'b'));
  ASSERT_TRUE(WaitUntil(io, [&] { return rec.received.size() >= 15; }));
  EXPECT_EQ(std::string(rec.received.begin(), rec.received.end()), "aaaaaaaaaabbbbb");
}

TEST(AsioSocketTest, ClosedNotificationOncePerConnectionAndWithinAbort) {
  asio::io_context io;
  Listener listener(io);
  AsioSocket socket(io);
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
      {"remote close",
       [&] {
         std::error_code ignored;
         listener.peer->shutdown(tcp::socket::shutdown_send, ignored);
       },
       false},
      {"remote reset",
       [&] {
         std::error_code ignored;
         listener.peer->set_option(asio::socket_base::linger(true, 0), ignored);
         listener.peer->close(ignored);
       },
       false},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    rec.events.clear();
    listener.peer = nullptr;
    socket.SetRemote("127.0.0.1", listener.Port());
    socket.Connect();
    ASSERT_TRUE(WaitUntil(io, [&] { return socket.Connected() && listener.peer != nullptr; }));
    e.end();
    if (e.notifiedBeforeReturn) {
      EXPECT_EQ(rec.Count("closed"), 1);
    }
    ASSERT_TRUE(WaitUntil(io, [&] { return rec.Count("closed") > 0; }));
    socket.Abort();
    socket.Close();
    Pump(io, 50);
    // A close by the controller, even a reset, is no error.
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

TEST(AsioSocketTest, CloseSendsWhatWasSentFirst) {
  asio::io_context io;
  Listener listener(io);
  AsioSocket socket(io);
  Recorder rec(socket);
  socket.SetRemote("127.0.0.1", listener.Port());
  socket.Connect();
  ASSERT_TRUE(WaitUntil(io, [&] { return socket.Connected() && listener.peer != nullptr; }));
  const std::vector<std::uint8_t> big(1 << 20, 0x5A);  // more than the system takes at once
  socket.Send(big);
  socket.Close();
  EXPECT_EQ(rec.Count("closed"), 1);
  ASSERT_TRUE(WaitUntil(io, [&] { return listener.fromClient.size() >= big.size(); }));
  EXPECT_EQ(listener.fromClient, std::string(big.size(), 'Z'));
}

TEST(AsioSocketTest, AbortOfAnAttemptUnderWayRaisesClosed) {
  asio::io_context io;
  Listener listener(io);
  AsioSocket socket(io);
  Recorder rec(socket);
  socket.SetRemote("127.0.0.1", listener.Port());
  socket.Connect();
  socket.Abort();
  EXPECT_EQ(rec.events, std::vector<std::string>{"closed"});
  Pump(io, 100);
  EXPECT_EQ(rec.events, std::vector<std::string>{"closed"});
}

TEST(AsioSocketTest, FailedAttemptsRaiseTheErrorWithItsWindowsSocketsNumber) {
  struct Case {
    const char* name;
    std::string address;
    std::string port;
    std::string local;
    int expected;
  };
  asio::io_context io;
  Listener listener(io);
  const Case cases[] = {
      {"refused", "127.0.0.1", FreePort(io), "", wsa::kConnectionRefused},
      // An empty label makes the name invalid before any resolver is asked.
      {"host not found", "no..such.host.invalid", "44818", "", wsa::kHostNotFound},
      {"no host", "", "44818", "", wsa::kHostNotFound},
      {"port not a number", "127.0.0.1", "44818x", "", wsa::kAddressNotAvailable},
      // Binding to an address this machine does not have (TEST-NET-1) sends nothing.
      {"local address not here", "127.0.0.1", listener.Port(), "192.0.2.1",
       wsa::kAddressNotAvailable},
      {"local address not an address", "127.0.0.1", listener.Port(), "<Automatic>",
       wsa::kAddressNotAvailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AsioSocket socket(io);
    Recorder rec(socket);
    socket.SetRemote(c.address, c.port);
    socket.SetLocalAddress(c.local);
    socket.Connect();
    EXPECT_TRUE(rec.events.empty()) << "raised within Connect";
    EXPECT_EQ(socket.AddressText(), c.address);
    ASSERT_TRUE(WaitUntil(io, [&] { return !rec.events.empty(); }));
    Pump(io, 50);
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

TEST(AsioSocketTest, LocalAddressOfAnAttemptCancelledAtOnceIsNotKept) {
  asio::io_context io;
  Listener listener(io);
  AsioSocket socket(io);
  Recorder rec(socket);
  socket.SetRemote("127.0.0.1", listener.Port());
  socket.SetLocalAddress("192.0.2.1");
  socket.Connect();
  socket.Abort();  // cancelled before the failure is reported: it is not reported at all
  socket.SetRemote("127.0.0.1", listener.Port());
  socket.Connect();
  ASSERT_TRUE(WaitUntil(io, [&] { return socket.Connected() && listener.peer != nullptr; }));
  EXPECT_EQ(rec.events, std::vector<std::string>{"connected 0"});
}

TEST(AsioSocketTest, LocalAddressBindsOneConnectionOnly) {
  asio::io_context io;
  Listener listener(io);
  AsioSocket socket(io);
  Recorder rec(socket);
  socket.SetRemote("127.0.0.1", listener.Port());
  socket.SetLocalAddress(" 127.0.0.1 ");
  socket.Connect();
  ASSERT_TRUE(WaitUntil(io, [&] { return socket.Connected() && listener.peer != nullptr; }));
  const auto bound =
      socket.Connected() ? listener.peer->remote_endpoint().address() : asio::ip::address();
  EXPECT_EQ(bound, asio::ip::make_address("127.0.0.1"));
  socket.Abort();
  EXPECT_EQ(rec.events, (std::vector<std::string>{"connected 0", "closed"}));

  listener.peer = nullptr;
  socket.SetRemote("127.0.0.1", listener.Port());
  socket.Connect();
  ASSERT_TRUE(WaitUntil(io, [&] { return socket.Connected() && listener.peer != nullptr; }));
}

TEST(AsioSocketTest, SettingsHoldOnlyWhileClosed) {
  asio::io_context io;
  Listener listener(io);
  AsioSocket socket(io);
  Recorder rec(socket);
  socket.SetRemote("127.0.0.1", listener.Port());
  socket.Connect();
  ASSERT_TRUE(WaitUntil(io, [&] { return socket.Connected(); }));
  socket.SetRemote("127.0.0.9", "1");
  EXPECT_EQ(socket.AddressText(), "127.0.0.1");
  // Sending on a closed socket does nothing at all.
  socket.Abort();
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  socket.Send(bytes);
  Pump(io, 50);
  EXPECT_TRUE(listener.fromClient.empty());
}

// The table is the same on every platform: the status lines name the same numbers everywhere.
TEST(AsioSocketTest, AsioErrorsMapToWindowsSocketsNumbers) {
  namespace e = asio::error;
  struct Case {
    std::error_code error;
    SocketStage stage;
    int expected;
  };
  const Case cases[] = {
      {e::connection_refused, SocketStage::Connect, wsa::kConnectionRefused},
      {e::timed_out, SocketStage::Connect, wsa::kTimedOut},
      {e::network_unreachable, SocketStage::Connect, wsa::kNetworkUnreachable},
      {e::host_unreachable, SocketStage::Connect, wsa::kHostUnreachable},
      {e::network_down, SocketStage::Connect, wsa::kNetworkDown},
      {e::address_in_use, SocketStage::Connect, wsa::kAddressInUse},
      {e::access_denied, SocketStage::Connect, wsa::kAccessDenied},
      {e::connection_reset, SocketStage::Connect, wsa::kConnectionReset},
      {e::connection_aborted, SocketStage::Connect, wsa::kConnectionAborted},
      {e::not_connected, SocketStage::Transfer, wsa::kNotConnected},
      {e::timed_out, SocketStage::Transfer, wsa::kTimedOut},
      {e::no_buffer_space, SocketStage::Transfer, 10055},
      {e::message_size, SocketStage::Transfer, 10040},
      {e::operation_not_supported, SocketStage::Connect, 10045},
      {e::would_block, SocketStage::Transfer, 10035},
      // Whatever the lookup says, the host was not found.
      {e::host_not_found, SocketStage::Resolve, wsa::kHostNotFound},
      {e::host_not_found_try_again, SocketStage::Resolve, wsa::kHostNotFound},
      {e::no_data, SocketStage::Resolve, wsa::kHostNotFound},
      // A close by the controller is no error, however it comes.
      {e::eof, SocketStage::Transfer, 0},
      {e::connection_reset, SocketStage::Transfer, 0},
      {e::connection_aborted, SocketStage::Transfer, 0},
      {e::broken_pipe, SocketStage::Transfer, 0},
      // Anything else: the network is down.
      {e::fault, SocketStage::Connect, wsa::kNetworkDown},
      {std::error_code(), SocketStage::Connect, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.message());
    EXPECT_EQ(WsaErrorOf(c.error, c.stage), c.expected);
  }
}

// ---- Watchdog timer

TEST(AsioTimerTest, FiresEachIntervalWhileEnabled) {
  asio::io_context io;
  AsioTimer timer(io);
  int fired = 0;
  timer.SetHandler([&] { ++fired; });
  timer.SetInterval(10);
  Pump(io, 60);
  EXPECT_EQ(fired, 0) << "a disabled timer fires";
  timer.SetEnabled(true);
  EXPECT_TRUE(timer.Enabled());
  ASSERT_TRUE(WaitUntil(io, [&] { return fired >= 3; }));
  timer.SetEnabled(false);
  const int atStop = fired;
  Pump(io, 60);
  EXPECT_EQ(fired, atStop);

  // A handler that disables the timer makes it fire once per enabling.
  fired = 0;
  timer.SetHandler([&] {
    ++fired;
    timer.SetEnabled(false);
  });
  timer.SetEnabled(true);
  ASSERT_TRUE(WaitUntil(io, [&] { return fired > 0; }));
  Pump(io, 60);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer.Enabled());
}

TEST(AsioTimerTest, EnablingKeepsThePeriodAndANewIntervalRestartsIt) {
  asio::io_context io;
  AsioTimer timer(io);
  timer.SetHandler([] {});
  timer.SetInterval(10000);
  timer.SetEnabled(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto before = timer.Remaining();
  ASSERT_LE(before.count(), 9750);

  timer.SetEnabled(true);
  EXPECT_LE(timer.Remaining(), before) << "enabling an enabled timer restarted it";
  timer.SetInterval(10000);
  EXPECT_LE(timer.Remaining(), before) << "the same interval restarted it";

  timer.SetInterval(20000);
  EXPECT_EQ(timer.Interval(), 20000);
  EXPECT_GT(timer.Remaining().count(), 19000) << "a new interval did not restart the period";
  EXPECT_TRUE(timer.Enabled());
  timer.SetEnabled(false);
  EXPECT_EQ(timer.Remaining().count(), 0);
}

TEST(AsioTimerTest, AHandlerStillQueuedWhenTheTimerGoesDoesNothing) {
  asio::io_context io;
  int fired = 0;
  {
    AsioTimer timer(io);
    timer.SetHandler([&] { ++fired; });
    timer.SetInterval(1);
    timer.SetEnabled(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Pump(io, 30);
  EXPECT_EQ(fired, 0);
}

// ---- Step queue

TEST(AsioStepQueueTest, StepsRunAfterTheHandlerReturnsInTheOrderPosted) {
  asio::io_context io;
  AsioStepQueue queue(io);
  std::vector<std::string> log;
  int runs = 0;
  queue.SetHandler([&] {
    log.push_back("step " + std::to_string(++runs));
    if (runs == 1) {
      queue.Post();  // runs after everything already queued
      log.push_back("posted from step 1");
    }
  });
  auto mark = [&](const char* text) { asio::post(io, [&log, text] { log.push_back(text); }); };
  queue.Post();
  mark("a");
  queue.Post();
  mark("b");
  EXPECT_TRUE(log.empty()) << "a step ran within Post";
  ASSERT_TRUE(WaitUntil(io, [&] { return runs >= 3; }));
  Pump(io, 20);
  EXPECT_EQ(log, (std::vector<std::string>{"step 1", "posted from step 1", "a", "step 2", "b",
                                           "step 3"}));
}

TEST(AsioStepQueueTest, AStepStillQueuedWhenTheQueueGoesDoesNothing) {
  asio::io_context io;
  int runs = 0;
  {
    AsioStepQueue queue(io);
    queue.SetHandler([&] { ++runs; });
    queue.Post();
  }
  Pump(io, 20);
  EXPECT_EQ(runs, 0);
}

// ---- The build

// Asio makes and joins its own threads (the event loop's timer thread among them) with the calls
// it chooses from the headers a file included before its own. Every file must choose alike: with
// one file making the timer thread with the Windows calls and another joining it with
// pthread_join, the thread outlived its event loop and wrote into memory freed with it.
TEST(AsioBuildTest, EveryFileMakesAsiosThreadsTheSameWay) {
#ifdef ASIO_HAS_PTHREADS
  constexpr bool kThisFile = true;  // this file included <memory> (through gtest) before Asio
#else
  constexpr bool kThisFile = false;
#endif
  EXPECT_EQ(probe::AsioThreadsArePthreads(), kThisFile);
}

}  // namespace
}  // namespace varnex::fetch::asio_adapters
