#include "fetch/TmnForm.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>

#include "cip/Ansi.h"
#include "discovery/Requests.h"
#include "fetch/Connected.h"
#include "workstation/Settings.h"

namespace varnex::fetch {

namespace ws = varnex::workstation;
using discovery::Hex;

namespace {

constexpr const char* kStepNames[] = {
    "No action",
    "Open TCP connection",
    "Check PLC present",
    "Register session",
    "Fetch controller(global) tags",
    "Fetch all program(local) tags",
    "Fetch template sizes",
    "Fetch template members and data types",
    "Unregister session",
    "Close TCP connection",
};

constexpr char kAutomatic[] = "<Automatic>";
constexpr char kSessionContext[] = "Brovank ";  // seven letters and a blank, no terminator

constexpr std::int32_t kCodeTemplateAttributes = 3;
constexpr std::int32_t kCodeReadTemplate = 76;
constexpr std::int32_t kCodeRegisterSession = 101;
constexpr std::int32_t kCodeUnRegisterSession = 102;
constexpr std::int32_t kCodePresenceCheck = 107;
constexpr std::int32_t kCodeControllerTags = 207;
constexpr std::int32_t kCodeProgramTags = 307;

std::string Lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && Lower(a) == Lower(b);
}

// A whole number as the input boxes take it: blanks around it, an optional sign, decimal digits,
// within the signed 32-bit range.
std::optional<std::int32_t> ToInteger(const std::string& text) {
  std::size_t first = text.find_first_not_of(" \t");
  std::size_t last = text.find_last_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  std::string_view v(text.data() + first, last - first + 1);
  if (!v.empty() && v.front() == '+') {
    v.remove_prefix(1);
    if (v.empty() || !std::isdigit(static_cast<unsigned char>(v.front()))) return std::nullopt;
  }
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return value;
}

std::uint16_t Word(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::uint32_t DWord(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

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

std::string FetchStepName(int step) {
  if (step < 0 || step > 9) return "Unknown step";
  return kStepNames[step];
}

std::string FetchStepName(FetchCycle step) {
  return FetchStepName(static_cast<int>(step));
}

std::string NextProgramName(const std::string& current, const std::vector<std::string>* names) {
  if (names == nullptr || names->empty()) return {};
  if (current.empty()) return names->front();
  for (std::size_t i = 0; i < names->size(); ++i) {
    if (SameIgnoringCase((*names)[i], current))
      return i + 1 < names->size() ? (*names)[i + 1] : std::string();
  }
  return names->front();
}

// ---------------------------------------------------------------------------------------------
// Operator window

TmnForm::TmnForm(IView& view, ISocket& socket, ITimer& watchdog, IStepQueue& steps,
                 FormOptions options)
    : expandedHoldingBuff(std::make_unique<std::array<std::uint8_t, kExpansionBufferSize>>()),
      view_(view),
      socket_(socket),
      watchdog_(watchdog),
      steps_(steps),
      options_(std::move(options)),
      structureView_(std::make_unique<views::StructureTree>()),
      tagsTree_(std::make_unique<views::TagsTree>()) {
  socket_.SetEvents(this);
  watchdog_.SetHandler([this] { WatchdogTimerTimer(); });
  watchdog_.SetEnabled(false);
  watchdog_.SetInterval(kWatchdogMs);
}

TmnForm::~TmnForm() {
  socket_.SetEvents(nullptr);
  watchdog_.SetHandler({});
  steps_.SetHandler({});
}

void TmnForm::FormCreate() {
  // The step queue stands for the hidden window that carries the step messages.
  steps_.SetHandler([this] { DispatchFetchStep(); });

  std::vector<std::string> entries{kAutomatic};
  {
    const workstation::TNICInformation nic(options_.adapters);
    const std::vector<std::string> addresses = nic.ReturnInStringList();
    entries.insert(entries.end(), addresses.begin(), addresses.end());
  }

  if (options_.settingsFile)
    ws::LoadSettings(*options_.settingsFile);
  else
    ws::ResetSettingsToDefaults();

  ClearTags();
  ClearTemplates();
  programNames.clear();

  int chosen = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (SameIgnoringCase(entries[i], ws::nicAddressSetting)) {
      chosen = static_cast<int>(i);
      break;
    }
  }
  view_.SetAdapterEntries(entries, chosen);
  view_.SetPlcAddressText(ws::plcAddressSetting);
  for (int k = 1; k <= 8; ++k)
    view_.SetPathText(k, ws::pathSettings[static_cast<std::size_t>(k - 1)]);
  view_.SetPortText(std::to_string(ws::portNumberSetting));

  abortFetch = true;
  fetchStep = FetchCycle::FCNoAction;
}

void TmnForm::FormDestroy() {
  destroying_ = true;  // no status line while the window goes
  SetWatchdog(false);
  CloseSocket();
  if (options_.settingsFile) {
    ws::ControlTexts texts;
    texts.nicAddress = view_.AdapterChoiceText();
    texts.plcAddress = view_.PlcAddressText();
    for (int k = 1; k <= 8; ++k)
      texts.path[static_cast<std::size_t>(k - 1)] = view_.PathText(k);
    texts.portNumber = view_.PortText();
    ws::SaveSettings(*options_.settingsFile, texts);  // a folder we cannot write loses nothing else
  }
  ClearTags();
  ClearTemplates();
  programNames.clear();
  steps_.SetHandler({});
}

void TmnForm::FetchButtonClick() {
  if (abortFetch) {
    PrepareFetch();
    if (abortFetch) return;
    ClearLogs();
    view_.SetButtonCaption("Cancel");
    PostStep(FetchCycle::FCOpenConnection);
  } else {
    HaltCollection();
    CloseSocket();
    view_.SetButtonCaption("Fetch");
  }
}

bool TmnForm::ReadInputs() {
  bindAddress = view_.AdapterChoiceText();
  if (bindAddress == view_.AdapterFirstEntryText()) bindAddress.clear();
  ws::plcAddressSetting = view_.PlcAddressText();

  for (int k = 1; k <= 8; ++k) {
    const std::string text = view_.PathText(k);
    const std::optional<std::int32_t> value = ToInteger(text);
    if (!value) {
      view_.ShowConversionError("'" + text + "' is not a valid integer value");
      return false;
    }
    thePath[static_cast<std::size_t>(k - 1)] = *value;
  }
  if (std::all_of(thePath.begin(), thePath.end(), [](std::int32_t e) { return e == -1; })) {
    RejectInput(InputControl::PPathEdit1);
    return false;
  }
  // An entry that cannot be a route path byte never reaches the wire: refuse it here, on its box.
  for (std::size_t i = 0; i < thePath.size(); ++i) {
    if (thePath[i] != -1 && (thePath[i] < 0 || thePath[i] > 255)) {
      RejectInput(static_cast<InputControl>(static_cast<int>(InputControl::PPathEdit1) +
                                            static_cast<int>(i)));
      return false;
    }
  }

  ws::portNumberSetting = ToInteger(view_.PortText()).value_or(-1);
  if (ws::portNumberSetting >= 0 && ws::portNumberSetting <= 65535) return true;
  RejectInput(InputControl::PortEdit);
  return false;
}

void TmnForm::RejectInput(InputControl control) {
  view_.RejectInput(control);
}

void TmnForm::PrepareFetch() {
  abortFetch = true;
  if (!ReadInputs()) return;

  ClearTags();
  ClearTemplates();
  programNames.clear();
  view_.BeginTreeUpdate(TreeKind::Structures);
  structureView_->Clear();
  view_.EndTreeUpdate(TreeKind::Structures);

  sessionHandle = 0;
  bytesNeeded = 0;
  bytesReceived = 0;
  lastCommand = 0;
  instanceID = 0;
  lastStatusResponse = 6;
  senderContext = 1;
  lastTemplateID = 0;
  replyDelivered_ = false;
  replyLength_ = 0;
  lastListedInstance_.reset();
  programIndex_ = 0;
  visitedPrograms_.clear();
  connected_ = ConnectedState{};
  connected_.wanted = view_.ConnectedChoice();
  holdingBuff.assign(kHoldingBufferSize, 0);

  watchdog_.SetInterval(kWatchdogMs);

  // The connection of the previous collection may still be up (its watchdog closes it 500 ms
  // after unregistering); the socket's settings can be changed only while it is closed.
  if (socket_.Connected()) CloseSocket();
  socket_.SetRemote(ws::plcAddressSetting, std::to_string(ws::portNumberSetting));
  if (!bindAddress.empty()) socket_.SetLocalAddress(bindAddress);

  abortFetch = false;
}

void TmnForm::ClearLogs() {
  view_.ClearPane(Pane::Status);
  view_.ClearPane(Pane::Trace);
}

void TmnForm::LogStatus(const std::string& text, Colour colour) {
  if (destroying_) return;
  view_.AppendLine(Pane::Status, text, colour);
}

void TmnForm::LogTrace(const std::string& text, Colour) {
  if (destroying_) return;
  view_.AppendLine(Pane::Trace, text, Colour::Black);
}

void TmnForm::TraceHex(std::int32_t start, std::int32_t count, std::span<const std::uint8_t> buf) {
  LogTrace(HexOfRange(start, count, buf));
}

void TmnForm::LinkLabel1Click() {
  view_.OpenUrl(options_.makerUrl);
}

// ---------------------------------------------------------------------------------------------
// Fetch sequencer

void TmnForm::PostStep(FetchCycle step) {
  fetchStep = step;
  steps_.Post();
}

void TmnForm::DispatchFetchStep() {
  switch (fetchStep) {
    case FetchCycle::FCOpenConnection:
      SetWatchdog(true);
      socket_.Connect();
      LogStatus(FetchStepName(FetchCycle::FCOpenConnection) + ": " + socket_.AddressText());
      break;
    case FetchCycle::FCCheckCPUPresent:
      SendCheckPlcPresent();
      break;
    case FetchCycle::FCRegisterSession:
      SendRegisterSession();
      LogStatus(FetchStepName(FetchCycle::FCRegisterSession));
      break;
    case FetchCycle::FCFetchControllerTags:
      SendControllerTagListRequest();
      break;
    case FetchCycle::FCFetchProgramTags:
      FetchNextProgramTags();
      break;
    case FetchCycle::FCFetchTemplateSize:
      SendTemplateAttributesRequest();
      break;
    case FetchCycle::FCFetchTemplateMembers:
      SendReadTemplateRequest();
      break;
    case FetchCycle::FCUnRegisterSession:
      SendUnRegisterSession();
      break;
    case FetchCycle::FCLoadTagsTree:
      LoadTagsTree();
      break;
    case FetchCycle::FCNoAction:
    case FetchCycle::FCCloseConnection:
      break;
  }
}

void TmnForm::SetWatchdog(bool on) {
  watchdog_.SetEnabled(on);
  view_.SetWatchdogIndicator(on);
}

void TmnForm::WatchdogTimerTimer() {
  if (lastCommand == kCodeForwardClose && connected_.closing) {
    // Everything was read: an unanswered Forward Close does not keep the session.
    SetWatchdog(false);
    LogStatus("Watchdog timeout");
    SendUnRegisterSession();
    return;
  }
  if (lastCommand == kCodeUnRegisterSession) {
    SetWatchdog(false);
    CloseSocket();
    return;
  }
  LogStatus("Watchdog timeout");
  CloseSocket();
  HaltCollection();
}

void TmnForm::HaltCollection() {
  abortFetch = true;
  SetWatchdog(false);
  LogStatus("Data collection halted", Colour::Red);
  view_.SetButtonCaption("Fetch");
}

void TmnForm::CompleteCollection() {
  abortFetch = true;
  LogStatus("Collection complete");
  PostStep(FetchCycle::FCUnRegisterSession);
}

void TmnForm::AdvanceAfterTagList() {
  switch (fetchStep) {
    case FetchCycle::FCFetchControllerTags:
      if (BeginProgramTags()) return;
      if (BeginTemplatesIfAny()) return;
      CompleteCollection();
      break;
    case FetchCycle::FCFetchProgramTags:
      if (BeginTemplatesIfAny()) return;
      CompleteCollection();
      break;
    default:
      break;
  }
}

bool TmnForm::BeginProgramTags() {
  if (programNames.empty()) return false;
  LogTrace(kHyphens);
  LogTrace("Program tags");
  LogTrace(kHyphens);
  lastStatusResponse = 0;
  programFetching.clear();
  programIndex_ = 0;
  visitedPrograms_.clear();
  fetchStep = FetchCycle::FCFetchProgramTags;
  LogStatus(FetchStepName(fetchStep));
  steps_.Post();
  return true;
}

bool TmnForm::BeginTemplatesIfAny() {
  if (attributeList.empty()) return false;
  BeginTemplateSizes();
  return true;
}

void TmnForm::BeginTemplateSizes() {
  LogTrace(kHyphens);
  LogTrace("Template sizes");
  LogTrace(kHyphens);
  fetchStep = FetchCycle::FCFetchTemplateSize;
  LogStatus(FetchStepName(fetchStep));
  steps_.Post();
}

// ---------------------------------------------------------------------------------------------
// EtherNet/IP session and transport

void TmnForm::tcpPortSessionConnected(int) {
  SetWatchdog(false);
  LogStatus("TCP Connected");
  PostStep(FetchCycle::FCRegisterSession);
}

void TmnForm::tcpPortSessionClosed(int) {
  if (destroying_) return;
  LogStatus("TCP Closed");
}

void TmnForm::tcpPortError() {
  const int code = socket_.LastError();
  if (code == wsa::kAddressInUse) return;
  LogStatus("Socket: " + std::to_string(code), Colour::Red);
  HaltCollection();
}

void TmnForm::tcpPortDataAvailable() {
  if (!socket_.Connected()) return;
  const std::span<std::uint8_t> space =
      std::span<std::uint8_t>(holdingBuff).subspan(static_cast<std::size_t>(bytesReceived));
  const int taken = space.empty() ? 0 : socket_.Receive(space);
  if (taken < 1) return;
  bytesReceived += taken;

  switch (lastCommand) {
    case kCodeTemplateAttributes:
    case kCodeReadTemplate:
    case kCodeRegisterSession:
    case kCodePresenceCheck:
    case kCodeControllerTags:
    case kCodeProgramTags:
    case kCodeForwardClose:
    case kCodeForwardOpen:
    case kCodeLargeForwardOpen:
      break;
    default:
      return;  // no reply is evaluated: the bytes stay in holdingBuff
  }
  if (replyDelivered_) return;  // bytes after the reply: not a reply of ours
  // A reply is handed over once it is whole: its encapsulation length plus the 24-byte header.
  if (bytesReceived < 4) return;
  const std::size_t total = static_cast<std::size_t>(Word(holdingBuff, 2)) + 24;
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

  switch (lastCommand) {
    case kCodeTemplateAttributes:
      HandleTemplateAttributesReply();
      break;
    case kCodeReadTemplate:
      HandleReadTemplateReply();
      break;
    case kCodeRegisterSession:
      if (!HandleRegisterSessionReply()) {
        HaltCollection();
        CloseSocket();
      }
      break;
    case kCodePresenceCheck:
      HandleCheckPlcPresentReply();
      break;
    case kCodeControllerTags:
      HandleControllerTagListReply();
      break;
    case kCodeProgramTags:
      HandleProgramTagListReply();
      break;
    case kCodeForwardOpen:
    case kCodeLargeForwardOpen:
      HandleForwardOpenReply();
      break;
    case kCodeForwardClose:
      HandleForwardCloseReply();
      break;
    default:
      break;
  }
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

bool TmnForm::HandleRegisterSessionReply() {
  SetWatchdog(false);
  const std::span<const std::uint8_t> reply = HeldReply();
  if (reply.size() >= 12 && Word(reply, 0) == cip::kRegisterSession) {
    sessionHandle = DWord(reply, 4);
    const std::uint32_t status = DWord(reply, 8);
    if (status != 0)
      LogStatus("Register session error: " + std::to_string(status), Colour::Red);
    else
      LogStatus("Register session success");
  } else {
    LogStatus("Register session error: unknown", Colour::Red);
  }
  if (sessionHandle == 0) return false;
  PostStep(FetchCycle::FCCheckCPUPresent);
  return true;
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
  const auto value = static_cast<std::uint64_t>(senderContext);
  senderContext = static_cast<std::int64_t>(value + 1);
  return value;
}

bool TmnForm::StepMaySend() {
  if (socket_.Connected()) return true;
  // Lost between a reply and the next step: nothing is awaited, so no watchdog would end it.
  if (!abortFetch) {
    LogStatus("Connection to the controller lost", Colour::Red);
    HaltCollection();
  }
  return false;
}

bool TmnForm::SendCipRequest(std::int32_t code, std::span<const std::uint8_t> embedded) {
  lastCommand = code;
  bytesNeeded = -1;
  bytesReceived = 0;
  replyDelivered_ = false;
  std::optional<std::vector<std::uint8_t>> frame;
  if (connected_.open) {
    frame = cip::BuildSendUnitData(sessionHandle, NextSenderContext(), connected_.otConnectionId,
                                   ++connected_.sequence, embedded);
  } else {
    frame = cip::BuildUnconnectedSend(sessionHandle, NextSenderContext(), embedded, thePath);
  }
  if (!frame) {
    FailReply("Request cannot be framed: route path entries must be 0 to 255");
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
  HaltCollection();
  CloseSocket();
}

// ---------------------------------------------------------------------------------------------
// Presence check

void TmnForm::SendCheckPlcPresent() {
  if (!StepMaySend()) return;
  if (!SendCipRequest(kCodePresenceCheck, discovery::PresenceCheckRequest())) return;
  LogStatus(FetchStepName(fetchStep));
}

void TmnForm::HandleCheckPlcPresentReply() {
  if (bytesNeeded == -1 && bytesReceived > 4)
    bytesNeeded = static_cast<std::int32_t>(Word(holdingBuff, 2)) + 24;
  if (bytesNeeded == -1 || bytesReceived < bytesNeeded) return;
  SetWatchdog(false);
  // A complete reply too short to carry a general status (an encapsulation error) is a failure.
  const bool present =
      bytesNeeded > cip::kReplyGeneralStatus &&
      (holdingBuff[cip::kReplyGeneralStatus] == 0 || holdingBuff[cip::kReplyGeneralStatus] == 6);
  if (!present) {
    FailReply("Test PLC present failure");
    return;
  }
  LogStatus("PLC present");
  if (connected_.wanted) {
    SendForwardOpen(true);
    return;
  }
  fetchStep = FetchCycle::FCFetchControllerTags;
  LogStatus(FetchStepName(fetchStep));
  steps_.Post();
}

// ---------------------------------------------------------------------------------------------
// Symbol lists

void TmnForm::SendControllerTagListRequest() {
  if (!StepMaySend()) return;
  if (!SendCipRequest(kCodeControllerTags, discovery::ControllerTagListRequest(instanceID))) return;
  LogStatus("Fetch instance ID: " + Hex(instanceID, 8));
}

void TmnForm::SendProgramTagListRequest() {
  if (!StepMaySend()) return;
  const std::optional<std::vector<std::uint8_t>> request =
      discovery::ProgramTagListRequest(programFetching, instanceID);
  if (!request) return;  // names that cannot be sent are skipped by the program walk
  if (instanceID == 0) LogStatus("Fetch program: " + programFetching);
  if (!SendCipRequest(kCodeProgramTags, *request)) return;
  LogStatus("Fetch instance ID: " + Hex(instanceID, 8));
}

void TmnForm::HandleControllerTagListReply() {
  if (!TagListReply(false)) return;
  if (lastStatusResponse == 6) {
    PostStep(FetchCycle::FCFetchControllerTags);
  } else {
    LogStatus("Fetch controller(global) tags complete");
    AdvanceAfterTagList();
  }
}

void TmnForm::HandleProgramTagListReply() {
  if (!TagListReply(true)) return;
  if (lastStatusResponse == 0) LogStatus("Fetch program: " + programFetching + " complete");
  PostStep(FetchCycle::FCFetchProgramTags);
}

// The common part of both tag-list replies; false when the collection was halted.
bool TmnForm::TagListReply(bool programScope) {
  SetWatchdog(false);
  discovery::ReplyHeader header;
  std::string error;
  if (!discovery::ReadReplyHeader(HeldReply(), header, error)) {
    FailReply(error);
    return false;
  }
  if (header.service != (discovery::kServiceGetInstanceAttributeList | discovery::kReplyBit)) {
    LogStatus("Wrong service code response: " + Hex(header.service, 2));
    HaltCollection();
    CloseSocket();
    return false;
  }
  lastStatusResponse = header.generalStatus;
  if (lastStatusResponse != 0 && lastStatusResponse != 6) {
    FailReply("General status error: " + Hex(header.generalStatus, 2));
    return false;
  }
  cip::Reader cursor(HeldReply().first(header.dataEnd), cip::kReplyData);
  std::size_t listed = 0;
  while (!cursor.AtEnd()) {
    const bool parsed = programScope ? ParseProgramSymbolEntry(cursor, listed)
                                     : ParseControllerSymbolEntry(cursor, listed);
    if (!parsed) return false;
  }
  // Another page asked from the same instance would bring the same entries again.
  if (lastStatusResponse == 6 && listed == 0) {
    FailReply("Symbol list does not advance past instance " + Hex(instanceID, 8));
    return false;
  }
  return true;
}

bool TmnForm::ParseControllerSymbolEntry(cip::Reader& cursor, std::size_t& listed) {
  return ParseSymbolEntry(cursor, false, listed);
}

bool TmnForm::ParseProgramSymbolEntry(cip::Reader& cursor, std::size_t& listed) {
  return ParseSymbolEntry(cursor, true, listed);
}

bool TmnForm::ParseSymbolEntry(cip::Reader& cursor, bool programScope, std::size_t& listed) {
  discovery::SymbolEntry entry;
  std::string error;
  const auto trace = [this](const std::string& line) { LogTrace(line); };
  if (!discovery::ParseSymbolEntry(cursor, programScope ? programFetching : std::string(),
                                   lastListedInstance_, trace, entry, error)) {
    FailReply(error);
    return false;
  }
  model::TTagObj& tag = *entry.tag;
  instanceID = tag.instanceID;
  // A controller starts the next page at the instance named, so the last entry of a page comes
  // again first on the next: it is listed once.
  if (entry.repeated) return true;
  lastListedInstance_ = tag.instanceID;
  if (tag.systemTag && tag.programTag) programNames.push_back(tag.programNameForProgramTag);
  if (!tag.systemTag && !tag.atomicTag) AddTemplateId(tag.masked11Bits);
  tagsList.push_back(std::move(entry.tag));
  ++listed;
  return true;
}

// Moves programFetching to the next program to read (or to the empty name when none is left):
// each listed program once, letter case ignored, skipping names no request can carry.
bool TmnForm::ChooseNextProgram(bool advance) {
  if (advance && programIndex_ < programNames.size()) ++programIndex_;
  while (programIndex_ < programNames.size()) {
    const std::string& name = programNames[programIndex_];
    const std::string key = Lower(name);
    const bool visited =
        std::find(visitedPrograms_.begin(), visitedPrograms_.end(), key) != visitedPrograms_.end();
    if (!visited && !discovery::ProgramTagListRequest(name, 0)) {
      LogStatus("Program name too long to be named in a request (" +
                    std::to_string(cip::AnsiLength(name)) + " characters): " + name,
                Colour::Red);
      visitedPrograms_.push_back(key);
    } else if (!visited) {
      visitedPrograms_.push_back(key);
      programFetching = name;
      return true;
    }
    ++programIndex_;
  }
  programFetching.clear();
  return false;
}

void TmnForm::FetchNextProgramTags() {
  if (!StepMaySend()) return;
  if (programFetching.empty()) {
    instanceID = 0;
    lastListedInstance_.reset();
    ChooseNextProgram(false);
  } else if (lastStatusResponse == 0) {
    instanceID = 0;
    lastListedInstance_.reset();
    ChooseNextProgram(true);
  }
  if (programFetching.empty()) {
    LogStatus(FetchStepName(FetchCycle::FCFetchProgramTags) + " complete");
    AdvanceAfterTagList();
    return;
  }
  SendProgramTagListRequest();
}

// ---------------------------------------------------------------------------------------------
// Template attributes

void TmnForm::SendTemplateAttributesRequest() {
  if (!StepMaySend()) return;
  lastTemplateID = NextTemplateForSize();
  if (lastTemplateID == 0) {
    LogStatus("Fetch template sizes complete");
    lastTemplateID = 0;
    lastStatusResponse = 0;
    PostStep(FetchCycle::FCFetchTemplateMembers);
    return;
  }
  connected_.batch.clear();
  if (connected_.open && SendTemplateAttributesBatch()) return;
  if (!SendCipRequest(kCodeTemplateAttributes,
                      discovery::TemplateAttributesRequest(lastTemplateID)))
    return;
  LogStatus("Fetch template ID: " + Hex(lastTemplateID, 4));
}

void TmnForm::HandleTemplateAttributesReply() {
  if (!connected_.batch.empty()) {
    HandleTemplateAttributesBatch();
    return;
  }
  if (!ApplyTemplateAttributesReply()) return;
  PostStep(FetchCycle::FCFetchTemplateSize);
}

bool TmnForm::ApplyTemplateAttributesReply() {
  SetWatchdog(false);
  discovery::ReplyHeader header;
  std::string error;
  if (!discovery::ReadReplyHeader(HeldReply(), header, error)) {
    FailReply(error);
    return false;
  }
  if (header.service != (discovery::kServiceGetAttributeList | discovery::kReplyBit)) {
    FailReply("Wrong service code response: " + Hex(header.service, 2));
    return false;
  }
  lastStatusResponse = header.generalStatus;
  if (lastStatusResponse != 0) {
    FailReply("General status error: " + Hex(header.generalStatus, 2));
    return false;
  }
  model::TTemplateObj* templ = model::FindTemplate(lastTemplateID, attributeList);
  if (templ == nullptr) {
    FailReply("Template size fetch error. Please contact support.");
    return false;
  }
  cip::Reader cursor(HeldReply().first(header.dataEnd), cip::kReplyData);
  const auto trace = [this](const std::string& line) { LogTrace(line); };
  const auto warn = [this](const std::string& line) { LogStatus(line, Colour::Red); };
  if (!discovery::ParseTemplateAttributes(cursor, *templ, trace, warn, error)) {
    FailReply(error);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Template members

void TmnForm::SendReadTemplateRequest() {
  if (!StepMaySend()) return;
  if (lastTemplateID == 0) {
    LogStatus("Fetch template members");
    LogTrace(kHyphens);
    LogTrace("Template members");
    LogTrace(kHyphens);
  }
  connected_.batch.clear();
  if (lastTemplateID == 0 || lastStatusResponse == 0) {
    lastTemplateID = NextTemplateForMembers();
    templateMemberOffset = 0;
    expBufferIndex = 0;
    if (lastTemplateID != 0 && connected_.open && SendReadTemplateBatch()) return;
  }
  if (lastTemplateID == 0) {
    LogStatus("Fetch template members complete");
    if (NextTemplateForSize() != 0) {
      LogStatus("Check for more templates to fetch");
      fetchStep = FetchCycle::FCFetchProgramTags;
      AdvanceAfterTagList();
    } else {
      CompleteCollection();
    }
    return;
  }
  const model::TTemplateObj* templ = model::FindTemplate(lastTemplateID, attributeList);
  if (templ == nullptr) {
    FailReply("Template members fetch error. Please contact support.");
    return;
  }
  const std::int64_t count = static_cast<std::int64_t>(templ->att4) * 4 - 20 -
                             static_cast<std::int64_t>(templateMemberOffset);
  if (count <= 0) {
    FailReply("Template " + Hex(lastTemplateID, 4) + ": its definition size of " +
              std::to_string(templ->att4) + " words leaves nothing to read at offset " +
              std::to_string(templateMemberOffset));
    return;
  }
  templateMemberRequestCount = static_cast<std::uint32_t>(count);
  const std::vector<std::uint8_t> request = discovery::ReadTemplateRequest(
      lastTemplateID, templateMemberOffset, static_cast<std::uint16_t>(count & 0xFFFF));
  if (!SendCipRequest(kCodeReadTemplate, request)) return;
  if (templateMemberOffset == 0)
    LogStatus("Fetch template members ID: " + Hex(lastTemplateID, 4));
  else
    view_.RewriteLastStatusLine(view_.LastStatusLine() + ".");
}

void TmnForm::HandleReadTemplateReply() {
  if (!connected_.batch.empty()) {
    HandleReadTemplateBatch();
    return;
  }
  bool page = false;
  if (!ApplyReadTemplateReply(page)) return;
  PostStep(FetchCycle::FCFetchTemplateMembers);
}

bool TmnForm::ApplyReadTemplateReply(bool& page) {
  page = false;
  SetWatchdog(false);
  discovery::ReplyHeader header;
  std::string error;
  if (!discovery::ReadReplyHeader(HeldReply(), header, error)) {
    FailReply(error);
    return false;
  }
  if (header.service != (discovery::kServiceReadTemplate | discovery::kReplyBit)) {
    FailReply("Wrong service code response: " + Hex(header.service, 2));
    return false;
  }
  lastStatusResponse = header.generalStatus;
  if (lastStatusResponse != 0 && lastStatusResponse != 6) {
    FailReply("General status error: " + Hex(header.generalStatus, 2));
    return false;
  }
  const std::span<const std::uint8_t> bytes =
      HeldReply().subspan(cip::kReplyData, header.dataEnd - cip::kReplyData);
  if (expBufferIndex + bytes.size() > expandedHoldingBuff->size()) {
    FailReply("Template " + Hex(lastTemplateID, 4) + ": its definition does not fit the " +
              std::to_string(kExpansionBufferSize) + "-byte buffer");
    return false;
  }
  std::copy(bytes.begin(), bytes.end(), expandedHoldingBuff->begin() + expBufferIndex);
  expBufferIndex += static_cast<std::uint32_t>(bytes.size());

  if (lastStatusResponse == 6) {
    // The next page starts after the bytes received, whatever their number.
    if (bytes.empty()) {
      FailReply("Template " + Hex(lastTemplateID, 4) +
                ": a page of its definition brought no bytes");
      return false;
    }
    templateMemberOffset += static_cast<std::uint32_t>(bytes.size());
    page = true;
    return true;
  }

  model::TTemplateObj* templ = model::FindTemplate(lastTemplateID, attributeList);
  if (templ == nullptr) {
    FailReply("Attribute fetch error. Please contact support.");
    return false;
  }
  std::vector<std::uint32_t> structureMembers;
  const auto trace = [this](const std::string& line) { LogTrace(line); };
  if (!discovery::ParseTemplateDefinition(
          std::span<const std::uint8_t>(*expandedHoldingBuff).first(expBufferIndex), *templ, trace,
          structureMembers, error)) {
    FailReply(error);
    return false;
  }
  templ->fetchedMembers = true;
  for (const std::uint32_t id : structureMembers)
    AddTemplateId(id);
  view_.BeginTreeUpdate(TreeKind::Structures);
  views::AddToTreeView(*templ, *structureView_, attributeList);
  view_.EndTreeUpdate(TreeKind::Structures);
  LogTrace(kHyphens);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Lists and trees

void TmnForm::ClearTags() {
  tagsList.clear();
}

void TmnForm::ClearTemplates() {
  attributeList.Clear();
}

bool TmnForm::HasTemplateId(std::uint32_t id) const {
  return attributeList.Has(id);
}

void TmnForm::AddTemplateId(std::uint32_t id) {
  attributeList.Add(id);
}

std::uint32_t TmnForm::NextTemplateForSize() const {
  return attributeList.NextForSize();
}

std::uint32_t TmnForm::NextTemplateForMembers() const {
  return attributeList.NextForMembers();
}

void TmnForm::LoadTagsTree() {
  view_.BeginTreeUpdate(TreeKind::Tags);
  views::LoadTagsTree(*tagsTree_, tagsList, *structureView_, attributeList);
  view_.EndTreeUpdate(TreeKind::Tags);
  fetchStep = FetchCycle::FCNoAction;
}

}  // namespace varnex::fetch
