// Arbitrary bytes as the general status and reply data of the identity and tag-table version
// requests. A version is given only for a reply of exactly its 38 bytes; an identity's product
// name never holds more bytes than the reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "discovery/ControllerVersion.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t status = bytes[0];
  const std::span<const std::uint8_t> data(bytes + 1, size - 1);
  const auto trace = [](const std::string&) {};
  using State = varnex::discovery::TagTableVersionReply::State;
  if (const auto version = varnex::discovery::ParseTagTableVersion(status, data, trace)) {
    if (version->state == State::Known)
      Require(data.size() == varnex::model::kTagTableVersionSize && status == 0);
  }
  if (const auto identity = varnex::discovery::ParseIdentity(status, data, trace))
    Require(status == 0 && identity->productName.size() + 15 <= data.size());
  return 0;
}
