// The window logic: the state of one collection and every step of it, from the "Fetch" click to
// the Tags tree. It reaches the screen, the socket, the timer and the step queue only through the
// interfaces of Platform.h, so the Qt window, the headless front and the tests drive the same
// code.
//
// Lifecycle: construct, FormCreate (inputs from the settings), then any number of collections
// (FetchButtonClick starts one; the steps run from the step queue and the socket notifications;
// FetchButtonClick again cancels), then FormDestroy (settings written, socket closed).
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

std::string FetchStepName(FetchCycle step);
std::string FetchStepName(int step);

// Hex texts of the trace pane: two upper-case digits and a blank per byte. Both read only inside
// the buffer given, whatever range is asked for.
using discovery::CutAtChar;
using discovery::HexOfRange;
using discovery::HexOfZString;

// The text that follows current in the list (letter case ignored); see the symbol list walk.
std::string NextProgramName(const std::string& current, const std::vector<std::string>* names);

inline constexpr int kHoldingBufferSize = 2050;
inline constexpr int kExpansionBufferSize = 32768;
inline constexpr int kWatchdogMs = 5000;
inline constexpr int kUnregisterWatchdogMs = 500;
inline constexpr const char* kHyphens = "-------------------------------";  // 31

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

  // ---- Operator window
  void FormCreate();
  void FormDestroy();
  void FetchButtonClick();
  bool ReadInputs();
  void RejectInput(InputControl control);
  void PrepareFetch();
  void ClearLogs();
  void LogStatus(const std::string& text, Colour colour = Colour::Black);
  void LogTrace(const std::string& text, Colour colour = Colour::Black);
  void TraceHex(std::int32_t start, std::int32_t count, std::span<const std::uint8_t> buf);
  void LinkLabel1Click();

  // ---- Fetch sequencer
  void PostStep(FetchCycle step);  // set fetchStep, then post once
  void DispatchFetchStep();
  void SetWatchdog(bool on);
  void WatchdogTimerTimer();
  void HaltCollection();
  void CompleteCollection();
  void AdvanceAfterTagList();
  bool BeginProgramTags();
  bool BeginTemplatesIfAny();
  void BeginTemplateSizes();

  // ---- EtherNet/IP session and transport
  void tcpPortSessionConnected(int error) override;
  void tcpPortSessionClosed(int error) override;
  void tcpPortDataAvailable() override;
  void tcpPortError() override;
  void CloseSocket();
  void SendRegisterSession();
  bool HandleRegisterSessionReply();
  void SendUnRegisterSession();
  std::uint64_t NextSenderContext();

  // ---- Connected collection (opt-in)
  void SendForwardOpen(bool large);
  void HandleForwardOpenReply();
  void SendForwardClose(bool awaitReply);
  void HandleForwardCloseReply();
  const ConnectedState& Connection() const { return connected_; }

  // ---- Discovery
  void SendCheckPlcPresent();
  void HandleCheckPlcPresentReply();
  void SendControllerTagListRequest();
  void SendProgramTagListRequest();
  void HandleControllerTagListReply();
  void HandleProgramTagListReply();
  void FetchNextProgramTags();
  void SendTemplateAttributesRequest();
  void HandleTemplateAttributesReply();
  void SendReadTemplateRequest();
  void HandleReadTemplateReply();

  // ---- Lists
  void ClearTags();
  void ClearTemplates();
  bool HasTemplateId(std::uint32_t id) const;
  void AddTemplateId(std::uint32_t id);
  std::uint32_t NextTemplateForSize() const;
  std::uint32_t NextTemplateForMembers() const;

  // ---- Trees
  void LoadTagsTree();
  const views::TagsTree& TagsTree() const { return *tagsTree_; }
  const views::StructureTree& StructureView() const { return *structureView_; }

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

 private:
  bool ParseControllerSymbolEntry(cip::Reader& cursor, std::size_t& listed);
  bool ParseProgramSymbolEntry(cip::Reader& cursor, std::size_t& listed);
  bool ParseSymbolEntry(cip::Reader& cursor, bool programScope, std::size_t& listed);
  // Frames the embedded request and sends it (steps 2 to 9 less the log line); false when the
  // route path cannot be put on the wire, after a halt.
  bool SendCipRequest(std::int32_t code, std::span<const std::uint8_t> embedded);
  void FailReply(const std::string& redLine);  // red line, halt, close
  bool StepMaySend();  // socket connected; halts a running collection that lost its connection
  std::span<const std::uint8_t> HeldReply() const;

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
  bool TagListReply(bool programScope);
  // One template's reply (single, or one embedded reply of a batch) in HeldReply(); false when
  // the collection was halted. The attribute reply posts nothing; the Read Template reply sets
  // page when the template has more pages.
  bool ApplyTemplateAttributesReply();
  bool ApplyReadTemplateReply(bool& page);

  // Connected collection (Connected.cpp)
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
  ConnectedState connected_;
  bool ChooseNextProgram(bool advance);
};

}  // namespace varnex::fetch
