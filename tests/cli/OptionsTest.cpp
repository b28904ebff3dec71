// The command line of varnex-fetch: what it accepts, and the one-line message for each refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#include <arpa/inet.h>
#endif

#include "cli/Options.h"
#include "cmdline/OptionTable.h"

namespace varnex::cli {
namespace {

struct Accepted {
  std::vector<std::string> args;
  std::string host;
  int port;
  std::vector<int> path;
  std::optional<std::string> nic;
  Format format;
  std::optional<std::string> trace;
  bool quiet;
};

TEST(OptionsTest, AcceptsWhatTheWindowAccepts) {
  const std::vector<Accepted> table = {
      {{"10.0.0.5"}, "10.0.0.5", 44818, {1, 0}, {}, Format::Text, {}, false},
      {{"--port", "0", "plc.local"}, "plc.local", 0, {1, 0}, {}, Format::Text, {}, false},
      {{"--port=65535", "h"}, "h", 65535, {1, 0}, {}, Format::Text, {}, false},
      // The boxes' syntax: blanks around, a sign, leading zeros.
      {{"--port", " +0502 ", "h"}, "h", 502, {1, 0}, {}, Format::Text, {}, false},
      {{"--path", "3", "h"}, "h", 44818, {3}, {}, Format::Text, {}, false},
      {{"--path=0, 255", "h"}, "h", 44818, {0, 255}, {}, Format::Text, {}, false},
      {{"--path", "1,2,3,4,5,6,7,8", "h"},
       "h",
       44818,
       {1, 2, 3, 4, 5, 6, 7, 8},
       {},
       Format::Text,
       {},
       false},
      {{"--nic", "127.0.0.1", "h"}, "h", 44818, {1, 0}, "127.0.0.1", Format::Text, {}, false},
      {{"h", "--format", "json"}, "h", 44818, {1, 0}, {}, Format::Json, {}, false},
      {{"--format=csv", "-q", "h"}, "h", 44818, {1, 0}, {}, Format::Csv, {}, true},
      {{"--format", "paths", "h"}, "h", 44818, {1, 0}, {}, Format::Paths, {}, false},
      {{"--format", "nodeset", "h"}, "h", 44818, {1, 0}, {}, Format::NodeSet, {}, false},
      {{"--format=kepware", "h"}, "h", 44818, {1, 0}, {}, Format::Kepware, {}, false},
      {{"--format", "ignition", "h"}, "h", 44818, {1, 0}, {}, Format::Ignition, {}, false},
      {{"--format", "text", "--trace", "t.txt", "--quiet", "h"},
       "h",
       44818,
       {1, 0},
       {},
       Format::Text,
       "t.txt",
       true},
      // The last of a repeated option counts; "--" lets a host name start with a hyphen.
      {{"--port", "1", "--port", "2", "--", "-odd"},
       "-odd",
       2,
       {1, 0},
       {},
       Format::Text,
       {},
       false},
  };
  for (const Accepted& c : table) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const cip::Result<Options> parsed = ParseOptions(c.args);
    ASSERT_TRUE(parsed) << parsed.Error();
    const Options& o = *parsed;
    EXPECT_EQ(o.host, c.host);
    EXPECT_EQ(o.port, c.port);
    EXPECT_EQ(o.path, c.path);
    EXPECT_EQ(o.nic, c.nic);
    EXPECT_EQ(o.format, c.format);
    EXPECT_EQ(o.traceFile, c.trace);
    EXPECT_EQ(o.quiet, c.quiet);
    EXPECT_FALSE(o.help);
    EXPECT_FALSE(o.connected);  // only when asked for
    EXPECT_FALSE(o.values);
    EXPECT_FALSE(o.reuse);
    EXPECT_FALSE(o.cacheDir);
  }
  for (const std::string format : {"text", "json", "csv", "paths"}) {
    const cip::Result<Options> values = ParseOptions({"--values", "--format", format, "h"});
    ASSERT_TRUE(values) << values.Error();
    EXPECT_TRUE(values->values);
    EXPECT_FALSE(values->inFlight);
  }
  const cip::Result<Options> inFlight = ParseOptions({"--values", "--in-flight=16", "h"});
  ASSERT_TRUE(inFlight) << inFlight.Error();
  EXPECT_EQ(inFlight->inFlight, 16);
  const cip::Result<Options> connections = ParseOptions({"--connected", "--connections=8", "h"});
  ASSERT_TRUE(connections) << connections.Error();
  EXPECT_EQ(connections->connections, 8);
  EXPECT_FALSE(inFlight->connections);  // one unless asked
  const cip::Result<Options> reuse = ParseOptions({"--reuse", "--cache-dir=/tmp/c", "h"});
  ASSERT_TRUE(reuse) << reuse.Error();
  EXPECT_TRUE(reuse->reuse);
  EXPECT_EQ(reuse->cacheDir, "/tmp/c");
  EXPECT_FALSE(reuse->connected);
  const cip::Result<Options> connected = ParseOptions({"--connected", "h"});
  ASSERT_TRUE(connected) << connected.Error();
  EXPECT_TRUE(connected->connected);
  EXPECT_EQ(connected->host, "h");
  EXPECT_FALSE(connected->device);
  const cip::Result<Options> device = ParseOptions({"--device", "Line 3", "h"});
  ASSERT_TRUE(device) << device.Error();
  EXPECT_EQ(device->device, "Line 3");
}

TEST(OptionsTest, RefusesWithAMessageNamingTheValue) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> table = {
      {{"--port", "65536", "h"}, "--port: '65536' is not a port number (0 to 65535)"},
      {{"--port", "-1", "h"}, "--port: '-1' is not a port number (0 to 65535)"},
      {{"--port", "99999999999999999999", "h"},
       "--port: '99999999999999999999' is not a port number (0 to 65535)"},
      {{"--port", "abc", "h"}, "--port: 'abc' is not a whole number"},
      {{"--port", "44818.0", "h"}, "--port: '44818.0' is not a whole number"},
      {{"--port=", "h"}, "--port: '' is not a whole number"},
      {{"--port", "0x10", "h"}, "--port: '0x10' is not a whole number"},
      {{"--path", "", "h"}, "--path: no route path byte given"},
      {{"--path", " ", "h"}, "--path: no route path byte given"},
      {{"--path", "1,256", "h"}, "--path: '256' is not a route path byte (0 to 255)"},
      // -1 marks an unused box in the window; here a path is only the bytes given.
      {{"--path", "-1,3", "h"}, "--path: '-1' is not a route path byte (0 to 255)"},
      {{"--path", "1,,0", "h"}, "--path: '' is not a whole number"},
      {{"--path", "1,0,", "h"}, "--path: '' is not a whole number"},
      {{"--path", "1;0", "h"}, "--path: '1;0' is not a whole number"},
      {{"--path", "1,2,3,4,5,6,7,8,9", "h"},
       "--path: '1,2,3,4,5,6,7,8,9' has more than 8 route path bytes"},
      {{"--nic", "1.2.3", "h"}, "--nic: '1.2.3' is not an IPv4 address"},
      {{"--nic", "256.0.0.1", "h"}, "--nic: '256.0.0.1' is not an IPv4 address"},
      {{"--nic", "localhost", "h"}, "--nic: 'localhost' is not an IPv4 address"},
      {{"--nic", "::1", "h"}, "--nic: '::1' is not an IPv4 address"},
      {{"--format", "xml", "h"},
       "--format: 'xml' is not one of text, json, csv, paths, nodeset, kepware, ignition, jsonl"},
      {{"--format", "JSON", "h"},
       "--format: 'JSON' is not one of text, json, csv, paths, nodeset, kepware, ignition, jsonl"},
      {{"--device", " ", "h"}, "--device: no device named"},
      {{"h", "--device"}, "--device needs a value"},
      {{"--trace=", "h"}, "--trace: no file named"},
      {{"--bogus", "h"}, "unknown option '--bogus'"},
      {{"-x", "h"}, "unknown option '-x'"},
      {{"h", "--port"}, "--port needs a value"},
      {{}, "no controller address given (HOST)"},
      {{"--quiet"}, "no controller address given (HOST)"},
      {{"a", "b"}, "one controller address expected, got 'a' and 'b'"},
      {{"  "}, "'  ' is not a controller address"},
      {{"--values", "--format", "kepware", "h"},
       "--values: the tag imports carry no values; use text, json, csv or paths"},
      {{"--values", "--l5x", "a.L5X"}, "--l5x reads a project export: it holds no values to read"},
      {{"--values", "--in-flight", "0", "h"}, "--in-flight: '0' is not a request count (1 to 16)"},
      {{"--values", "--in-flight", "17", "h"},
       "--in-flight: '17' is not a request count (1 to 16)"},
      {{"--in-flight", "2", "h"}, "--in-flight is used only with --values"},
      {{"--connected", "--connections", "0", "h"},
       "--connections: '0' is not a connection count (1 to 8)"},
      {{"--connected", "--connections", "9", "h"},
       "--connections: '9' is not a connection count (1 to 8)"},
      {{"--connections", "2", "h"}, "--connections is used only with --connected"},
      {{"--cache-dir", "c", "h"}, "--cache-dir is used only with --reuse"},
      {{"--reuse", "--cache-dir=", "h"}, "--cache-dir: no folder named"},
      {{"--reuse", "--l5x", "f.L5X"},
       "--l5x reads a project export: there is no controller to remember"},
      {{"--watch", " ", "h"}, "--watch: no tag path given"},
      {{"--watch", "A", "--format", "json", "h"}, "--watch writes text, csv or jsonl"},
      {{"--watch", "A", "--values", "h"}, "--watch reads a controller's values itself"},
      {{"--format", "jsonl", "h"}, "--format jsonl is used only with --watch"},
      {{"--interval", "100", "h"},
       "--interval, --deadband and --duration are used only with --watch"},
      {{"--watch", "A", "--interval", "9", "h"},
       "--interval: '9' is not an interval in milliseconds (10 to 86400000)"},
      {{"--watch", "A", "--deadband", "-1", "h"}, "--deadband: '-1' is not a number (0 or more)"},
      {{"--watch", "A", "--deadband", "1x", "h"}, "--deadband: '1x' is not a number (0 or more)"},
      {{"--watch", "A", "--duration", "0", "h"}, "--duration: '0' is not a number (more than 0)"},
      {{"--watch-file=", "h"}, "--watch-file: no file named"},
  };
  for (const auto& [args, message] : table) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const cip::Result<Options> parsed = ParseOptions(args);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.Error(), message);
  }
}

TEST(OptionsTest, HelpNeedsNoHost) {
  const cip::Result<Options> help = ParseOptions({"--help"});
  ASSERT_TRUE(help);
  EXPECT_TRUE(help->help);
  const cip::Result<Options> helpAmongOthers = ParseOptions({"-h", "--port", "1", "x"});
  ASSERT_TRUE(helpAmongOthers);
  EXPECT_TRUE(helpAmongOthers->help);
  // A bad value is still refused, whatever comes after it.
  EXPECT_EQ(ParseOptions({"--port", "x", "--help"}).Error(), "--port: 'x' is not a whole number");
  EXPECT_NE(std::string(UsageText()).find("--format text|json|csv"), std::string::npos);
  // --version needs no host either.
  const cip::Result<Options> version = ParseOptions({"--version"});
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->version);
  EXPECT_FALSE(version->help);
}

TEST(OptionsTest, WholeNumbersAtTheEdgesOfTheirRange) {
  struct Case {
    std::string text;
    WholeNumber result;
    std::int64_t value;
  };
  const std::vector<Case> table = {
      {"0", WholeNumber::Ok, 0},
      {"255", WholeNumber::Ok, 255},
      {"-0", WholeNumber::Ok, 0},
      {"\t7 ", WholeNumber::Ok, 7},
      {"000000000000000000000255", WholeNumber::Ok, 255},
      {"256", WholeNumber::OutOfRange, 0},
      {"-1", WholeNumber::OutOfRange, 0},
      {"9223372036854775808", WholeNumber::OutOfRange, 0},
      {"+", WholeNumber::NotWhole, 0},
      {"-", WholeNumber::NotWhole, 0},
      {"+-1", WholeNumber::NotWhole, 0},
      {"1 2", WholeNumber::NotWhole, 0},
      {"", WholeNumber::NotWhole, 0},
      {"١", WholeNumber::NotWhole, 0},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.text);
    std::int64_t value = -99;
    EXPECT_EQ(ReadWholeNumber(c.text, 0, 255, value), c.result);
    EXPECT_EQ(value, c.result == WholeNumber::Ok ? c.value : -99);
  }
}

// --nic takes what the system's dotted-address parser takes, on every platform alike.
TEST(OptionsTest, Ipv4AddressesAreFourDecimalPartsOfAByte) {
  const struct {
    const char* text;
    bool accepted;
  } cases[] = {
      {"0.0.0.0", true},    {"10.0.0.100", true}, {"255.255.255.255", true}, {"192.168.1.1", true},
      {"256.0.0.1", false}, {"1.2.3", false},     {"1.2.3.4.5", false},      {"1.2.3.", false},
      {".1.2.3", false},    {"1..2.3", false},    {"01.2.3.4", false},       {"1.2.3.004", false},
      {"1.2.3.4 ", false},  {" 1.2.3.4", false},  {"+1.2.3.4", false},       {"0x1.2.3.4", false},
      {"1.2.3.-4", false},  {"", false},          {"1234.1.1.1", false},     {"::1", false},
      {"localhost", false}, {"1.2.3.4\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsIpv4Address(c.text), c.accepted);
#ifndef _WIN32
    in_addr parsed{};
    EXPECT_EQ(::inet_pton(AF_INET, c.text, &parsed) == 1, c.accepted) << "the system disagrees";
#endif
  }
}

}  // namespace
}  // namespace varnex::cli

namespace varnex::cli {
namespace {

// --l5x: a file instead of a controller; no HOST with it, and nothing to trace.
TEST(OptionsTest, AProjectExportTakesThePlaceOfTheController) {
  const auto parsed = ParseOptions({"--l5x", "plant.L5X", "--format", "csv"});
  ASSERT_TRUE(parsed) << parsed.Error();
  EXPECT_EQ(parsed->l5x, "plant.L5X");
  EXPECT_EQ(parsed->format, Format::Csv);
  EXPECT_EQ(parsed->host, "");
  EXPECT_EQ(ParseOptions({"--l5x=a b.L5X"})->l5x, "a b.L5X");
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"--l5x", "plant.L5X", "10.0.0.1"},
       "--l5x reads a project export: no controller address with it, got '10.0.0.1'"},
      {{"--l5x", "plant.L5X", "--trace", "t.txt"},
       "--l5x reads a project export: there is no trace to write"},
      {{"--l5x="}, "--l5x: no file named"},
      {{"--l5x"}, "--l5x needs a value"},
  };
  for (const auto& [args, message] : refused) {
    const auto r = ParseOptions(args);
    ASSERT_FALSE(r) << message;
    EXPECT_EQ(r.Error(), message);
  }
}

}  // namespace
}  // namespace varnex::cli

namespace varnex::cli {
namespace {

TEST(OptionsTest, FindingControllers) {
  const auto discover = ParseOptions({"--discover", "--broadcast", "10.1.2.255", "--range",
                                      "10.1.3.0/30", "--range", "10.1.4.7-10.1.4.8",
                                      "--response-delay", "300", "--wait=900", "--format", "json"});
  ASSERT_TRUE(discover) << discover.Error();
  EXPECT_EQ(discover->mode, Options::Mode::Discover);
  EXPECT_EQ(discover->broadcasts, (std::vector<std::uint32_t>{0x0A0102FF}));
  EXPECT_EQ(discover->unicasts,
            (std::vector<std::uint32_t>{0x0A010301, 0x0A010302, 0x0A010407, 0x0A010408}));
  EXPECT_EQ(discover->responseDelayMs, 300);
  EXPECT_EQ(discover->waitMs, 900);
  EXPECT_EQ(discover->format, Format::Json);

  const auto browse = ParseOptions({"--browse", "10.1.2.20", "--slots", "13", "--parallel", "4"});
  ASSERT_TRUE(browse) << browse.Error();
  EXPECT_EQ(browse->mode, Options::Mode::Browse);
  EXPECT_EQ(browse->host, "10.1.2.20");
  EXPECT_EQ(browse->slotCount, 13);
  EXPECT_EQ(browse->parallel, 4);

  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"--discover", "10.0.0.5"}, "--discover takes no controller address, got '10.0.0.5'"},
      {{"--browse", "plc.local"}, "--browse: 'plc.local' is not an IPv4 address"},
      {{"--discover", "--broadcast", "10.1.2"}, "--broadcast: '10.1.2' is not an IPv4 address"},
      {{"--discover", "--range", "10.1.2.0/33"},
       "--range: '10.1.2.0/33': a prefix has at most 32 bits"},
      {{"--discover", "--range", "10.0.0.0/8"},
       "--range: '10.0.0.0/8' names 16777214 addresses; at most 65536"},
      {{"--discover", "--format", "paths"},
       "--format: finding controllers writes text, json or csv"},
      {{"--discover", "--slots", "4"}, "--slots and --parallel are used only with --browse"},
      {{"--browse", "10.0.0.1", "--range", "10.0.0.0/30"},
       "--broadcast, --range and --response-delay are used only with --discover"},
      {{"--browse", "10.0.0.1", "--parallel", "33"}, "--parallel: '33' is not a count (1 to 32)"},
      {{"--discover", "--values"},
       "--discover and --browse read no tags: no collection options with them"},
      {{"--discover", "--browse", "10.0.0.1"}, "--discover and --browse: one at a time"},
      {{"--browse", "10.0.0.1", "--discover"}, "--discover and --browse: one at a time"},
      {{"--wait", "100", "10.0.0.1"},
       "--broadcast, --range, --response-delay and --wait are used only with --discover or "
       "--browse"},
  };
  for (const auto& [args, message] : refused) {
    const auto parsed = ParseOptions(args);
    ASSERT_FALSE(parsed) << args[0];
    EXPECT_EQ(parsed.Error(), message);
  }
}

TEST(OptionsTest, WatchOptions) {
  const cip::Result<Options> o = ParseOptions(
      {"--watch", "Speed", "--watch=Grid[1,2]", "--watch-file", "w.txt", "--interval", "250",
       "--deadband", "0.5", "--duration=12.5", "--format", "jsonl", "10.0.0.5"});
  ASSERT_TRUE(o) << o.Error();
  EXPECT_EQ(o->watch, (std::vector<std::string>{"Speed", "Grid[1,2]"}));
  EXPECT_EQ(o->watchFile, "w.txt");
  EXPECT_EQ(o->intervalMs, 250);
  EXPECT_EQ(o->deadband, 0.5);
  EXPECT_EQ(o->durationS, 12.5);
  EXPECT_EQ(o->format, Format::Jsonl);
  EXPECT_TRUE(o->Watching());
  const cip::Result<Options> plain = ParseOptions({"--watch", "Speed", "h"});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->intervalMs, 1000);
  EXPECT_EQ(plain->deadband, 0.0);
  EXPECT_FALSE(plain->durationS);
}

}  // namespace
}  // namespace varnex::cli

namespace varnex::cmdline {
namespace {

struct Flags {
  bool a = false;
  std::string n;
};

std::vector<OptionRow<Flags>> SampleRows() {
  const auto none = [](Flags&, const std::string&) -> std::optional<std::string> { return {}; };
  return {
      {"--alpha", "-a", "", "first line\nsecond line", InSynopsis::Own, "", 1, none},
      {"--count", "", "N", "how many", InSynopsis::WithPrevious, "", 1, none},
      {"--a-very-long-option-name", "", "VALUE", "beside nothing", InSynopsis::Own, "", 2, none},
      {"--mode", "", "MODE", "", InSynopsis::Own, "x|y", 1, none},
      {"--hidden", "", "", "", InSynopsis::No, "", 1, none},
  };
}

// The help is made from the rows: nested synopsis items, help lines at their column, a label
// too wide for its column on a line of its own, rows without help left out of the list.
TEST(OptionTableTest, HelpIsMadeFromTheRows) {
  const auto rows = SampleRows();
  const auto all = SynopsisItems(rows, [](const OptionRow<Flags>&) { return true; });
  EXPECT_EQ(all, (std::vector<std::string>{"[--alpha [--count N]]",
                                           "[--a-very-long-option-name VALUE]", "[--mode x|y]"}));
  const auto second = SynopsisItems(
      rows, [](const OptionRow<Flags>& r) { return (r.forms & 2) != 0; }, true);
  EXPECT_EQ(second, (std::vector<std::string>{"[--a-very-long-option-name VALUE]"}));
  EXPECT_EQ(SynopsisItems(
                rows, [](const OptionRow<Flags>& r) { return r.name == "--mode"; }, true),
            (std::vector<std::string>{"[--mode MODE]"}));
  EXPECT_EQ(OptionLines(rows, 16),
            "  --alpha       first line\n"
            "                second line\n"
            "  --count N     how many\n"
            "  --a-very-long-option-name VALUE\n"
            "                beside nothing\n");
  EXPECT_EQ(WrapSynopsis("use: p", all, 40),
            "use: p [--alpha [--count N]]\n"
            "       [--a-very-long-option-name VALUE]\n"
            "       [--mode x|y]\n");
  // An item wider than the line still goes on the first one, not after an empty line.
  EXPECT_EQ(WrapSynopsis("use: p", {"[--a-very-long-option-name VALUE]"}, 10),
            "use: p [--a-very-long-option-name VALUE]\n");
  EXPECT_NE(FindOption(rows, "-a"), nullptr);
  EXPECT_EQ(FindOption(rows, "--alpha"), FindOption(rows, "-a"));
  EXPECT_EQ(FindOption(rows, "--alp"), nullptr);
  EXPECT_EQ(FindOption(rows, ""), nullptr);
}

}  // namespace
}  // namespace varnex::cmdline

namespace varnex::cli {
namespace {

// Every option the help lists is one the parser takes.
TEST(OptionsTest, TheHelpListsWhatIsParsed) {
  const std::string help = UsageText();
  std::size_t at = 0;
  int listed = 0;
  while ((at = help.find("\n  --", at)) != std::string::npos) {
    const std::size_t end = help.find_first_of(" \n", at + 3);
    const std::string name = help.substr(at + 3, end - at - 3);
    at = end;
    ++listed;
    SCOPED_TRACE(name);
    const cip::Result<Options> parsed = ParseOptions({name, "1", "h"});
    if (!parsed) {
      EXPECT_EQ(parsed.Error().find("unknown option"), std::string::npos);
    }
  }
  EXPECT_EQ(listed, 29);
}

}  // namespace
}  // namespace varnex::cli
