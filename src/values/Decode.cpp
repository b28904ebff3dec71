#include "values/Decode.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "cip/Reader.h"
#include "cip/Vocabulary.h"

namespace varnex::values {

namespace {

// Structures nest; a template that (through others) holds itself has no end, and a deep chain
// costs stack: neither is followed further than this.
constexpr std::size_t kMaxDepth = 32;

std::string Hex4(std::uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(code));
  return text;
}

std::uint64_t LittleEndian(std::span<const std::uint8_t> bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = bytes.size(); i > 0; --i)
    v = (v << 8) | bytes[i - 1];
  return v;
}

// A value of an atomic type from exactly AtomicSize(code) bytes.
Value Atomic(std::uint32_t code, std::span<const std::uint8_t> bytes) {
  Value v;
  const std::uint64_t raw = LittleEndian(bytes);
  switch (code) {
    case kBool:
      v.kind = Value::Kind::Bool;
      v.boolean = raw != 0;
      break;
    case kSint:
      v.kind = Value::Kind::Signed;
      v.signedValue = static_cast<std::int8_t>(raw);
      break;
    case kInt:
      v.kind = Value::Kind::Signed;
      v.signedValue = static_cast<std::int16_t>(raw);
      break;
    case kDint:
      v.kind = Value::Kind::Signed;
      v.signedValue = static_cast<std::int32_t>(raw);
      break;
    case kLint:
      v.kind = Value::Kind::Signed;
      v.signedValue = static_cast<std::int64_t>(raw);
      break;
    case kReal:
      v.kind = Value::Kind::Real;
      v.realValue = std::bit_cast<float>(static_cast<std::uint32_t>(raw));
      break;
    case kLreal:
      v.kind = Value::Kind::LReal;
      v.realValue = std::bit_cast<double>(raw);
      break;
    default:  // USINT, UINT, UDINT, ULINT, DWORD
      v.kind = Value::Kind::Unsigned;
      v.unsignedValue = raw;
      break;
  }
  return v;
}

// count BOOLs from the words that hold them, bit 0 of the first word first.
Value Bits(std::span<const std::uint8_t> words, std::uint64_t count) {
  Value v;
  v.kind = Value::Kind::Array;
  v.dims = {static_cast<std::uint32_t>(count)};
  v.items.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    Value bit;
    bit.kind = Value::Kind::Bool;
    bit.boolean = ((words[i / 8] >> (i % 8)) & 1) != 0;
    v.items.push_back(std::move(bit));
  }
  return v;
}

class Decoder {
 public:
  explicit Decoder(const model::TemplateList& templates) : templates_(templates) {}

  // One element of an atomic type or a structure from exactly its size in bytes.
  Value Element(const model::TTemplateObj* t, std::uint32_t code,
                std::span<const std::uint8_t> bytes) {
    return t != nullptr ? Structure(*t, bytes) : Atomic(code, bytes);
  }

  // n elements one after another, as an array of these dimensions.
  Value Elements(const model::TTemplateObj* t, std::uint32_t code, std::uint64_t size,
                 std::vector<std::uint32_t> dims, std::uint64_t n,
                 std::span<const std::uint8_t> bytes) {
    Value v;
    v.kind = Value::Kind::Array;
    v.dims = std::move(dims);
    v.items.reserve(n);
    for (std::uint64_t e = 0; e < n; ++e)
      v.items.push_back(Element(t, code, bytes.subspan(e * size, size)));
    return v;
  }

  Value Structure(const model::TTemplateObj& t, std::span<const std::uint8_t> bytes) {
    if (std::find(stack_.begin(), stack_.end(), &t) != stack_.end() || stack_.size() >= kMaxDepth) {
      return Value::Error("structure " + t.templateName + " holds itself");
    }
    stack_.push_back(&t);
    Value v;
    v.kind = Value::Kind::Structure;
    // As many as the members shown: no spare room kept in each of a large array's elements.
    const auto shown = static_cast<std::size_t>(
        std::count_if(t.members.begin(), t.members.end(),
                      [](const model::templateMember& m) { return !IsHiddenMember(m.name); }));
    v.names.reserve(shown);
    v.items.reserve(shown);
    for (const model::templateMember& m : t.members) {
      if (IsHiddenMember(m.name)) continue;
      v.names.push_back(m.name);
      v.items.push_back(Member(m, bytes));
    }
    stack_.pop_back();
    if (const auto layout = StringLayoutOf(t)) Text(t, *layout, bytes, v);
    return v;
  }

 private:
  // A string structure is shown as the text its length says, when the length lies within its
  // data array; its members stay beneath it.
  static void Text(const model::TTemplateObj& t, const StringLayout& layout,
                   std::span<const std::uint8_t> bytes, Value& v) {
    const Value& length = v.items[0];
    const Value& data = v.items[1];
    if (length.IsError() || data.IsError()) return;  // the member says why
    const std::uint32_t capacity = t.members[layout.data].info;
    if (length.signedValue < 0 || static_cast<std::uint64_t>(length.signedValue) > capacity) {
      v = Value::Error("string length " + std::to_string(length.signedValue) + " beyond its " +
                       std::to_string(capacity) + " characters");
      return;
    }
    const std::uint32_t at = t.members[layout.data].offset;
    v.kind = Value::Kind::Text;
    v.text.assign(bytes.begin() + at, bytes.begin() + at + length.signedValue);
  }

  Value Member(const model::templateMember& m, std::span<const std::uint8_t> bytes) {
    const std::uint32_t code = m.dataType;
    const std::uint64_t size = bytes.size();
    const auto beyond = [&]() {
      return Value::Error("member " + m.name + " lies beyond the structure's " +
                          std::to_string(size) + " bytes");
    };
    if (code == kBool) {
      const std::uint64_t byte = std::uint64_t{m.offset} + m.info / 8;
      if (byte >= size) return beyond();
      Value v;
      v.kind = Value::Kind::Bool;
      v.boolean = ((bytes[byte] >> (m.info % 8)) & 1) != 0;
      return v;
    }
    if (code == kDword && m.info > 0) {
      const std::uint64_t length = std::uint64_t{m.info} * 4;
      if (m.offset > size || length > size - m.offset) return beyond();
      return Bits(bytes.subspan(m.offset, length), std::uint64_t{m.info} * kBitsPerWord);
    }
    const model::TTemplateObj* t = nullptr;
    std::uint64_t elementSize = AtomicSize(code);
    if (elementSize == 0) {
      t = model::FindTemplate(code, templates_);
      if (t == nullptr || !t->fetchedMembers || t->StructureSize() == 0)
        return Value::Error("type " + Hex4(code) + " of member " + m.name + " is not known");
      elementSize = t->StructureSize();
    }
    const std::uint64_t n = m.info > 0 ? m.info : 1;
    if (m.offset > size || n * elementSize > size - m.offset) return beyond();
    const auto span = bytes.subspan(m.offset, n * elementSize);
    if (m.info == 0) return Element(t, code, span);
    return Elements(t, code, elementSize, {m.info}, n, span);
  }

  const model::TemplateList& templates_;
  std::vector<const model::TTemplateObj*> stack_;
};

}  // namespace

cip::Result<ReadData> ParseReadData(std::span<const std::uint8_t> replyData) {
  cip::Reader r(replyData);
  ReadData data;
  const auto type = r.U16();
  if (!type) return cip::Failure{"read reply too short for its type"};
  data.typeCode = *type;
  if (data.typeCode == kStructureTypeField) {
    const auto handle = r.U16();
    if (!handle) return cip::Failure{"read reply too short for its structure handle"};
    data.handle = *handle;
  }
  data.bytes = replyData.subspan(r.Position());
  return data;
}

std::string ReadStatusText(std::uint8_t generalStatus) {
  switch (generalStatus) {
    case cip::kStatusPrivilegeViolation:
      return "no access";
    case cip::kStatusPathSegmentError:
    case cip::kStatusPathDestinationUnknown:
      return "not found";
    default:
      break;
  }
  const std::string_view name = cip::GeneralStatusName(generalStatus);
  if (!name.empty()) return std::string(name);
  char text[32];
  std::snprintf(text, sizeof text, "general status %02X", generalStatus);
  return text;
}

namespace {

// Why the reply's type field is not that of the tag's shape; empty when it is.
std::string ForeignType(const TagShape& shape, std::uint16_t typeCode,
                        std::optional<std::uint16_t> handle) {
  if (shape.structure) {
    if (typeCode != kStructureTypeField || !handle || *handle != shape.templ->StructureHandle()) {
      return "reply type " + Hex4(typeCode) + (handle ? " " + Hex4(*handle) : "") +
             " is not structure " + shape.templ->templateName + "'s";
    }
  } else if (typeCode != shape.code || handle) {
    return "reply type " + Hex4(typeCode) + (handle ? " " + Hex4(*handle) : "") + " is not " +
           Hex4(shape.code);
  }
  return {};
}

}  // namespace

namespace {

// The shape of the tag these bytes are a value of, or why they are none: the type field is not the
// tag's, or the bytes are not those its type (or the `count` elements of a range) holds.
cip::Result<TagShape> CheckedShape(const model::TTagObj& tag, const model::TemplateList& templates,
                                   std::uint16_t typeCode, std::optional<std::uint16_t> handle,
                                   std::size_t bytes, std::optional<std::uint64_t> range) {
  auto shape = ShapeOf(tag, templates);
  if (!shape) return shape;
  if (std::string why = ForeignType(*shape, typeCode, handle); !why.empty())
    return cip::Failure{std::move(why)};
  if (range) {
    const std::uint64_t count = *range;
    if (shape->dims.empty() || shape->boolArray || count == 0 || count > shape->elements)
      return cip::Failure{"no range of " + std::to_string(count) + " elements in this tag"};
    if (bytes != count * shape->elementSize) {
      return cip::Failure{"reply holds " + std::to_string(bytes) + " bytes, the elements " +
                          std::to_string(count * shape->elementSize)};
    }
  } else if (bytes != shape->Bytes()) {
    return cip::Failure{"reply holds " + std::to_string(bytes) + " bytes, the type " +
                        std::to_string(shape->Bytes())};
  }
  return shape;
}

}  // namespace

Value DecodeElementRange(const model::TTagObj& tag, const model::TemplateList& templates,
                         std::uint16_t typeCode, std::optional<std::uint16_t> handle,
                         std::span<const std::uint8_t> bytes, std::uint64_t count) {
  const auto shape = CheckedShape(tag, templates, typeCode, handle, bytes.size(), count);
  if (!shape) return Value::Error(shape.Error());
  Decoder decoder(templates);
  return decoder.Elements(shape->templ, shape->code, shape->elementSize,
                          {static_cast<std::uint32_t>(count)}, count, bytes);
}

Value DecodeTagValue(const model::TTagObj& tag, const model::TemplateList& templates,
                     std::uint16_t typeCode, std::optional<std::uint16_t> handle,
                     std::span<const std::uint8_t> bytes) {
  const auto shape = CheckedShape(tag, templates, typeCode, handle, bytes.size(), std::nullopt);
  if (!shape) return Value::Error(shape.Error());
  if (shape->boolArray) return Bits(bytes, shape->elements * kBitsPerWord);
  Decoder decoder(templates);
  if (shape->dims.empty()) return decoder.Element(shape->templ, shape->code, bytes);
  return decoder.Elements(shape->templ, shape->code, shape->elementSize, shape->dims,
                          shape->elements, bytes);
}

std::string ValueFault(const model::TTagObj& tag, const model::TemplateList& templates,
                       std::uint16_t typeCode, std::optional<std::uint16_t> handle,
                       std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> range) {
  if (range) {
    // An array's elements: each element may hold errors, the array itself none.
    const auto shape = CheckedShape(tag, templates, typeCode, handle, bytes.size(), range);
    return shape ? std::string() : shape.Error();
  }
  const auto shape = CheckedShape(tag, templates, typeCode, handle, bytes.size(), std::nullopt);
  if (!shape) return shape.Error();
  // A single string is the one whole value whose bytes may still give an error (a length beyond
  // its data); every other one is a tree whose errors lie below it.
  if (shape->templ == nullptr || !shape->dims.empty() || !StringLayoutOf(*shape->templ)) return {};
  Value v = DecodeTagValue(tag, templates, typeCode, handle, bytes);
  return v.IsError() ? std::move(v.text) : std::string();
}

Value DecodeTagValue(const model::TTagObj& tag, const model::TemplateList& templates,
                     const ReadData& whole) {
  return DecodeTagValue(tag, templates, whole.typeCode, whole.handle, whole.bytes);
}

cip::Result<void> ValueAssembly::Add(std::uint64_t byteOffset, const ReadData& piece) {
  if (byteOffset != bytes_.size()) {
    return cip::Failure{"fragment at byte " + std::to_string(byteOffset) + " where " +
                        std::to_string(bytes_.size()) + " bytes are held"};
  }
  if (typed_ && (piece.typeCode != typeCode_ || piece.handle != handle_))
    return cip::Failure{"fragment of another type than the first"};
  if (piece.bytes.size() > expected_ - bytes_.size()) {
    return cip::Failure{"fragment runs past the tag's " + std::to_string(expected_) + " bytes"};
  }
  if (piece.bytes.empty() && !Complete()) return cip::Failure{"fragment brings no bytes"};
  typed_ = true;
  typeCode_ = piece.typeCode;
  handle_ = piece.handle;
  bytes_.insert(bytes_.end(), piece.bytes.begin(), piece.bytes.end());
  return {};
}

}  // namespace varnex::values
