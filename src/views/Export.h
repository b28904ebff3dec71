// The forms in which a collection's result is written out, shared by the headless tool and the
// window's "Save…": the trees as indented text, one JSON document, one CSV row per tag, and the
// list of full tag paths. Each streams: the Tags tree is walked node by node and never copied.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "model/LL.h"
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
void WriteText(std::ostream& out, const Result& result);
void WriteJson(std::ostream& out, const Result& result);
// From a source other than a controller (none: a controller): the source first, null IDs, the
// descriptions.
void WriteJson(std::ostream& out, const Result& result, const Source* source);
// One header row, then one row per tag of the tag list, lines ended by CR LF. From a project
// export, the ID cells are empty and a description column ends each row.
void WriteCsv(std::ostream& out, const model::TagList& tags, const model::TemplateList& templates,
              const Source* source = nullptr);
// One line per addressable tag, member and element (TagPaths.h): the full path, a tab, the type
// text; lines ended by LF.
void WritePaths(std::ostream& out, const model::TagList& tags,
                const model::TemplateList& templates);

// A JSON string literal, quotes included. Control characters are escaped; bytes that are not
// UTF-8 become U+FFFD, so the document stays valid whatever a controller sent.
std::string JsonString(std::string_view text);
// A CSV field, quoted when it holds a comma, a quote, CR or LF, with quotes doubled.
std::string CsvField(std::string_view text);
// The data type column: the atomic type's name, the structure's template name, or the type code
// in hex when neither is known.
std::string CsvDataType(const model::TTagObj& tag, const model::TemplateList& templates);
// "10", "2x3", "2x3x4"; empty for a tag that is not an array.
std::string DimensionsText(const model::TTagObj& tag);

}  // namespace varnex::views
