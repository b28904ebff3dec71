#include "Server.h"

#include <QTcpSocket>
#include <cstdio>

namespace vsim {

ClientConnection::ClientConnection(QTcpSocket* socket, const Controller& controller,
                                   const Options& options, std::uint32_t sessionHandle,
                                   std::uint32_t connectionIdBase, QObject* parent)
    : QObject(parent),
      m_socket(socket),
      m_options(options),
      m_session(controller, options, sessionHandle, connectionIdBase) {
  m_socket->setParent(this);
  m_pause.setSingleShot(true);
  connect(&m_pause, &QTimer::timeout, this, &ClientConnection::sendNext);
  m_delayTimer.setSingleShot(true);
  m_delayTimer.setTimerType(Qt::PreciseTimer);
  connect(&m_delayTimer, &QTimer::timeout, this, &ClientConnection::releaseDelayed);
  m_clock.start();
  m_idle.setSingleShot(true);
  connect(&m_idle, &QTimer::timeout, this, &ClientConnection::idleTimedOut);
  connect(m_socket, &QTcpSocket::readyRead, this, &ClientConnection::readIncoming);
  connect(m_socket, &QTcpSocket::disconnected, this, &ClientConnection::finish);
  if (m_options.verbose)
    std::fprintf(stderr, "client %s:%u connected, session handle 0x%08X\n",
                 m_socket->peerAddress().toString().toUtf8().constData(),
                 unsigned(m_socket->peerPort()), unsigned(sessionHandle));
}

void ClientConnection::readIncoming() {
  if (m_options.idleTimeoutS > 0) m_idle.start(m_options.idleTimeoutS * 1000);
  while (m_socket->bytesAvailable() > 0) {
    const QByteArray chunk = m_socket->readAll();
    const auto out =
        m_session.receive(ByteView(reinterpret_cast<const std::uint8_t*>(chunk.constData()),
                                   static_cast<std::size_t>(chunk.size())));
    if (m_options.replyDelayMs <= 0) {
      queue(out);
    } else if (!out.frames.empty() || out.close || !out.log.empty()) {
      // Each reply leaves its delay after its request arrived; other clients go on meanwhile.
      m_delayed.push_back({m_clock.elapsed() + m_options.replyDelayMs, out});
      if (!m_delayTimer.isActive()) m_delayTimer.start(m_options.replyDelayMs);
    }
  }
}

// A client that stopped in the middle of a request is closed; one that waits between
// requests is not.
void ClientConnection::idleTimedOut() {
  if (!m_session.midFrame()) return;
  if (m_options.verbose)
    std::fprintf(stderr, "closing a client that stopped in the middle of a request\n");
  m_socket->abort();
  finish();  // safe if the socket reported it too: deleteLater may come twice
}

void ClientConnection::releaseDelayed() {
  const qint64 now = m_clock.elapsed();
  while (!m_delayed.empty() && m_delayed.front().due <= now) {
    const auto out = std::move(m_delayed.front().out);
    m_delayed.pop_front();
    queue(out);
  }
  if (!m_delayed.empty())
    m_delayTimer.start(static_cast<int>(std::max<qint64>(0, m_delayed.front().due - now)));
}

void ClientConnection::queue(const Session::Output& out) {
  for (const auto& line : out.log)
    std::fprintf(stderr, "%s\n", line.c_str());
  const bool idle = m_outgoing.empty() && !m_pause.isActive();
  for (const auto& frame : out.frames) {
    if (m_options.verbose) std::fprintf(stderr, "reply of %zu bytes\n", frame.size());
    if (m_options.faults.splitBytes == 0) {
      m_outgoing.push_back(frame);
      continue;
    }
    for (std::size_t at = 0; at < frame.size(); at += m_options.faults.splitBytes) {
      const auto n = std::min(m_options.faults.splitBytes, frame.size() - at);
      m_outgoing.emplace_back(frame.begin() + static_cast<std::ptrdiff_t>(at),
                              frame.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
  }
  m_closeAfterSend = m_closeAfterSend || out.close;
  if (idle) sendNext();
}

void ClientConnection::sendNext() {
  if (m_socket->state() != QAbstractSocket::ConnectedState) return;
  if (m_options.faults.splitBytes == 0) {
    while (!m_outgoing.empty()) {
      const auto& f = m_outgoing.front();
      m_socket->write(reinterpret_cast<const char*>(f.data()), static_cast<qint64>(f.size()));
      m_outgoing.pop_front();
    }
  } else if (!m_outgoing.empty()) {
    const auto& f = m_outgoing.front();
    m_socket->write(reinterpret_cast<const char*>(f.data()), static_cast<qint64>(f.size()));
    m_socket->flush();
    m_outgoing.pop_front();
    if (!m_outgoing.empty()) {
      m_pause.start(m_options.faults.splitPauseMs);
      return;
    }
  }
  if (m_closeAfterSend && m_outgoing.empty()) {
    if (m_options.verbose) std::fprintf(stderr, "closing a client connection\n");
    m_socket->disconnectFromHost();
  }
}

void ClientConnection::finish() {
  if (m_options.verbose)
    std::fprintf(stderr, "client gone after %llu requests\n",
                 static_cast<unsigned long long>(m_session.requestCount()));
  m_pause.stop();
  m_delayTimer.stop();
  m_idle.stop();
  deleteLater();
}

Server::Server(const Controller& controller, const Options& options, QObject* parent)
    : QObject(parent),
      m_controller(controller),
      m_options(options),
      m_nextHandle(0x00670001u),
      m_nextConnectionBase(0x10000000u) {
  connect(&m_server, &QTcpServer::newConnection, this, &Server::accept);
}

bool Server::listen(QString* error) {
  QHostAddress address;
  const auto host = QString::fromStdString(m_options.host);
  if (host == QLatin1String("localhost")) {
    address = QHostAddress::LocalHost;
  } else if (!address.setAddress(host)) {
    *error = QStringLiteral("not an IP address: ") + host;
    return false;
  }
  if (!m_server.listen(address, m_options.port)) {
    *error = m_server.errorString();
    return false;
  }
  return true;
}

void Server::accept() {
  while (QTcpSocket* socket = m_server.nextPendingConnection()) {
    // Every client gets its own session handle and its own range of connection ids.
    new ClientConnection(socket, m_controller, m_options, m_nextHandle, m_nextConnectionBase, this);
    m_nextHandle += 0x00010003u;
    if (m_nextHandle == 0) m_nextHandle = 1;
    m_nextConnectionBase += 0x00001000u;
  }
}

}  // namespace vsim
