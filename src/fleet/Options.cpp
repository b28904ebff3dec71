/*
 * Turns varnex-fleet's arguments into an Options value, and builds its help text, from one table
 * of rows. Each row gives an option's name, alias, argument name, help and place in the synopsis,
 * with a handler that either stores the value into Options or returns the refusal message.
 * cmdline::ApplyArguments matches the arguments against Rows() and hands back the words that are
 * not options. ParseOptions then checks what no single row can see: at most one inventory, and
 * some source of controllers. UsageText builds the help from the same rows, so a new row shows up
 * in both the parsing and the help.
 */
#include "fleet/Options.h"

#include <string_view>

#include "cli/Options.h"
#include "cmdline/OptionTable.h"
#include "finder/Addresses.h"

namespace varnex::fleet {

namespace {

using cip::Failure;
using cip::Result;
using Row = cmdline::OptionRow<Options>;
using cmdline::InSynopsis;
using cmdline::Quoted;
using Refusal = std::optional<std::string>;

// The highest --jobs accepted, the same bound that the --jobs help quotes as 1 to 4096.
constexpr int kMostJobs = 4096;

// Reads the whole of `text` as a number from `low` to `high` and stores it in `into`; the
// narrowing to int holds for every range used here (1 to 4096, 0 to 65535). The refusal tells a
// non-number apart from a number out of range: --port 70000 is refused as not a port number (0 to
// 65535).
Refusal Number(std::string_view option, const std::string& text, std::int64_t low,
               std::int64_t high, const char* what, int& into) {
  std::int64_t value = 0;
  switch (cli::ReadWholeNumber(text, low, high, value)) {
    case cli::WholeNumber::Ok:
      into = static_cast<int>(value);
      return {};
    case cli::WholeNumber::NotWhole:
      return std::string(option) + ": " + Quoted(text) + " is not a whole number";
    case cli::WholeNumber::OutOfRange:
      break;
  }
  return std::string(option) + ": " + Quoted(text) + " is not " + what + " (" +
         std::to_string(low) + " to " + std::to_string(high) + ")";
}

// Builds the row of an option that takes no argument. Its handler ignores the value and sets the
// bool member that `flag` points to, so giving the flag twice does the same as giving it once.
Row Flag(std::string name, std::string alias, bool Options::*flag, std::string help,
         InSynopsis synopsis = InSynopsis::Own) {
  return Row{std::move(name),
             std::move(alias),
             "",
             std::move(help),
             synopsis,
             "",
             1,
             [flag](Options& o, const std::string&) -> Refusal {
               o.*flag = true;
               return {};
             }};
}

// The table is built once, on first use, and is shared by ParseOptions and the help text, so both
// see the same options.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"--range", "", "RANGE",
       "check every address of 10.1.2.0/24 or 10.1.2.1-10.1.2.40\n"
       "(repeatable), instead of or beside an inventory",
       InSynopsis::No, "", 1,
       [](Options& o, const std::string& v) -> Refusal {
         // The range is parsed here only to refuse a bad one before anything runs. The text is
         // kept, not its addresses, and it is expanded again when the controllers are gathered.
         const auto addresses = finder::ParseAddressRange(v);
         if (!addresses) return "--range: " + addresses.Error();
         o.ranges.push_back(v);
         return {};
       }},
      Flag("--discover", "", &Options::discover,
           "check every controller (device type 0x0E) that answers a\n"
           "ListIdentity broadcast from the IPv4 interfaces that are up",
           InSynopsis::No),
      {"--jobs", "-j", "N",
       "controllers checked at once, 1 to 4096 (default 64); lowered to\n"
       "fit the limit on open files, with a note on stderr",
       InSynopsis::Own, "", 1,
       [](Options& o, const std::string& v) -> Refusal {
         return Number("--jobs", v, 1, kMostJobs, "a count", o.jobs);
       }},
      {"--format", "", "FORMAT",
       "one line per controller as it finishes: text, jsonl (one JSON\n"
       "object a line) or csv (a header line first)",
       InSynopsis::Own, "text|jsonl|csv", 1,
       [](Options& o, const std::string& v) -> Refusal {
         // Only these three exact lowercase words are taken; "JSONL" or "json" is refused.
         if (v == "text")
           o.format = Format::Text;
         else if (v == "jsonl")
           o.format = Format::Jsonl;
         else if (v == "csv")
           o.format = Format::Csv;
         else
           return "--format: " + Quoted(v) + " is not one of text, jsonl, csv";
         return {};
       }},
      {"--path", "", "B1,B2,...",
       "route path of the controllers without one of their own, one to\n"
       "eight bytes 0 to 255 (default 1,0)",
       InSynopsis::Own, "", 1,
       [](Options& o, const std::string& v) -> Refusal {
         Result<std::vector<int>> route = ParseRoute(v);
         if (!route) return "--path: " + route.Error();
         o.route = std::move(*route);
         return {};
       }},
      {"--port", "", "N", "TCP port, 0 to 65535 (default 44818)", InSynopsis::Own, "", 1,
       [](Options& o, const std::string& v) -> Refusal {
         return Number("--port", v, 0, 65535, "a port number", o.port);
       }},
      Flag("--connected", "", &Options::connected,
           "read over a connection (Large Forward Open, then Forward Open,\n"
           "else unconnected): fewer, larger requests"),
      Flag("--cold", "", &Options::cold,
           "read every controller's whole table, even when its version is\n"
           "unchanged, and compare it with the remembered one"),
      {"--cache-dir", "", "DIR",
       "where remembered collections are kept, shared with varnex-fetch\n"
       "(default: "
#ifdef _WIN32
       "%LOCALAPPDATA%\\varnex)",
#else
       "$XDG_CACHE_HOME/varnex or ~/.cache/varnex)",
#endif
       InSynopsis::Own, "", 1,
       [](Options& o, const std::string& v) -> Refusal {
         // An empty folder is refused because the program passes cacheDir.value_or("") to each
         // collection, so an empty text would look the same as no --cache-dir at all.
         if (v.empty()) return std::string("--cache-dir: no folder named");
         o.cacheDir = v;
         return {};
       }},
      Flag("--help", "-h", &Options::help, "show this text", InSynopsis::No),
      Flag("--version", "", &Options::version, "show the version and the commit built from",
           InSynopsis::No),
  };
  return rows;
}

// The three synopsis lines share every option item and differ only in how the controllers are
// named: an INVENTORY, one or more --range, or --discover.
std::string MakeUsageText() {
  const std::vector<Row>& rows = Rows();
  std::vector<std::string> items = cmdline::SynopsisItems(rows, [](const Row&) { return true; });
  std::vector<std::string> inventory = items;
  inventory.push_back("INVENTORY");
  std::vector<std::string> range = items;
  range.push_back("(--range RANGE)...");
  std::vector<std::string> discover = items;
  discover.push_back("--discover");
  // This row exists only for the help text. It has no handler and is not among Rows(), so
  // ApplyArguments never matches it; it is listed before the real options.
  const Row inventoryRow{"INVENTORY",
                         "",
                         "",
                         "a file, one controller a line: ADDRESS [ROUTE] [NAME]\n"
                         "(ROUTE as --path; '#' starts a comment); - reads stdin",
                         InSynopsis::No,
                         "",
                         0,
                         nullptr};
  return cmdline::WrapSynopsis("Usage: varnex-fleet", inventory) +
         cmdline::WrapSynopsis("       varnex-fleet", range) +
         cmdline::WrapSynopsis("       varnex-fleet", discover) +
         "\n"
         "Checks many controllers at once, each against the collection remembered for it (the\n"
         "same store as varnex-fetch): identity and tag-table version first; an unchanged\n"
         "table is not read again, a changed one is read, remembered and compared. One line per\n"
         "controller: unchanged, changed (with what changed), new (nothing remembered yet),\n"
         "unreachable (no TCP connection, or no answer within the watchdog) or failed (why);\n"
         "then a summary on stderr.\n"
         "\n" +
         cmdline::OptionLines(std::vector<Row>{inventoryRow}, 21) + cmdline::OptionLines(rows, 21) +
         "\n"
         "Exit status: 0 every controller unchanged or new, 1 some changed, 2 some unreachable\n"
         "or failed, or refused input.\n";
}

}  // namespace

// Row refusals come first. Then --help and --version return before any check on controllers, so
// "varnex-fleet --help" alone succeeds. Words that are not options are inventories: the first is
// taken, and a second one is refused, naming both.
Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options out;
  std::vector<std::string> files;
  if (const std::optional<std::string> refused = cmdline::ApplyArguments(Rows(), args, out, files))
    return Failure{*refused};
  if (out.help || out.version) return out;
  if (files.size() > 1)
    return Failure{"one inventory expected, got " + Quoted(files[0]) + " and " + Quoted(files[1])};
  if (!files.empty()) out.inventory = files[0];
  if (!out.inventory && out.ranges.empty() && !out.discover)
    return Failure{"no controllers named: give an INVENTORY, --range or --discover"};
  return out;
}

// The text is built on the first call and kept in a static, so the returned pointer stays valid
// for the rest of the program.
const char* UsageText() {
  static const std::string text = MakeUsageText();
  return text.c_str();
}

}  // namespace varnex::fleet
