// Arbitrary bytes as a template's whole definition, with the member count the attributes said
// (the first two bytes of the input). Names and records must be read only inside the bytes
// held; a parsed definition gives every member a record and a name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "discovery/Replies.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 2) return 0;
  const std::span<const std::uint8_t> definition(bytes + 2, size - 2);
  varnex::model::TTemplateObj templ;
  templ.instanceID = 0x0F3A;
  templ.memberCount = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
  std::size_t traced = 0;
  const auto structureMembers = varnex::discovery::ParseTemplateDefinition(
      definition, templ, [&](const std::string& line) { traced += line.size(); });
  if (!structureMembers) {
    Require(templ.members.empty() && templ.templateName.empty() && traced == 0);
    return 0;
  }
  Require(templ.members.size() == templ.memberCount);
  Require(structureMembers->size() <= templ.members.size());
  Require(definition.size() >= templ.members.size() * 8 + templ.members.size() + 1);
  for (const std::uint32_t id : *structureMembers)
    Require(id <= 0x0FFF);
  return 0;
}
