#include "views/ValueText.h"

#include "views/Export.h"

#include <charconv>
#include <cmath>

namespace varnex::views {

namespace {

using values::Value;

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
  AppendJsonString(out, text, NotUtf8::ByValue);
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
