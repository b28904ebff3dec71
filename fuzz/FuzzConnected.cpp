// Feeds arbitrary bytes to the readers of connected messaging: a SendUnitData reply frame, a
// SendRRData reply frame, a Forward Open or Forward Close reply and a Multiple Service Packet
// reply with each of its embedded replies. Whatever comes, every read stays within the bytes
// given (the sanitizers check) and what a reader hands back lies inside them.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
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
  std::string error;

  std::span<const std::uint8_t> message;
  if (ConnectedReplyMessage(input, 0x11223344, sequence, message, error)) Within(message, input);
  if (UnconnectedReplyMessage(input, message, error)) Within(message, input);

  ForwardOpenReply open;
  (void)ParseForwardOpenReply(input, open, error);

  CipReply reply;
  if (ParseCipReply(input, reply, error)) {
    Within(reply.data, input);
    std::vector<std::span<const std::uint8_t>> replies;
    if (ParseMultipleServiceReply(reply.data, data[0] % 8, replies, error)) {
      for (const auto& embedded : replies) {
        Within(embedded, reply.data);
        CipReply inner;
        if (ParseCipReply(embedded, inner, error)) Within(inner.data, embedded);
      }
    }
  }
  return 0;
}
