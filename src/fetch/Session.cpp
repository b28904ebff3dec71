// The socket's notifications, the session's replies, and what the channel tells the window logic.
// Every request goes out through the channel (Channel.h) and every reply comes back through it:
// tcpPortDataAvailable hands each reply the channel lets through to the handler of its kind.
#include "fetch/TmnForm.h"

namespace varnex::fetch {

void TmnForm::tcpPortSessionConnected(int) {
  SetWatchdog(false);
  LogStatus("TCP Connected");
  PostStep(FetchCycle::FCRegisterSession);
}

void TmnForm::tcpPortSessionClosed(int) {
  if (destroying_) return;
  LogStatus("TCP Closed");
  LiveLost("Connection to the controller lost");
  EndIfCompleteAndClosed();
}

void TmnForm::tcpPortError() {
  const int code = socket_.LastError();
  if (code == wsa::kAddressInUse) return;
  const std::string line = "Socket: " + std::to_string(code);
  if (LiveValues()) {
    LiveLost(line);
    return;
  }
  LogStatus(line, Colour::Red);
  HaltCollection(line);
}

void TmnForm::tcpPortDataAvailable() {
  // One notification may bring several replies when several requests are in flight.
  while (const std::size_t count = channel_.Receive()) {
    const ReplyHandler* handler = HandlerFor(channel_.Awaited());
    if (handler == nullptr) return;
    for (std::size_t i = 0; i < count; ++i) {
      const std::optional<Reply> reply = channel_.Take(i);
      if (!reply || !(this->*handler->apply)(*reply, i)) return;
    }
    if (handler->then != nullptr) (this->*handler->then)();
  }
}

void TmnForm::CloseSocket() {
  channel_.Close();
}

void TmnForm::ChannelStatus(const std::string& line, Colour colour) {
  LogStatus(line, colour);
}

void TmnForm::ChannelTrace(const std::string& line) {
  LogTrace(line);
}

void TmnForm::WatchdogShown(bool on) {
  view_.SetWatchdogIndicator(on);
}

void TmnForm::ReplyFailed(const std::string& line) {
  if (LiveValues()) {
    EndLive();  // the line is written
    return;
  }
  HaltCollection(line);
  CloseSocket();
}

void TmnForm::ConnectionSettled() {
  StartTagLists();
}

void TmnForm::ConnectionClosed() {
  SendUnRegisterSession();
}

void TmnForm::SendRegisterSession() {
  if (!StepMaySend()) return;
  channel_.RegisterSession();
}

bool TmnForm::ApplyRegisterSessionReply(const Reply& reply, std::size_t) {
  // Command, length, session handle, status: the first 12 bytes of the reply.
  cip::Reader frame(reply.frame);
  const std::optional<std::uint16_t> command = frame.U16();
  frame.Skip(2);
  const std::optional<std::uint32_t> handle = frame.U32();
  const std::optional<std::uint32_t> status = frame.U32();
  std::string line;
  if (command == cip::kRegisterSession && handle && status) {
    channel_.AdoptSession(*handle);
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
  if (channel_.SessionHandle() == 0) {
    // A success without a handle leaves no session to work in.
    HaltCollection(line == "Register session success" ? "No session handle registered" : line);
    CloseSocket();
    return false;
  }
  PostStep(FetchCycle::FCCheckCPUPresent);
  return true;
}

void TmnForm::SendUnRegisterSession() {
  // The connection is closed before the session; its reply brings this step back.
  if (channel_.Connection().open && socket_.Connected()) {
    channel_.CloseConnection(true);
    return;
  }
  view_.SetButtonCaption("Fetch");
  if (!socket_.Connected()) {
    // The controller closed the connection after the last reply: there is no session left to
    // unregister, but everything was read, so the Tags tree is still built.
    PostStep(FetchCycle::FCLoadTagsTree);
    return;
  }
  channel_.UnRegisterSession();
  LogStatus(FetchStepName(fetchStep));
  PostStep(FetchCycle::FCLoadTagsTree);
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

void TmnForm::FailReply(const std::string& redLine) {
  LogStatus(redLine, Colour::Red);
  HaltCollection(redLine);
  CloseSocket();
}

void TmnForm::StartTagLists() {
  fetchStep = FetchCycle::FCFetchControllerTags;
  LogStatus(FetchStepName(fetchStep));
  steps_.Post();
}

}  // namespace varnex::fetch
