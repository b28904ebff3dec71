// ISocket over QTcpSocket: the controller connection of one collection.
//
// Lifecycle of one connection: SetRemote (and SetLocalAddress when an adapter was chosen), then
// Connect. The connected notification follows once the TCP connection is up; an attempt that
// fails raises the error notification instead, and the socket is closed again. The closed
// notification is raised once per connection: when the remote end closes it, or from within
// Abort or Close before they return (an attempt still under way counts as open there). Whenever
// the socket returns to the closed state it forgets the remote end and the local address, so
// each collection gives them anew.
#pragma once

#include <QObject>
#include <QTcpSocket>
#include <cstdint>
#include <span>
#include <string>

#include "fetch/Platform.h"

namespace varnex::fetch::qt {

// The Windows Sockets number that stands for a Qt socket error; 0 for a graceful remote close,
// which is no error. The error text tells apart the causes that Qt files under one code.
int WsaErrorOf(QAbstractSocket::SocketError error, const QString& errorText);

class QtSocket final : public QObject, public ISocket {
  Q_OBJECT
 public:
  explicit QtSocket(QObject* parent = nullptr);
  ~QtSocket() override;

  void SetEvents(ISocketEvents* events) override;
  void SetRemote(const std::string& address, const std::string& port) override;
  void SetLocalAddress(const std::string& address) override;
  void Connect() override;
  bool Connected() const override;
  std::string AddressText() const override;
  void Send(std::span<const std::uint8_t> bytes) override;
  int Receive(std::span<std::uint8_t> into) override;
  void Flush() override;
  void Abort() override;
  void Close() override;
  int LastError() const override;

 private:
  void OnConnected();
  void OnDisconnected();
  void OnReadyRead();
  void OnError(QAbstractSocket::SocketError error);
  void DeliverData();
  void RaiseError(int wsaError);
  void EndConnection(bool abort);
  void ForgetSettings();
  bool Idle() const;

  QTcpSocket& socket_;  // a child of this object
  ISocketEvents* events_ = nullptr;
  std::string address_;
  std::string port_;
  std::string localAddress_;
  int lastError_ = 0;
  bool open_ = false;             // an attempt or a connection runs: its closed notification is due
  bool up_ = false;               // the connection is established
  int pendingError_ = 0;          // an error met within Connect, raised after it returns
  bool connecting_ = false;       // inside Connect: errors are reported after it returns
  bool redeliverQueued_ = false;  // a repeated data notification is on its way
  int lastTaken_ = 0;             // bytes taken by Receive during the current data notification
  std::uint64_t generation_ = 0;  // bumped when a connection attempt starts or ends
};

}  // namespace varnex::fetch::qt
