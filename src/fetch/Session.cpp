// The EtherNet/IP session and the transport of CIP requests over the TCP connection: the socket's
// notifications, the gathering of a reply into the holding buffer and its hand-over to the
// handler that lastCommand selects, RegisterSession and UnRegisterSession, and the framing of
// every CIP request.
//
// Transport. Every CIP request goes out through SendCipRequest and every reply's fixed fields are
// read in PassReplyGate (ReplyGate.cpp); the handlers see only the embedded request they build and
// the reply data the gate delimits. Unconnected: SendRRData carrying an Unconnected Send to the
// Connection Manager. Connected (opt-in, Connected.cpp): SendUnitData over the connection; its
// reply is checked and then laid out as an unconnected one, so the handlers read it unchanged.
#include <cstring>

#include "fetch/Internal.h"
#include "fetch/ReplyGate.h"
#include "fetch/TmnForm.h"

namespace varnex::fetch {

using namespace internal;

namespace {

constexpr char kSessionContext[] = "Brovank ";  // seven letters and a blank, no terminator

void SessionHeader(std::uint16_t command, std::uint16_t length, std::uint32_t handle,
                   std::vector<std::uint8_t>& out) {
  out.assign(24, 0);
  out[0] = static_cast<std::uint8_t>(command);
  out[1] = static_cast<std::uint8_t>(command >> 8);
  out[2] = static_cast<std::uint8_t>(length);
  out[3] = static_cast<std::uint8_t>(length >> 8);
  for (int i = 0; i < 4; ++i)
    out[4 + i] = static_cast<std::uint8_t>(handle >> (8 * i));
  std::memcpy(out.data() + 12, kSessionContext, 8);
}

}  // namespace

std::uint64_t NextSenderContext(std::int64_t& counter) {
  const auto value = static_cast<std::uint64_t>(counter);
  counter = static_cast<std::int64_t>(value + 1);
  return value;
}

void TmnForm::tcpPortSessionConnected(int) {
  SetWatchdog(false);
  LogStatus("TCP Connected");
  PostStep(FetchCycle::FCRegisterSession);
}

void TmnForm::tcpPortSessionClosed(int) {
  if (destroying_) return;
  LogStatus("TCP Closed");
  EndIfCompleteAndClosed();
}

void TmnForm::tcpPortError() {
  const int code = socket_.LastError();
  if (code == wsa::kAddressInUse) return;
  const std::string line = "Socket: " + std::to_string(code);
  LogStatus(line, Colour::Red);
  HaltCollection(line);
}

void TmnForm::tcpPortDataAvailable() {
  if (!socket_.Connected()) return;
  const std::span<std::uint8_t> space =
      std::span<std::uint8_t>(holdingBuff).subspan(static_cast<std::size_t>(bytesReceived));
  const int taken = space.empty() ? 0 : socket_.Receive(space);
  if (taken < 1) return;
  bytesReceived += taken;

  const ReplyHandler* handler = HandlerFor(lastCommand);
  if (handler == nullptr) return;  // no reply is evaluated: the bytes stay in holdingBuff
  if (replyDelivered_) return;     // bytes after the reply: not a reply of ours
  // A reply is handed over once it is whole.
  const std::optional<std::size_t> length = cip::EncapsulatedReplyLength(
      std::span<const std::uint8_t>(holdingBuff).first(static_cast<std::size_t>(bytesReceived)));
  if (!length) return;
  const std::size_t total = *length;
  if (total > holdingBuff.size()) {
    replyDelivered_ = true;
    FailReply("Reply too large for the receive buffer: " + std::to_string(total) + " bytes");
    return;
  }
  if (static_cast<std::size_t>(bytesReceived) < total) return;
  replyDelivered_ = true;
  replyLength_ = total;
  connected_.replyUnwrapped = false;
  // Over a connection the reply comes in SendUnitData: checked, then read as a single reply.
  if (connected_.open && lastCommand != kCodeRegisterSession && lastCommand != kCodeForwardClose &&
      !UnwrapConnectedReply())
    return;
  (this->*handler->handle)();
}

void TmnForm::CloseSocket() {
  // A connection still open is closed first, so that the controller frees it at once.
  if (connected_.open && socket_.Connected()) SendForwardClose(false);
  socket_.Abort();
  socket_.Close();
}

void TmnForm::SendRegisterSession() {
  if (!StepMaySend()) return;
  lastCommand = kCodeRegisterSession;
  replyDelivered_ = false;
  std::vector<std::uint8_t> request;
  SessionHeader(cip::kRegisterSession, 4, 0, request);
  request.insert(request.end(), {0x01, 0x00, 0x00, 0x00});  // protocol version 1, option flags 0
  socket_.Send(request);
  SetWatchdog(true);
}

void TmnForm::HandleRegisterSessionReply() {
  SetWatchdog(false);
  // Command, length, session handle, status: the first 12 bytes of the reply.
  cip::Reader reply(HeldReply());
  const std::optional<std::uint16_t> command = reply.U16();
  reply.Skip(2);
  const std::optional<std::uint32_t> handle = reply.U32();
  const std::optional<std::uint32_t> status = reply.U32();
  std::string line;
  if (command == cip::kRegisterSession && handle && status) {
    sessionHandle = *handle;
    if (*status != 0) {
      line = "Register session error: " + std::to_string(*status);
      LogStatus(line, Colour::Red);
    } else {
      line = "Register session success";
      LogStatus(line);
    }
  } else {
    line = "Register session error: unknown";
    LogStatus(line, Colour::Red);
  }
  if (sessionHandle == 0) {
    // A success without a handle leaves no session to work in.
    HaltCollection(line == "Register session success" ? "No session handle registered" : line);
    CloseSocket();
    return;
  }
  PostStep(FetchCycle::FCCheckCPUPresent);
}

void TmnForm::SendUnRegisterSession() {
  // The connection is closed before the session; its reply brings this step back.
  if (connected_.open && socket_.Connected()) {
    SendForwardClose(true);
    return;
  }
  view_.SetButtonCaption("Fetch");
  if (!socket_.Connected()) {
    // The controller closed the connection after the last reply: there is no session left to
    // unregister, but everything was read, so the Tags tree is still built.
    PostStep(FetchCycle::FCLoadTagsTree);
    return;
  }
  lastCommand = kCodeUnRegisterSession;
  std::vector<std::uint8_t> request;
  SessionHeader(cip::kUnRegisterSession, 0, sessionHandle, request);
  socket_.Send(request);
  watchdog_.SetInterval(kUnregisterWatchdogMs);
  SetWatchdog(true);
  LogStatus(FetchStepName(fetchStep));
  PostStep(FetchCycle::FCLoadTagsTree);
}

std::uint64_t TmnForm::NextSenderContext() {
  return fetch::NextSenderContext(senderContext);
}

bool TmnForm::StepMaySend() {
  if (socket_.Connected()) return true;
  // Lost between a reply and the next step: nothing is awaited, so no watchdog would end it.
  if (!abortFetch) {
    const std::string line = "Connection to the controller lost";
    LogStatus(line, Colour::Red);
    HaltCollection(line);
  }
  return false;
}

bool TmnForm::SendCipRequest(std::int32_t code, std::span<const std::uint8_t> embedded) {
  lastCommand = code;
  bytesNeeded = -1;
  bytesReceived = 0;
  replyDelivered_ = false;
  if (connected_.open) {
    const std::optional<std::vector<std::uint8_t>> unit =
        cip::BuildSendUnitData(sessionHandle, NextSenderContext(), connected_.otConnectionId,
                               ++connected_.sequence, embedded);
    if (!unit) {
      FailReply("Request too large for the connection: " + std::to_string(embedded.size()) +
                " bytes");
      return false;
    }
    socket_.Send(*unit);
    SetWatchdog(true);
    return true;
  }
  const cip::Result<std::vector<std::uint8_t>> frame =
      cip::BuildUnconnectedSend(sessionHandle, NextSenderContext(), embedded, thePath);
  if (!frame) {
    FailReply(frame.Error());
    return false;
  }
  socket_.Send(*frame);
  SetWatchdog(true);
  return true;
}

std::span<const std::uint8_t> TmnForm::HeldReply() const {
  if (connected_.replyUnwrapped) return connected_.reply;
  return std::span<const std::uint8_t>(holdingBuff).first(replyLength_);
}

void TmnForm::FailReply(const std::string& redLine) {
  LogStatus(redLine, Colour::Red);
  HaltCollection(redLine);
  CloseSocket();
}

}  // namespace varnex::fetch
