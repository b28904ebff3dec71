// The reply gate: what each reply handler expects of the reply it is handed, described once per
// handler and checked in one place (TmnForm::PassReplyGate) before the handler reads any data.
//
// The gate reads the reply's fixed fields (the encapsulation and data item lengths, the reply
// service, the general status) and stops the collection on the first that does not fit:
//   - fields the reply is too short to hold: the reader's message in red;
//   - a reply service other than the one expected: "Wrong service code response: " and the
//     service in two hex digits, in the handler's colour;
//   - a general status other than 0, or other than 0 and 0x06 where 0x06 continues (more data
//     follows in another page): "General status error: " and the status, in red.
// Each stop writes its line, then "Data collection halted", then closes the socket.
#pragma once

#include <cstdint>

#include "cip/Vocabulary.h"
#include "fetch/Platform.h"
#include "fetch/TmnForm.h"

namespace varnex::fetch {

struct ReplyRule {
  std::uint8_t service = 0;        // the reply service: the request's service with bit 7 set
  bool moreDataContinues = false;  // general status 0x06 brings a page, more follows
  Colour wrongServiceColour = Colour::Red;
};

// The symbol lists write their wrong-service line in black, the template fetches theirs in red.
// That is how this tool has always reported them, and operators know the lines by it: the
// difference is deliberate, not an oversight to tidy away.
inline constexpr ReplyRule kSymbolListReply{cip::kServiceGetInstanceAttributeList | cip::kReplyBit,
                                            true, Colour::Black};
inline constexpr ReplyRule kTemplateAttributesReply{cip::kServiceGetAttributeList | cip::kReplyBit,
                                                    false, Colour::Red};
inline constexpr ReplyRule kReadTemplateReply{cip::kServiceReadTemplate | cip::kReplyBit, true,
                                              Colour::Red};

// Which handler a reply goes to, by the request code in lastCommand. Requests without an entry
// (UnRegisterSession) get no reply evaluated: their bytes stay in the holding buffer.
struct TmnForm::ReplyHandler {
  std::int32_t code;
  void (TmnForm::*handle)();
};

}  // namespace varnex::fetch
