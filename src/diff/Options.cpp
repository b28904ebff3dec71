#include "diff/Options.h"

#include <ostream>

#include "diff/Diff.h"
#include "diff/Json.h"

namespace varnex::diff {

const char* UsageText() {
  return "usage: varnex-diff [--format text|json] OLD.json NEW.json\n"
         "Compares two collections written by varnex-fetch --format json: tags added (+),\n"
         "removed (-) or changed (~) in data type or dimensions, matched by full tag path;\n"
         "structure types added, removed or changed in size or members, matched by name.\n"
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
    return cip::Failure{"two files expected, OLD.json and NEW.json (" +
                        std::to_string(files.size()) + " given)"};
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
    const auto lists = ReadCollectionJson(*text);
    if (!lists) {
      err << "varnex-diff: " << path << ": " << lists.Error() << '\n';
      return 2;
    }
    if (!(*lists)->complete)
      err << "varnex-diff: " << path << ": the collection was halted: it lists only part of the "
          << "controller\n";
    sides[i] = FromModel((*lists)->tags, (*lists)->templates);
  }
  const std::vector<Difference> differences = Compare(sides[0], sides[1]);
  if (options.format == Options::Format::Json)
    WriteJson(out, differences);
  else
    WriteText(out, differences);
  out.flush();
  if (!out) {
    err << "varnex-diff: cannot write the differences\n";
    return 2;
  }
  return differences.empty() ? 0 : 1;
}

}  // namespace varnex::diff
