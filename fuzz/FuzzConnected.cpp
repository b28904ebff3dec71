// Feeds arbitrary bytes to the readers of connected messaging: a SendUnitData reply frame, a
// SendRRData reply frame, a Forward Open or Forward Close reply and a Multiple Service Packet
// reply with each of its embedded replies. Whatever comes, every read stays within the bytes
// given (the sanitizers check) and what a reader hands back lies inside them.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "cip/Connection.h"
#include "cip/MultipleService.h"

namespace {

void Within(std::span<const std::uint8_t> part, std::span<const std::uint8_t> whole) {
  if (part.empty()) return;
  if (part.data() < whole.data() || part.data() + part.size() > whole.data() + whole.size())
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnex::cip;
  if (size < 1) return 0;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  const std::uint16_t sequence = data[0];
  if (const auto message = ConnectedReplyMessage(input, 0x11223344, sequence))
    Within(*message, input);
  if (const auto message = UnconnectedReplyMessage(input)) Within(*message, input);

  (void)ParseForwardOpenReply(input);

  if (const auto reply = ParseCipReply(input)) {
    Within(reply->data, input);
    if (const auto replies = ParseMultipleServiceReply(reply->data, data[0] % 8)) {
      for (const auto& embedded : *replies) {
        Within(embedded, reply->data);
        if (const auto inner = ParseCipReply(embedded)) Within(inner->data, embedded);
      }
    }
  }
  return 0;
}
