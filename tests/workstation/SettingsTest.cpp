#include "workstation/Settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace varnex::workstation {
namespace {

namespace fs = std::filesystem;

using Path8 = std::array<std::string, 8>;
const Path8 kDefaultPath = {"1", "0", "-1", "-1", "-1", "-1", "-1", "-1"};
const Path8 kEmptyPath = {};

const char* const kDefaultFile =
    "[Settings]\n"
    "nicAddress=<Automatic>\n"
    "plcAddress=10.0.0.100\n"
    "path1=1\n"
    "path2=0\n"
    "path3=-1\n"
    "path4=-1\n"
    "path5=-1\n"
    "path6=-1\n"
    "path7=-1\n"
    "path8=-1\n"
    "portNumber=44818\n";

ControlTexts DefaultTexts() {
  return {"<Automatic>", "10.0.0.100", kDefaultPath, "44818"};
}

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "varnex-settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = (dir_ / "settings.ini").string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void Write(const std::string& content) const { WriteTo(file_, content); }
  static void WriteTo(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good());
  }
  std::string Read() const { return ReadFrom(file_); }
  static std::string ReadFrom(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Everything in the folder, to see that no temporary file is left behind.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  std::string file_;
};

struct LoadCase {
  const char* label;
  std::optional<std::string> content;  // none = no file
  std::string nic;
  std::string plc;
  Path8 path;
  std::int32_t port;
};

TEST_F(SettingsFileTest, LoadFromFiles) {
  const std::string full =
      "[Settings]\nnicAddress=192.168.1.20\nplcAddress=plc-7.example\npath1=1\npath2=3\n"
      "path3=2\npath4=18\npath5=-1\npath6=-1\npath7=-1\npath8=-1\nportNumber=2222\n";
  const Path8 fullPath = {"1", "3", "2", "18", "-1", "-1", "-1", "-1"};
  const Path8 onlyPath1 = {"2", "", "", "", "", "", "", ""};
  const std::vector<LoadCase> cases = {
      {"no file", std::nullopt, "<Automatic>", "10.0.0.100", kDefaultPath, 44818},
      {"empty file", "", "<Automatic>", "10.0.0.100", kDefaultPath, 44818},
      {"another section only", "[Other]\nplcAddress=1.2.3.4\nportNumber=1\n", "<Automatic>",
       "10.0.0.100", kDefaultPath, 44818},
      {"keys outside any section", "plcAddress=1.2.3.4\n", "<Automatic>", "10.0.0.100",
       kDefaultPath, 44818},
      {"binary garbage",
       std::string("\x7F"
                   "ELF\0\0\x01\xFF[\xFE]=\0\n\x80\x81",
                   16),
       "<Automatic>", "10.0.0.100", kDefaultPath, 44818},
      {"every key", full, "192.168.1.20", "plc-7.example", fullPath, 2222},
      {"section with portNumber only", "[Settings]\nportNumber=2222\n", "", "", kEmptyPath, 2222},
      {"empty section", "[Settings]\n", "", "", kEmptyPath, 44818},
      {"port not a number", "[Settings]\nportNumber=abc\n", "", "", kEmptyPath, 44818},
      {"port empty", "[Settings]\nportNumber=\n", "", "", kEmptyPath, 44818},
      {"port with trailing letters", "[Settings]\nportNumber=12abc\n", "", "", kEmptyPath, 44818},
      {"port beyond 32 bits", "[Settings]\nportNumber=99999999999\n", "", "", kEmptyPath, 44818},
      {"port out of range kept", "[Settings]\nportNumber=70000\n", "", "", kEmptyPath, 70000},
      {"negative port kept", "[Settings]\nportNumber=-5\n", "", "", kEmptyPath, -5},
      {"port with plus sign", "[Settings]\nportNumber=+80\n", "", "", kEmptyPath, 80},
      {"port with two signs", "[Settings]\nportNumber=+-80\n", "", "", kEmptyPath, 44818},
      {"key and section names in any case",
       "[settings]\nNICADDRESS=10.1.1.1\nPlcAddress=plc\nPATH1=2\nPORTNUMBER=1\n", "10.1.1.1",
       "plc", onlyPath1, 1},
      {"CRLF, byte order mark, comments, blanks",
       "\xEF\xBB\xBF; written by hand\r\n\r\n  [ Settings ]  \r\n# the controller\r\n"
       "  plcAddress =  10.1.1.1  \r\n\r\n\tportNumber\t=\t2222\r\n",
       "", "10.1.1.1", kEmptyPath, 2222},
      {"first of two equal keys", "[Settings]\nplcAddress=first\nPLCADDRESS=second\n", "", "first",
       kEmptyPath, 44818},
      {"value holding =", "[Settings]\nplcAddress=a=b\n", "", "a=b", kEmptyPath, 44818},
      {"same keys in another section not read",
       "[Other]\nplcAddress=x\nportNumber=7\n[Settings]\nportNumber=1\n[Third]\nplcAddress=y\n", "",
       "", kEmptyPath, 1},
      {"last line without line end", "[Settings]\nportNumber=2222", "", "", kEmptyPath, 2222},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(file_);
    if (c.content) Write(*c.content);
    const Settings loaded = LoadSettings(file_);
    EXPECT_EQ(loaded.nicAddressSetting, c.nic);
    EXPECT_EQ(loaded.plcAddressSetting, c.plc);
    EXPECT_EQ(loaded.pathSettings, c.path);
    EXPECT_EQ(loaded.portNumberSetting, c.port);
  }
}

TEST_F(SettingsFileTest, NoRegularFileLoadsDefaults) {
  fs::create_directory(file_);  // a folder where the file should be
  EXPECT_EQ(LoadSettings(file_), Settings{});
  fs::remove(file_);

  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);  // reading a pipe must not wait for a writer
  EXPECT_EQ(LoadSettings(file_).pathSettings, kDefaultPath);
  EXPECT_FALSE(SaveSettings(file_, DefaultTexts()));
  EXPECT_TRUE(fs::is_fifo(file_));
}

TEST_F(SettingsFileTest, ReadIniSectionGivesTheSectionsKeyLines) {
  EXPECT_FALSE(ReadIniSection(file_, "Settings").has_value());  // no file

  Write("[Other]\nk=v\n");
  EXPECT_FALSE(ReadIniSection(file_, "Settings").has_value());

  Write("[Other]\nk=v\n[Settings]\n; comment\n\n");
  const auto empty = ReadIniSection(file_, "Settings");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  Write("[Settings]\n b = 2 \nnot a key line\n=no name\na=1\n[Next]\nc=3\n");
  const auto lines = ReadIniSection(file_, "SETTINGS");
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(*lines, (std::vector<std::string>{"b=2", "a=1"}));
}

TEST_F(SettingsFileTest, SaveFromScratchWritesTheTwelveLines) {
  ASSERT_TRUE(SaveSettings(file_, DefaultTexts()));
  EXPECT_EQ(Read(), kDefaultFile);
  EXPECT_EQ(Entries(), std::vector<std::string>{"settings.ini"});
}

struct SaveCase {
  const char* label;
  std::string before;
  std::string after;
};

TEST_F(SettingsFileTest, SaveUpdatesInPlaceAndKeepsTheRest) {
  const std::string newKeys =
      "nicAddress=<Automatic>\nplcAddress=10.0.0.100\npath1=1\npath2=0\npath3=-1\npath4=-1\n"
      "path5=-1\npath6=-1\npath7=-1\npath8=-1\nportNumber=44818\n";
  const std::vector<SaveCase> cases = {
      {"further keys and sections kept",
       "[Settings]\nplcAddress=old\nextra=1\nportNumber=1\n[Other]\nk=v\n",
       "[Settings]\nplcAddress=10.0.0.100\nextra=1\nportNumber=44818\nnicAddress=<Automatic>\n"
       "path1=1\npath2=0\npath3=-1\npath4=-1\npath5=-1\npath6=-1\npath7=-1\npath8=-1\n"
       "[Other]\nk=v\n"},
      {"keys matched in any case, not doubled", "[SETTINGS]\nPLCADDRESS=old\nPortNumber=1\n",
       "[SETTINGS]\nplcAddress=10.0.0.100\nportNumber=44818\nnicAddress=<Automatic>\npath1=1\n"
       "path2=0\npath3=-1\npath4=-1\npath5=-1\npath6=-1\npath7=-1\npath8=-1\n"},
      {"section added after another one", "[Other]\nplcAddress=x\n",
       "[Other]\nplcAddress=x\n[Settings]\n" + newKeys},
      {"file without a final line end", "; note\n[Other]\nk=v",
       "; note\n[Other]\nk=v\n[Settings]\n" + newKeys},
      {"CRLF kept", "[Settings]\r\nportNumber=1\r\n",
       "[Settings]\r\nportNumber=44818\r\nnicAddress=<Automatic>\r\nplcAddress=10.0.0.100\r\n"
       "path1=1\r\npath2=0\r\npath3=-1\r\npath4=-1\r\npath5=-1\r\npath6=-1\r\npath7=-1\r\n"
       "path8=-1\r\n"},
      {"byte order mark, comments and blank lines kept",
       "\xEF\xBB\xBF; top\n[Settings]\n; the port\nportNumber=1\n\n; next\n[Other]\nk = v\n",
       "\xEF\xBB\xBF; top\n[Settings]\n; the port\nportNumber=44818\nnicAddress=<Automatic>\n"
       "plcAddress=10.0.0.100\npath1=1\npath2=0\npath3=-1\npath4=-1\npath5=-1\npath6=-1\n"
       "path7=-1\npath8=-1\n\n; next\n[Other]\nk = v\n"},
      {"empty section filled after its header", "[Settings]\n\n[Other]\n",
       "[Settings]\n" + newKeys + "\n[Other]\n"},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.label);
    Write(c.before);
    ASSERT_TRUE(SaveSettings(file_, DefaultTexts()));
    EXPECT_EQ(Read(), c.after);
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"settings.ini"});
}

TEST_F(SettingsFileTest, SavedTextsLoadBackAsTyped) {
  ControlTexts typed{
      "192.168.1.20", "plc.example", {"1", "2", "", "x", "-1", "-1", "-1", "-1"}, "70000"};
  ASSERT_TRUE(SaveSettings(file_, typed));
  Settings loaded = LoadSettings(file_);
  EXPECT_EQ(loaded.nicAddressSetting, "192.168.1.20");
  EXPECT_EQ(loaded.plcAddressSetting, "plc.example");
  EXPECT_EQ(loaded.pathSettings, typed.path);
  EXPECT_EQ(loaded.portNumberSetting, 70000);

  // A line break typed into a field cannot add keys or sections of its own.
  typed.plcAddress = "evil\nportNumber=1\r\n[Settings]";
  ASSERT_TRUE(SaveSettings(file_, typed));
  loaded = LoadSettings(file_);
  EXPECT_EQ(loaded.plcAddressSetting, "evilportNumber=1[Settings]");
  EXPECT_EQ(loaded.portNumberSetting, 70000);
  const std::string saved = Read();
  EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 12);
}

TEST_F(SettingsFileTest, WriteIniSectionListAndErase) {
  EXPECT_TRUE(WriteIniSection(file_, "Settings", nullptr, false));  // nothing to write
  EXPECT_FALSE(fs::exists(file_));

  Write("[Settings]\nold=1\nportNumber=5\n[Other]\nk=v\n");
  const std::vector<std::string> list = {"portNumber=6", "no equals sign", "=no name",
                                         " spaced = value"};
  ASSERT_TRUE(WriteIniSection(file_, "Settings", &list, true));
  EXPECT_EQ(Read(), "[Other]\nk=v\n[Settings]\nportNumber=6\nspaced= value\n");
}

TEST_F(SettingsFileTest, SaveKeepsModeAndLinks) {
  const std::string real = (dir_ / "real.ini").string();
  WriteTo(real, "[Settings]\nportNumber=1\n");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  fs::create_symlink("real.ini", file_);

  ASSERT_TRUE(SaveSettings(file_, DefaultTexts()));
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(ReadFrom(real).substr(0, 28), "[Settings]\nportNumber=44818\n");
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"real.ini", "settings.ini"}));
}

// ---- When the file cannot be written

TEST_F(SettingsFileTest, FolderThatDoesNotExist) {
  const std::string missing = (dir_ / "gone" / "settings.ini").string();
  EXPECT_FALSE(SaveSettings(missing, DefaultTexts()));
  EXPECT_FALSE(fs::exists(dir_ / "gone"));
  EXPECT_TRUE(Entries().empty());
}

TEST_F(SettingsFileTest, FolderInThePlaceOfTheFile) {
  fs::create_directory(file_);
  EXPECT_FALSE(SaveSettings(file_, DefaultTexts()));
  EXPECT_TRUE(fs::is_directory(file_));
  EXPECT_EQ(Entries(), std::vector<std::string>{"settings.ini"});
}

TEST_F(SettingsFileTest, FileTooLargeToBeOursIsLeftAlone) {
  std::string big = "[Settings]\nportNumber=2222\n";
  big.resize(5 * 1024 * 1024, 'x');
  Write(big);
  EXPECT_EQ(LoadSettings(file_).portNumberSetting, 44818);
  EXPECT_FALSE(SaveSettings(file_, DefaultTexts()));
  EXPECT_EQ(Read(), big);
}

// The write of the new file fails half-way (the file size limit stands in for a full disk): the
// old file stays whole and the half-written one is removed.
TEST_F(SettingsFileTest, FailedWriteLeavesTheOldFileWhole) {
  const std::string before = "[Settings]\nportNumber=1\n[Other]\nk=v\n";
  Write(before);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tight = saved;
  tight.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  const bool written = SaveSettings(file_, DefaultTexts());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(written);
  EXPECT_EQ(Read(), before);
  EXPECT_EQ(Entries(), std::vector<std::string>{"settings.ini"});
}

// The "Connected" choice has a key of its own; a file that never held it stays as it was while
// the choice is off.
TEST_F(SettingsFileTest, ConnectedChoiceIsRememberedUnderItsOwnKey) {
  ASSERT_TRUE(SaveSettings(file_, DefaultTexts()));
  EXPECT_EQ(Read(), kDefaultFile);
  EXPECT_FALSE(LoadSettings(file_).connectedSetting);

  ControlTexts on = DefaultTexts();
  on.connected = true;
  ASSERT_TRUE(SaveSettings(file_, on));
  EXPECT_EQ(Read(), std::string(kDefaultFile) + "connected=1\n");
  EXPECT_TRUE(LoadSettings(file_).connectedSetting);

  // Turned off again: the key says so (the file already held it).
  ASSERT_TRUE(SaveSettings(file_, DefaultTexts()));
  EXPECT_EQ(Read(), std::string(kDefaultFile) + "connected=0\n");
  EXPECT_FALSE(LoadSettings(file_).connectedSetting);

  for (const char* value : {"yes", "", "2", "true"}) {
    Write(std::string(kDefaultFile) + "connected=" + value + "\n");
    EXPECT_FALSE(LoadSettings(file_).connectedSetting) << value;
  }
  Write(std::string(kDefaultFile) + "CONNECTED= 1 \n");
  EXPECT_TRUE(LoadSettings(file_).connectedSetting);
}

// The "Connections" count under `connections`: written once it is not 1, and put back to 1 in a
// file that holds it; a number outside 1 to 8 or no number reads as 1.
TEST_F(SettingsFileTest, ConnectionsAreRememberedUnderTheirOwnKey) {
  ASSERT_TRUE(SaveSettings(file_, DefaultTexts()));
  EXPECT_EQ(Read(), kDefaultFile);
  EXPECT_EQ(LoadSettings(file_).connectionsSetting, 1);

  ControlTexts four = DefaultTexts();
  four.connected = true;
  four.connections = 4;
  ASSERT_TRUE(SaveSettings(file_, four));
  EXPECT_EQ(Read(), std::string(kDefaultFile) + "connected=1\nconnections=4\n");
  EXPECT_EQ(LoadSettings(file_).connectionsSetting, 4);

  ASSERT_TRUE(SaveSettings(file_, DefaultTexts()));
  EXPECT_EQ(Read(), std::string(kDefaultFile) + "connected=0\nconnections=1\n");
  EXPECT_EQ(LoadSettings(file_).connectionsSetting, 1);

  for (const char* value : {"0", "9", "", "two", "-1"}) {
    Write(std::string(kDefaultFile) + "connections=" + value + "\n");
    EXPECT_EQ(LoadSettings(file_).connectionsSetting, 1) << value;
  }
  Write(std::string(kDefaultFile) + "Connections= 8 \n");
  EXPECT_EQ(LoadSettings(file_).connectionsSetting, 8);
}

// The "Values" choice likewise, under `values`, and each choice's key is written for itself only.
TEST_F(SettingsFileTest, ValuesChoiceIsRememberedUnderItsOwnKey) {
  struct Step {
    bool connected, values;
    std::string added;  // what follows the default lines
  };
  const std::vector<Step> steps = {
      {false, false, ""},
      {false, true, "values=1\n"},
      {true, true, "values=1\nconnected=1\n"},
      {true, false, "values=0\nconnected=1\n"},
      {false, false, "values=0\nconnected=0\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.added);
    ControlTexts texts = DefaultTexts();
    texts.connected = step.connected;
    texts.values = step.values;
    ASSERT_TRUE(SaveSettings(file_, texts));
    EXPECT_EQ(Read(), std::string(kDefaultFile) + step.added);
    const Settings loaded = LoadSettings(file_);
    EXPECT_EQ(loaded.connectedSetting, step.connected);
    EXPECT_EQ(loaded.valuesSetting, step.values);
  }
  Write(std::string(kDefaultFile) + "Values= 1 \n");
  EXPECT_TRUE(LoadSettings(file_).valuesSetting);
  EXPECT_FALSE(Settings{}.valuesSetting);
}

// The "Reuse unchanged" choice is kept the same way, beside and apart from "Connected".
TEST_F(SettingsFileTest, ReuseChoiceIsRememberedUnderItsOwnKey) {
  ControlTexts reuse = DefaultTexts();
  reuse.reuse = true;
  ASSERT_TRUE(SaveSettings(file_, reuse));
  EXPECT_EQ(Read(), std::string(kDefaultFile) + "reuse=1\n");
  const Settings loaded = LoadSettings(file_);
  EXPECT_TRUE(loaded.reuseSetting);
  EXPECT_FALSE(loaded.connectedSetting);

  // Both on, then both off: each key turned off only because the file held it.
  reuse.connected = true;
  ASSERT_TRUE(SaveSettings(file_, reuse));
  EXPECT_EQ(Read(), std::string(kDefaultFile) + "reuse=1\nconnected=1\n");
  ASSERT_TRUE(SaveSettings(file_, DefaultTexts()));
  EXPECT_EQ(Read(), std::string(kDefaultFile) + "reuse=0\nconnected=0\n");
  EXPECT_FALSE(LoadSettings(file_).reuseSetting);

  Write(std::string(kDefaultFile) + "Reuse=1\n");
  EXPECT_TRUE(LoadSettings(file_).reuseSetting);
  EXPECT_FALSE(Settings{}.reuseSetting);
}

TEST(DefaultSettingsPathTest, BesideTheExecutable) {
  const fs::path path = DefaultSettingsPath();
  EXPECT_TRUE(path.is_absolute());
  EXPECT_EQ(path.filename(), "settings.ini");
  EXPECT_TRUE(fs::exists(path.parent_path() / fs::read_symlink("/proc/self/exe").filename()));
}

}  // namespace
}  // namespace varnex::workstation
