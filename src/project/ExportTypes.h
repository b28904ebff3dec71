// The atomic types, the predefined types a controller defines (those this reader lays out, with
// their ids, and those it does not) and the types a module defines.
//
// This reader keeps its own table of atomic types rather than the client's (model/AtomicTypes.h):
// the simulator builds its controllers from what this reader lays out, and the client decodes
// what the simulator serves through its own table, so a wrong code or size in one shows up as a
// difference in the tests instead of hiding in both.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "project/ProjectExport.h"

namespace varnex::project::detail {

constexpr std::uint16_t kBool = 0xC1;
constexpr std::uint16_t kSint = 0xC2;
constexpr std::uint16_t kDint = 0xC4;
constexpr std::uint16_t kDword = 0xD3;

struct Atomic {
  const char* name;
  std::uint16_t code;
  std::uint32_t size;
  std::uint32_t bits;  // width of an integer, whose bits may be named; 0 otherwise
};

const Atomic* atomicByName(std::string_view name);
const Atomic* atomicByCode(std::uint16_t code);

// Predefined types of a controller whose layout this reader does not know. A tag or a type that
// uses one is left out and named; a type name that is neither defined by the export nor
// predefined is an error in the file.
bool isOtherPredefined(std::string_view name);
// Types a module defines ("AB:1756_IF8:I:0"): an export does not give their layout.
bool isModuleDefined(std::string_view name);

Member atomicMember(const char* name, std::uint16_t code, std::uint32_t info, std::uint32_t offset,
                    bool array = false);
// The size in words a controller reports for a definition: member records, the name string
// (with ";n" and two letters per member, but for CONTROL), the member names.
std::uint32_t definitionWords(const DataType& t, bool typeLetters);

// TIMER, COUNTER, CONTROL and STRING, laid out as a controller lays them out, with their ids.
std::vector<DataType> predefinedTypes();

}  // namespace varnex::project::detail
