// Tag lists in the forms that HMI, SCADA and OPC UA products import, written from the tag and
// template lists as they are walked (nothing is collected first):
//
//   nodeset   an OPC UA NodeSet2 XML address space: one folder per scope ("Controller",
//             "Program:NAME"), structures as objects with their members, atomic arrays as array
//             variables, NodeIds ns=1;s=<full tag path>
//   kepware   the CSV of the tag import of Kepware's driver for these controllers: its header,
//             one row per addressable leaf, the full tag path as address
//   ignition  the JSON of Ignition's tag import: a folder per scope, one OPC tag per addressable
//             leaf with the item path ns=1;s=[DEVICE]<full tag path>
//
// Each lists what an HMI addresses, by the rules of the full tag paths (TagPaths.h): system
// entries, the controller's own "__" tags and hidden BOOL hosts are left out, BOOL arrays are
// addressed bit by bit, STRING-family structures are one string each. Tags whose external access
// is None are left out; Read Only ones are marked read-only. A tag whose access was not read (an
// unconnected collection) is written with the format's default access, read/write.
//
// Names come from the controller and may hold any byte: every writer escapes what its format
// needs, and a byte that is not part of valid UTF-8 is written as U+FFFD, never raw.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "model/LL.h"

namespace varnex::views {

// The value types an import can give a leaf.
enum class ValueType {
  Boolean,
  SByte,
  Int16,
  Int32,
  Int64,
  Byte,
  UInt16,
  UInt32,
  UInt64,
  Float,
  Double,
  String,
};

// One addressable leaf: an atomic tag, member or element, a string, or (where the walk keeps
// atomic arrays whole) an atomic array.
struct ImportLeaf {
  const std::string& path;  // full tag path
  std::string_view name;    // the last part: "Speed", "Open", "Flags[3]"
  ValueType type;
  std::vector<std::uint32_t> dims;  // empty for a scalar
  bool readOnly;
};

// What a walk over the collection meets, in the Tags tree's order.
class ImportVisitor {
 public:
  virtual ~ImportVisitor() = default;
  virtual void BeginScope(std::string_view scope) = 0;  // "Controller", "Program:NAME"
  virtual void EndScope() = 0;
  // A structure, or an array whose elements are listed one by one (`array`); `path` is its full
  // tag path.
  virtual void BeginObject(const std::string& path, std::string_view name, bool array) = 0;
  virtual void EndObject() = 0;
  virtual void Leaf(const ImportLeaf& leaf) = 0;
};

// Walks the addressable leaves. With `wholeArrays` an array of an atomic type (or of strings) is
// one leaf with its dimensions; otherwise its elements are leaves inside an object of the array.
// Arrays of structures are always objects with one object per element.
void WalkImportLeaves(const model::TagList& tags, const model::TemplateList& templates,
                      bool wholeArrays, ImportVisitor& visitor);

// `name` identifies the controller: the NodeSet's namespace URI (urn:varnex:NAME).
void WriteNodeSet(std::ostream& out, const model::TagList& tags,
                  const model::TemplateList& templates, std::string_view name);
void WriteKepware(std::ostream& out, const model::TagList& tags,
                  const model::TemplateList& templates);
// `device`: the device name of the item paths, and the name of the folder that holds the scopes.
void WriteIgnition(std::ostream& out, const model::TagList& tags,
                   const model::TemplateList& templates, std::string_view device);

// The text with every byte that is not part of well-formed UTF-8 replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);
// Text for XML character data and attribute values: & < > " ' escaped, tab, LF and CR as
// character references, other control characters (which XML 1.0 cannot hold) and invalid UTF-8 as
// U+FFFD.
std::string XmlText(std::string_view text);

}  // namespace varnex::views
