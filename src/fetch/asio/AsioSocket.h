// ISocket over a standalone Asio TCP socket: the controller connection of one collection, on the
// event loop of an io_context that the front runs on one thread.
//
// Lifecycle of one connection: SetRemote (and SetLocalAddress when an adapter was chosen), then
// Connect. The connected notification follows once the TCP connection is up; an attempt that
// fails raises the error notification instead, and the socket is closed again. The closed
// notification is raised once per connection: when the remote end closes it, or from within
// Abort or Close before they return (an attempt still under way counts as open there). Whenever
// the socket returns to the closed state it forgets the remote end and the local address, so
// each collection gives them anew. Received bytes wait in the socket until Receive takes them.
#pragma once

#include <asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "fetch/Platform.h"

namespace varnex::fetch::asio_adapters {

// What a failed operation on the socket meant.
enum class SocketStage {
  Resolve,  // looking the host name up
  Connect,  // binding the local address or connecting
  Transfer  // reading or writing on an established connection
};

// The Windows Sockets number of the status lines that stands for an Asio error, the same on
// every platform; 0 for a close by the remote end (end of stream or a reset while connected),
// which is no error.
int WsaErrorOf(const std::error_code& error, SocketStage stage);

class AsioSocket final : public ISocket {
 public:
  explicit AsioSocket(asio::io_context& io);
  ~AsioSocket() override;
  AsioSocket(const AsioSocket&) = delete;
  AsioSocket& operator=(const AsioSocket&) = delete;

  void SetEvents(ISocketEvents* events) override;
  void SetRemote(const std::string& address, const std::string& port) override;
  void SetLocalAddress(const std::string& address) override;
  void Connect() override;
  bool Connected() const override;
  std::string AddressText() const override;
  void Send(std::span<const std::uint8_t> bytes) override;
  int Receive(std::span<std::uint8_t> into) override;
  void Abort() override;
  void Close() override;
  int LastError() const override;

  // The keep-alive option of the connection that is up (for the tests).
  bool KeepAlive() const;

  struct Link;  // one connection attempt: its socket, its lookup and what it still has to send

 private:
  void Resolved(const std::shared_ptr<Link>& link, const std::error_code& error);
  void TryNextEndpoint(const std::shared_ptr<Link>& link, std::error_code lastError);
  void ConnectedTo(const std::shared_ptr<Link>& link);
  void ReadMore(const std::shared_ptr<Link>& link);
  void TransferFailed(const std::shared_ptr<Link>& link, const std::error_code& error);
  void AttemptFailed(int wsaError);
  void RemoteClosed();
  void DeliverData();
  void RaiseError(int wsaError);
  void EndConnection(bool abort);
  void LetGoOfLink(bool abort);
  void ForgetSettings();
  bool Current(const std::shared_ptr<Link>& link) const { return link && link == link_; }

  asio::io_context& io_;
  std::shared_ptr<Link> link_;   // the connection of the collection under way, if any
  std::weak_ptr<Link> closing_;  // a connection closed gracefully, still sending its last bytes
  ISocketEvents* events_ = nullptr;
  std::string address_;
  std::string port_;
  std::string localAddress_;
  int lastError_ = 0;
  bool open_ = false;             // an attempt or a connection runs: its closed notification is due
  bool up_ = false;               // the connection is established
  bool redeliverQueued_ = false;  // a repeated data notification is on its way
  int lastTaken_ = 0;             // bytes taken by Receive during the current data notification
  std::vector<std::uint8_t> inbox_;  // received, not yet taken: [inboxStart_, end)
  std::size_t inboxStart_ = 0;
};

}  // namespace varnex::fetch::asio_adapters
