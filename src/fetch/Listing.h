// The listing: the controller-scope symbol list, each program's (page by page, each program
// once), then the attributes of every template the lists name and their definitions (page by page
// by byte offset), each finished template added to the Structures tree. Definitions name further
// templates; sizes and members alternate until none is left. Over a connection the symbol lists
// also ask the software-control word and the external access, and the template requests go as
// batches.
//
// Over several connections the listing is spread (ListingSpread.cpp): the controller scope and
// each program scope are each one walk, page after page, on whichever connection is free, and
// template attributes and definitions go out as their IDs become known, on any connection free.
// What is read is put in the order one connection reads it once everything is read, so that the
// result does not depend on which connection answered first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "cip/Reader.h"
#include "discovery/Requests.h"
#include "fetch/Phase.h"

namespace varnex::fetch {

// The most bytes a template's definition may have.
inline constexpr int kExpansionBufferSize = 32768;
// Candidates looked at for one Multiple Service Packet: more than any connection size can take.
inline constexpr std::size_t kBatchCandidates = 512;
// Reply size of a template attribute request: the reply header and four attributes.
inline constexpr std::size_t kTemplateAttributesReplySize = 34;
// Reply header of a Read Template reply before its bytes.
inline constexpr std::size_t kReadTemplateReplyHeader = 4;

class Listing final : public TablePhase<Listing> {
 public:
  using TablePhase::TablePhase;
  // Before a collection.
  void Reset() override;
  // Before the table is listed again in the same collection: what the controller refused stays
  // refused.
  void ResetForAnotherListing();
  // The controller-scope list is the next step.
  void Begin();
  // The listing's steps (the two symbol lists, template sizes and members); false for any other.
  bool RunStep(FetchCycle step);

 private:
  friend class TablePhase<Listing>;
  static std::span<const ReplyHandler<Listing>> Handlers();

  void AdvanceAfterTagList();
  bool BeginProgramTags();
  bool BeginTemplatesIfAny();
  void ReportTemplateProgress();
  discovery::SymbolAttributes ListAttributes();
  void SendControllerTagListRequest();
  void SendProgramTagListRequest();
  bool ApplyControllerTagListReply(const Reply& reply, std::size_t);
  bool ApplyProgramTagListReply(const Reply& reply, std::size_t);
  bool TagListReply(const Reply& reply, bool programScope);  // false when halted
  bool ParseSymbolEntry(cip::Reader& cursor, bool programScope, std::size_t& listed);
  bool ChooseNextProgram(bool advance);
  void FetchNextProgramTags();
  void SendTemplateAttributesRequest();
  bool SendTemplateAttributesBatch();
  bool ApplyTemplateAttributesReply(const Reply& reply, std::size_t index);
  // The attributes of `templ` (null: a reply no request asked for) from its reply.
  bool ParseTemplateAttributes(model::TTemplateObj* templ, const Reply& reply);
  void AfterTemplateAttributes();
  void SendReadTemplateRequest();
  bool SendReadTemplateBatch();
  // A Read Template reply (single, or one of a batch): its bytes are kept with the template's.
  bool ApplyReadTemplateReply(const Reply& reply, std::size_t index);
  void AfterReadTemplate();
  // Reads the definitions whose last page came, in the order of the template list (the order in
  // which a collection one template at a time completes them), up to the first still paging.
  bool ReadCompleteDefinitions();
  // The bytes of a template's definition read so far: where its next page starts.
  std::uint32_t DefinitionBytesHeld(std::uint32_t id) const;

  // ---- Spread over several connections (ListingSpread.cpp)
  void BeginSpread(std::size_t connections);
  // Gives every connection without a request in flight the next piece of work; once all is read
  // and answered, the listing ends.
  void Pump();
  void PostPump();
  bool SendWalkPage(std::size_t connection);
  bool SendAttributesOn(std::size_t connection);
  bool SendDefinitionsOn(std::size_t connection);
  bool SpreadTagListReply(const Reply& reply);
  bool SpreadAttributesReply(const Reply& reply, std::size_t index);
  bool SpreadDefinitionReply(const Reply& reply, std::size_t index);
  // The work of the connection that answered is done: its templates may be asked again.
  void SpreadWorkDone();
  void WalkNewPrograms();
  bool SpreadDone() const;
  void FinishSpread();

  // One scope's walk: its pages one after another, from the last instance listed.
  struct Walk {
    std::string program;  // empty: the controller scope
    std::uint32_t instance = 0;
    std::optional<std::uint32_t> lastListed;
    model::TagList tags;
    bool busy = false;  // a page is in flight
    bool done = false;
  };
  // What the request in flight on one connection asks.
  struct Work {
    enum class Kind { None, Walk, Attributes, Definitions };
    Kind kind = Kind::None;
    std::size_t walk = 0;
    bool details = false;
    std::vector<std::uint32_t> ids;
  };
  bool spread_ = false;
  bool pumpPosted_ = false;
  std::vector<Walk> walks_;         // the controller scope, then each program in the order named
  std::vector<Work> work_;          // by connection
  std::set<std::uint32_t> asked_;   // templates whose request is in flight
  std::size_t programsWalked_ = 0;  // of the program names, those looked at for a walk
  // The structures each definition names, in its order: the order the templates take at the end.
  std::map<std::uint32_t, std::vector<std::uint32_t>> membersOf_;

  std::string programFetching;
  std::uint32_t instanceID = 0;
  std::int32_t lastStatusResponse = 6;
  std::uint32_t lastTemplateID = 0;
  // The templates of the request last sent, one per reply (a batch: several).
  std::vector<std::uint32_t> requested_;
  // Definitions being read page by page, by template ID: the bytes so far, and whether the last
  // page came (a batch can complete one before an earlier one in the list).
  struct HeldDefinition {
    std::vector<std::uint8_t> bytes;
    bool complete = false;
  };
  std::map<std::uint32_t, HeldDefinition> definitions_;
  std::optional<std::uint32_t> lastListedInstance_;  // of the scope being read
  // Over a connection the symbol lists also ask the software-control word and the external
  // access, until the controller refuses them once.
  bool symbolDetailsAsked_ = false;  // by the list request last sent
  bool symbolDetailsRefused_ = false;
  std::size_t programIndex_ = 0;              // position of programFetching in programNames
  std::vector<std::string> visitedPrograms_;  // lower case, each program is read once
  std::size_t templatesRead_ = 0;             // definitions read in this listing
};

}  // namespace varnex::fetch
