// The table of reply handlers: for each kind of request whose replies the window logic takes up,
// the handler of each reply and the step that follows once all of them were taken up (a batch
// brings several). The channel has checked each reply against its request's row first.
#include "fetch/TmnForm.h"

namespace varnex::fetch {

const TmnForm::ReplyHandler* TmnForm::HandlerFor(RequestKind kind) {
  static constexpr ReplyHandler kHandlers[] = {
      {RequestKind::RegisterSession, &TmnForm::ApplyRegisterSessionReply, nullptr},
      {RequestKind::PresenceCheck, &TmnForm::ApplyPresenceReply, nullptr},
      {RequestKind::ControllerTags, &TmnForm::ApplyControllerTagListReply, nullptr},
      {RequestKind::ProgramTags, &TmnForm::ApplyProgramTagListReply, nullptr},
      {RequestKind::ControllerTagsWithDetails, &TmnForm::ApplyControllerTagListReply, nullptr},
      {RequestKind::ProgramTagsWithDetails, &TmnForm::ApplyProgramTagListReply, nullptr},
      {RequestKind::TemplateAttributes, &TmnForm::ApplyTemplateAttributesReply,
       &TmnForm::AfterTemplateAttributes},
      {RequestKind::ReadTemplate, &TmnForm::ApplyReadTemplateReply, &TmnForm::AfterReadTemplate},
      {RequestKind::TagValues, &TmnForm::ApplyValueReply, &TmnForm::AfterValueReply},
      {RequestKind::LiveValues, &TmnForm::ApplyLiveReply, &TmnForm::AfterLiveReply},
      {RequestKind::Identity, &TmnForm::ApplyIdentityReply, nullptr},
      {RequestKind::TagTableVersion, &TmnForm::ApplyTagTableVersionReply, nullptr},
  };
  for (const ReplyHandler& h : kHandlers)
    if (h.kind == kind) return &h;
  return nullptr;
}

}  // namespace varnex::fetch
