#include "fetch/qt/QtSocket.h"

#include <QHostAddress>
#include <QMetaObject>
#include <algorithm>

namespace varnex::fetch::qt {

int WsaErrorOf(QAbstractSocket::SocketError error, const QString& errorText) {
  switch (error) {
    case QAbstractSocket::RemoteHostClosedError:
      return 0;
    case QAbstractSocket::ConnectionRefusedError:
      return wsa::kConnectionRefused;
    case QAbstractSocket::HostNotFoundError:
      return wsa::kHostNotFound;
    case QAbstractSocket::SocketAccessError:
      return wsa::kAccessDenied;
    case QAbstractSocket::SocketResourceError:
      return wsa::kNoBufferSpace;
    case QAbstractSocket::SocketTimeoutError:
      return wsa::kTimedOut;
    case QAbstractSocket::DatagramTooLargeError:
      return wsa::kMessageTooLong;
    case QAbstractSocket::AddressInUseError:
      return wsa::kAddressInUse;
    case QAbstractSocket::SocketAddressNotAvailableError:
      return wsa::kAddressNotAvailable;
    case QAbstractSocket::UnsupportedSocketOperationError:
      return wsa::kOperationNotSupported;
    case QAbstractSocket::TemporaryError:
      return wsa::kWouldBlock;
    case QAbstractSocket::OperationError:
      return wsa::kNotConnected;
    case QAbstractSocket::NetworkError:
    default:
      // Qt files several system errors under NetworkError (and a few more); its English error
      // text is what tells them apart.
      return wsa::FromErrorText(errorText.toStdString(), wsa::kNetworkDown);
  }
}

QtSocket::QtSocket(QObject* parent) : QObject(parent), socket_(*new QTcpSocket(this)) {
  connect(&socket_, &QTcpSocket::connected, this, &QtSocket::OnConnected);
  connect(&socket_, &QTcpSocket::disconnected, this, &QtSocket::OnDisconnected);
  connect(&socket_, &QTcpSocket::readyRead, this, &QtSocket::OnReadyRead);
  connect(&socket_, &QTcpSocket::errorOccurred, this, &QtSocket::OnError);
}

QtSocket::~QtSocket() {
  // No notification reaches the owner while it is being torn down.
  events_ = nullptr;
  QObject::disconnect(&socket_, nullptr, this, nullptr);
  socket_.abort();
}

void QtSocket::SetEvents(ISocketEvents* events) {
  events_ = events;
}

bool QtSocket::Idle() const {
  return !open_;
}

void QtSocket::SetRemote(const std::string& address, const std::string& port) {
  if (!Idle()) return;
  address_ = address;
  port_ = port;
}

void QtSocket::SetLocalAddress(const std::string& address) {
  if (!Idle()) return;
  localAddress_ = address;
}

void QtSocket::Connect() {
  if (!Idle()) return;
  // A connection closed gracefully may still be flushing its last bytes; it is ours no longer.
  if (socket_.state() != QAbstractSocket::UnconnectedState) socket_.abort();
  ++generation_;
  open_ = true;
  up_ = false;
  pendingError_ = 0;
  connecting_ = true;

  bool portOk = false;
  const uint port = QString::fromStdString(port_).trimmed().toUInt(&portOk);
  const QString local = QString::fromStdString(localAddress_).trimmed();
  if (!portOk || port > 65535) {
    pendingError_ = wsa::kAddressNotAvailable;
  } else if (!local.isEmpty()) {
    QHostAddress localHost;
    if (!localHost.setAddress(local)) {
      pendingError_ = wsa::kAddressNotAvailable;
    } else if (!socket_.bind(localHost, 0) && pendingError_ == 0) {
      const int code = WsaErrorOf(socket_.error(), socket_.errorString());
      pendingError_ = code != 0 ? code : wsa::kAddressNotAvailable;
    }
  }
  if (pendingError_ == 0) {
    socket_.connectToHost(QString::fromStdString(AddressText()), static_cast<quint16>(port));
  }
  connecting_ = false;

  if (pendingError_ != 0) {
    // The attempt failed before Connect returned; the caller hears of it as it would of any
    // failed attempt: later, from the event loop.
    // The step that connects writes the address text next; the rest is forgotten at once.
    open_ = false;
    if (socket_.state() != QAbstractSocket::UnconnectedState) socket_.abort();
    port_.clear();
    localAddress_.clear();
    const int code = pendingError_;
    const std::uint64_t attempt = ++generation_;
    QMetaObject::invokeMethod(
        this,
        [this, code, attempt] {
          if (attempt != generation_ || open_) return;
          ForgetSettings();
          RaiseError(code);
        },
        Qt::QueuedConnection);
  }
}

bool QtSocket::Connected() const {
  return up_ && socket_.state() == QAbstractSocket::ConnectedState;
}

std::string QtSocket::AddressText() const {
  return QString::fromStdString(address_).trimmed().toStdString();
}

void QtSocket::Send(std::span<const std::uint8_t> bytes) {
  if (!Connected() || bytes.empty()) return;
  socket_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

int QtSocket::Receive(std::span<std::uint8_t> into) {
  if (into.empty()) return 0;
  const qint64 want = static_cast<qint64>(std::min<std::size_t>(into.size(), 0x7FFFFFFF));
  const qint64 got = socket_.read(reinterpret_cast<char*>(into.data()), want);
  if (got <= 0) return got < 0 ? -1 : 0;
  lastTaken_ += static_cast<int>(got);
  return static_cast<int>(got);
}

void QtSocket::Flush() {
  if (Connected()) socket_.flush();
}

void QtSocket::Abort() {
  EndConnection(true);
}

void QtSocket::Close() {
  EndConnection(false);
}

int QtSocket::LastError() const {
  return lastError_;
}

void QtSocket::EndConnection(bool abort) {
  const bool wasOpen = open_;
  open_ = false;
  up_ = false;
  redeliverQueued_ = false;
  ++generation_;
  // The socket's own signals find the connection ended already and stay silent.
  if (abort) {
    socket_.abort();
  } else if (socket_.state() != QAbstractSocket::UnconnectedState) {
    socket_.disconnectFromHost();
  }
  if (!wasOpen) return;
  ForgetSettings();
  if (events_ != nullptr) events_->tcpPortSessionClosed(0);
}

void QtSocket::ForgetSettings() {
  address_.clear();
  port_.clear();
  localAddress_.clear();
}

void QtSocket::RaiseError(int wsaError) {
  lastError_ = wsaError;
  if (events_ != nullptr) events_->tcpPortError();
}

void QtSocket::OnConnected() {
  if (!open_) return;
  up_ = true;
  socket_.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
  // Requests leave at once: one sent while another's reply is awaited must not wait for its ACK.
  socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
  if (events_ != nullptr) events_->tcpPortSessionConnected(0);
}

void QtSocket::OnDisconnected() {
  if (!open_) return;
  open_ = false;
  up_ = false;
  redeliverQueued_ = false;
  ++generation_;
  ForgetSettings();
  if (events_ != nullptr) events_->tcpPortSessionClosed(0);
}

void QtSocket::OnReadyRead() {
  if (!up_) return;
  DeliverData();
}

void QtSocket::DeliverData() {
  redeliverQueued_ = false;
  if (events_ == nullptr) return;
  lastTaken_ = 0;
  events_->tcpPortDataAvailable();
  // Raised again while bytes remain unread, but only when the handler is taking them: a handler
  // that took nothing is asked again when more bytes arrive, not in a busy loop.
  if (lastTaken_ <= 0 || redeliverQueued_ || !Connected() || socket_.bytesAvailable() <= 0) return;
  redeliverQueued_ = true;
  const std::uint64_t connection = generation_;
  QMetaObject::invokeMethod(
      this,
      [this, connection] {
        if (connection != generation_ || !redeliverQueued_) return;
        DeliverData();
      },
      Qt::QueuedConnection);
}

void QtSocket::OnError(QAbstractSocket::SocketError error) {
  if (!open_) return;
  const int code = WsaErrorOf(error, socket_.errorString());
  if (code == 0) return;  // a remote close: the disconnected signal reports it
  const bool attemptFailed = !up_ && socket_.state() == QAbstractSocket::UnconnectedState;
  if (connecting_) {
    if (pendingError_ == 0) pendingError_ = code;
    return;
  }
  if (attemptFailed) {
    open_ = false;
    ++generation_;
    ForgetSettings();
  }
  RaiseError(code);
}

}  // namespace varnex::fetch::qt
