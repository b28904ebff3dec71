#include "cli/Options.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "finder/Addresses.h"

#include "cmdline/OptionTable.h"

namespace varnex::cli {

namespace {

using cip::Failure;
using cip::Result;

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Messages are put together by appending: GCC 12 at -O3 misreads `"text" + std::string` as an
// overlapping copy.
std::string Join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view part : parts)
    out.append(part);
  return out;
}

using cmdline::Quoted;

// The number, or "--port: '70000' is not a port number (0 to 65535)" and the like.
Result<std::int64_t> CheckNumber(std::string_view option, std::string_view text, std::int64_t low,
                                 std::int64_t high, const char* what) {
  std::int64_t value = 0;
  switch (ReadWholeNumber(text, low, high, value)) {
    case WholeNumber::Ok:
      return value;
    case WholeNumber::NotWhole:
      return Failure{Join({option, ": ", Quoted(text), " is not a whole number"})};
    case WholeNumber::OutOfRange:
      break;
  }
  return Failure{Join({option, ": ", Quoted(text), " is not ", what, " (", std::to_string(low),
                       " to ", std::to_string(high), ")"})};
}

// A decimal number of at least 0 ("0.5", "12"), or "--deadband: 'x' is not a number (0 or more)".
Result<double> CheckDecimal(std::string_view option, std::string_view text, double low) {
  const std::string trimmed(Trim(text));
  std::size_t used = 0;
  double value = 0;
  try {
    value = std::stod(trimmed, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (trimmed.empty() || used != trimmed.size() || !(value >= low) || value > 1e12)
    return Failure{Join({option, ": ", Quoted(text), " is not a number (",
                         low > 0 ? "more than 0" : "0 or more", ")"})};
  return value;
}

Result<std::vector<int>> ParsePath(std::string_view text) {
  std::vector<int> path;
  if (Trim(text).empty()) return Failure{"--path: no route path byte given"};
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (path.size() == kMaxPathBytes)
      return Failure{Join({"--path: ", Quoted(text), " has more than ",
                           std::to_string(kMaxPathBytes), " route path bytes"})};
    const Result<std::int64_t> value = CheckNumber("--path", item, 0, 255, "a route path byte");
    if (!value) return Failure{value.Error()};
    path.push_back(static_cast<int>(*value));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return path;
}

}  // namespace

WholeNumber ReadWholeNumber(std::string_view text, std::int64_t low, std::int64_t high,
                            std::int64_t& value) {
  std::string_view v = Trim(text);
  bool negative = false;
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  if (v.empty()) return WholeNumber::NotWhole;
  for (const char c : v) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return WholeNumber::NotWhole;
  }
  // Digits enough to leave any range we are asked for are out of range, not malformed.
  const std::string_view digits = v.substr(std::min(v.find_first_not_of('0'), v.size()));
  if (digits.size() > 18) return WholeNumber::OutOfRange;
  std::int64_t magnitude = 0;
  for (const char c : digits)
    magnitude = magnitude * 10 + (c - '0');
  const std::int64_t signedValue = negative ? -magnitude : magnitude;
  if (signedValue < low || signedValue > high) return WholeNumber::OutOfRange;
  value = signedValue;
  return WholeNumber::Ok;
}

// Four decimal numbers of 0 to 255 between dots, none with a leading zero: the dotted form the
// system's address parser accepts, the same on every platform.
bool IsIpv4Address(const std::string& text) {
  int parts = 0;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = std::min(text.find('.', at), text.size());
    const std::string_view part = std::string_view(text).substr(at, end - at);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int value = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255 || ++parts > 4) return false;
    if (end == text.size()) return parts == 4;
    at = end + 1;
  }
}

namespace {

// Every output format: its name on the command line, whether it can carry the tags' values, and
// whether it is the watch's alone (jsonl).
struct FormatName {
  const char* name;
  Format format;
  bool carriesValues;
  bool watchOnly;
};
constexpr FormatName kFormats[] = {
    {"text", Format::Text, true, false},
    {"json", Format::Json, true, false},
    {"csv", Format::Csv, true, false},
    {"paths", Format::Paths, true, false},
    {"nodeset", Format::NodeSet, false, false},
    {"kepware", Format::Kepware, false, false},
    {"ignition", Format::Ignition, false, false},
    {"jsonl", Format::Jsonl, false, true},
};

// The listing formats the watch writes as well.
bool WatchWrites(Format format) {
  return format == Format::Text || format == Format::Csv;
}

// Which formats FormatNames names: every one, those of a listing (not the watch's alone), those
// carrying values, or those the watch writes.
enum class Formats { All, Listing, WithValues, WatchOutput };

bool CarriesValues(Format format) {
  for (const FormatName& f : kFormats)
    if (f.format == format) return f.carriesValues;
  return false;
}

// The names of the formats `which` names between `separator`s, the last two joined by `last`.
std::string FormatNames(std::string_view separator, std::string_view last, Formats which) {
  std::vector<std::string_view> names;
  for (const FormatName& f : kFormats) {
    if (which == Formats::All || (which == Formats::Listing && !f.watchOnly) ||
        (which == Formats::WithValues && f.carriesValues) ||
        (which == Formats::WatchOutput && (f.watchOnly || WatchWrites(f.format))))
      names.push_back(f.name);
  }
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.append(i + 1 == names.size() ? last : separator);
    out.append(names[i]);
  }
  return out;
}

using Row = cmdline::OptionRow<Options>;
using cmdline::InSynopsis;

// The forms of the command line, as the synopsis shows them: a controller, or a file; the watch
// after a controller's listing; finding controllers by --discover or by --browse.
constexpr unsigned kController = 1;
constexpr unsigned kFile = 2;
constexpr unsigned kBoth = kController | kFile;
constexpr unsigned kWatch = 4;
constexpr unsigned kDiscover = 8;
constexpr unsigned kBrowse = 16;
constexpr unsigned kFinding = kDiscover | kBrowse;

// A message, or nothing when the value is taken.
using Refusal = std::optional<std::string>;

// An option without a value that sets one flag.
Row Flag(std::string name, std::string alias, bool Options::*flag, std::string help,
         InSynopsis synopsis = InSynopsis::Own, unsigned forms = kController) {
  return Row{std::move(name),
             std::move(alias),
             "",
             std::move(help),
             synopsis,
             "",
             forms,
             [flag](Options& o, const std::string&) -> Refusal {
               o.*flag = true;
               return {};
             }};
}

// An option whose value names a file or folder: refused when empty.
Row NamedPath(std::string name, std::string value, std::optional<std::string> Options::*field,
              const char* nothing, std::string help, InSynopsis synopsis) {
  const std::string refusal = Join({name, ": ", nothing});
  return Row{std::move(name),
             "",
             std::move(value),
             std::move(help),
             synopsis,
             "",
             kController,
             [field, refusal](Options& o, const std::string& v) -> Refusal {
               if (v.empty()) return refusal;
               o.*field = v;
               return {};
             }};
}

// An option whose value is a whole number from `low` to `high`, kept in one int field.
Row Number(std::string name, std::string value, int Options::*field, std::int64_t low,
           std::int64_t high, const char* what, std::string help, unsigned forms) {
  return Row{name,
             "",
             std::move(value),
             std::move(help),
             InSynopsis::Own,
             "",
             forms,
             [name, field, low, high, what](Options& o, const std::string& v) -> Refusal {
               const Result<std::int64_t> n = CheckNumber(name, v, low, high, what);
               if (!n) return n.Error();
               o.*field = static_cast<int>(*n);
               return {};
             }};
}

// Every option of varnex-fetch, in the order of the help; a new option is one more row.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"--port", "", "N", "TCP port, 0 to 65535 (default 44818)", InSynopsis::Own, "",
       kController | kFinding,
       [](Options& o, const std::string& v) -> Refusal {
         const Result<std::int64_t> port = CheckNumber("--port", v, 0, 65535, "a port number");
         if (!port) return port.Error();
         o.port = static_cast<int>(*port);
         return {};
       }},
      {"--path", "", "B1,B2,...", "route path, one to eight bytes 0 to 255 (default 1,0)",
       InSynopsis::Own, "", kController,
       [](Options& o, const std::string& v) -> Refusal {
         Result<std::vector<int>> path = ParsePath(v);
         if (!path) return path.Error();
         o.path = std::move(*path);
         return {};
       }},
      {"--nic", "", "ADDRESS", "local IPv4 address to connect from (default: the system chooses)",
       InSynopsis::Own, "", kController,
       [](Options& o, const std::string& v) -> Refusal {
         if (!IsIpv4Address(v)) return Join({"--nic: ", Quoted(v), " is not an IPv4 address"});
         o.nic = v;
         return {};
       }},
      {"--format", "", "FORMAT",
       "text (the two trees), json (everything), csv (one row per tag)\n"
       "or paths (one line per tag, member and element: full path, tab,\n"
       "type)\n"
       "or a tag import: nodeset (OPC UA NodeSet2 XML), kepware (CSV of\n"
       "Kepware's tag import), ignition (JSON of Ignition's tag import)",
       InSynopsis::Own, FormatNames("|", "|", Formats::Listing), kBoth | kWatch | kFinding,
       [](Options& o, const std::string& v) -> Refusal {
         for (const FormatName& f : kFormats) {
           if (v != f.name) continue;
           o.format = f.format;
           return {};
         }
         return Join(
             {"--format: ", Quoted(v), " is not one of ", FormatNames(", ", ", ", Formats::All)});
       }},
      {"--device", "", "NAME", "the device in the ignition item paths (default: HOST)",
       InSynopsis::Own, "", kController,
       [](Options& o, const std::string& v) -> Refusal {
         if (Trim(v).empty()) return std::string("--device: no device named");
         o.device = v;
         return {};
       }},
      NamedPath("--trace", "FILE", &Options::traceFile, "no file named",
                "write the trace of every decoded field to FILE", InSynopsis::Own),
      Flag("--quiet", "-q", &Options::quiet,
           "show only the failures (the red status lines) on stderr,\n"
           "not the other status lines nor the progress",
           InSynopsis::Own, kBoth),
      Flag("--connected", "", &Options::connected,
           "read over a connection (Large Forward Open, then Forward Open,\n"
           "else unconnected): fewer, larger requests"),
      {"--connections", "", "N",
       "with --connected: connections opened to the controller, 1 to 8\n"
       "(default 1); the listing's walks and template reads and the\n"
       "value requests are spread over them (an opt-in: a controller\n"
       "gives each client only so many connections)",
       InSynopsis::WithPrevious, "", kController,
       [](Options& o, const std::string& v) -> Refusal {
         const Result<std::int64_t> count =
             CheckNumber("--connections", v, 1, 8, "a connection count");
         if (!count) return count.Error();
         o.connections = static_cast<int>(*count);
         return {};
       }},
      Flag("--values", "", &Options::values,
           "also read every tag's value, read-only (text: \" = value\",\n"
           "json: \"value\", csv: a value column, paths: a third column);\n"
           "a tag that cannot be read shows why"),
      {"--in-flight", "", "N",
       "with --values over a connection: value requests awaited at\n"
       "once, 1 to 16 (default 1: one after another; more is an\n"
       "opt-in, not proven on controllers)",
       InSynopsis::WithPrevious, "", kController,
       [](Options& o, const std::string& v) -> Refusal {
         const Result<std::int64_t> count = CheckNumber("--in-flight", v, 1, 16, "a request count");
         if (!count) return count.Error();
         o.inFlight = static_cast<int>(*count);
         return {};
       }},
      Flag("--reuse", "", &Options::reuse,
           "read the controller's identity and tag-table version first;\n"
           "when a remembered collection of it has the same version, print\n"
           "that one at once, else read the whole table and remember it;\n"
           "what changed since a remembered collection goes to stderr"),
      NamedPath("--cache-dir", "DIR", &Options::cacheDir, "no folder named",
                "where remembered collections are kept (default:\n"
#ifdef _WIN32
                "%LOCALAPPDATA%\\varnex)",
#else
                "$XDG_CACHE_HOME/varnex or ~/.cache/varnex)",
#endif
                InSynopsis::WithPrevious),
      NamedPath("--l5x", "FILE", &Options::l5x, "no file named",
                "list a project export (L5X) instead of a controller: the same\n"
                "tags, types and member layout, without instance IDs (none in\n"
                "a file), with the descriptions; exit status 2 for a file that\n"
                "cannot be read",
                InSynopsis::No),
      {"--discover", "", "",
       "find the devices that answer ListIdentity (UDP): a broadcast\n"
       "from every IPv4 interface that is up, and the addresses below;\n"
       "exit status 0 something answered, 1 nothing did, 2 trouble",
       InSynopsis::Own, "", kDiscover,
       [](Options& o, const std::string&) -> Refusal {
         if (o.mode == Options::Mode::Browse) return "--discover and --browse: one at a time";
         o.mode = Options::Mode::Discover;
         return {};
       }},
      {"--broadcast", "", "ADDRESS", "also a directed broadcast, e.g. 10.1.2.255 (repeatable)",
       InSynopsis::Own, "", kDiscover,
       [](Options& o, const std::string& v) -> Refusal {
         const auto address = finder::ParseIpv4(Trim(v));
         if (!address) return Join({"--broadcast: ", Quoted(v), " is not an IPv4 address"});
         o.broadcasts.push_back(*address);
         return {};
       }},
      {"--range", "", "RANGE",
       "ask each address of 10.1.2.0/24 or 10.1.2.1-10.1.2.40 (unicast,\n"
       "repeatable); with a range nothing is broadcast from the\n"
       "interfaces (--broadcast still is)",
       InSynopsis::Own, "", kDiscover,
       [](Options& o, const std::string& v) -> Refusal {
         const auto range = finder::ParseAddressRange(Trim(v));
         if (!range) return Join({"--range: ", range.Error()});
         o.unicasts.insert(o.unicasts.end(), range->begin(), range->end());
         if (o.unicasts.size() > finder::kMaxRangeAddresses)
           return std::string("--range: more than 65536 addresses in all");
         return {};
       }},
      Number("--response-delay", "MS", &Options::responseDelayMs, 0, 65535, "a time in ms",
             "the longest a device may wait before it answers a broadcast,\n"
             "0 to 65535 (default 0: the standard 2000)",
             kDiscover),
      {"--wait", "", "MS",
       "how long to listen after the last request (default the delay\n"
       "plus 500); with --browse, how long one slot may take (15000)",
       InSynopsis::Own, "", kFinding,
       [](Options& o, const std::string& v) -> Refusal {
         const Result<std::int64_t> ms = CheckNumber("--wait", v, 0, 600000, "a time in ms");
         if (!ms) return ms.Error();
         o.waitMs = static_cast<int>(*ms);
         return {};
       }},
      {"--browse", "", "ADDRESS",
       "list the modules in the chassis behind a bridge: the Identity\n"
       "of each slot through the route 1,SLOT",
       InSynopsis::Own, "", kBrowse,
       [](Options& o, const std::string& v) -> Refusal {
         const auto address = finder::ParseIpv4(Trim(v));
         if (!address) return Join({"--browse: ", Quoted(v), " is not an IPv4 address"});
         if (o.mode == Options::Mode::Discover) return "--discover and --browse: one at a time";
         o.mode = Options::Mode::Browse;
         o.host = finder::Ipv4Text(*address);
         return {};
       }},
      Number("--slots", "N", &Options::slotCount, 1, 256, "a count",
             "slots 0 to N-1, 1 to 256 (default 17)", kBrowse),
      Number("--parallel", "N", &Options::parallel, 1, 32, "a count",
             "slots asked at once, each in a session of its own, 1 to 32\n"
             "(default 8)",
             kBrowse),
      {"--watch", "", "PATH",
       "after the listing, read this tag path (members, elements and\n"
       "bits too; repeat for more) every interval and print a line for\n"
       "each value that changed (all of them at first), read-only;\n"
       "ends after --duration or on Ctrl-C; exit status 2 for a path\n"
       "that does not exist or cannot be read",
       InSynopsis::Own, "", kWatch,
       [](Options& o, const std::string& v) -> Refusal {
         if (Trim(v).empty()) return std::string("--watch: no tag path given");
         o.watch.emplace_back(Trim(v));
         return {};
       }},
      {"--watch-file", "", "FILE",
       "the same for the paths of FILE, one a line (as --format paths\n"
       "writes them: what follows a tab is ignored)",
       InSynopsis::Own, "", kWatch,
       [](Options& o, const std::string& v) -> Refusal {
         if (v.empty()) return std::string("--watch-file: no file named");
         o.watchFile = v;
         return {};
       }},
      Number("--interval", "MS", &Options::intervalMs, 10, 86400000, "an interval in milliseconds",
             "time between the starts of the watch's rounds (default 1000)", kWatch),
      {"--deadband", "", "D", "REAL and LREAL changes of D or less are not printed",
       InSynopsis::Own, "", kWatch,
       [](Options& o, const std::string& v) -> Refusal {
         const Result<double> d = CheckDecimal("--deadband", v, 0);
         if (!d) return d.Error();
         o.deadband = *d;
         return {};
       }},
      {"--duration", "", "S",
       "end the watch after S seconds\n"
       "(with --watch, --format is text, csv: time,path,value with the\n"
       "time in ISO 8601 UTC, or jsonl: one JSON object a line)",
       InSynopsis::Own, "", kWatch,
       [](Options& o, const std::string& v) -> Refusal {
         const Result<double> s = CheckDecimal("--duration", v, 0.001);
         if (!s) return s.Error();
         o.durationS = *s;
         return {};
       }},
      Flag("--help", "-h", &Options::help, "show this text", InSynopsis::No),
      Flag("--version", "", &Options::version, "show the version and the commit built from",
           InSynopsis::No),
  };
  return rows;
}

}  // namespace

Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options out;
  std::vector<std::string> hosts;
  bool watchTuned = false;  // --interval, --deadband or --duration given
  const auto applied = [&watchTuned](const std::string& name) {
    watchTuned = watchTuned || name == "--interval" || name == "--deadband" || name == "--duration";
  };
  if (const std::optional<std::string> refused =
          cmdline::ApplyArguments(Rows(), args, out, hosts, applied))
    return Failure{*refused};
  if (out.help || out.version) return out;
  const bool discoverOnly = !out.broadcasts.empty() || !out.unicasts.empty() || out.responseDelayMs;
  const bool browseOnly = out.slotCount != 17 || out.parallel != 8;
  if (out.mode != Options::Mode::Fetch) {
    if (out.mode == Options::Mode::Discover && !hosts.empty())
      return Failure{Join({"--discover takes no controller address, got ", Quoted(hosts[0])})};
    if (out.mode == Options::Mode::Browse && !hosts.empty())
      return Failure{Join({"--browse names the address, got ", Quoted(hosts[0]), " too"})};
    if (out.format != Format::Text && out.format != Format::Json && out.format != Format::Csv)
      return Failure{"--format: finding controllers writes text, json or csv"};
    if (out.mode == Options::Mode::Discover && browseOnly)
      return Failure{"--slots and --parallel are used only with --browse"};
    if (out.mode == Options::Mode::Browse && discoverOnly)
      return Failure{"--broadcast, --range and --response-delay are used only with --discover"};
    if (out.values || out.connected || out.reuse || out.l5x || out.traceFile || out.device ||
        out.Watching() || watchTuned)
      return Failure{"--discover and --browse read no tags: no collection options with them"};
    return out;
  }
  if (discoverOnly || out.waitMs)
    return Failure{
        "--broadcast, --range, --response-delay and --wait are used only with --discover or "
        "--browse"};
  if (browseOnly) return Failure{"--slots and --parallel are used only with --browse"};
  if (out.Watching()) {
    if (out.format != Format::Text && out.format != Format::Csv && out.format != Format::Jsonl)
      return Failure{"--watch writes text, csv or jsonl"};
    if (out.values || out.l5x) return Failure{"--watch reads a controller's values itself"};
  } else {
    if (out.format == Format::Jsonl) return Failure{"--format jsonl is used only with --watch"};
    if (watchTuned)
      return Failure{"--interval, --deadband and --duration are used only with --watch"};
  }
  if (out.values && !CarriesValues(out.format))
    return Failure{Join({"--values: the tag imports carry no values; use ",
                         FormatNames(", ", " or ", Formats::WithValues)})};
  if (out.inFlight && !out.values) return Failure{"--in-flight is used only with --values"};
  if (out.connections && !out.connected)
    return Failure{"--connections is used only with --connected"};
  if (out.l5x) {
    if (out.values) return Failure{"--l5x reads a project export: it holds no values to read"};
    // The file is the source: nothing is sent, so nothing is traced.
    if (!hosts.empty())
      return Failure{Join(
          {"--l5x reads a project export: no controller address with it, got ", Quoted(hosts[0])})};
    if (out.traceFile) return Failure{"--l5x reads a project export: there is no trace to write"};
    if (out.reuse || out.cacheDir)
      return Failure{"--l5x reads a project export: there is no controller to remember"};
    return out;
  }
  if (out.cacheDir && !out.reuse) return Failure{"--cache-dir is used only with --reuse"};
  if (hosts.empty()) return Failure{"no controller address given (HOST)"};
  if (hosts.size() > 1) {
    return Failure{Join(
        {"one controller address expected, got ", Quoted(hosts[0]), " and ", Quoted(hosts[1])})};
  }
  if (Trim(hosts[0]).empty())
    return Failure{Join({Quoted(hosts[0]), " is not a controller address"})};
  out.host = hosts[0];
  return out;
}

namespace {

// How an item of a form's synopsis shows: bare ("--discover"), required and repeatable
// ("(--watch PATH)..."), optional ("[--wait MS]"), or optional and repeatable
// ("[--range RANGE]...").
enum class Shown { Bare, Repeated, Optional, OptionalRepeated };

struct FormItem {
  std::string_view name;  // an option's row, or a word shown as it is ("HOST")
  Shown shown = Shown::Optional;
};

// The synopsis items of one more form of the command line, in the order given, each labelled by
// its row; `format` is the value --format shows in this form.
std::vector<std::string> FormItems(std::initializer_list<FormItem> items, std::string_view format) {
  std::vector<std::string> out;
  for (const FormItem& item : items) {
    const Row* row = cmdline::FindOption(Rows(), item.name);
    if (row == nullptr) {
      out.emplace_back(item.name);
      continue;
    }
    const std::string label =
        row->name == "--format" ? Join({row->name, " ", format}) : row->Label();
    switch (item.shown) {
      case Shown::Bare:
        out.push_back(label);
        break;
      case Shown::Repeated:
        out.push_back(Join({"(", label, ")..."}));
        break;
      case Shown::Optional:
        out.push_back(Join({"[", label, "]"}));
        break;
      case Shown::OptionalRepeated:
        out.push_back(Join({"[", label, "]..."}));
        break;
    }
  }
  return out;
}

std::string MakeUsageText() {
  const std::vector<Row>& rows = Rows();
  std::vector<std::string> controller =
      cmdline::SynopsisItems(rows, [](const Row& row) { return (row.forms & kController) != 0; });
  controller.push_back("HOST");
  // The file's form names the formats by FORMAT, as the list below does.
  std::vector<std::string> file = cmdline::SynopsisItems(
      rows, [](const Row& row) { return (row.forms & kFile) != 0; }, true);
  const Row* l5x = cmdline::FindOption(rows, "--l5x");
  file.insert(file.begin(), l5x->Label());
  const Row host{"HOST",         "", "", "the controller's IPv4 address or host name",
                 InSynopsis::No, "", 0,  nullptr};
  const std::vector<std::string> watch = FormItems({{"[inputs as above]"},
                                                    {"--watch", Shown::Repeated},
                                                    {"--watch-file"},
                                                    {"--interval"},
                                                    {"--deadband"},
                                                    {"--duration"},
                                                    {"--format"},
                                                    {"HOST"}},
                                                   FormatNames("|", "|", Formats::WatchOutput));
  const std::vector<std::string> discover = FormItems({{"--discover", Shown::Bare},
                                                       {"--broadcast", Shown::OptionalRepeated},
                                                       {"--range", Shown::OptionalRepeated},
                                                       {"--response-delay"},
                                                       {"--wait"},
                                                       {"--port"},
                                                       {"--format"}},
                                                      "F");
  const std::vector<std::string> browse = FormItems({{"--browse", Shown::Bare},
                                                     {"--slots"},
                                                     {"--parallel"},
                                                     {"--wait"},
                                                     {"--port"},
                                                     {"--format"}},
                                                    "F");
  const std::string lead = "       varnex-fetch";
  return cmdline::WrapSynopsis("Usage: varnex-fetch", controller) +
         cmdline::WrapSynopsis(lead, watch) + cmdline::WrapSynopsis(lead, file) +
         cmdline::WrapSynopsis(lead, discover) + cmdline::WrapSynopsis(lead, browse) +
         "\n"
         "Reads a controller's whole symbol table (controller tags, program tags, structure\n"
         "types) and prints it on stdout.\n"
         "\n" +
         cmdline::OptionLines(std::vector<Row>{host}, 21) + cmdline::OptionLines(rows, 21) +
         "\n"
         "Ctrl-C cancels a collection as the window's Cancel button does.\n"
         "Exit status: 0 collection complete, 1 collection halted, 2 refused input.\n";
}

}  // namespace

const char* UsageText() {
  static const std::string text = MakeUsageText();
  return text.c_str();
}

}  // namespace varnex::cli
