#include "discovery/Requests.h"

#include "cip/Ansi.h"
#include "cip/ByteCursor.h"
#include "cip/Framing.h"
#include "cip/Vocabulary.h"

namespace varnex::discovery {

namespace {

using namespace cip;  // the protocol vocabulary
using cip::PutByte;
using cip::PutDWord;
using cip::PutWord;

std::vector<std::uint8_t> Taken(const cip::PacketBuffer& b) {
  return {b.data.begin(), b.data.begin() + b.position};
}

// service, path size placeholder, class segment, instance segment; then the path size in words.
void WriteClassInstancePath(std::uint8_t service, std::uint8_t classId, std::uint32_t instance,
                            cip::PacketBuffer& b) {
  PutByte(service, b.position, b.data);
  PutByte(0, b.position, b.data);
  PutByte(kLogicalClassSegment, b.position, b.data);
  PutByte(classId, b.position, b.data);
  const int n = cip::WriteInstanceSegment(instance, b.position, b);
  cip::PokeByte(b.data, 1, static_cast<std::uint8_t>((n + 2) / 2));
}

void WriteSymbolAttributeIds(cip::PacketBuffer& b, SymbolAttributes attributes) {
  if (attributes == SymbolAttributes::Details) {
    PutWord(5, b.position, b.data);
    for (const std::uint16_t id : {1, 2, 6, 8, 10})
      PutWord(id, b.position, b.data);
    return;
  }
  PutWord(3, b.position, b.data);
  PutWord(1, b.position, b.data);
  PutWord(2, b.position, b.data);
  PutWord(8, b.position, b.data);
}

}  // namespace

std::vector<std::uint8_t> PresenceCheckRequest() {
  cip::PacketBuffer b;
  WriteClassInstancePath(kServiceCheckPresent, kSymbolClass, 0, b);
  return Taken(b);
}

std::vector<std::uint8_t> ControllerTagListRequest(std::uint32_t instance,
                                                   SymbolAttributes attributes) {
  cip::PacketBuffer b;
  WriteClassInstancePath(kServiceGetInstanceAttributeList, kSymbolClass, instance, b);
  WriteSymbolAttributeIds(b, attributes);
  return Taken(b);
}

cip::Result<std::vector<std::uint8_t>> ProgramTagListRequest(const std::string& programName,
                                                             std::uint32_t instance,
                                                             SymbolAttributes attributes) {
  const std::string scope = "Program:" + programName;
  const std::size_t length = cip::AnsiLength(scope);
  if (length > 255) {
    return Failure{"Program name too long to be named in a request (" +
                   std::to_string(cip::AnsiLength(programName)) + " characters): " + programName};
  }
  cip::PacketBuffer b;
  PutByte(kServiceGetInstanceAttributeList, b.position, b.data);
  PutByte(0, b.position, b.data);  // path size, written once the path is complete
  PutByte(kSymbolicSegment, b.position, b.data);
  PutByte(static_cast<std::uint8_t>(length), b.position, b.data);
  cip::PokeAnsiString(scope, b.position, b.data);
  b.position += static_cast<std::int32_t>(length);
  if (length % 2 != 0) PutByte(0, b.position, b.data);
  PutByte(kLogicalClassSegment, b.position, b.data);
  PutByte(kSymbolClass, b.position, b.data);
  cip::WriteInstanceSegment(instance, b.position, b);
  cip::PokeByte(b.data, 1, static_cast<std::uint8_t>((b.position - 2) / 2));
  WriteSymbolAttributeIds(b, attributes);
  return Taken(b);
}

std::vector<std::uint8_t> TemplateAttributesRequest(std::uint32_t templateId) {
  cip::PacketBuffer b;
  WriteClassInstancePath(kServiceGetAttributeList, kTemplateClass, templateId, b);
  PutWord(4, b.position, b.data);
  PutWord(4, b.position, b.data);
  PutWord(5, b.position, b.data);
  PutWord(2, b.position, b.data);
  PutWord(1, b.position, b.data);
  return Taken(b);
}

std::vector<std::uint8_t> ReadTemplateRequest(std::uint32_t templateId, std::uint32_t offset,
                                              std::uint16_t byteCount) {
  cip::PacketBuffer b;
  WriteClassInstancePath(kServiceReadTemplate, kTemplateClass, templateId, b);
  PutDWord(offset, b.position, b.data);
  PutWord(byteCount, b.position, b.data);
  return Taken(b);
}

}  // namespace varnex::discovery
