// The remembered inputs: settings.ini, section [Settings], beside the executable or, where the
// executable's folder cannot be written, in the user's configuration folder.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varnex::workstation {

// The setting values: what LoadSettings read (or the defaults), handed to the window logic, which
// shows them at its start. One field per key; a new key is a field here, its line in
// LoadSettings, and its text in ControlTexts and SaveSettings.
struct Settings {
  std::string nicAddressSetting = "<Automatic>";  // nicAddress
  std::string plcAddressSetting = "10.0.0.100";   // plcAddress
  // path1 to path8
  std::array<std::string, 8> pathSettings = {"1", "0", "-1", "-1", "-1", "-1", "-1", "-1"};
  std::int32_t portNumberSetting = 44818;  // portNumber
  // The "Connected" choice, key `connected` ("1" = on). A file that never held the key gets
  // none written while the choice is off, so it stays as it was.
  bool connectedSetting = false;
  // The "Connections" choice beside it, key `connections` (1 to 8; anything else: 1). Written
  // when it is not 1, or to put back 1 in a file that holds another number.
  int connectionsSetting = 1;
  // The "Values" choice, key `values` ("1" = on), kept the same way.
  bool valuesSetting = false;
  // The "Reuse unchanged" choice, key `reuse`, kept the same way.
  bool reuseSetting = false;
  bool operator==(const Settings&) const = default;
};

// Every line of the section as name=value, or nothing when the section (or file) is absent.
std::optional<std::vector<std::string>> ReadIniSection(const std::string& fileName,
                                                       const std::string& section);
// Writes each name=value entry into the section (keys matched without regard to case, updated in
// place, new ones appended in list order; other keys and sections kept). With no list, does
// nothing. The file is replaced atomically; false when it could not be written (the old file then
// stays as it was).
bool WriteIniSection(const std::string& fileName, const std::string& section,
                     const std::vector<std::string>* list, bool erase);

// The control texts that SaveSettings stores, as the window shows them; the window logic hands
// them back when it ends.
struct ControlTexts {
  std::string nicAddress;
  std::string plcAddress;
  std::array<std::string, 8> path;
  std::string portNumber;
  bool connected = false;
  int connections = 1;
  bool values = false;
  bool reuse = false;
};

// The file's settings; the defaults for what it lacks (a missing key in a present section gives
// empty text, a port that is not a number 44818), all defaults without the file or section.
Settings LoadSettings(const std::string& fileName);
// Writes the control texts as they stand (valid or not: the setting values are not used).
bool SaveSettings(const std::string& fileName, const ControlTexts& texts);

// What the choice of the settings file depends on.
struct SettingsPlaces {
  std::string executableFolder;
  std::optional<std::string> xdgConfigHome;  // $XDG_CONFIG_HOME, when set
  std::optional<std::string> home;           // $HOME, or the account's home folder
  bool fileBesideExists = false;             // a settings.ini is already beside the executable
};

// A folder the system's packages install programs into (/usr/bin, /usr/local/bin, /bin, ...).
bool IsSystemProgramFolder(const std::string& folder);

// settings.ini beside the executable when `canWriteFolder` says its folder can be written (a
// portable copy, a build folder: the file is replaced through a temporary file beside it, so the
// folder must be writable). An installed program's folder is used only when a settings.ini has
// been put there on purpose: run by root, which can write anywhere, the window would otherwise
// leave a file in /usr/bin that no package owns. Otherwise varnex/settings.ini in the user's
// configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else ~/.config. Without
// either, beside the executable all the same (read, and saving fails as it did before).
std::string ChooseSettingsPath(
    const SettingsPlaces& places,
    const std::function<bool(const std::string& folder)>& canWriteFolder);

// Creates the folders leading to the settings file that do not exist yet (new ones readable by
// the user only). False when one of them could not be made.
bool CreateSettingsFolder(const std::string& settingsPath);

// The settings file of the running window, chosen as above from the executable's folder, the
// environment and the access rights of this process; its folder is created when needed.
std::string DefaultSettingsPath();

}  // namespace varnex::workstation
