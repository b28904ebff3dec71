// The request path: Send (or SendBatch) looks up the kind's row, frames the request for the
// transport in use (Unconnected Send in SendRRData, or SendUnitData with the next sequence count
// over an open connection; a batch is one Multiple Service Packet), sends it, and arms the
// watchdog with the row's time.
//
// The reply path: Receive gathers bytes until the awaited reply is whole, stops the watchdog and
// unpacks it once: the frame (SendRRData, or SendUnitData whose connection ID and sequence count
// must echo ours), the CIP reply, and for a batch the embedded replies. Forward Open and Forward
// Close replies are taken up here; every other reply is handed over by Take, which first checks
// it against its row (the reply gate): the reply service, then the general status.
#include "fetch/Channel.h"

#include <algorithm>

#include "cip/MultipleService.h"
#include "cip/Reader.h"
#include "discovery/Replies.h"
#include "discovery/Trace.h"

namespace varnex::fetch {

using discovery::Hex;

namespace {

// " (connection 2)": the number of a connection after the first, for the panes.
std::string Numbered(std::size_t connection) {
  return connection == 0 ? std::string() : " (connection " + std::to_string(connection + 1) + ")";
}

// "01/0109": the general status and, when the reply carries one, the extended status.
std::string StatusText(const cip::ForwardOpenReply& reply) {
  std::string text = Hex(reply.generalStatus, 2);
  if (!reply.additionalStatus.empty()) text += "/" + Hex(reply.extendedStatus, 4);
  return text;
}

// The reply fields of a CIP reply of at least four bytes; the data follows the four-byte header
// (an unconnected reply's data has always been read from there).
Reply FieldsOf(std::span<const std::uint8_t> message, std::span<const std::uint8_t> frame) {
  Reply reply;
  reply.service = message[0];
  reply.generalStatus = message[2];
  if (message[3] > 0 && message.size() >= 6)
    reply.extendedStatus = static_cast<std::uint16_t>(message[4] | message[5] << 8);
  reply.data = message.subspan(4);
  reply.frame = frame;
  return reply;
}

}  // namespace

std::uint64_t NextSenderContext(std::int64_t& counter) {
  const auto value = static_cast<std::uint64_t>(counter);
  counter = static_cast<std::int64_t>(value + 1);
  return value;
}

Channel::Channel(ISocket& socket, ITimer& watchdog, std::function<std::uint32_t()> random)
    : socket_(socket), watchdog_(watchdog), random_(std::move(random)) {}

Channel::Channel(ISocket& socket, ITimer& watchdog, IChannelOwner& owner,
                 std::function<std::uint32_t()> random)
    : socket_(socket), watchdog_(watchdog), owner_(&owner), random_(std::move(random)) {}

void Channel::Reset(const cip::RoutePath& route, bool connectionWanted, std::size_t connections) {
  route_ = route;
  sessionHandle_ = 0;
  senderContext_ = 1;
  buffer_.assign(kHoldingBufferSize, 0);
  received_ = 0;
  frameLength_ = 0;
  delivered_ = false;
  pending_ = RequestKind::None;
  batchCount_ = 0;
  awaitedSequence_ = 0;
  awaitedConnection_ = 0;
  ahead_.clear();
  replies_.clear();
  connections_.assign(1, ConnectedState{});
  connections_[0].wanted = connectionWanted;
  wantedConnections_ = std::clamp<std::size_t>(connections, 1, kMostConnections);
  opening_ = closing_ = 0;
  watchdog_.SetInterval(kWatchdogMs);
}

std::uint64_t Channel::NextSenderContext() {
  return fetch::NextSenderContext(senderContext_);
}

void Channel::Watchdog(bool on) {
  watchdog_.SetEnabled(on);
  owner_->WatchdogShown(on);
}

void Channel::Arm(const RequestRow& row) {
  if (watchdog_.Interval() != row.watchdogMs) watchdog_.SetInterval(row.watchdogMs);
  Watchdog(true);
}

void Channel::Await(RequestKind kind) {
  pending_ = kind;
  batchCount_ = 0;
  received_ = 0;
  delivered_ = false;
}

void Channel::Fail(const std::string& line) {
  owner_->ChannelStatus(line, Colour::Red);
  owner_->ReplyFailed(line);
}

void Channel::Refuse(const RequestRow& row, const std::string& line, Colour colour) {
  owner_->ChannelStatus(line, colour);
  if (row.onRefusal == Refusal::Halt) {
    owner_->ReplyFailed(line);
  } else if (row.kind == RequestKind::ForwardClose) {
    connections_[closing_].closing = false;
    CloseNextConnection();
  }
}

// ---------------------------------------------------------------------------------------------
// The session

void Channel::RegisterSession() {
  pending_ = RequestKind::RegisterSession;
  delivered_ = false;
  socket_.Send(cip::BuildRegisterSession());
  Arm(Row(pending_));
}

void Channel::UnRegisterSession() {
  pending_ = RequestKind::UnRegisterSession;
  socket_.Send(cip::BuildUnRegisterSession(sessionHandle_));
  Arm(Row(pending_));
}

void Channel::Close() {
  // A connection still open is closed first, so that the controller frees it at once.
  if (OpenConnections() > 0 && socket_.Connected()) CloseConnection(false);
  socket_.Abort();
  socket_.Close();
}

// ---------------------------------------------------------------------------------------------
// Requests

bool Channel::Send(RequestKind kind, std::span<const std::uint8_t> request,
                   std::size_t connection) {
  return SendFramed(kind, request, 0, connection);
}

std::size_t Channel::OpenConnections() const {
  return static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(),
                                                [](const ConnectedState& c) { return c.open; }));
}

bool Channel::SendFramed(RequestKind kind, std::span<const std::uint8_t> request,
                         std::size_t batchCount, std::size_t connection) {
  const bool ahead = InFlight() > 0;
  if (ahead && !connections_[0].open) {
    Fail("A request sent before the reply awaited, without a connection");
    return false;
  }
  if (connection >= connections_.size() || !connections_[connection].open) connection = 0;
  ConnectedState& link = connections_[connection];
  if (!ahead) Await(kind);
  if (link.open) {
    const cip::Result<std::vector<std::uint8_t>> unit = cip::BuildSendUnitData(
        sessionHandle_, NextSenderContext(), link.otConnectionId, ++link.sequence, request);
    if (!unit) {
      Fail(unit.Error());
      return false;
    }
    socket_.Send(*unit);
  } else {
    const cip::Result<std::vector<std::uint8_t>> frame =
        cip::BuildUnconnectedSend(sessionHandle_, NextSenderContext(), request, route_);
    if (!frame) {
      Fail(frame.Error());
      return false;
    }
    socket_.Send(*frame);
  }
  if (ahead) {
    ahead_.push_back({kind, batchCount, link.sequence, connection});
  } else {
    batchCount_ = batchCount;
    awaitedSequence_ = link.sequence;
    awaitedConnection_ = connection;
  }
  Arm(Row(kind));
  return true;
}

bool Channel::SendBatch(RequestKind kind, std::span<const std::vector<std::uint8_t>> requests,
                        std::size_t connection) {
  return SendFramed(kind, cip::MultipleServiceRequest(requests), requests.size(), connection);
}

std::size_t Channel::BatchFits(std::span<const std::vector<std::uint8_t>> requests,
                               std::span<const std::size_t> replySizes,
                               std::size_t connection) const {
  if (connection >= connections_.size() || !connections_[connection].open) return 0;
  return cip::RequestsThatFit(requests, replySizes, connections_[connection].params.size);
}

// ---------------------------------------------------------------------------------------------
// Replies

std::size_t Channel::InFlight() const {
  const bool awaited = pending_ != RequestKind::None && Row(pending_).awaitsReply && !delivered_;
  return (awaited ? 1 : 0) + ahead_.size();
}

std::size_t Channel::InFlightOn(std::size_t connection) const {
  const bool awaited = pending_ != RequestKind::None && Row(pending_).awaitsReply && !delivered_ &&
                       awaitedConnection_ == connection;
  return (awaited ? 1 : 0) +
         static_cast<std::size_t>(std::count_if(
             ahead_.begin(), ahead_.end(),
             [connection](const InFlightRequest& r) { return r.connection == connection; }));
}

void Channel::AwaitConnectionOf(std::span<const std::uint8_t> frame) {
  // A SendUnitData reply: its connected address item (type 0xA1, 4 bytes) names the connection.
  constexpr std::size_t kAddressType = 32;
  constexpr std::size_t kAddressId = 36;
  if (frame.size() < kAddressId + 4 || frame[0] != 0x70 || frame[1] != 0) return;
  if (frame[kAddressType] != 0xA1 || frame[kAddressType + 1] != 0) return;
  const std::uint32_t id = static_cast<std::uint32_t>(frame[kAddressId]) |
                           static_cast<std::uint32_t>(frame[kAddressId + 1]) << 8 |
                           static_cast<std::uint32_t>(frame[kAddressId + 2]) << 16 |
                           static_cast<std::uint32_t>(frame[kAddressId + 3]) << 24;
  if (connections_[awaitedConnection_].params.toConnectionId == id) return;
  const auto other = std::find_if(ahead_.begin(), ahead_.end(), [&](const InFlightRequest& r) {
    return connections_[r.connection].open &&
           connections_[r.connection].params.toConnectionId == id;
  });
  if (other == ahead_.end()) return;  // not ours: the awaited reply's own checks refuse it
  const InFlightRequest taken = *other;
  ahead_.erase(other);
  ahead_.push_front({pending_, batchCount_, awaitedSequence_, awaitedConnection_});
  pending_ = taken.kind;
  batchCount_ = taken.batchCount;
  awaitedSequence_ = taken.sequence;
  awaitedConnection_ = taken.connection;
}

void Channel::AwaitNextInFlight() {
  const InFlightRequest next = ahead_.front();
  ahead_.pop_front();
  // Never past what was received, even for an owner that reads on after a failed reply.
  const std::size_t used = std::min(frameLength_, received_);
  std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(used),
            buffer_.begin() + static_cast<std::ptrdiff_t>(received_), buffer_.begin());
  received_ -= used;
  frameLength_ = 0;
  replies_.clear();
  pending_ = next.kind;
  batchCount_ = next.batchCount;
  awaitedSequence_ = next.sequence;
  awaitedConnection_ = next.connection;
  delivered_ = false;
  Arm(Row(pending_));
}

std::size_t Channel::Receive() {
  if (!socket_.Connected()) return 0;
  // The next reply in flight may have come with the last one.
  const bool next = delivered_ && !ahead_.empty();
  if (next) AwaitNextInFlight();
  const std::span<std::uint8_t> space = std::span<std::uint8_t>(buffer_).subspan(received_);
  const int taken = space.empty() ? 0 : socket_.Receive(space);
  if (taken > 0)
    received_ += static_cast<std::size_t>(taken);
  else if (!next)
    return 0;

  if (!Row(pending_).awaitsReply) return 0;  // the bytes stay unread
  if (delivered_) return 0;                  // bytes after the reply: not a reply of ours
  const std::optional<std::size_t> length =
      cip::EncapsulatedReplyLength(std::span<const std::uint8_t>(buffer_).first(received_));
  if (!length) return 0;
  if (*length > buffer_.size()) {
    delivered_ = true;
    Fail("Reply too large for the receive buffer: " + std::to_string(*length) + " bytes");
    return 0;
  }
  if (received_ < *length) return 0;
  delivered_ = true;
  frameLength_ = *length;
  Watchdog(false);
  replies_.clear();
  if (!ahead_.empty())
    AwaitConnectionOf(std::span<const std::uint8_t>(buffer_).first(frameLength_));
  if (!Unpack(std::span<const std::uint8_t>(buffer_).first(frameLength_))) return 0;
  switch (pending_) {
    case RequestKind::ForwardOpen:
    case RequestKind::LargeForwardOpen:
      if (const std::optional<Reply> reply = Take(0)) ForwardOpenReplied(*reply);
      return 0;
    case RequestKind::ForwardClose:
      if (const std::optional<Reply> reply = Take(0)) ForwardCloseReplied(*reply);
      return 0;
    default:
      return replies_.size();
  }
}

bool Channel::Unpack(std::span<const std::uint8_t> frame) {
  const RequestRow& row = Row(pending_);
  if (row.check == ReplyCheck::None) {  // the handler reads the frame
    Reply whole;
    whole.frame = frame;
    replies_.push_back(whole);
    return true;
  }
  if (row.check == ReplyCheck::Message) return UnpackMessage(frame);
  if (row.carrier == Carrier::ConnectionManager) {
    const cip::Result<std::span<const std::uint8_t>> message = cip::UnconnectedReplyMessage(frame);
    if (!message) {
      Refuse(row, message.Error(), Colour::Red);
      return false;
    }
    if (const cip::Result<cip::CipReply> header = cip::ParseCipReply(*message); !header) {
      Refuse(row, header.Error(), Colour::Red);
      return false;
    }
    message_ = *message;
    replies_.push_back(FieldsOf(*message, frame));
    return true;
  }
  if (const ConnectedState& link = connections_[awaitedConnection_]; link.open) {
    const cip::Result<std::span<const std::uint8_t>> message =
        cip::ConnectedReplyMessage(frame, link.params.toConnectionId, awaitedSequence_);
    if (!message) {
      Fail(message.Error());
      return false;
    }
    // A reply too short for its own header is refused here too.
    if (const cip::Result<cip::CipReply> header = cip::ParseCipReply(*message); !header) {
      Fail(header.Error());
      return false;
    }
    if (batchCount_ > 0) return UnpackBatch(*message);
    replies_.push_back(FieldsOf(*message, frame));
    return true;
  }
  const cip::Result<discovery::ReplyHeader> header = discovery::ReadReplyHeader(frame);
  if (!header) {
    Fail(header.Error());
    return false;
  }
  Reply reply;
  reply.service = header->service;
  reply.generalStatus = header->generalStatus;
  const std::span<const std::uint8_t> message =
      frame.subspan(cip::kReplyService, header->dataEnd - cip::kReplyService);
  if (message[3] > 0 && message.size() >= 6)
    reply.extendedStatus = static_cast<std::uint16_t>(message[4] | message[5] << 8);
  reply.data = frame.subspan(header->dataStart, header->dataEnd - header->dataStart);
  reply.frame = frame;
  replies_.push_back(reply);
  return true;
}

bool Channel::UnpackBatch(std::span<const std::uint8_t> message) {
  const std::uint8_t service = message[0];
  const std::uint8_t status = message[2];
  if (service != (cip::kServiceMultipleServicePacket | cip::kReplyBit)) {
    Fail("Wrong service code response: " + Hex(service, 2));
    return false;
  }
  // 1E: one or more embedded requests failed; each reply says which.
  if (status != cip::kStatusSuccess && status != cip::kStatusEmbeddedServiceError) {
    Fail("General status error: " + Hex(status, 2));
    return false;
  }
  const cip::Result<cip::CipReply> packet = cip::ParseCipReply(message);
  if (!packet) {
    Fail(packet.Error());
    return false;
  }
  const cip::Result<std::vector<std::span<const std::uint8_t>>> embedded =
      cip::ParseMultipleServiceReply(packet->data, batchCount_);
  if (!embedded) {
    Fail(embedded.Error());
    return false;
  }
  for (const std::span<const std::uint8_t> reply : *embedded) {
    if (const cip::Result<cip::CipReply> own = cip::ParseCipReply(reply); !own) {
      Fail(own.Error());
      return false;
    }
  }
  const std::span<const std::uint8_t> frame =
      std::span<const std::uint8_t>(buffer_).first(frameLength_);
  for (const std::span<const std::uint8_t> reply : *embedded)
    replies_.push_back(FieldsOf(reply, frame));
  return true;
}

bool Channel::UnpackMessage(std::span<const std::uint8_t> frame) {
  const ConnectedState& link = connections_[awaitedConnection_];
  const cip::Result<std::span<const std::uint8_t>> message =
      link.open ? cip::ConnectedReplyMessage(frame, link.params.toConnectionId, awaitedSequence_)
                : cip::UnconnectedReplyMessage(frame);
  if (!message) {
    Fail(message.Error());
    return false;
  }
  Reply reply;
  if (message->size() >= 4) reply = FieldsOf(*message, frame);
  reply.frame = frame;
  reply.message = *message;
  replies_.push_back(reply);
  return true;
}

std::optional<Reply> Channel::Take(std::size_t i) {
  if (i >= replies_.size()) return std::nullopt;
  const Reply& reply = replies_[i];
  const RequestRow& row = Row(pending_);
  if (row.check == ReplyCheck::None || row.check == ReplyCheck::Message) return reply;
  if (reply.service != (row.code | cip::kReplyBit)) {
    Refuse(row, "Wrong service code response: " + Hex(reply.service, 2), row.wrongServiceColour);
    return std::nullopt;
  }
  if (row.check == ReplyCheck::Service) return reply;
  const bool accepted =
      reply.generalStatus == cip::kStatusSuccess ||
      (row.moreDataContinues && reply.generalStatus == cip::kStatusPartialTransfer);
  if (!accepted) {
    Refuse(row, "General status error: " + Hex(reply.generalStatus, 2), Colour::Red);
    return std::nullopt;
  }
  return reply;
}

bool Channel::WatchdogRanOut() {
  const RequestRow& row = Row(pending_);
  switch (row.onRefusal) {
    case Refusal::Halt:
      return false;
    case Refusal::Ignore:
      // The controller did not close the connection after the session ended: close it here.
      Watchdog(false);
      Close();
      return true;
    case Refusal::GoOn:
      // Everything was read: an unanswered Forward Close does not keep the session.
      Watchdog(false);
      owner_->ChannelStatus("Watchdog timeout", Colour::Black);
      connections_[closing_].closing = false;
      CloseNextConnection();
      return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// The connection

void Channel::OpenConnection() {
  opening_ = 0;
  SendForwardOpen(true);
}

void Channel::SendForwardOpen(bool large) {
  cip::ConnectionParameters& params = connections_[opening_].params;
  // A connection of its own for every collection; each further one has its own identifiers.
  if (large || opening_ > 0) {
    params.toConnectionId = random_();
    params.connectionSerial = static_cast<std::uint16_t>(random_());
    params.originatorSerial = random_();
  }
  params.large = large;
  params.size = large ? cip::kLargeConnectionSize : cip::kStandardConnectionSize;
  const cip::Result<std::vector<std::uint8_t>> request = cip::ForwardOpenRequest(params, route_);
  if (!request) {
    // A route of an odd number of bytes names no connection path.
    owner_->ChannelStatus("No connection: reading unconnected", Colour::Black);
    owner_->ConnectionSettled();
    return;
  }
  Await(large ? RequestKind::LargeForwardOpen : RequestKind::ForwardOpen);
  socket_.Send(cip::BuildSendRRData(sessionHandle_, NextSenderContext(), *request));
  Arm(Row(pending_));
}

void Channel::ForwardOpenReplied(const Reply&) {
  const bool large = pending_ == RequestKind::LargeForwardOpen;
  const std::size_t k = opening_;
  const std::span<const std::uint8_t> message = message_;
  const cip::Result<cip::ForwardOpenReply> parsed = cip::ParseForwardOpenReply(message);
  if (!parsed) {
    Fail(parsed.Error());
    return;
  }
  const cip::ForwardOpenReply& reply = *parsed;
  TraceForwardReply(large ? RequestKind::LargeForwardOpen : RequestKind::ForwardOpen, message,
                    reply, k);
  if (!reply.Success()) {
    if (k > 0) {
      // The controller has no connection left for us (or refuses another): the ones open carry
      // the collection.
      connections_.resize(k);
      owner_->ChannelStatus(Row(pending_).name + Numbered(k) + " refused (" + StatusText(reply) +
                                "): going on with " + std::to_string(k) +
                                (k == 1 ? " connection" : " connections"),
                            Colour::Black);
      owner_->ConnectionSettled();
    } else if (large) {
      owner_->ChannelStatus("Large Forward Open refused (" + StatusText(reply) + "): trying " +
                                std::to_string(cip::kStandardConnectionSize) + " bytes",
                            Colour::Black);
      SendForwardOpen(false);
    } else {
      owner_->ChannelStatus("No connection: reading unconnected", Colour::Black);
      owner_->ConnectionSettled();
    }
    return;
  }
  ConnectedState& link = connections_[k];
  const cip::ConnectionParameters& params = link.params;
  // Open from here on, so that a halt closes it.
  link.open = true;
  link.otConnectionId = reply.otConnectionId;
  link.sequence = 0;
  if (reply.toConnectionId != params.toConnectionId ||
      reply.connectionSerial != params.connectionSerial || reply.vendorId != params.vendorId ||
      reply.originatorSerial != params.originatorSerial) {
    Fail("Forward Open reply names another connection (T->O ID " + Hex(reply.toConnectionId, 8) +
         ", serial " + Hex(reply.connectionSerial, 4) + ")");
    return;
  }
  // The largest reply frame the connection can bring, and never less than unconnected.
  const std::size_t frame =
      std::max<std::size_t>(kHoldingBufferSize, cip::kUnitDataOverhead + std::size_t{params.size});
  if (frame > buffer_.size()) buffer_.resize(frame, 0);
  owner_->ChannelStatus(
      (k == 0 ? std::string("Connection") : "Connection " + std::to_string(k + 1)) +
          " opened: " + std::to_string(params.size) + " bytes",
      Colour::Black);
  if (k + 1 < wantedConnections_) {
    // The next connection, with the kind of Forward Open the first one took.
    connections_.emplace_back();
    connections_.back().wanted = true;
    opening_ = k + 1;
    SendForwardOpen(connections_[0].params.large);
    return;
  }
  owner_->ConnectionSettled();
}

void Channel::CloseConnection(bool awaitReply) {
  if (!awaitReply) {
    // The socket is closed right after: what was sent must leave first.
    bool sent = false;
    for (ConnectedState& link : connections_) {
      if (!link.open) continue;
      link.open = false;
      const cip::Result<std::vector<std::uint8_t>> request =
          cip::ForwardCloseRequest(link.params, route_);
      if (!request) continue;  // cannot happen: the same route opened it
      socket_.Send(cip::BuildSendRRData(sessionHandle_, NextSenderContext(), *request));
      sent = true;
    }
    if (sent) socket_.Flush();
    return;
  }
  const auto next = std::find_if(connections_.begin(), connections_.end(),
                                 [](const ConnectedState& c) { return c.open; });
  if (next == connections_.end()) {
    owner_->ConnectionClosed();
    return;
  }
  closing_ = static_cast<std::size_t>(next - connections_.begin());
  ConnectedState& link = *next;
  link.open = false;
  const cip::Result<std::vector<std::uint8_t>> request =
      cip::ForwardCloseRequest(link.params, route_);
  if (!request) {  // cannot happen: the same route opened it
    CloseNextConnection();
    return;
  }
  const std::vector<std::uint8_t> frame =
      cip::BuildSendRRData(sessionHandle_, NextSenderContext(), *request);
  link.closing = true;
  Await(RequestKind::ForwardClose);
  socket_.Send(frame);
  Arm(Row(pending_));
}

void Channel::CloseNextConnection() {
  if (OpenConnections() > 0 && socket_.Connected())
    CloseConnection(true);
  else
    owner_->ConnectionClosed();
}

void Channel::ForwardCloseReplied(const Reply&) {
  ConnectedState& link = connections_[closing_];
  if (!link.closing) return;
  link.closing = false;
  // Everything was read: a refused or odd Forward Close is reported, and the session still ends.
  const cip::Result<cip::ForwardOpenReply> reply = cip::ParseForwardOpenReply(message_);
  if (!reply) {
    owner_->ChannelStatus(reply.Error(), Colour::Red);
  } else {
    TraceForwardReply(RequestKind::ForwardClose, message_, *reply, closing_);
    if (reply->Success())
      owner_->ChannelStatus(closing_ == 0
                                ? std::string("Connection closed")
                                : "Connection " + std::to_string(closing_ + 1) + " closed",
                            Colour::Black);
    else
      owner_->ChannelStatus(
          "Forward Close" + Numbered(closing_) + " refused (" + StatusText(*reply) + ")",
          Colour::Red);
  }
  CloseNextConnection();
}

void Channel::TraceForwardReply(RequestKind kind, std::span<const std::uint8_t> message,
                                const cip::ForwardOpenReply& reply, std::size_t connection) {
  const auto trace = [this](const std::string& line) { owner_->ChannelTrace(line); };
  trace(discovery::kHyphens);
  trace(Row(kind).name + Numbered(connection));
  trace(discovery::kHyphens);
  const auto field = [&](std::int32_t at, std::int32_t count, const std::string& line) {
    trace(discovery::HexOfRange(at, count, message));
    trace(line);
  };
  field(0, 1, "Reply service: " + Hex(reply.service, 2));
  field(2, 1, "General status: " + Hex(reply.generalStatus, 2));
  std::int32_t at = 4;
  for (const std::uint16_t word : reply.additionalStatus) {
    field(at, 2, "Extended status: " + Hex(word, 4));
    at += 2;
  }
  // A Forward Close reply carries no connection IDs and no packet intervals.
  const bool close = kind == RequestKind::ForwardClose;
  if (reply.Success() && !close) {
    field(at, 4, "O->T connection ID: " + Hex(reply.otConnectionId, 8));
    field(at + 4, 4, "T->O connection ID: " + Hex(reply.toConnectionId, 8));
    at += 8;
  }
  if (reply.Success() || reply.remainingPathSize) {
    field(at, 2, "Connection serial number: " + Hex(reply.connectionSerial, 4));
    field(at + 2, 2, "Originator vendor ID: " + Hex(reply.vendorId, 4));
    field(at + 4, 4, "Originator serial number: " + Hex(reply.originatorSerial, 8));
    at += 8;
  }
  if (reply.Success() && !close) {
    field(at, 4, "O->T actual packet interval (us): " + std::to_string(reply.otApi));
    field(at + 4, 4, "T->O actual packet interval (us): " + std::to_string(reply.toApi));
    at += 8;
  }
  if (reply.Success()) {
    field(at, 1, "Application reply size (words): " + std::to_string(reply.applicationReplyWords));
  } else if (reply.remainingPathSize) {
    field(at, 1, "Remaining path size: " + std::to_string(*reply.remainingPathSize));
  }
  if (reply.largestSize) trace("Largest connection size: " + std::to_string(*reply.largestSize));
  trace(discovery::kHyphens);
}

}  // namespace varnex::fetch
