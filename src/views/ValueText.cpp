#include "views/ValueText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace varnex::views {

namespace {

using values::Value;

// Length of the well-formed UTF-8 sequence of two or more bytes at the start of `s`, or 0.
std::size_t Utf8Length(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto follows = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  const unsigned char b0 = byte(0);
  if (b0 >= 0xC2 && b0 <= 0xDF) return follows(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!follows(1) || !follows(2)) return 0;
    if (b0 == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
    if (b0 == 0xED && byte(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!follows(1) || !follows(2) || !follows(3)) return 0;
    if (b0 == 0xF0 && byte(1) < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && byte(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

template <typename T>
void AppendNumber(std::string& out, T value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// The shortest decimal that reads back as the same REAL or LREAL; none for NaN and infinities.
bool AppendReal(std::string& out, const Value& v) {
  if (std::isnan(v.realValue) || std::isinf(v.realValue)) return false;
  if (v.kind == Value::Kind::Real) {
    AppendNumber(out, static_cast<float>(v.realValue));
  } else {
    AppendNumber(out, v.realValue);
  }
  return true;
}

const char* NonFiniteText(double d) {
  if (std::isnan(d)) return "NaN";
  return d > 0 ? "Infinity" : "-Infinity";
}

void AppendList(std::string& out, const Value& v, std::size_t dim, std::size_t& next) {
  out += '[';
  const std::uint32_t length = v.dims[dim];
  for (std::uint32_t i = 0; i < length && next < v.items.size(); ++i) {
    if (i > 0) out += ", ";
    if (dim + 1 < v.dims.size()) {
      AppendList(out, v, dim + 1, next);
    } else {
      AppendValueJson(out, v.items[next++]);
    }
  }
  out += ']';
}

}  // namespace

std::string JsonBytesString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = Utf8Length(text.substr(i));
      if (length > 0) {
        out.append(text.substr(i, length));
        i += length;
        continue;
      }
    }
    char escaped[8];
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

void AppendValueJson(std::string& out, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Error:
      out += "{\"error\": ";
      out += JsonBytesString(v.text);
      out += '}';
      return;
    case Value::Kind::Bool:
      out += v.boolean ? "true" : "false";
      return;
    case Value::Kind::Signed:
      AppendNumber(out, v.signedValue);
      return;
    case Value::Kind::Unsigned:
      AppendNumber(out, v.unsignedValue);
      return;
    case Value::Kind::Real:
    case Value::Kind::LReal:
      if (!AppendReal(out, v)) {
        out += '"';
        out += NonFiniteText(v.realValue);
        out += '"';
      }
      return;
    case Value::Kind::Text:
      out += JsonBytesString(v.text);
      return;
    case Value::Kind::Structure:
      out += '{';
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) out += ", ";
        out += JsonBytesString(i < v.names.size() ? v.names[i] : std::string());
        out += ": ";
        AppendValueJson(out, v.items[i]);
      }
      out += '}';
      return;
    case Value::Kind::Array: {
      if (v.dims.empty()) {
        out += "[]";
        return;
      }
      std::size_t next = 0;
      AppendList(out, v, 0, next);
      return;
    }
  }
}

std::string ValueJson(const Value& value) {
  std::string out;
  AppendValueJson(out, value);
  return out;
}

std::string ValueCell(const Value& v) {
  std::string out;
  switch (v.kind) {
    case Value::Kind::Error:
      return v.text;
    case Value::Kind::Bool:
      return v.boolean ? "1" : "0";
    case Value::Kind::Real:
    case Value::Kind::LReal:
      if (!AppendReal(out, v)) out = NonFiniteText(v.realValue);
      return out;
    default:
      AppendValueJson(out, v);
      return out;
  }
}

}  // namespace varnex::views
