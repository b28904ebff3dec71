// Tags and templates made by hand for the value tests, with the bytes a controller keeps for
// them written field by field.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "model/LL.h"

namespace varnex::testing {

using Bytes = std::vector<std::uint8_t>;

inline void PutLe(Bytes& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i)
    b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void PutFloat(Bytes& b, float f) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &f, 4);
  PutLe(b, bits, 4);
}

inline model::TTagObj& AddTag(model::TagList& tags, const std::string& name, std::uint32_t instance,
                              std::uint32_t typeWord, std::array<std::int32_t, 3> dims = {},
                              const std::string& program = {}) {
  auto tag = std::make_unique<model::TTagObj>();
  tag->symbolName = name;
  tag->progamName = program;
  tag->instanceID = instance;
  tag->DisassembleTypeCode(typeWord);
  tag->arrayCounts = dims;
  tags.push_back(std::move(tag));
  return *tags.back();
}

inline model::TTemplateObj& AddTemplate(model::TemplateList& list, std::uint32_t id,
                                        const std::string& name, std::uint32_t size,
                                        std::uint32_t handle,
                                        std::vector<model::templateMember> members) {
  list.Add(id);
  model::TTemplateObj& t = *list.Find(id);
  t.templateName = name;
  t.att5 = size;
  t.att1 = handle;
  t.memberCount = static_cast<std::uint32_t>(members.size());
  t.members = std::move(members);
  t.fetchedStructure = true;
  t.fetchedMembers = true;
  return t;
}

// STR8: LEN (DINT) and DATA (SINT[8]); 12 bytes.
inline constexpr std::uint32_t kStr8 = 0x0F01;
// MOTOR: a hidden BOOL host, Run (bit 0) and Fault (bit 1) in it, Speed REAL, Count DINT,
// Hist INT[2], Bits BOOL[32], Name STR8; 32 bytes.
inline constexpr std::uint32_t kMotor = 0x0100;

inline void AddMotorTypes(model::TemplateList& list) {
  AddTemplate(list, kStr8, "STR8", 12, 0x1111, {{0, 0xC4, 0, "LEN"}, {8, 0xC2, 4, "DATA"}});
  AddTemplate(list, kMotor, "MOTOR", 32, 0x2222,
              {{0, 0xC2, 0, "ZZZZZZZZZZMOTOR0"},
               {0, 0xC1, 0, "Run"},
               {1, 0xC1, 0, "Fault"},
               {0, 0xCA, 4, "Speed"},
               {0, 0xC4, 8, "Count"},
               {2, 0xC3, 12, "Hist"},
               {1, 0xD3, 16, "Bits"},
               {0, kStr8, 20, "Name"}});
}

inline Bytes Str8Bytes(std::int32_t length, const std::string& text) {
  Bytes b;
  PutLe(b, static_cast<std::uint32_t>(length), 4);
  for (std::size_t i = 0; i < 8; ++i)
    b.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
  return b;
}

// Run on, Fault off, Speed 42.5, Count -7, Hist {1, -2}, Bits 0 and 31 on, Name "AB".
inline Bytes MotorBytes(const std::string& name = "AB", std::int32_t length = 2) {
  Bytes b;
  b.push_back(0x01);  // host: bit 0 on, bit 1 off
  b.insert(b.end(), {0, 0, 0});
  PutFloat(b, 42.5f);
  PutLe(b, static_cast<std::uint32_t>(-7), 4);
  PutLe(b, 1, 2);
  PutLe(b, static_cast<std::uint16_t>(-2), 2);
  PutLe(b, 0x80000001u, 4);
  const Bytes s = Str8Bytes(length, name);
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

inline const char* kMotorJson =
    R"({"Run": true, "Fault": false, "Speed": 42.5, "Count": -7, "Hist": [1, -2], )"
    R"("Bits": [true, false, false, false, false, false, false, false, false, false, false, )"
    R"(false, false, false, false, false, false, false, false, false, false, false, false, )"
    R"(false, false, false, false, false, false, false, false, true], "Name": "AB"})";

}  // namespace varnex::testing
