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

std::vector<std::uint8_t> PresenceCheckRequest();
std::vector<std::uint8_t> ControllerTagListRequest(std::uint32_t instance);
// Fails when "Program:" + the name is longer than the segment's length byte can say.
cip::Result<std::vector<std::uint8_t>> ProgramTagListRequest(const std::string& programName,
                                                             std::uint32_t instance);
std::vector<std::uint8_t> TemplateAttributesRequest(std::uint32_t templateId);
std::vector<std::uint8_t> ReadTemplateRequest(std::uint32_t templateId, std::uint32_t offset,
                                              std::uint16_t byteCount);

}  // namespace varnex::discovery
