// The channel: the one way CIP requests go to the controller and their replies come back. It owns
// the EtherNet/IP session (RegisterSession, UnRegisterSession, sender contexts), the framing of
// every request and the receive buffer, the choice between unconnected and connected transport
// (Forward Open, Large Forward Open and their fall-backs, SendUnitData with its sequence counts,
// Forward Close), Multiple Service Packet packing and unpacking, and the wait for each reply with
// its watchdog.
//
// Its surface is small: send one request (Send) or a batch of the same kind (SendBatch); when a
// reply is whole, Receive says how many replies it brought and Take hands over each in turn,
// checked against its request's row (the reply gate). Over an open connection further requests
// may be sent before the reply awaited has come: their replies are awaited in the order sent,
// each matched by its sequence count, and Receive hands them over one after another. A step never
// sees which transport carried its reply. What the channel has to say (status and trace lines, a
// refused reply, the end of the connection question) goes to its owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cip/Connection.h"
#include "cip/Framing.h"
#include "cip/Vocabulary.h"
#include "fetch/Platform.h"
#include "fetch/RequestTable.h"

namespace varnex::fetch {

inline constexpr std::size_t kHoldingBufferSize = 2050;

// Connections a connected collection may open to one controller (the "Connections" choice).
inline constexpr std::size_t kMostConnections = 8;

// The trace numbers a reply's data bytes from 44, their place in an unconnected reply frame,
// whichever transport carried them, so that the trace reads the same either way.
inline constexpr std::size_t kTraceDataOffset = cip::kReplyData;

// One CIP reply, as the gate hands it to a handler.
struct Reply {
  std::uint8_t service = 0;
  std::uint8_t generalStatus = 0;
  std::uint16_t extendedStatus = 0;       // the first additional status word; 0 when none
  std::span<const std::uint8_t> data;     // after the four-byte reply header
  std::span<const std::uint8_t> frame;    // the whole encapsulated frame that carried it
  std::span<const std::uint8_t> message;  // the whole CIP reply (ReplyCheck::Message only)
};

// The connection of a connected collection (the "Connected" choice).
struct ConnectedState {
  bool wanted = false;   // the operator asked for a connected collection
  bool open = false;     // requests go over the connection
  bool closing = false;  // Forward Close sent at the end of a complete collection
  cip::ConnectionParameters params;
  std::uint32_t otConnectionId = 0;  // the controller's: our requests carry it
  std::uint16_t sequence = 0;        // of the request last sent
};

// What the channel tells the window logic.
class IChannelOwner {
 public:
  virtual ~IChannelOwner() = default;
  virtual void ChannelStatus(const std::string& line, Colour colour) = 0;
  virtual void ChannelTrace(const std::string& line) = 0;
  // The watchdog went on or off.
  virtual void WatchdogShown(bool on) = 0;
  // A reply that cannot be read or that the gate refuses, its line written: the collection halts
  // and the socket is closed.
  virtual void ReplyFailed(const std::string& line) = 0;
  // The connection question is settled after the presence check: a connection is open, or the
  // collection reads unconnected.
  virtual void ConnectionSettled() = 0;
  // The Forward Close at the end of a collection was answered, refused or not answered.
  virtual void ConnectionClosed() = 0;
};

class Channel {
 public:
  // `random` gives connection IDs and serial numbers. The owner is told what the channel has to
  // say; it is set before the first request.
  Channel(ISocket& socket, ITimer& watchdog, std::function<std::uint32_t()> random);
  Channel(ISocket& socket, ITimer& watchdog, IChannelOwner& owner,
          std::function<std::uint32_t()> random);
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  void SetOwner(IChannelOwner& owner) { owner_ = &owner; }

  // Before a collection: the route, whether a connection is to be opened, and how many (1 to
  // kMostConnections) when it is.
  void Reset(const cip::RoutePath& route, bool connectionWanted, std::size_t connections = 1);

  // ---- The session
  void RegisterSession();
  // The handle of a RegisterSession reply is taken for every later request.
  void AdoptSession(std::uint32_t handle) { sessionHandle_ = handle; }
  std::uint32_t SessionHandle() const { return sessionHandle_; }
  // Nothing is awaited: the controller closes the connection, or the watchdog closes it.
  void UnRegisterSession();

  // ---- The connection (after the presence check, when wanted): Large Forward Open, then Forward
  // Open, then none; the owner hears ConnectionSettled. When more connections are wanted, each
  // further one is opened after the first with the same kind of Forward Open and identifiers of
  // its own; one the controller refuses ends the opening, and the collection goes on with those
  // open.
  void OpenConnection();
  // Forward Close of every open connection: awaited one after another at the end of a collection
  // (then ConnectionClosed), or all sent and flushed before the socket is closed.
  void CloseConnection(bool awaitReply);
  // The first connection, or the c-th (0-based; c below OpenConnections() while they are open).
  const ConnectedState& Connection(std::size_t c = 0) const { return connections_[c]; }
  // The connections open: always the first ones, without gaps.
  std::size_t OpenConnections() const;

  // ---- Requests. False when the request could not be framed, or when a reply is still awaited
  // and no connection is open (after ReplyFailed).
  // Over a connection, `connection` chooses which (0-based; the first unless told).
  bool Send(RequestKind kind, std::span<const std::uint8_t> request, std::size_t connection = 0);
  // Several requests of one kind in one Multiple Service Packet over the connection.
  bool SendBatch(RequestKind kind, std::span<const std::vector<std::uint8_t>> requests,
                 std::size_t connection = 0);
  // How many requests of that kind fit one batch over the connection, their replies' expected
  // sizes given; less than 2 when no connection is open.
  std::size_t BatchFits(std::span<const std::vector<std::uint8_t>> requests,
                        std::span<const std::size_t> replySizes, std::size_t connection = 0) const;

  // ---- Replies
  // Takes what the socket holds. When the reply awaited is whole: the number of replies it brings
  // for the owner (1, or the batch's count); 0 otherwise, also for replies the channel takes up
  // itself (Forward Open, Forward Close) and for a reply that failed. Called again once those
  // replies were taken, it goes on to the next reply in flight, which may be whole already: the
  // owner calls it until it gives 0.
  std::size_t Receive();
  // Requests sent whose replies have not been handed over: all, or over one connection.
  std::size_t InFlight() const;
  std::size_t InFlightOn(std::size_t connection) const;
  // The connection (0-based) that carried the reply being handed over.
  std::size_t ReplyConnection() const { return awaitedConnection_; }
  // The i-th reply of the whole reply, through the gate; none after ReplyFailed (or after the
  // line of a refusal that goes on).
  std::optional<Reply> Take(std::size_t i);
  RequestKind Awaited() const { return pending_; }

  // ---- The watchdog
  void Watchdog(bool on);
  // The watchdog ran out. True when the channel's own wait ended by itself (a Forward Close or an
  // unregistered session); false when the collection is to halt.
  bool WatchdogRanOut();

  // Forward Close when a connection is open, then the socket is dropped.
  void Close();
  // The socket is connected; what was sent leaves without waiting.
  bool Connected() const { return socket_.Connected(); }
  void Flush() { socket_.Flush(); }

 private:
  std::uint64_t NextSenderContext();
  void Await(RequestKind kind);
  bool SendFramed(RequestKind kind, std::span<const std::uint8_t> request, std::size_t batchCount,
                  std::size_t connection);
  // A whole reply frame over another connection than the one awaited: the oldest request in
  // flight on that connection becomes the one awaited (each connection keeps its own order).
  void AwaitConnectionOf(std::span<const std::uint8_t> frame);
  // The reply handed over is done with: the next one in flight is awaited, and what the buffer
  // holds after the last frame moves to its start.
  void AwaitNextInFlight();
  void Arm(const RequestRow& row);
  void Fail(const std::string& line);
  void Refuse(const RequestRow& row, const std::string& line, Colour colour);
  bool Unpack(std::span<const std::uint8_t> frame);
  bool UnpackBatch(std::span<const std::uint8_t> message);
  bool UnpackMessage(std::span<const std::uint8_t> frame);
  void SendForwardOpen(bool large);
  void ForwardOpenReplied(const Reply& reply);
  void ForwardCloseReplied(const Reply& reply);
  // The next open connection is closed, or the owner hears that all are.
  void CloseNextConnection();
  // The trace of a Forward Open, Large Forward Open or Forward Close reply, titled by its row (and
  // the connection's number after the first).
  void TraceForwardReply(RequestKind kind, std::span<const std::uint8_t> message,
                         const cip::ForwardOpenReply& reply, std::size_t connection);

  ISocket& socket_;
  ITimer& watchdog_;
  IChannelOwner* owner_ = nullptr;
  std::function<std::uint32_t()> random_;

  cip::RoutePath route_{};
  std::uint32_t sessionHandle_ = 0;
  std::int64_t senderContext_ = 1;
  // kHoldingBufferSize bytes; while a connection is open, as many as its largest reply frame.
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kHoldingBufferSize);
  std::size_t received_ = 0;
  std::size_t frameLength_ = 0;
  bool delivered_ = false;  // the reply to the request last sent has been handed over
  RequestKind pending_ = RequestKind::None;
  std::size_t batchCount_ = 0;  // requests in the outstanding Multiple Service Packet; 0: single
  std::uint16_t awaitedSequence_ = 0;  // over a connection: the awaited reply's sequence count
  std::size_t awaitedConnection_ = 0;  // and the connection it comes over
  // Sent over the connections after the request awaited, in order.
  struct InFlightRequest {
    RequestKind kind = RequestKind::None;
    std::size_t batchCount = 0;
    std::uint16_t sequence = 0;
    std::size_t connection = 0;
  };
  std::deque<InFlightRequest> ahead_;
  std::vector<Reply> replies_;
  std::span<const std::uint8_t> message_;  // the CIP reply of a Forward Open or Forward Close
  // The first connection, then the further ones as they are opened; never empty.
  std::vector<ConnectedState> connections_ = std::vector<ConnectedState>(1);
  std::size_t wantedConnections_ = 1;
  std::size_t opening_ = 0;  // the connection a Forward Open is awaited for
  std::size_t closing_ = 0;  // the connection a Forward Close is awaited for
};

// The sender context that follows `counter`: the counter's value, which is then advanced. The
// counter is signed 64-bit; the value goes on the wire as its unsigned 8 bytes.
std::uint64_t NextSenderContext(std::int64_t& counter);

}  // namespace varnex::fetch
