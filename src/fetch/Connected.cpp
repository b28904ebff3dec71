// The connected collection's part of the window logic: opening the connection after the presence
// check, carrying the requests over it, batching the template reads in Multiple Service Packets,
// and closing it.
#include "fetch/Connected.h"

#include <algorithm>
#include <random>

#include "cip/MultipleService.h"
#include "discovery/Requests.h"
#include "fetch/Internal.h"
#include "fetch/TmnForm.h"

namespace varnex::fetch {

using discovery::Hex;
using internal::kCodeReadTemplate;
using internal::kCodeTemplateAttributes;

namespace {

// Candidates looked at for one Multiple Service Packet: more than any connection size can take.
constexpr std::size_t kBatchCandidates = 512;

// "01/0109": the general status and, when the reply carries one, the extended status.
std::string StatusText(const cip::ForwardOpenReply& reply) {
  // With no additional status words, the text is the two-digit general status alone; the extended
  // status is added only when the reply carries at least one such word.
  std::string text = Hex(reply.generalStatus, 2);
  if (!reply.additionalStatus.empty()) text += "/" + Hex(reply.extendedStatus, 4);
  return text;
}

// The message span does not own its bytes. It views the frame handed to ReadForwardReply and is
// kept beside the parsed reply so that the trace can dump the bytes under each field.
struct ForwardReplyHeld {
  std::span<const std::uint8_t> message;
  cip::ForwardOpenReply reply;
};

// The reply to a Forward Open or Forward Close: the CIP message of the SendRRData frame, read.
cip::Result<ForwardReplyHeld> ReadForwardReply(std::span<const std::uint8_t> frame) {
  // The frame is read in two stages. Whichever fails first passes its error text on unchanged, and
  // the parse runs only on a message that was found.
  const cip::Result<std::span<const std::uint8_t>> message = cip::UnconnectedReplyMessage(frame);
  if (!message) return cip::Failure{message.Error()};
  cip::Result<cip::ForwardOpenReply> reply = cip::ParseForwardOpenReply(*message);
  if (!reply) return cip::Failure{reply.Error()};
  return ForwardReplyHeld{*message, std::move(*reply)};
}

// Writes v little-endian into two bytes that must already exist: 0x1234 becomes 0x34 then 0x12.
// Any bits above 16 are dropped.
void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::size_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

// Rebuilds an unconnected SendRRData reply frame around a CIP reply taken from a connected frame
// or a Multiple Service Packet. The handlers written for unconnected replies can then read it
// unchanged. The vector starts as kReplyService zero bytes, everything before the CIP reply, and
// the reply is appended after them.
std::vector<std::uint8_t> AsUnconnectedReply(std::span<const std::uint8_t> cipReply,
                                             std::uint32_t sessionHandle) {
  std::vector<std::uint8_t> out(cip::kReplyService, 0);
  Put16(out, 0, cip::kSendRRData);
  // The encapsulation length counts what follows the 24-byte header: 16 bytes of interface handle,
  // timeout and items, then the reply. A 10-byte reply gives 26.
  Put16(out, 2, 16 + cipReply.size());
  // The session handle goes in bytes 4 to 7, low byte first.
  for (int i = 0; i < 4; ++i)
    out[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sessionHandle >> (8 * i));
  Put16(out, 30, 2);     // item count; the null address item stays zero
  // The null address item occupies bytes 32 to 35 and is left zero, so the data item's type starts
  // at 36.
  Put16(out, 36, 0xB2);  // unconnected data item
  Put16(out, cip::kReplyDataItemLength, cipReply.size());
  out.insert(out.end(), cipReply.begin(), cipReply.end());
  return out;
}

// A generator given in the options replaces std::random_device, so the connection numbers can be
// chosen from outside.
std::uint32_t TmnForm::Random32() {
  if (options_.random) return options_.random();
  std::random_device device;
  return device();
}

// The connected and the unconnected paths both meet here. The step becomes the controller tag
// list, its name goes to the status pane and the step is queued.
void TmnForm::StartTagLists() {
  fetchStep = FetchCycle::FCFetchControllerTags;
  LogStatus(FetchStepName(fetchStep));
  steps_.Post();
}

// Only a large request draws new numbers. A standard request keeps whatever params already holds,
// so the retry after a refused large one reuses the numbers the large one drew.
void TmnForm::SendForwardOpen(bool large) {
  if (!StepMaySend()) return;
  cip::ConnectionParameters& params = connected_.params;
  if (large) {  // a connection of its own for every collection
    params.toConnectionId = Random32();
    // Only the low 16 bits of the random value become the connection serial.
    params.connectionSerial = static_cast<std::uint16_t>(Random32());
    params.originatorSerial = Random32();
  }
  params.large = large;
  params.size = large ? cip::kLargeConnectionSize : cip::kStandardConnectionSize;
  // An empty result means the route gives no connection path. The collection then goes on
  // unconnected instead of failing.
  const std::optional<std::vector<std::uint8_t>> request = cip::ForwardOpenRequest(params, thePath);
  if (!request) {
    // A route of an odd number of bytes names no connection path.
    LogStatus("No connection: reading unconnected");
    StartTagLists();
    return;
  }
  // lastCommand tells the reply handler which service to expect and whether a refusal may fall
  // back to the standard size.
  lastCommand = large ? kCodeLargeForwardOpen : kCodeForwardOpen;
  // The reply counters are reset so that the reply to this request is gathered from its start.
  bytesNeeded = -1;
  bytesReceived = 0;
  replyDelivered_ = false;
  socket_.Send(cip::BuildSendRRData(sessionHandle, NextSenderContext(), *request));
  // The watchdog runs only while a reply is awaited; each reply handler switches it off first.
  SetWatchdog(true);
}

void TmnForm::HandleForwardOpenReply() {
  SetWatchdog(false);
  const bool large = lastCommand == kCodeLargeForwardOpen;
  const cip::Result<ForwardReplyHeld> held = ReadForwardReply(HeldReply());
  if (!held) {
    FailReply(held.Error());
    return;
  }
  const std::span<const std::uint8_t> message = held->message;
  const cip::ForwardOpenReply& reply = held->reply;
  const std::uint8_t service = large ? cip::kServiceLargeForwardOpen : cip::kServiceForwardOpen;
  // The reply must carry the requested service with the reply bit set, large or standard to match
  // what was sent.
  if (reply.service != (service | cip::kReplyBit)) {
    FailReply("Wrong service code response: " + Hex(reply.service, 2));
    return;
  }
  TraceForwardReply(large ? "Large Forward Open" : "Forward Open", message, reply);
  // A refusal never halts the collection: a large one is retried at the standard size, and a
  // standard one leads to reading without a connection.
  if (!reply.Success()) {
    if (large) {
      LogStatus("Large Forward Open refused (" + StatusText(reply) + "): trying " +
                std::to_string(cip::kStandardConnectionSize) + " bytes");
      SendForwardOpen(false);
    } else {
      LogStatus("No connection: reading unconnected");
      StartTagLists();
    }
    return;
  }
  const cip::ConnectionParameters& params = connected_.params;
  // Open from here on, so that a halt closes it.
  connected_.open = true;
  connected_.otConnectionId = reply.otConnectionId;
  // The sequence starts at 0 for every new connection; connected replies are checked against it.
  connected_.sequence = 0;
  // The controller must echo the connection numbers it was sent. This check runs after open is
  // set, so a mismatch fails with the connection still marked open.
  if (reply.toConnectionId != params.toConnectionId ||
      reply.connectionSerial != params.connectionSerial || reply.vendorId != params.vendorId ||
      reply.originatorSerial != params.originatorSerial) {
    FailReply("Forward Open reply names another connection (T->O ID " +
              Hex(reply.toConnectionId, 8) + ", serial " + Hex(reply.connectionSerial, 4) + ")");
    return;
  }
  // The largest reply frame the connection can bring, and never less than unconnected.
  holdingBuff.assign(
      std::max<std::size_t>(kHoldingBufferSize, cip::kUnitDataOverhead + std::size_t{params.size}),
      0);
  // From here the reply buffer fits the connection's largest frame, and the tag lists begin over
  // the connection.
  LogStatus("Connection opened: " + std::to_string(params.size) + " bytes");
  StartTagLists();
}

void TmnForm::SendForwardClose(bool awaitReply) {
  // open is cleared before anything is sent, so the connection counts as closed even when no
  // request can be built or no reply is awaited.
  connected_.open = false;
  const std::optional<std::vector<std::uint8_t>> request =
      cip::ForwardCloseRequest(connected_.params, thePath);
  if (!request) {  // cannot happen: the same route opened it
    if (awaitReply) SendUnRegisterSession();
    return;
  }
  const std::vector<std::uint8_t> frame =
      cip::BuildSendRRData(sessionHandle, NextSenderContext(), *request);
  // Without awaiting a reply there is no closing flag, watchdog or UnRegisterSession here; the
  // caller goes on to close the socket.
  if (!awaitReply) {
    // The socket is closed right after: what was sent must leave first.
    socket_.Send(frame);
    socket_.Flush();
    return;
  }
  // closing marks the one reply that HandleForwardCloseReply acts on.
  connected_.closing = true;
  lastCommand = kCodeForwardClose;
  bytesNeeded = -1;
  bytesReceived = 0;
  replyDelivered_ = false;
  socket_.Send(frame);
  SetWatchdog(true);
}

void TmnForm::HandleForwardCloseReply() {
  SetWatchdog(false);
  // A reply that arrives when no awaited close is pending is dropped, and no UnRegisterSession
  // follows from it.
  if (!connected_.closing) return;
  connected_.closing = false;
  // Everything was read: a refused or odd Forward Close is reported, and the session still ends.
  const cip::Result<ForwardReplyHeld> held = ReadForwardReply(HeldReply());
  if (!held) {
    LogStatus(held.Error(), Colour::Red);
  } else if (held->reply.service != (cip::kServiceForwardClose | cip::kReplyBit)) {
    LogStatus("Wrong service code response: " + Hex(held->reply.service, 2), Colour::Red);
  } else {
    TraceForwardReply("Forward Close", held->message, held->reply);
    if (held->reply.Success())
      LogStatus("Connection closed");
    else
      LogStatus("Forward Close refused (" + StatusText(held->reply) + ")", Colour::Red);
  }
  // The session is unregistered after every awaited Forward Close, whether it was refused,
  // malformed or accepted.
  SendUnRegisterSession();
}

void TmnForm::TraceForwardReply(const std::string& title, std::span<const std::uint8_t> message,
                                const cip::ForwardOpenReply& reply) {
  LogTrace(kHyphens);
  LogTrace(title);
  LogTrace(kHyphens);
  // Each field dumps count bytes of the message from offset at, then its decoded line. For a
  // successful Forward Open with no extended status, the connection IDs sit at 4 to 11, serial 12,
  // vendor 14, originator serial 16, intervals 20 to 27 and reply size 28.
  const auto field = [&](std::int32_t at, std::int32_t count, const std::string& line) {
    TraceHex(at, count, message);
    LogTrace(line);
  };
  field(0, 1, "Reply service: " + Hex(reply.service, 2));
  field(2, 1, "General status: " + Hex(reply.generalStatus, 2));
  std::int32_t at = 4;
  for (const std::uint16_t word : reply.additionalStatus) {
    field(at, 2, "Extended status: " + Hex(word, 4));
    at += 2;
  }
  // A Forward Close is recognised only by this exact title; any other title is laid out as a
  // Forward Open.
  const bool close = title == "Forward Close";
  if (reply.Success() && !close) {
    field(at, 4, "O->T connection ID: " + Hex(reply.otConnectionId, 8));
    field(at + 4, 4, "T->O connection ID: " + Hex(reply.toConnectionId, 8));
    at += 8;
  }
  // The serial, vendor and originator fields appear on success, or on a refusal that carries a
  // remaining path size.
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
  if (reply.largestSize) LogTrace("Largest connection size: " + std::to_string(*reply.largestSize));
  LogTrace(kHyphens);
}

bool TmnForm::UnwrapConnectedReply() {
  // Only the replyLength_ bytes of the current reply are read, not the whole holding buffer.
  const std::span<const std::uint8_t> frame =
      std::span<const std::uint8_t>(holdingBuff).first(replyLength_);
  const cip::Result<std::span<const std::uint8_t>> message =
      cip::ConnectedReplyMessage(frame, connected_.params.toConnectionId, connected_.sequence);
  if (!message) {
    SetWatchdog(false);
    FailReply(message.Error());
    return false;
  }
  // A reply too short for its own header is refused here too.
  if (const cip::Result<cip::CipReply> header = cip::ParseCipReply(*message); !header) {
    SetWatchdog(false);
    FailReply(header.Error());
    return false;
  }
  // The rewrapped frame and the flag are left in connected_ for the handlers that read the reply.
  connected_.reply = AsUnconnectedReply(*message, sessionHandle);
  connected_.replyUnwrapped = true;
  return true;
}

bool TmnForm::BatchReplies(std::vector<std::vector<std::uint8_t>>& replies) {
  const std::span<const std::uint8_t> held = HeldReply();
  const cip::Result<discovery::ReplyHeader> read = discovery::ReadReplyHeader(held);
  if (!read) {
    FailReply(read.Error());
    return false;
  }
  const discovery::ReplyHeader& header = *read;
  if (header.service != (cip::kServiceMultipleServicePacket | cip::kReplyBit)) {
    FailReply("Wrong service code response: " + Hex(header.service, 2));
    return false;
  }
  // 1E: one or more embedded requests failed; each reply says which.
  if (header.generalStatus != 0 && header.generalStatus != cip::kStatusEmbeddedServiceError) {
    FailReply("General status error: " + Hex(header.generalStatus, 2));
    return false;
  }
  const cip::Result<cip::CipReply> packet =
      cip::ParseCipReply(held.subspan(cip::kReplyService, header.dataEnd - cip::kReplyService));
  if (!packet) {
    FailReply(packet.Error());
    return false;
  }
  // The outer reply is expected to hold one embedded reply for each request in the batch that was
  // sent.
  const cip::Result<std::vector<std::span<const std::uint8_t>>> embedded =
      cip::ParseMultipleServiceReply(packet->data, connected_.batch.size());
  if (!embedded) {
    FailReply(embedded.Error());
    return false;
  }
  // The output is filled only after the outer reply parsed. Each embedded reply must parse too, or
  // the batch fails at that reply.
  replies.clear();
  for (const std::span<const std::uint8_t> reply : *embedded) {
    if (const cip::Result<cip::CipReply> own = cip::ParseCipReply(reply); !own) {
      FailReply(own.Error());
      return false;
    }
    replies.push_back(AsUnconnectedReply(reply, sessionHandle));
  }
  return true;
}

// Returns false when fewer than two requests fit the connection size, so the caller sends the
// single request. Returns true whenever the batch took this step, including when the send itself
// was refused.
bool TmnForm::SendTemplateAttributesBatch() {
  std::vector<std::uint32_t> ids;
  std::vector<std::vector<std::uint8_t>> requests;
  for (const auto& templ : attributeList) {
    if (templ->fetchedStructure) continue;
    ids.push_back(templ->instanceID);
    requests.push_back(discovery::TemplateAttributesRequest(templ->instanceID));
    if (ids.size() == kBatchCandidates) break;
  }
  // Every attributes reply is assumed to be the same fixed size when judging how many requests fit
  // the connection.
  const std::vector<std::size_t> replySizes(requests.size(), kTemplateAttributesReplySize);
  const std::size_t n = cip::RequestsThatFit(requests, replySizes, connected_.params.size);
  if (n < 2) return false;  // a single request, as without a connection
  ids.resize(n);
  requests.resize(n);
  if (!SendCipRequest(kCodeTemplateAttributes, cip::MultipleServiceRequest(requests))) return true;
  // The IDs are kept in request order, which is the order their embedded replies are taken up.
  connected_.batch = ids;
  for (const std::uint32_t id : ids)
    LogStatus("Fetch template ID: " + Hex(id, 4));
  return true;
}

void TmnForm::HandleTemplateAttributesBatch() {
  SetWatchdog(false);
  std::vector<std::vector<std::uint8_t>> replies;
  if (!BatchReplies(replies)) return;
  // The batch is moved out and then cleared, so it is empty from here whatever the move left
  // behind.
  const std::vector<std::uint32_t> ids = std::move(connected_.batch);
  connected_.batch.clear();
  // Each embedded reply is taken up as the reply to its own request would be.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    lastTemplateID = ids[i];
    connected_.reply = std::move(replies[i]);
    connected_.replyUnwrapped = true;
    if (!ApplyTemplateAttributesReply()) return;
  }
  // Posting the size step again picks up the templates that did not fit in this batch.
  PostStep(FetchCycle::FCFetchTemplateSize);
}

bool TmnForm::SendReadTemplateBatch() {
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> counts;
  std::vector<std::vector<std::uint8_t>> requests;
  std::vector<std::size_t> replySizes;
  for (const auto& templ : attributeList) {
    if (!templ->fetchedStructure || templ->fetchedMembers) continue;
    // The definition length is att4 words less 20 bytes: att4 = 30 gives 100 bytes to read.
    const std::int64_t count = static_cast<std::int64_t>(templ->att4) * 4 - 20;
    // A definition with nothing to read or more than one request can ask for goes alone.
    if (count <= 0 || count > 0xFFFF) break;
    ids.push_back(templ->instanceID);
    counts.push_back(static_cast<std::uint32_t>(count));
    requests.push_back(
        discovery::ReadTemplateRequest(templ->instanceID, 0, static_cast<std::uint16_t>(count)));
    replySizes.push_back(kReadTemplateReplyHeader + static_cast<std::size_t>(count));
    if (ids.size() == kBatchCandidates) break;
  }
  const std::size_t n = cip::RequestsThatFit(requests, replySizes, connected_.params.size);
  // n < 2 is checked first, so front() is never taken on an empty list. The batch is used only
  // when it starts at the template in lastTemplateID.
  if (n < 2 || ids.front() != lastTemplateID) return false;
  ids.resize(n);
  counts.resize(n);
  requests.resize(n);
  if (!SendCipRequest(kCodeReadTemplate, cip::MultipleServiceRequest(requests))) return true;
  connected_.batch = ids;
  connected_.batchCounts = counts;
  for (const std::uint32_t id : ids)
    LogStatus("Fetch template members ID: " + Hex(id, 4));
  return true;
}

void TmnForm::HandleReadTemplateBatch() {
  SetWatchdog(false);
  std::vector<std::vector<std::uint8_t>> replies;
  if (!BatchReplies(replies)) return;
  const std::vector<std::uint32_t> ids = std::move(connected_.batch);
  const std::vector<std::uint32_t> counts = std::move(connected_.batchCounts);
  connected_.batch.clear();
  connected_.batchCounts.clear();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    lastTemplateID = ids[i];
    // The offsets and the requested count are set per template, as a single request for that
    // template would set them.
    templateMemberOffset = 0;
    expBufferIndex = 0;
    templateMemberRequestCount = counts[i];
    connected_.reply = std::move(replies[i]);
    connected_.replyUnwrapped = true;
    bool page = false;
    if (!ApplyReadTemplateReply(page)) return;
    // A definition cut short goes on by itself; the templates after it are asked for again.
    if (page) break;
  }
  // Posting the members step again picks up the remaining templates, including any batched after
  // one that was cut short.
  PostStep(FetchCycle::FCFetchTemplateMembers);
}

}  // namespace varnex::fetch
