// Tag values as the outputs write them: the JSON value, and the one-line text of a value shown
// beside a tag path or a tree node.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/LL.h"
#include "values/Value.h"

namespace varnex::views {

// The value as JSON: integers exact to 64 bits, REAL and LREAL as the shortest decimal that reads
// back the same ("NaN", "Infinity", "-Infinity" as strings), BOOL true or false, a string as a
// JSON string, a structure as an object by member name, an array as lists nested per dimension,
// an error as {"error": text}.
std::string ValueJson(const values::Value& value);
void AppendValueJson(std::string& out, const values::Value& value);

// The value beside a path or a node: BOOL as 0 or 1, a string in JSON quotes, numbers as in JSON
// (NaN, Infinity and -Infinity bare), an error as its text; anything else as its JSON.
std::string ValueCell(const values::Value& value);
// The BOOLs first to first + count - 1 of a BOOL array's value, as ValueCell shows a list: what
// the row of one of the 32-bit words that hold a BOOL array shows. An error value (the array's
// read failed) as its text.
std::string BoolsCell(const values::Value& boolArray, std::uint64_t first, std::uint64_t count);

// The value a full tag path names, as the paths and the Tags tree's details give them
// ("Program:P.Tag", "Tag.Member", "Tag[1,2].Member[3]"): the tag's value, then a member by name
// or an element by its indices, step by step. An error value stands for every part below it.
// Null when the tag has no value or the value holds no such part.
const values::Value* ValueAtPath(const model::TagList& tags, const values::ValueMap& values,
                                 std::string_view path);
// The part of a tag's value that the rest of a path names (".Member", "[1,2].Member[3]"; empty:
// the value itself), as ValueAtPath takes it after the tag's name. Null when there is no such part.
const values::Value* ValueBelow(const values::Value& tagValue, std::string_view rest);

// A JSON string of a controller's bytes: UTF-8 sequences are kept, control characters escaped,
// and each byte that is not part of one written as \u00XX (its value), so nothing is lost.
std::string JsonBytesString(std::string_view bytes);

}  // namespace varnex::views
