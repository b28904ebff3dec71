// The demo controller's project export served by varnex-sim on 127.0.0.1 and collected whole by
// varnex-fetch: every tag's name, program, dimensions and type, and every template's structure
// size, member count, definition size in words and members, against what a client decoded
// from that very controller over the network. The structure handle, a checksum of the
// controller, is not compared. Every child process is bounded in time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <pugixml.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A child with stdin from /dev/null and stdout, stderr in files; killed if still running
// when it goes.
class Child {
 public:
  Child(std::vector<std::string> argv, const fs::path& out, const fs::path& err)
      : out_(out), err_(err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> raw;
    for (auto& a : argv)
      raw.push_back(a.data());
    raw.push_back(nullptr);
    if (posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (running()) {
      ::kill(pid_, SIGKILL);
      wait(5s);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  bool running() {
    if (pid_ <= 0 || exitCode_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    return true;
  }
  // The exit code, or nothing when it did not end in time.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    return exitCode_;
  }
  void signal(int s) {
    if (running()) ::kill(pid_, s);
  }
  std::string out() const { return readText(out_); }
  std::string err() const { return readText(err_); }

 private:
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
  fs::path out_, err_;
};

const char* atomicName(int code) {
  switch (code) {
    case 0xC1:
      return "BOOL";
    case 0xC2:
      return "SINT";
    case 0xC3:
      return "INT";
    case 0xC4:
      return "DINT";
    case 0xC5:
      return "LINT";
    case 0xC6:
      return "USINT";
    case 0xC7:
      return "UINT";
    case 0xC8:
      return "UDINT";
    case 0xC9:
      return "ULINT";
    case 0xCA:
      return "REAL";
    case 0xCB:
      return "LREAL";
    case 0xD3:
      return "DWORD";
    default:
      return nullptr;
  }
}

class L5xFetchTest : public ::testing::Test {
 protected:
  // One collection for the whole suite: the simulator serving the export, varnex-fetch
  // reading it.
  // Run by the first test, so that a collection that fails fails that test (a failure in a
  // suite's set-up would only mark its tests skipped).
  static void collect() {
    dir_ =
        new fs::path(fs::temp_directory_path() / ("varnex_e2e_l5x_" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    const std::string fixtures = L5X_FIXTURES_DIR;
    Child sim(
        {VARNEX_SIM, "--l5x", fixtures + "/project-export/demo.L5X", "--listen", "127.0.0.1:0"},
        *dir_ / "sim.out", *dir_ / "sim.err");
    ASSERT_TRUE(sim.started());
    std::string port;
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         port.empty() && sim.running() && std::chrono::steady_clock::now() < deadline;) {
      const auto out = sim.out();
      const std::string prefix = "listening on 127.0.0.1:";
      if (out.rfind(prefix, 0) == 0 && out.find('\n') != std::string::npos)
        port = out.substr(prefix.size(), out.find('\n') - prefix.size());
      else
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(port.empty()) << sim.out() << sim.err();
    simErr_ = new std::string;

    Child fetch({VARNEX_FETCH, "--format", "json", "--quiet", "--port", port, "127.0.0.1"},
                *dir_ / "fetch.out", *dir_ / "fetch.err");
    ASSERT_TRUE(fetch.started());
    const auto code = fetch.wait(120s);
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(10s), 0);
    *simErr_ = sim.err();
    ASSERT_EQ(code, 0) << fetch.err();
    result_ = new json(json::parse(fetch.out()));
    std::ifstream in(fixtures + "/project-export/decoded_tag_list.json");
    decoded_ = new json(json::parse(in));
  }

  // varnex-fetch with these arguments (and --quiet); its stdout, or a failure.
  static std::string fetch(std::vector<std::string> args, const std::string& label) {
    args.insert(args.begin(), {VARNEX_FETCH, "--quiet"});
    Child child(args, *dir_ / (label + ".out"), *dir_ / (label + ".err"));
    EXPECT_TRUE(child.started());
    const auto code = child.wait(120s);
    EXPECT_EQ(code, 0) << child.err();
    return child.out();
  }

  // The simulator serving the export, collected by varnex-fetch in `format`.
  static std::string fetchFromSimulator(const std::string& format) {
    const std::string fixtures = L5X_FIXTURES_DIR;
    Child sim(
        {VARNEX_SIM, "--l5x", fixtures + "/project-export/demo.L5X", "--listen", "127.0.0.1:0"},
        *dir_ / "sim2.out", *dir_ / "sim2.err");
    std::string port;
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         port.empty() && sim.running() && std::chrono::steady_clock::now() < deadline;) {
      const auto out = sim.out();
      const std::string prefix = "listening on 127.0.0.1:";
      if (out.rfind(prefix, 0) == 0 && out.find('\n') != std::string::npos)
        port = out.substr(prefix.size(), out.find('\n') - prefix.size());
      else
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(port.empty()) << sim.err();
    if (port.empty()) return {};
    const auto out =
        fetch({"--connected", "--format", format, "--port", port, "127.0.0.1"}, "sim-" + format);
    sim.signal(SIGTERM);
    sim.wait(10s);
    return out;
  }

  static std::string fetchFromFile(const std::string& format) {
    return fetch(
        {"--format", format, "--l5x", std::string(L5X_FIXTURES_DIR) + "/project-export/demo.L5X"},
        "file-" + format);
  }

  static void TearDownTestSuite() {
    delete decoded_;
    delete result_;
    delete simErr_;
    if (dir_) fs::remove_all(*dir_);
    delete dir_;
    decoded_ = result_ = nullptr;
    simErr_ = nullptr;
    dir_ = nullptr;
  }

  void SetUp() override {
    if (!attempted_) {
      attempted_ = true;
      collect();
      if (HasFatalFailure()) return;
    }
    if (!result_ || !decoded_) FAIL() << "the collection did not complete (see the first test)";
  }

  // The name of a type as the decoded list gives it: a template's (a member's type keeps no
  // structure bit, but no template id of the simulator is an atomic code), or an atomic type's.
  static std::string typeName(int code) {
    for (const auto& t : (*result_)["templates"])
      if (t["instanceId"] == code) return t["name"].get<std::string>();
    const char* name = atomicName(code & 0xFF);
    return name ? name : "(unnamed)";
  }

  // The controller's templates as the decoded list gives them, by name.
  static std::map<std::string, json> reportedTemplates() {
    std::map<std::string, json> out;
    std::vector<const json*> pending;
    for (const auto& [name, tag] : decoded_->items())
      if (tag["tag_type"] == "struct") pending.push_back(&tag["data_type"]);
    while (!pending.empty()) {
      const json& dt = *pending.back();
      pending.pop_back();
      if (!out.emplace(dt["name"].get<std::string>(), dt).second) continue;
      for (const auto& [member, m] : dt["internal_tags"].items())
        if (m["tag_type"] == "struct") pending.push_back(&m["data_type"]);
    }
    return out;
  }

  static inline fs::path* dir_ = nullptr;
  static inline json* result_ = nullptr;
  static inline json* decoded_ = nullptr;
  static inline std::string* simErr_ = nullptr;
  static inline bool attempted_ = false;
};

TEST_F(L5xFetchTest, EveryTagIsTheTagTheControllerListed) {
  EXPECT_TRUE((*result_)["complete"].get<bool>());
  EXPECT_EQ(*simErr_, "") << "the export has nothing the simulator leaves out";
  // The collected tags, named as the decoded list names them.
  std::map<std::string, const json*> ours;
  for (const auto& tag : (*result_)["tagList"]) {
    if (tag["typeWord"].get<int>() & 0x1000) continue;  // program markers, routines
    const auto program = tag["program"].get<std::string>();
    const auto name = tag["name"].get<std::string>();
    ours[program.empty() ? name : "Program:" + program + "." + name] = &tag;
  }
  std::size_t compared = 0, moduleTags = 0;
  for (const auto& [key, tag] : decoded_->items()) {
    SCOPED_TRACE(key);
    const auto found = ours.find(key);
    if (key.rfind("Local:", 0) == 0) {
      // The I/O tags of the controller's modules: a program export holds no modules.
      EXPECT_EQ(found, ours.end());
      ++moduleTags;
      continue;
    }
    ASSERT_NE(found, ours.end());
    const json& t = *found->second;
    const int word = t["typeWord"].get<int>();
    EXPECT_EQ((word >> 13) & 3, tag["dim"].get<int>());
    EXPECT_EQ(t["dimensions"], tag["dimensions"]);
    const auto& type = tag["data_type"];
    EXPECT_EQ(typeName(word & 0x0FFF),
              type.is_string() ? type.get<std::string>() : type["name"].get<std::string>());
    if (tag.contains("bit_position")) {
      EXPECT_EQ((word >> 8) & 7, tag["bit_position"].get<int>());
    }
    ++compared;
  }
  EXPECT_EQ(compared, 198u);
  EXPECT_EQ(moduleTags, 11u);
  // The 26 tags the project gained after the list was read.
  std::size_t extra = 0;
  for (const auto& [key, t] : ours)
    extra += decoded_->contains(key) ? 0 : 1;
  EXPECT_EQ(extra, 26u);
}

TEST_F(L5xFetchTest, EveryTemplateIsLaidOutAsTheControllerReportedIt) {
  std::map<std::string, const json*> ours;
  for (const auto& t : (*result_)["templates"])
    ours[t["name"].get<std::string>()] = &t;
  std::size_t compared = 0;
  for (const auto& [name, r] : reportedTemplates()) {
    SCOPED_TRACE(name);
    const auto found = ours.find(name);
    if (name.rfind("AB:", 0) == 0) {
      // Types the controller's modules define: not in a program export.
      EXPECT_EQ(found, ours.end());
      continue;
    }
    ASSERT_NE(found, ours.end());
    const json& t = *found->second;
    const auto& attrs = r["template"];
    const auto& reportedMembers = r["internal_tags"];
    if (name == "pycomm3_NestedUDT") {
      // The project gave this type four members after the list was read; they come last.
      EXPECT_EQ(t["memberCount"].get<std::size_t>(), reportedMembers.size() + 4);
    } else {
      EXPECT_EQ(t["structureSize"], attrs["structure_size"]);
      EXPECT_EQ(t["memberCount"], attrs["member_count"]);
      EXPECT_EQ(t["definitionWords"], attrs["object_definition_size"]);
    }
    for (const auto& [memberName, m] : reportedMembers.items()) {
      SCOPED_TRACE(memberName);
      const json* member = nullptr;
      for (const auto& x : t["members"])
        if (x["name"] == memberName) member = &x;
      ASSERT_NE(member, nullptr);
      EXPECT_EQ((*member)["offset"], m["offset"]);
      EXPECT_EQ(typeName((*member)["dataType"].get<int>()), m["data_type_name"].get<std::string>());
      EXPECT_EQ((*member)["info"], m.contains("bit") ? m["bit"] : m["array"]);
    }
    ++compared;
  }
  EXPECT_EQ(compared, 7u);
}

// Over a connection, every tag's external access and alias flag as the export declares them:
// the demo controller's export, and a small one with every access and alias tags.
TEST_F(L5xFetchTest, ExternalAccessAndAliasAsTheExportDeclares) {
  struct Case {
    std::string file;
    std::size_t tags;
    std::map<std::string, std::size_t> access;
    std::size_t aliases;
  };
  const std::vector<Case> cases = {
      // The demo controller's export declares every one of its tags a read/write base tag.
      {std::string(L5X_FIXTURES_DIR) + "/project-export/demo.L5X", 224, {{"Read/Write", 224}}, 0},
      {std::string(L5X_SOURCE_DIR) + "/access.L5X",
       8,
       {{"Read/Write", 3}, {"Read Only", 3}, {"None", 2}},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Child sim({VARNEX_SIM, "--l5x", c.file, "--listen", "127.0.0.1:0"}, *dir_ / "sim2.out",
              *dir_ / "sim2.err");
    ASSERT_TRUE(sim.started());
    std::string port;
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         port.empty() && sim.running() && std::chrono::steady_clock::now() < deadline;) {
      const auto out = sim.out();
      const std::string prefix = "listening on 127.0.0.1:";
      if (out.rfind(prefix, 0) == 0 && out.find('\n') != std::string::npos)
        port = out.substr(prefix.size(), out.find('\n') - prefix.size());
      else
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(port.empty()) << sim.out() << sim.err();
    Child fetch(
        {VARNEX_FETCH, "--connected", "--format", "json", "--quiet", "--port", port, "127.0.0.1"},
        *dir_ / "fetch2.out", *dir_ / "fetch2.err");
    ASSERT_TRUE(fetch.started());
    ASSERT_EQ(fetch.wait(120s), 0) << fetch.err();
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(10s), 0);
    const json doc = json::parse(fetch.out());
    std::map<std::string, const json*> ours;
    for (const auto& tag : doc["tagList"])
      ours[tag["program"].get<std::string>() + "/" + tag["name"].get<std::string>()] = &tag;

    pugi::xml_document l5x;
    ASSERT_TRUE(l5x.load_file(c.file.c_str()));
    const pugi::xml_node controller = l5x.child("RSLogix5000Content").child("Controller");
    std::vector<std::pair<std::string, pugi::xml_node>> declared;
    for (const pugi::xml_node tag : controller.child("Tags").children("Tag"))
      declared.emplace_back("/", tag);
    for (const pugi::xml_node program : controller.child("Programs").children("Program"))
      for (const pugi::xml_node tag : program.child("Tags").children("Tag"))
        declared.emplace_back(std::string(program.attribute("Name").value()) + "/", tag);
    std::map<std::string, std::size_t> access;
    std::size_t aliases = 0;
    for (const auto& [scope, tag] : declared) {
      const std::string key = scope + tag.attribute("Name").value();
      SCOPED_TRACE(key);
      const auto found = ours.find(key);
      ASSERT_NE(found, ours.end());
      const json& t = *found->second;
      const std::string declaredAccess = tag.attribute("ExternalAccess").as_string("Read/Write");
      const bool alias = std::string(tag.attribute("TagType").value()) == "Alias";
      EXPECT_EQ(t["externalAccess"], declaredAccess);
      EXPECT_EQ(t["alias"], alias);
      ++access[declaredAccess];
      aliases += alias ? 1 : 0;
    }
    EXPECT_EQ(declared.size(), c.tags);
    EXPECT_EQ(access, c.access);
    EXPECT_EQ(aliases, c.aliases);
  }
}

// ---- varnex-fetch --l5x: the export read as a file gives what the simulator serving it gives
// a collection, but for the IDs (none in a file), and the decoded controller's sizes and offsets.

// A type word or member type as text: the atomic code, or "struct NAME" for a structure (whose
// number is the controller's id in one listing, the reader's in the other).
std::string typeText(int word, bool member, const std::map<int, std::string>& names) {
  const int code = word & 0x0FFF;
  if (const auto found = names.find(code); found != names.end() && (member || (word & 0x8000) != 0))
    return "struct " + found->second + " dims " + std::to_string((word >> 13) & 3);
  return std::to_string(word);
}

// Tags and templates of a JSON result with the IDs left out, in a form that compares.
struct Listing {
  std::map<std::string, std::string> tags;       // "program/name" -> type, dimensions
  std::map<std::string, std::string> templates;  // name -> sizes and members
};

Listing listingOf(const json& result, const char* idKey) {
  std::map<int, std::string> names;
  for (const auto& t : result["templates"])
    names[t[idKey].get<int>()] = t["name"].get<std::string>();
  Listing out;
  for (const auto& tag : result["tagList"])
    out.tags[tag["program"].get<std::string>() + "/" + tag["name"].get<std::string>()] =
        typeText(tag["typeWord"].get<int>(), false, names) + " " + tag["dimensions"].dump();
  for (const auto& t : result["templates"]) {
    std::string text = "size " + t["structureSize"].dump() + " members " + t["memberCount"].dump() +
                       " words " + t["definitionWords"].dump() + ":";
    for (const auto& m : t["members"])
      text += " " + m["name"].get<std::string>() + "@" + m["offset"].dump() + "/" +
              m["info"].dump() + "/" + typeText(m["dataType"].get<int>(), true, names);
    out.templates[t["name"].get<std::string>()] = text;
  }
  return out;
}

std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(L5xFetchTest, TheFileListsWhatTheSimulatorServingItLists) {
  const auto file = json::parse(fetchFromFile("json"));
  ASSERT_TRUE(file.contains("source"));
  EXPECT_NE(file["source"]["projectExport"].get<std::string>().find("demo.L5X"), std::string::npos);
  for (const auto& tag : file["tagList"])
    EXPECT_TRUE(tag["instanceId"].is_null());
  const auto served = listingOf(*result_, "instanceId");
  const auto read = listingOf(file, "number");
  EXPECT_EQ(read.tags, served.tags);
  EXPECT_EQ(read.templates, served.templates);
  EXPECT_GT(read.tags.size(), 200u);
  EXPECT_EQ(read.templates.size(), 11u);
}

TEST_F(L5xFetchTest, EveryFormatGivesTheSameButForTheIds) {
  // The tag paths name no ID: the same lines (the order is the file's, not the controller's).
  const auto paths = fetchFromFile("paths");
  EXPECT_GT(sortedLines(paths).size(), 30000u);
  EXPECT_EQ(sortedLines(paths), sortedLines(fetchFromSimulator("paths")));
  // The CSV: the same rows without the two ID cells, and the description column at the end.
  auto withoutIds = [](const std::string& csv, bool description) {
    std::vector<std::string> rows;
    for (auto line : sortedLines(csv)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The demo's cells hold no commas (no quoting), and may be empty.
      std::vector<std::string> cells{""};
      for (const char c : line)
        if (c == ',')
          cells.emplace_back();
        else
          cells.back() += c;
      if (description) cells.pop_back();
      if (cells.size() < 7) {
        rows.push_back("short row: " + line);
        continue;
      }
      // A system entry (a program's) has no access or alias in a file; a controller lists some.
      if (cells.size() >= 9 && cells[6] == "yes") cells[7] = cells[8] = "";
      cells.erase(cells.begin() + 4, cells.begin() + 6);
      std::string row;
      for (const auto& c : cells)
        row += c + "|";
      rows.push_back(row);
    }
    return rows;
  };
  const auto csv = fetchFromFile("csv");
  EXPECT_EQ(csv.substr(0, csv.find('\n')),
            "scope,name,data type,dimensions,instance ID,template ID,system,external "
            "access,alias,description\r");
  EXPECT_EQ(withoutIds(csv, true), withoutIds(fetchFromSimulator("csv"), false));
  // The text form: the Tags tree's lines (no IDs but structures' in the Structures tree).
  const auto text = fetchFromFile("text");
  EXPECT_EQ(text.rfind("Tags\n  Controller\n", 0), 0u);
  EXPECT_NE(text.find("\nStructures\n"), std::string::npos);
}

TEST_F(L5xFetchTest, TheFileGivesTheDecodedControllersSizesAndOffsets) {
  const auto file = json::parse(fetchFromFile("json"));
  std::map<std::string, const json*> ours;
  for (const auto& t : file["templates"])
    ours[t["name"].get<std::string>()] = &t;
  std::size_t compared = 0;
  for (const auto& [name, r] : reportedTemplates()) {
    SCOPED_TRACE(name);
    if (name.rfind("AB:", 0) == 0) continue;  // module-defined: not in a program export
    ASSERT_TRUE(ours.count(name));
    const json& t = *ours[name];
    if (name != "pycomm3_NestedUDT") {  // changed in the project after the list was read
      EXPECT_EQ(t["structureSize"], r["template"]["structure_size"]);
      EXPECT_EQ(t["memberCount"], r["template"]["member_count"]);
      EXPECT_EQ(t["definitionWords"], r["template"]["object_definition_size"]);
    }
    for (const auto& [memberName, m] : r["internal_tags"].items()) {
      SCOPED_TRACE(memberName);
      const json* member = nullptr;
      for (const auto& x : t["members"])
        if (x["name"] == memberName) member = &x;
      ASSERT_NE(member, nullptr);
      EXPECT_EQ((*member)["offset"], m["offset"]);
      EXPECT_EQ((*member)["info"], m.contains("bit") ? m["bit"] : m["array"]);
    }
    ++compared;
  }
  EXPECT_EQ(compared, 7u);
}

// varnex-diff of the export against what varnex-fetch collected from the simulator serving it:
// the controller runs the project (exit status 0); edited as a download would change it, the
// differences, with what only a controller has set apart.
TEST_F(L5xFetchTest, VarnexDiffFindsTheControllerRunsTheExport) {
  const std::string demo = std::string(L5X_FIXTURES_DIR) + "/project-export/demo.L5X";
  const auto diff = [](std::vector<std::string> args, const std::string& label) {
    args.insert(args.begin(), VARNEX_DIFF);
    Child child(args, *dir_ / (label + ".out"), *dir_ / (label + ".err"));
    EXPECT_TRUE(child.started());
    const auto code = child.wait(60s);
    return std::make_tuple(code, child.out(), child.err());
  };
  const std::string collected = (*dir_ / "fetch.out").string();
  const std::string sections =
      "Only in the controller (module I/O, its own tags, the types they use): none\n"
      "Only in the project export (types no differing tag uses): none\n";
  {
    const auto [code, out, err] = diff({demo, collected}, "diff-same");
    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(out, sections);
  }
  {
    const auto [code, out, err] = diff({"--format", "json", collected, demo}, "diff-same-json");
    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(json::parse(out),
              json::parse(R"({"same": true, "differences": [], "onlyInController": [],
                              "onlyInProject": []})"));
  }

  json edited = *result_;
  json& tags = edited["tagList"];
  bool retyped = false, removed = false;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (tags[i]["name"] == "read_real_min1" && tags[i]["program"] == "") {
      tags[i]["typeWord"] = 0xCB;
      retyped = true;
    }
    if (tags[i]["name"] == "write_prog_timer2" && tags[i]["program"] == "pycomm3") {
      tags.erase(i--);
      removed = true;
    }
  }
  ASSERT_TRUE(retyped && removed);
  for (const char* name : {"Local:1:I", "__Trend"})
    tags.push_back({{"instanceId", 90000},
                    {"name", name},
                    {"program", ""},
                    {"typeWord", 0xC4},
                    {"dimensions", {0, 0, 0}}});
  const fs::path editedFile = *dir_ / "edited.json";
  std::ofstream(editedFile) << edited.dump();
  const auto [code, out, err] = diff({demo, editedFile.string()}, "diff-edited");
  EXPECT_EQ(code, 1) << err;
  EXPECT_EQ(out,
            "~ read_real_min1  REAL -> LREAL\n"
            "- Program:pycomm3.write_prog_timer2  TIMER\n"
            "Only in the controller (module I/O, its own tags, the types they use):\n"
            "  Local:1:I  DINT\n"
            "  __Trend  DINT\n"
            "Only in the project export (types no differing tag uses): none\n");
}

TEST(L5xFileTest, ABadFileEndsWithExitStatus2AndSaysWhereItIsBad) {
  const auto dir = fs::temp_directory_path() / ("varnex_e2e_l5x_bad_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto bad = (dir / "bad.L5X").string();
  std::ofstream(bad, std::ios::binary)
      << "<?xml version=\"1.0\"?>\n<RSLogix5000Content TargetType=\"Controller\">\n"
         "<Controller Name=\"C\">\n<Tags>\n<Tag Name=\"A\" DataType=\"Ghost\"/>\n</Tags>\n"
         "</Controller>\n</RSLogix5000Content>\n";
  Child child({VARNEX_FETCH, "--l5x", bad, "--format", "json"}, dir / "out", dir / "err");
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait(60s), 2);
  EXPECT_EQ(child.out(), "") << "nothing half-written";
  EXPECT_EQ(child.err(), "varnex-fetch: " + bad +
                             ": tag \"A\" of the controller scope: unknown data type \"Ghost\" "
                             "(line 5)\n");
  fs::remove_all(dir);
}

}  // namespace
