// Where the window keeps settings.ini: beside the executable when that folder can be written,
// else in the user's configuration folder. The folder's access rights come from an injected
// check, so the tests do not depend on the account they run under (as root every folder can be
// written).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "workstation/Settings.h"

namespace varnex::workstation {
namespace {

namespace fs = std::filesystem;

TEST(SettingsLocationTest, ChoosesBesideOrTheConfigurationFolder) {
  struct Case {
    const char* what;
    bool folderWritable;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string expected;
    std::string exeFolder = "/opt/varnex";
    bool fileBeside = false;
  };
  const std::vector<Case> table = {
      {"portable copy: beside, whatever the environment", true, "/xdg", "/home/op",
       "/opt/varnex/settings.ini"},
      {"installed: $XDG_CONFIG_HOME", false, "/xdg", "/home/op", "/xdg/varnex/settings.ini"},
      {"installed, no $XDG_CONFIG_HOME: ~/.config", false, std::nullopt, "/home/op",
       "/home/op/.config/varnex/settings.ini"},
      {"an empty $XDG_CONFIG_HOME counts as unset", false, "", "/home/op",
       "/home/op/.config/varnex/settings.ini"},
      {"a relative $XDG_CONFIG_HOME is ignored", false, "conf", "/home/op",
       "/home/op/.config/varnex/settings.ini"},
      {"no home folder at all: beside", false, std::nullopt, std::nullopt,
       "/opt/varnex/settings.ini"},
      {"a relative home is no home", false, "relative", "home/op", "/opt/varnex/settings.ini"},
      {"installed and run by root: never a new file in /usr/bin", true, std::nullopt, "/root",
       "/root/.config/varnex/settings.ini", "/usr/bin"},
      {"the same in /usr/local/bin/", true, "/xdg", "/root", "/xdg/varnex/settings.ini",
       "/usr/local/bin/"},
      {"a settings.ini put in /usr/bin on purpose is used", true, "/xdg", "/root",
       "/usr/bin/settings.ini", "/usr/bin", true},
      {"... but not when it cannot be written", false, "/xdg", "/root", "/xdg/varnex/settings.ini",
       "/usr/bin", true},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> asked;
    const SettingsPlaces places{c.exeFolder, c.xdg, c.home, c.fileBeside};
    EXPECT_EQ(ChooseSettingsPath(places,
                                 [&](const std::string& folder) {
                                   asked.push_back(folder);
                                   return c.folderWritable;
                                 }),
              c.expected);
    if (!asked.empty()) {
      EXPECT_EQ(asked, std::vector<std::string>{c.exeFolder});
    }
  }
}

class SettingsFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "varnex-location-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// An installed window: the settings go to a configuration folder that does not exist yet, are
// saved there at shut-down and read back at the next start.
TEST_F(SettingsFolderTest, InstalledWindowRemembersItsInputsInTheConfigurationFolder) {
  const SettingsPlaces places{"/usr/bin", std::nullopt, (dir_ / "home").string()};
  const std::string path = ChooseSettingsPath(places, [](const std::string&) { return false; });
  EXPECT_EQ(path, (dir_ / "home/.config/varnex/settings.ini").string());

  ASSERT_TRUE(CreateSettingsFolder(path));
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "home/.config/varnex").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(CreateSettingsFolder(path));  // already there

  const ControlTexts texts{
      "<Automatic>", "192.168.7.20", {"1", "3", "-1", "-1", "-1", "-1", "-1", "-1"}, "2222"};
  ASSERT_TRUE(SaveSettings(path, texts));
  const Settings loaded = LoadSettings(path);
  EXPECT_EQ(loaded.plcAddressSetting, "192.168.7.20");
  EXPECT_EQ(loaded.pathSettings[1], "3");
  EXPECT_EQ(loaded.portNumberSetting, 2222);
}

TEST_F(SettingsFolderTest, AFileInTheWayOfTheFolderIsReported) {
  { std::ofstream(dir_ / "varnex") << "not a folder"; }
  EXPECT_FALSE(CreateSettingsFolder((dir_ / "varnex/settings.ini").string()));
  // Nothing is written through it either; the window then starts with the defaults.
  EXPECT_FALSE(SaveSettings((dir_ / "varnex/settings.ini").string(), ControlTexts{}));
}

}  // namespace
}  // namespace varnex::workstation
