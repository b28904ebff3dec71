// The remembered inputs: settings.ini in the executable's folder, section [Settings].
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnex::workstation {

// Process-wide setting values, holding their defaults until LoadSettings runs.
extern std::string nicAddressSetting;            // "<Automatic>"
extern std::string plcAddressSetting;            // "10.0.0.100"
extern std::array<std::string, 8> pathSettings;  // "1", "0", "-1" x 6
extern std::int32_t portNumberSetting;           // 44818
// The "Connected" choice, key `connected` ("1" = on). A file that never held the key gets none
// written while the choice is off, so it stays as it was.
extern bool connectedSetting;  // false

void ResetSettingsToDefaults();

// Every line of the section as name=value, or nothing when the section (or file) is absent.
std::optional<std::vector<std::string>> ReadIniSection(const std::string& fileName,
                                                       const std::string& section);
// Writes each name=value entry into the section (keys matched without regard to case, updated in
// place, new ones appended in list order; other keys and sections kept). With no list, does
// nothing. The file is replaced atomically; false when it could not be written (the old file then
// stays as it was).
bool WriteIniSection(const std::string& fileName, const std::string& section,
                     const std::vector<std::string>* list, bool erase);

// The control texts that SaveSettings stores, as the window shows them.
struct ControlTexts {
  std::string nicAddress;
  std::string plcAddress;
  std::array<std::string, 8> path;
  std::string portNumber;
  bool connected = false;
};

void LoadSettings(const std::string& fileName);
bool SaveSettings(const std::string& fileName, const ControlTexts& texts);

// settings.ini beside the running executable.
std::string DefaultSettingsPath();

}  // namespace varnex::workstation
