#include "diff/Options.h"

#include <ostream>

#include "diff/Diff.h"
#include "diff/Json.h"
#include "diff/Project.h"

namespace varnex::diff {

const char* UsageText() {
  return "usage: varnex-diff [--format text|json] OLD NEW\n"
         "Compares two collections written by varnex-fetch --format json, or a project export\n"
         "(L5X) with such a collection: tags added (+), removed (-) or changed (~) in data type\n"
         "or dimensions, matched by full tag path; structure types added, removed or changed in\n"
         "size or members, matched by name. A project export against a controller's collection\n"
         "lists what only a running controller has (module I/O tags, its own __ tags, their\n"
         "types) and what only the export has (types no differing tag uses) apart: they do not\n"
         "make the two differ.\n"
         "  --format text|json   one line per difference (default), or one JSON document\n"
         "  --version            show the version and the commit built from\n"
         "  --help               show this text\n"
         "Exit status: 0 the same, 1 different, 2 trouble.\n";
}

cip::Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--format" || a.starts_with("--format=")) {
      std::string value;
      if (a == "--format") {
        if (i + 1 >= args.size()) return cip::Failure{"--format needs a value: text or json"};
        value = args[++i];
      } else {
        value = a.substr(9);
      }
      if (value == "text")
        o.format = Options::Format::Text;
      else if (value == "json")
        o.format = Options::Format::Json;
      else
        return cip::Failure{"--format: text or json, not \"" + value + "\""};
    } else if (a.size() > 1 && a[0] == '-' && a != "--") {
      return cip::Failure{"unknown option: " + a};
    } else {
      files.push_back(a);
    }
  }
  if (o.help || o.version) return o;
  if (files.size() != 2)
    return cip::Failure{"two files expected, OLD and NEW (" + std::to_string(files.size()) +
                        " given)"};
  o.before = files[0];
  o.after = files[1];
  return o;
}

int Run(const Options& options, std::ostream& out, std::ostream& err) {
  Collection sides[2];
  const std::string* paths[2] = {&options.before, &options.after};
  for (int i = 0; i < 2; ++i) {
    const std::string& path = *paths[i];
    const auto text = ReadTextFile(path);
    if (!text) {
      err << "varnex-diff: " << path << ": " << text.Error() << '\n';
      return 2;
    }
    if (LooksLikeXml(*text)) {
      auto side = ReadProjectExport(*text);
      if (!side) {
        err << "varnex-diff: " << path << ": " << side.Error() << '\n';
        return 2;
      }
      sides[i] = std::move(*side);
      continue;
    }
    const auto lists = ReadCollectionJson(*text);
    if (!lists) {
      err << "varnex-diff: " << path << ": " << lists.Error() << '\n';
      return 2;
    }
    if (!(*lists)->complete)
      err << "varnex-diff: " << path << ": the collection was halted: it lists only part of the "
          << "controller\n";
    sides[i] = FromModel((*lists)->tags, (*lists)->templates);
    sides[i].projectExport = (*lists)->projectExport;
  }
  const Comparison comparison = CompareSides(sides[0], sides[1]);
  if (options.format == Options::Format::Json)
    WriteComparisonJson(out, comparison);
  else
    WriteComparisonText(out, comparison);
  out.flush();
  if (!out) {
    err << "varnex-diff: cannot write the differences\n";
    return 2;
  }
  return comparison.differences.empty() ? 0 : 1;
}

}  // namespace varnex::diff
