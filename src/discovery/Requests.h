// The embedded requests that interrogate the controller's Symbol and Template objects. Each gives
// the bytes that follow the Unconnected Send's message request size: service, path size, path,
// request data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cip/Result.h"

namespace varnex::discovery {

// The longest program name a symbolic segment can name: "Program:" + 247 characters = 255.
inline constexpr std::size_t kMaxProgramNameLength = 247;

// The attributes a symbol list asks for each entry: name (1), type word (2) and dimensions (8);
// with the details, also the software-control word (6) and the external access (10), which
// controllers before revision 18 do not know.
enum class SymbolAttributes { Basic, Details };

std::vector<std::uint8_t> PresenceCheckRequest();
std::vector<std::uint8_t> ControllerTagListRequest(
    std::uint32_t instance, SymbolAttributes attributes = SymbolAttributes::Basic);
// Fails when "Program:" + the name is longer than the segment's length byte can say.
cip::Result<std::vector<std::uint8_t>> ProgramTagListRequest(
    const std::string& programName, std::uint32_t instance,
    SymbolAttributes attributes = SymbolAttributes::Basic);
std::vector<std::uint8_t> TemplateAttributesRequest(std::uint32_t templateId);
std::vector<std::uint8_t> ReadTemplateRequest(std::uint32_t templateId, std::uint32_t offset,
                                              std::uint16_t byteCount);

}  // namespace varnex::discovery
