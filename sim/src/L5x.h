// A controller from its project export (L5X, the XML export of a Logix project): a whole
// controller, or a program with its context. The export is read by the project reader the
// client shares (src/project, a file reader, no protocol code) and becomes a ControllerSpec,
// which the simulator lays out and encodes itself; alias tags take the type of what they stand
// for, as the reader resolved it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Model.h"

namespace vsim {

struct L5xAlias {
  std::string program;  // empty in the controller scope
  std::string name;
  std::string aliasFor;  // "Tag", "Tag.Member", "Tag[2,3]", "Tag.5", ...
  std::uint8_t externalAccess = 0;
  // What it stands for: a type's name, dimensions, and the bit for an alias of one bit.
  std::string type;
  std::vector<std::uint32_t> dims;
  std::optional<std::uint32_t> bit;
};

struct L5xProject {
  ControllerSpec spec;  // everything but the alias tags
  std::vector<L5xAlias> aliases;
  // What the export holds and the simulator does not serve, one line per element, each
  // naming it. The rest is served.
  std::vector<std::string> leftOut;
};

// What reading an export may take in memory: a few times the largest exports' size.
inline constexpr std::size_t kXmlMemoryLimit = std::size_t{4} << 30;

// Throws ConfigError, with a message that names the element at fault, for a file that is not
// a well-formed project export or that no controller could hold (unknown or circular types,
// impossible sizes), or whose reading would take more than memoryLimit bytes.
L5xProject parseL5x(std::string_view xml, std::size_t memoryLimit = kXmlMemoryLimit);
L5xProject loadL5xFile(const std::string& path);

// Builds the controller with its alias tags; an alias tag it cannot serve joins leftOut.
Controller buildL5xController(L5xProject& project, const BuildExtras& extras = {});

}  // namespace vsim
