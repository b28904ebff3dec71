#include "fetch/asio/AsioSocket.h"

#include <algorithm>
#include <array>
#include <asio/connect.hpp>
#include <asio/error.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>

namespace varnex::fetch::asio_adapters {

using asio::ip::tcp;

namespace {

std::string Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && blank(text.back()))
    text.remove_suffix(1);
  return std::string(text);
}

// The port as the decimal text of 0..65535, blanks around it allowed.
std::optional<std::uint16_t> PortOf(const std::string& text) {
  const std::string digits = Trimmed(text);
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// A name no resolver could find: empty, or with an empty label.
bool HopelessHostName(const std::string& host) {
  return host.empty() || host.front() == '.' || host.find("..") != std::string::npos;
}

}  // namespace

int WsaErrorOf(const std::error_code& error, SocketStage stage) {
  namespace e = asio::error;
  if (!error) return 0;
  if (stage == SocketStage::Resolve) return wsa::kHostNotFound;
  if (error == e::eof) return 0;
  if (stage == SocketStage::Transfer &&
      (error == e::connection_reset || error == e::connection_aborted || error == e::broken_pipe ||
       error == e::shut_down)) {
    return 0;  // the controller closed the connection
  }
  if (error.category() == asio::error::get_system_category()) {
    if (const int code = wsa::FromSystemError(error.value())) return code;
  }
  return wsa::kNetworkDown;
}

struct AsioSocket::Link {
  explicit Link(asio::io_context& io, AsioSocket* owner_)
      : socket(io), resolver(io), owner(owner_) {}
  tcp::socket socket;
  tcp::resolver resolver;
  AsioSocket* owner;  // null once the socket has let go of this connection
  std::optional<asio::ip::address> local;
  std::vector<tcp::endpoint> endpoints;
  std::size_t nextEndpoint = 0;
  std::array<std::uint8_t, 65536> chunk{};
  std::deque<std::vector<std::uint8_t>> outgoing;
  bool writing = false;
  bool closeWhenSent = false;  // let go of by Close: closed once its bytes are sent
};

namespace {

void CloseQuietly(tcp::socket& socket) {
  std::error_code ignored;
  socket.close(ignored);
}

// Writes the link's queued bytes one piece after the other.
void StartWrite(const std::shared_ptr<AsioSocket::Link>& link,
                void (*failed)(const std::shared_ptr<AsioSocket::Link>&, const std::error_code&)) {
  link->writing = true;
  asio::async_write(link->socket, asio::buffer(link->outgoing.front()),
                    [link, failed](const std::error_code& error, std::size_t) {
                      link->writing = false;
                      if (error) {
                        link->outgoing.clear();
                        if (link->owner != nullptr) {
                          failed(link, error);
                        } else {
                          CloseQuietly(link->socket);
                        }
                        return;
                      }
                      link->outgoing.pop_front();
                      if (!link->outgoing.empty()) {
                        StartWrite(link, failed);
                      } else if (link->closeWhenSent) {
                        CloseQuietly(link->socket);
                      }
                    });
}

}  // namespace

AsioSocket::AsioSocket(asio::io_context& io) : io_(io) {}

AsioSocket::~AsioSocket() {
  // No notification reaches the owner while it is being torn down.
  events_ = nullptr;
  LetGoOfLink(true);
}

void AsioSocket::SetEvents(ISocketEvents* events) {
  events_ = events;
}

void AsioSocket::SetRemote(const std::string& address, const std::string& port) {
  if (open_) return;
  address_ = address;
  port_ = port;
}

void AsioSocket::SetLocalAddress(const std::string& address) {
  if (open_) return;
  localAddress_ = address;
}

void AsioSocket::Connect() {
  if (open_) return;
  LetGoOfLink(true);
  // A connection closed gracefully may still be sending its last bytes; it is ours no longer.
  if (auto closing = closing_.lock()) CloseQuietly(closing->socket);
  link_ = std::make_shared<Link>(io_, this);
  open_ = true;
  up_ = false;

  int failure = 0;
  const std::optional<std::uint16_t> port = PortOf(port_);
  const std::string local = Trimmed(localAddress_);
  if (!port) {
    failure = wsa::kAddressNotAvailable;
  } else if (!local.empty()) {
    std::error_code error;
    const asio::ip::address localAddress = asio::ip::make_address(local, error);
    if (error) {
      failure = wsa::kAddressNotAvailable;
    } else {
      link_->local = localAddress;
      link_->socket.open(localAddress.is_v4() ? tcp::v4() : tcp::v6(), error);
      if (!error) link_->socket.bind(tcp::endpoint(localAddress, 0), error);
      if (error) {
        const int code = WsaErrorOf(error, SocketStage::Connect);
        failure = code != 0 ? code : wsa::kAddressNotAvailable;
      }
    }
  }

  if (failure != 0) {
    // The attempt failed before Connect returned; the caller hears of it as it would of any
    // failed attempt: later, from the event loop. The step that connects writes the address
    // text next; the rest is forgotten at once.
    open_ = false;
    CloseQuietly(link_->socket);
    port_.clear();
    localAddress_.clear();
    asio::post(io_, [link = link_, failure] {
      AsioSocket* self = link->owner;
      if (self == nullptr || self->open_) return;
      self->link_.reset();
      link->owner = nullptr;
      self->ForgetSettings();
      self->RaiseError(failure);
    });
    return;
  }

  const std::string host = AddressText();
  std::error_code notLiteral;
  const asio::ip::address literal = asio::ip::make_address(host, notLiteral);
  if (!notLiteral) {
    // An address needs no lookup.
    link_->endpoints.emplace_back(literal, *port);
    asio::post(io_, [link = link_] {
      if (link->owner != nullptr) link->owner->TryNextEndpoint(link, asio::error::host_not_found);
    });
  } else if (HopelessHostName(host)) {
    asio::post(io_, [link = link_] {
      if (link->owner != nullptr) link->owner->Resolved(link, asio::error::host_not_found);
    });
  } else {
    link_->resolver.async_resolve(
        host, std::to_string(*port), tcp::resolver::numeric_service,
        [link = link_](const std::error_code& error, const tcp::resolver::results_type& results) {
          if (link->owner == nullptr) return;
          for (const auto& entry : results)
            link->endpoints.push_back(entry.endpoint());
          link->owner->Resolved(link, error);
        });
  }
}

void AsioSocket::Resolved(const std::shared_ptr<Link>& link, const std::error_code& error) {
  if (!Current(link) || error == asio::error::operation_aborted) return;
  if (error || link->endpoints.empty()) {
    AttemptFailed(wsa::kHostNotFound);
    return;
  }
  TryNextEndpoint(link, asio::error::host_not_found);
}

// Tries the looked-up addresses in turn (only those of the local address's family when one was
// given); the error of the last one tried is the attempt's.
void AsioSocket::TryNextEndpoint(const std::shared_ptr<Link>& link, std::error_code lastError) {
  if (!Current(link)) return;
  while (link->nextEndpoint < link->endpoints.size()) {
    const tcp::endpoint endpoint = link->endpoints[link->nextEndpoint++];
    if (link->local) {
      if (endpoint.address().is_v4() != link->local->is_v4()) {
        lastError = asio::error::address_family_not_supported;
        continue;
      }
    } else {
      CloseQuietly(link->socket);
    }
    link->socket.async_connect(endpoint, [link](const std::error_code& error) {
      AsioSocket* self = link->owner;
      if (self == nullptr || error == asio::error::operation_aborted) return;
      if (!error) {
        self->ConnectedTo(link);
      } else if (link->local) {
        // A socket bound to the local address connects once; a second address needs it anew.
        self->AttemptFailed(WsaErrorOf(error, SocketStage::Connect));
      } else {
        self->TryNextEndpoint(link, error);
      }
    });
    return;
  }
  const int code = WsaErrorOf(lastError, SocketStage::Connect);
  AttemptFailed(code != 0 ? code : wsa::kNetworkDown);
}

void AsioSocket::AttemptFailed(int wsaError) {
  if (!open_) return;
  open_ = false;
  LetGoOfLink(true);
  ForgetSettings();
  RaiseError(wsaError);
}

void AsioSocket::ConnectedTo(const std::shared_ptr<Link>& link) {
  if (!Current(link) || !open_) return;
  up_ = true;
  std::error_code ignored;
  link->socket.set_option(asio::socket_base::keep_alive(true), ignored);
  // Requests leave at once: one sent while another's reply is awaited must not wait for its ACK.
  link->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  if (events_ != nullptr) events_->tcpPortSessionConnected(0);
  if (Current(link) && up_) ReadMore(link);
}

void AsioSocket::ReadMore(const std::shared_ptr<Link>& link) {
  link->socket.async_read_some(
      asio::buffer(link->chunk), [link](const std::error_code& error, std::size_t count) {
        AsioSocket* self = link->owner;
        if (self == nullptr) return;
        if (count > 0) {
          self->inbox_.insert(self->inbox_.end(), link->chunk.begin(),
                              link->chunk.begin() + static_cast<std::ptrdiff_t>(count));
          if (self->up_) self->DeliverData();
          if (link->owner != self) return;  // the handler ended the connection
        }
        if (!error) {
          if (self->up_) self->ReadMore(link);
          return;
        }
        self->TransferFailed(link, error);
      });
}

void AsioSocket::TransferFailed(const std::shared_ptr<Link>& link, const std::error_code& error) {
  if (!Current(link) || error == asio::error::operation_aborted || !open_) return;
  const int code = WsaErrorOf(error, SocketStage::Transfer);
  if (code != 0) {
    RaiseError(code);
    if (!Current(link)) return;  // the handler ended it
  }
  RemoteClosed();
}

void AsioSocket::RemoteClosed() {
  if (!open_) return;
  open_ = false;
  up_ = false;
  redeliverQueued_ = false;
  LetGoOfLink(true);
  ForgetSettings();
  if (events_ != nullptr) events_->tcpPortSessionClosed(0);
}

bool AsioSocket::Connected() const {
  return up_ && link_ && link_->socket.is_open();
}

std::string AsioSocket::AddressText() const {
  return Trimmed(address_);
}

void AsioSocket::Send(std::span<const std::uint8_t> bytes) {
  if (!Connected() || bytes.empty()) return;
  link_->outgoing.emplace_back(bytes.begin(), bytes.end());
  // Asio hands the bytes to the system at once when it can; what is left goes out as the
  // connection takes it, so Abort after Send drops nothing the system has taken.
  if (!link_->writing) {
    StartWrite(link_, [](const std::shared_ptr<Link>& link, const std::error_code& error) {
      if (link->owner != nullptr) link->owner->TransferFailed(link, error);
    });
  }
}

int AsioSocket::Receive(std::span<std::uint8_t> into) {
  const std::size_t available = inbox_.size() - inboxStart_;
  const std::size_t count = std::min<std::size_t>({into.size(), available, 0x7FFFFFFF});
  if (count == 0) return 0;
  const auto from = inbox_.begin() + static_cast<std::ptrdiff_t>(inboxStart_);
  std::copy(from, from + static_cast<std::ptrdiff_t>(count), into.begin());
  inboxStart_ += count;
  if (inboxStart_ == inbox_.size()) {
    inbox_.clear();
    inboxStart_ = 0;
  } else if (inboxStart_ >= 65536 && inboxStart_ * 2 >= inbox_.size()) {
    inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(inboxStart_));
    inboxStart_ = 0;
  }
  lastTaken_ += static_cast<int>(count);
  return static_cast<int>(count);
}

void AsioSocket::Abort() {
  EndConnection(true);
}

void AsioSocket::Close() {
  EndConnection(false);
}

int AsioSocket::LastError() const {
  return lastError_;
}

bool AsioSocket::KeepAlive() const {
  if (!link_ || !link_->socket.is_open()) return false;
  asio::socket_base::keep_alive option;
  std::error_code error;
  link_->socket.get_option(option, error);
  return !error && option.value();
}

void AsioSocket::EndConnection(bool abort) {
  const bool wasOpen = open_;
  open_ = false;
  up_ = false;
  redeliverQueued_ = false;
  // The link's own handlers find it let go of and stay silent.
  LetGoOfLink(abort);
  if (!wasOpen) return;
  ForgetSettings();
  if (events_ != nullptr) events_->tcpPortSessionClosed(0);
}

void AsioSocket::LetGoOfLink(bool abort) {
  inbox_.clear();
  inboxStart_ = 0;
  if (!link_) return;
  const std::shared_ptr<Link> link = std::move(link_);
  link_.reset();
  link->owner = nullptr;
  link->resolver.cancel();
  if (!abort && link->writing && link->socket.is_open()) {
    // Close: what was sent still goes out, then the connection closes.
    link->closeWhenSent = true;
    closing_ = link;
    return;
  }
  if (!abort && link->socket.is_open()) {
    std::error_code ignored;
    link->socket.shutdown(tcp::socket::shutdown_send, ignored);
  }
  CloseQuietly(link->socket);
}

void AsioSocket::ForgetSettings() {
  address_.clear();
  port_.clear();
  localAddress_.clear();
}

void AsioSocket::RaiseError(int wsaError) {
  lastError_ = wsaError;
  if (events_ != nullptr) events_->tcpPortError();
}

void AsioSocket::DeliverData() {
  redeliverQueued_ = false;
  if (events_ == nullptr) return;
  lastTaken_ = 0;
  events_->tcpPortDataAvailable();
  // Raised again while bytes remain unread, but only when the handler is taking them: a handler
  // that took nothing is asked again when more bytes arrive, not in a busy loop.
  if (lastTaken_ <= 0 || redeliverQueued_ || !Connected() || inbox_.size() == inboxStart_) return;
  redeliverQueued_ = true;
  asio::post(io_, [link = link_] {
    AsioSocket* self = link->owner;
    if (self == nullptr || !self->redeliverQueued_) return;
    self->DeliverData();
  });
}

}  // namespace varnex::fetch::asio_adapters
