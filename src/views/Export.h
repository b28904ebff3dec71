// The forms in which a collection's result is written out, shared by the headless tool and the
// window's "Save…": the trees as indented text, one JSON document, one CSV row per tag, and the
// list of full tag paths. Each streams: the Tags tree is walked node by node and never copied.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/LL.h"
#include "values/Value.h"
#include "views/Trees.h"

namespace varnex::views {

struct StatusLine {
  std::string text;
  bool red = false;
};

// Where a result came from when it is not a controller. A project export has no instance IDs
// and no structure handles: the writers say so (JSON null, empty CSV cells) rather than write
// numbers, and add the descriptions the export carries.
struct Source {
  std::string projectExport;  // the file's name
  // The descriptions of the tags of the tag list that have one.
  std::unordered_map<const model::TTagObj*, std::string> tagDescriptions;

  // The tag's description, or "".
  const std::string& TagDescription(const model::TTagObj& tag) const;
};

struct Result {
  bool complete = false;
  const std::vector<StatusLine>& status;
  const TreeData& tags;
  const TreeData& structures;
  const model::TagList& tagList;
  const model::TemplateList& templates;
};

// "Tags", the Tags tree, "Structures", the Structures tree; roots indented two spaces under their
// header and two more per level below.
//
// Each writer takes the tags' values too, when there are any (`values`, none by default): text
// adds " = value" after each node that holds an atomic value, a string or an array of atomic
// values; JSON gives each tag of the tag list its "value"; CSV adds a "value" column (the JSON
// text); paths add a third column on the line of each atomic value and string (ValueText.h). A
// tag without an entry in the map gets none of these.
//
// From a source other than a controller (`source`, none: a controller), JSON starts with the
// source, gives null IDs and the descriptions; CSV leaves the ID cells empty and ends each row
// with a description column.
void WriteText(std::ostream& out, const Result& result, const values::ValueMap* values = nullptr);
void WriteJson(std::ostream& out, const Result& result, const values::ValueMap* values = nullptr,
               const Source* source = nullptr);
// One header row, then one row per tag of the tag list, lines ended by CR LF.
void WriteCsv(std::ostream& out, const model::TagList& tags, const model::TemplateList& templates,
              const values::ValueMap* values = nullptr, const Source* source = nullptr);
// One line per addressable tag, member and element (TagPaths.h): the full path, a tab, the type
// text; lines ended by LF.
void WritePaths(std::ostream& out, const model::TagList& tags, const model::TemplateList& templates,
                const values::ValueMap* values = nullptr);

// Length of the well-formed UTF-8 sequence of two to four bytes at the start of `s`; 0 when
// there is none there.
std::size_t Utf8SequenceLength(std::string_view s);
// What a JSON string literal writes for a byte that is not part of well-formed UTF-8.
enum class NotUtf8 {
  Replaced,  // U+FFFD; BS and FF as \b and \f, DEL as it is
  ByValue,   // \u00XX, its value; BS, FF and DEL as \u escapes too, so no byte is lost
};
// Appends a JSON string literal, quotes included. Well-formed UTF-8 is kept, quote, backslash
// and control characters are escaped, and the document stays valid whatever a controller sent.
void AppendJsonString(std::string& out, std::string_view text, NotUtf8 notUtf8);
// The literal of names and descriptions (NotUtf8::Replaced).
std::string JsonString(std::string_view text);
// A CSV field, quoted when it holds a comma, a quote, CR or LF, with quotes doubled.
std::string CsvField(std::string_view text);
// The data type column: the atomic type's name, the structure's template name, or the type code
// in hex when neither is known.
std::string CsvDataType(const model::TTagObj& tag, const model::TemplateList& templates);
// "Read/Write", "Read Only", "None" (or "code N" for a code without a meaning); empty when the
// symbol list did not carry the tag's external access.
std::string AccessText(const model::TTagObj& tag);
// "10", "2x3", "2x3x4"; empty for a tag that is not an array.
std::string DimensionsText(const model::TTagObj& tag);

}  // namespace varnex::views
