// Feeds arbitrary replies, cut into arbitrary pieces, to one reply handler of the window logic
// while a scripted controller answers everything else. Whatever comes, the collection must end:
// either complete or halted with its lines, the watchdog off, the trees' redrawing resumed.
//
// Input: byte 0 = piece size (0 = whole replies); then replies, each a length byte, a mode byte and
// that many bytes: mode bit 0 clear = the bytes are the reply data of a well-formed frame (with
// mode's upper bits as general status), set = the bytes are sent raw. With FUZZ_CONNECTED the
// collection runs over a connection, and a well-formed reply to a request on it comes in a
// SendUnitData frame on our connection ID with the echoed sequence count.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "ScriptedController.h"

#ifndef FUZZ_SERVICE
#error "FUZZ_SERVICE names the request whose replies are replaced"
#endif

using namespace varnex::testing;

namespace {

constexpr std::uint8_t ReplyService(int service) {
  return static_cast<std::uint8_t>((service | 0x80) & 0xFF);
}

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 1;
  std::optional<ByteVec> Next(const Request& r, std::uint32_t toId) {
    if (pos + 2 > size) return std::nullopt;
    const std::size_t n = data[pos];
    const std::uint8_t mode = data[pos + 1];
    pos += 2;
    const std::size_t take = std::min(n, size - pos);
    ByteVec bytes(data + pos, data + pos + take);
    pos += take;
    if (mode & 1) return bytes;
    if (FUZZ_SERVICE == 0x65) return RegisterReply(bytes.size() > 3 ? bytes[3] : 0, mode >> 1);
    const ByteVec frame =
        CipReply(ReplyService(FUZZ_SERVICE), static_cast<std::uint8_t>(mode >> 1), bytes);
    if (!r.connected) return frame;
    return UnitDataReply(toId, r.sequence, ByteVec(frame.begin() + 40, frame.end()));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Input input{data, size};
  Harness h;
  h.pieceSize = data[0] == 0 ? (1u << 20) : data[0];
  h.controller.entriesPerPage = 2;
  h.controller.templatePageBytes = 40;
  h.controller.controllerTags = {{1, "Counter1", 0xC4, {}},
                                 {2, "Program:Main", 0x1068, {}},
                                 {3, "Motor", 0x8100, {}},
                                 {4, "Grid", 0x40CA, {2, 3, 0}}};
  h.controller.programs["Main"] = {{1, "Step", 0xC4, {}}, {2, "Valves", 0xA101, {3, 0, 0}}};
  h.controller.templates[0x100] = {
      0x100, "MOTOR;n", 28, 1, {{0, 0xCA, 0, "Speed"}, {0, 0x8101, 4, "Valve"}}, {}};
  h.controller.templates[0x101] = {
      0x101, "VALVE;n", 8, 2, {{0, 0xC2, 0, "ZZZZZZZZZZV0"}, {3, 0xC1, 0, "Open"}}, {}};
#ifdef FUZZ_CONNECTED
  h.view.connected = true;
#endif
  h.controller.override_ = [&](const Request& r) -> std::optional<ByteVec> {
    const bool ours = FUZZ_SERVICE == 0x65 ? r.command == 0x65 : r.service == FUZZ_SERVICE;
    if (!ours) return std::nullopt;
    return input.Next(r, h.controller.toConnectionId);
  };
  h.Click();
  // A connected collection still waits for the Forward Close reply after "Collection complete".
  for (int round = 0; round < 4 && (h.form->Collecting() || h.timer.Enabled()); ++round) {
    if (h.Run(2'000'000) >= 2'000'000) std::abort();  // a collection that never ends
    h.timer.Fire();                                   // a wait that nothing answers
  }
  h.Run(2'000'000);
  if (h.form->Collecting() || h.timer.Enabled() || h.view.treeUpdatesOpen != 0) std::abort();
  const std::vector<std::string> s = h.Status();
  const bool complete = std::find(s.begin(), s.end(), "Collection complete") != s.end();
  const bool halted = std::find(s.begin(), s.end(), "Data collection halted") != s.end();
  if (!complete && !halted) std::abort();
  // Every collection ends, and is told to have ended, exactly once.
  if (h.view.ends.size() != 1 || !h.form->Outcome()) std::abort();
  return 0;
}
