// Arbitrary bytes as a tag, its structure types and the reply data of its read. The first bytes
// choose the tag's type and dimensions and lay out two templates (members of any type, offset
// and bit, a string type, a template holding itself); the rest is the reply data. Decoding must
// stay inside the bytes; a value that is not an error came from exactly the bytes its type holds;
// and the same bytes put together from fragments of any size give the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "values/Decode.h"
#include "views/ValueText.h"

namespace {

using namespace varnex;

void Require(bool condition) {
  if (!condition) std::abort();
}

constexpr std::uint32_t kCodes[] = {0xC1, 0xC2, 0xC3, 0xC4, 0xC5,  0xC6,  0xC7,  0xC8,
                                    0xC9, 0xCA, 0xCB, 0xD3, 0x100, 0x101, 0x777, 0xC4};

struct Input {
  std::span<const std::uint8_t> bytes;
  std::uint8_t Next() {
    if (bytes.empty()) return 0;
    const std::uint8_t b = bytes[0];
    bytes = bytes.subspan(1);
    return b;
  }
};

// Brackets and braces close in order outside strings: the JSON's shape holds.
bool Balanced(const std::string& json) {
  std::string open;
  bool inString = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') inString = true;
    if (c == '[' || c == '{') open += c;
    if (c == ']' || c == '}') {
      if (open.empty() || open.back() != (c == ']' ? '[' : '{')) return false;
      open.pop_back();
    }
  }
  return open.empty() && !inString;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{{data, size}};
  model::TemplateList templates;
  // 0x100: up to 8 members of any type; 0x101: a string of up to 255 characters.
  templates.Add(0x100);
  model::TTemplateObj& a = *templates.Find(0x100);
  a.templateName = "A";
  a.att1 = 0x100;
  a.att5 = in.Next();
  a.fetchedStructure = a.fetchedMembers = true;
  const int members = in.Next() % 9;
  for (int m = 0; m < members; ++m) {
    model::templateMember member;
    member.info = in.Next();
    const std::uint8_t type = in.Next();
    member.dataType = kCodes[type % 16];
    member.offset = in.Next();
    member.name = (type & 0x80) ? "ZZZZZZZZZZA" + std::to_string(m) : "M" + std::to_string(m);
    a.members.push_back(member);
  }
  templates.Add(0x101);
  model::TTemplateObj& s = *templates.Find(0x101);
  const std::uint32_t capacity = in.Next();
  s.templateName = "S";
  s.att1 = 0x101;
  s.att5 = 4 + capacity + in.Next() % 4;
  s.members = {{0, 0xC4, 0, "LEN"}, {capacity, 0xC2, 4, "DATA"}};
  s.fetchedStructure = s.fetchedMembers = true;

  model::TTagObj tag;
  tag.symbolName = "T";
  const std::uint8_t kind = in.Next();
  const std::uint32_t code = kCodes[kind % 16];
  const std::uint32_t dimensions = (kind >> 4) % 4;
  tag.DisassembleTypeCode((code >= 0x100 ? 0x8000 : 0) | code | (dimensions << 13));
  for (std::uint32_t d = 0; d < dimensions; ++d)
    tag.arrayCounts[d] = static_cast<std::int8_t>(in.Next()) % 6;
  const std::uint8_t pieceSize = in.Next();

  const auto read = values::ParseReadData(in.bytes);
  if (!read) {
    Require(in.bytes.size() < 4);
    return 0;
  }
  Require(read->bytes.data() >= in.bytes.data() &&
          read->bytes.data() + read->bytes.size() == in.bytes.data() + in.bytes.size());
  const values::Value whole = values::DecodeTagValue(tag, templates, *read);
  const std::string json = views::ValueJson(whole);
  Require(Balanced(json));
  if (!whole.IsError()) {
    const auto shape = values::ShapeOf(tag, templates);
    Require(shape && shape->Bytes() == read->bytes.size());
  }

  // The same bytes in fragments of pieceSize (at least 1).
  values::ValueAssembly assembly(read->bytes.size());
  const std::size_t step = pieceSize == 0 ? 1 : pieceSize;
  if (read->bytes.empty()) Require(assembly.Add(0, *read).Ok());  // a reply of its type alone
  for (std::size_t at = 0; at < read->bytes.size(); at += step) {
    const auto piece = read->bytes.subspan(at, std::min(step, read->bytes.size() - at));
    Require(assembly.Add(at, {read->typeCode, read->handle, piece}).Ok());
  }
  Require(assembly.Complete());
  const values::Value again = values::DecodeTagValue(tag, templates, assembly.TypeCode(),
                                                     assembly.Handle(), assembly.Bytes());
  Require(views::ValueJson(again) == json);

  // Held as read and decoded when looked at: the same value, an error known without decoding.
  values::ValueMap held;
  held.Hold(&tag, templates, assembly.TypeCode(), assembly.Handle(), assembly.Bytes());
  Require(held.Errors() == (whole.IsError() ? 1u : 0u));
  Require(views::ValueJson(held.at(&tag)) == json);
  return 0;
}
