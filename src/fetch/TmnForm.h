// The window logic: the state of one collection and every step of it, from the "Fetch" click to
// the Tags tree. It reaches the screen, the socket, the timer and the step queue only through the
// interfaces of Platform.h, so the Qt window, the headless front and the tests drive the same
// code.
//
// Lifecycle: construct, FormCreate (inputs from the settings), then any number of collections
// (FetchButtonClick starts one; the steps run from the step queue and the socket notifications;
// FetchButtonClick again cancels), then FormDestroy (settings written, socket closed).
//
// Fronts and tests drive it as an operator (the public commands) or as the socket, timer and step
// queue do (through the interfaces handed to the constructor), and read the result through the
// read-only surface below. The state itself is private.
//
// Where the implementation lives, by concern:
//   TmnForm.cpp           the window: start, shut-down, the command, inputs, log panes
//   Sequencer.cpp         the steps of a collection, the watchdog, how a collection ends
//   Session.cpp           the EtherNet/IP session and the transport of CIP requests and replies
//   ReplyGate.{h,cpp}     what each reply handler expects of a reply, checked in one place;
//                         the table of reply handlers by request code
//   DiscoveryHandlers.cpp presence check, symbol lists, template attributes and definitions
//   Lists.cpp             the tag and template lists, the Tags and Structures trees
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cip/Framing.h"
#include "cip/Reader.h"
#include "discovery/Replies.h"
#include "discovery/Trace.h"
#include "fetch/Connected.h"
#include "fetch/Platform.h"
#include "model/LL.h"
#include "views/Trees.h"
#include "workstation/NICHostUnit.h"

namespace varnex::fetch {

using model::FetchCycle;

struct ReplyRule;

std::string FetchStepName(FetchCycle step);
std::string FetchStepName(int step);

// Hex texts of the trace pane: two upper-case digits and a blank per byte. Both read only inside
// the buffer given, whatever range is asked for.
using discovery::CutAtChar;
using discovery::HexOfRange;
using discovery::HexOfZString;
using discovery::kHyphens;

// The text that follows current in the list (letter case ignored); see the symbol list walk.
std::string NextProgramName(const std::string& current, const std::vector<std::string>* names);

// The sender context that follows `counter`: the counter's value, which is then advanced. The
// counter is signed 64-bit; the value goes on the wire as its unsigned 8 bytes.
std::uint64_t NextSenderContext(std::int64_t& counter);

inline constexpr int kHoldingBufferSize = 2050;
inline constexpr int kExpansionBufferSize = 32768;
inline constexpr int kWatchdogMs = 5000;
inline constexpr int kUnregisterWatchdogMs = 500;

struct FormOptions {
  // settings.ini to read at FormCreate and write at FormDestroy; none = neither.
  std::optional<std::string> settingsFile;
  workstation::AdapterTableSource adapters = workstation::SystemAdapterTable;
  std::string makerUrl = "https://www.brovank.com/";
  // Connection IDs and serial numbers of a connected collection; none = the system's randomness.
  std::function<std::uint32_t()> random;
};

class TmnForm : private ISocketEvents {
 public:
  TmnForm(IView& view, ISocket& socket, ITimer& watchdog, IStepQueue& steps,
          FormOptions options = {});
  ~TmnForm() override;
  TmnForm(const TmnForm&) = delete;
  TmnForm& operator=(const TmnForm&) = delete;

  // ---- What the operator does
  void FormCreate();
  void FormDestroy();
  void FetchButtonClick();  // "Fetch" starts a collection, "Cancel" ends it
  void LinkLabel1Click();
  // Ends the wait for the controller to close the connection after the session was unregistered
  // (or drops a connection that is up); a running collection is cancelled with the button.
  void CloseSocket();

  // ---- What the fronts and the tests read
  // The tag and template lists of the last collection, in the order read.
  const model::TagList& Tags() const { return tagsList; }
  const model::TemplateList& Templates() const { return attributeList; }
  // The two trees. The Tags tree is rebuilt at the end of a complete collection and stays until
  // the next one is complete; the Structures tree is cleared when a collection starts and grows
  // by one root per template (IView::BeginStructureAppend and EndStructureAppend).
  const views::TagsTree& TagsView() const { return *tagsTree_; }
  const views::StructureTree& StructureView() const { return *structureView_; }
  // True from the start of a collection until it ends (the button then reads "Cancel").
  bool Collecting() const { return !abortFetch; }
  // How the collection last started ended; none while it runs and before the first one. The view
  // is told the same through IView::CollectionEnded.
  const std::optional<CollectionEnd>& Outcome() const { return outcome_; }
  // The connection of a connected collection (the "Connected" choice).
  const ConnectedState& Connection() const { return connected_; }

 private:
  struct ReplyHandler;

  // ---- Operator window (TmnForm.cpp)
  bool ReadInputs();
  void RejectInput(InputControl control);
  void PrepareFetch();
  void ClearLogs();
  void LogStatus(const std::string& text, Colour colour = Colour::Black);
  void LogTrace(const std::string& text, Colour colour = Colour::Black);
  void TraceHex(std::int32_t start, std::int32_t count, std::span<const std::uint8_t> buf);

  // ---- Fetch sequencer (Sequencer.cpp)
  void PostStep(FetchCycle step);  // set fetchStep, then post once
  void DispatchFetchStep();
  void SetWatchdog(bool on);
  void WatchdogTimerTimer();
  // Ends the collection as halted (or cancelled) with the red halt line; `reason` is the line
  // that said why, for the view's end notification.
  void HaltCollection(const std::string& reason,
                      CollectionOutcome outcome = CollectionOutcome::Halted);
  void CompleteCollection();
  void AdvanceAfterTagList();
  bool BeginProgramTags();
  bool BeginTemplatesIfAny();
  void BeginTemplateSizes();
  // The complete collection ends once the Tags tree is built and the connection is closed,
  // whichever comes last.
  void EndIfCompleteAndClosed();
  void EndCollection(CollectionOutcome outcome, const std::string& reason);

  // ---- EtherNet/IP session and transport (Session.cpp)
  void tcpPortSessionConnected(int error) override;
  void tcpPortSessionClosed(int error) override;
  void tcpPortDataAvailable() override;
  void tcpPortError() override;
  static const ReplyHandler* HandlerFor(std::int32_t code);
  void SendRegisterSession();
  void HandleRegisterSessionReply();  // halts and closes when no session was registered
  void SendUnRegisterSession();
  std::uint64_t NextSenderContext();
  bool StepMaySend();  // socket connected; halts a running collection that lost its connection
  // Frames the embedded request for the transport in use and sends it; false when the route path
  // cannot be put on the wire, after a halt.
  bool SendCipRequest(std::int32_t code, std::span<const std::uint8_t> embedded);
  // The reply gate: the reply's fixed fields, checked against what its handler expects. A reply
  // that fails writes its line, halts and closes, and gives nothing.
  std::optional<discovery::ReplyHeader> PassReplyGate(const ReplyRule& rule);
  std::span<const std::uint8_t> HeldReply() const;
  void FailReply(const std::string& redLine);  // red line, halt, close

  // ---- Connected collection (Connected.cpp): opt-in, idle otherwise
  void SendForwardOpen(bool large);
  void HandleForwardOpenReply();
  void SendForwardClose(bool awaitReply);
  void HandleForwardCloseReply();
  bool UnwrapConnectedReply();
  bool SendTemplateAttributesBatch();
  void HandleTemplateAttributesBatch();
  bool SendReadTemplateBatch();
  void HandleReadTemplateBatch();
  // The embedded replies of the Multiple Service Packet reply held; false after a halt.
  bool BatchReplies(std::vector<std::vector<std::uint8_t>>& replies);
  void TraceForwardReply(const std::string& title, std::span<const std::uint8_t> message,
                         const cip::ForwardOpenReply& reply);
  std::uint32_t Random32();
  void StartTagLists();  // the controller-scope step, with its status line

  // ---- Discovery (DiscoveryHandlers.cpp)
  void SendCheckPlcPresent();
  void HandleCheckPlcPresentReply();
  void SendControllerTagListRequest();
  void SendProgramTagListRequest();
  void HandleControllerTagListReply();
  void HandleProgramTagListReply();
  bool TagListReply(bool programScope);  // false when the collection was halted
  bool ParseSymbolEntry(cip::Reader& cursor, bool programScope, std::size_t& listed);
  bool ChooseNextProgram(bool advance);
  void FetchNextProgramTags();
  void SendTemplateAttributesRequest();
  void HandleTemplateAttributesReply();
  void SendReadTemplateRequest();
  void HandleReadTemplateReply();
  // One template's reply (single, or one embedded reply of a batch) in HeldReply(); false when
  // the collection was halted. The Read Template reply sets page when more pages follow.
  bool ApplyTemplateAttributesReply();
  bool ApplyReadTemplateReply(bool& page);

  // ---- Lists and trees (Lists.cpp)
  void ClearTags();
  void ClearTemplates();
  bool HasTemplateId(std::uint32_t id) const;
  void AddTemplateId(std::uint32_t id);
  std::uint32_t NextTemplateForSize() const;
  std::uint32_t NextTemplateForMembers() const;
  void ClearStructureView();
  void AddTemplateToStructureView(const model::TTemplateObj& templ);
  void LoadTagsTree();

  // ---- Window state, in declared order
  model::TagList tagsList;
  cip::RoutePath thePath{};
  std::string bindAddress;
  std::string programFetching;
  std::vector<std::string> programNames;
  std::uint32_t sessionHandle = 0;
  std::uint32_t instanceID = 0;
  std::uint32_t expBufferIndex = 0;
  bool abortFetch = false;
  std::int64_t senderContext = 0;
  // kHoldingBufferSize bytes; while a connection is open, as many as its largest reply frame.
  std::vector<std::uint8_t> holdingBuff = std::vector<std::uint8_t>(kHoldingBufferSize);
  std::int32_t bytesNeeded = 0;
  std::int32_t bytesReceived = 0;
  std::int32_t lastCommand = 0;
  std::int32_t lastStatusResponse = 0;
  std::uint32_t lastTemplateID = 0;
  std::uint32_t templateMemberOffset = 0;
  std::uint32_t templateMemberRequestCount = 0;
  FetchCycle fetchStep = FetchCycle::FCNoAction;
  std::unique_ptr<std::array<std::uint8_t, kExpansionBufferSize>> expandedHoldingBuff;
  model::TemplateList attributeList;

  // ---- The platform and what the logic keeps besides the window state
  IView& view_;
  ISocket& socket_;
  ITimer& watchdog_;
  IStepQueue& steps_;
  FormOptions options_;
  std::unique_ptr<views::StructureTree> structureView_;
  std::unique_ptr<views::TagsTree> tagsTree_;
  bool destroying_ = false;
  bool replyDelivered_ = false;  // the reply to the request last sent has been handed over
  std::size_t replyLength_ = 0;  // length of that reply in holdingBuff
  std::optional<std::uint32_t> lastListedInstance_;  // of the scope being read
  std::size_t programIndex_ = 0;                     // position of programFetching in programNames
  std::vector<std::string> visitedPrograms_;         // lower case, each program is read once
  bool tagsTreeLoaded_ = false;                      // in this collection
  std::optional<CollectionEnd> outcome_;
  ConnectedState connected_;
};

}  // namespace varnex::fetch
