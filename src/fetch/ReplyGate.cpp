// The reply gate and the table of reply handlers (see ReplyGate.h).
#include "fetch/ReplyGate.h"

#include "fetch/Internal.h"

namespace varnex::fetch {

using namespace internal;
using discovery::Hex;

const TmnForm::ReplyHandler* TmnForm::HandlerFor(std::int32_t code) {
  static constexpr ReplyHandler kHandlers[] = {
      {kCodeTemplateAttributes, &TmnForm::HandleTemplateAttributesReply},
      {kCodeReadTemplate, &TmnForm::HandleReadTemplateReply},
      {kCodeRegisterSession, &TmnForm::HandleRegisterSessionReply},
      {kCodePresenceCheck, &TmnForm::HandleCheckPlcPresentReply},
      {kCodeControllerTags, &TmnForm::HandleControllerTagListReply},
      {kCodeProgramTags, &TmnForm::HandleProgramTagListReply},
      {kCodeForwardOpen, &TmnForm::HandleForwardOpenReply},
      {kCodeLargeForwardOpen, &TmnForm::HandleForwardOpenReply},
      {kCodeForwardClose, &TmnForm::HandleForwardCloseReply},
  };
  for (const ReplyHandler& h : kHandlers)
    if (h.code == code) return &h;
  return nullptr;
}

std::optional<discovery::ReplyHeader> TmnForm::PassReplyGate(const ReplyRule& rule) {
  const cip::Result<discovery::ReplyHeader> read = discovery::ReadReplyHeader(HeldReply());
  if (!read) {
    FailReply(read.Error());
    return std::nullopt;
  }
  const discovery::ReplyHeader& header = *read;
  if (header.service != rule.service) {
    const std::string line = "Wrong service code response: " + Hex(header.service, 2);
    LogStatus(line, rule.wrongServiceColour);
    HaltCollection(line);
    CloseSocket();
    return std::nullopt;
  }
  lastStatusResponse = header.generalStatus;
  const bool accepted =
      header.generalStatus == cip::kStatusSuccess ||
      (rule.moreDataContinues && header.generalStatus == cip::kStatusPartialTransfer);
  if (!accepted) {
    FailReply("General status error: " + Hex(header.generalStatus, 2));
    return std::nullopt;
  }
  return header;
}

}  // namespace varnex::fetch
