#include "workstation/Settings.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace varnex::workstation {

namespace {

constexpr std::int32_t kDefaultPort = 44818;
constexpr const char* kSection = "Settings";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// A settings file is a few hundred bytes; anything far larger is not one of ours and is neither
// loaded nor overwritten.
constexpr std::size_t kMaxFileSize = 4 * 1024 * 1024;

// ---- Text helpers

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

// A line break or NUL inside a name or value would split or cut the line on the next read.
std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n' && c != '\0') out += c;
  }
  return out;
}

// ---- Line classification

bool IsComment(std::string_view trimmed) {
  return !trimmed.empty() && (trimmed.front() == ';' || trimmed.front() == '#');
}

// The section name of a header line "[name]", or nothing.
std::optional<std::string_view> SectionName(std::string_view line) {
  const std::string_view t = Trim(line);
  if (t.empty() || t.front() != '[') return std::nullopt;
  const auto close = t.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Trim(t.substr(1, close - 1));
}

struct KeyValue {
  std::string_view name;
  std::string_view value;
};

// A name=value line with a non-empty name; comments and headers are not key lines.
std::optional<KeyValue> KeyLine(std::string_view line) {
  const std::string_view t = Trim(line);
  if (t.empty() || IsComment(t) || t.front() == '[') return std::nullopt;
  const auto eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view name = Trim(t.substr(0, eq));
  if (name.empty()) return std::nullopt;
  return KeyValue{name, Trim(t.substr(eq + 1))};
}

// ---- The file as lines

struct IniFile {
  std::vector<std::string> lines;  // without their line ends
  bool crlf = false;
  bool byteOrderMark = false;
};

IniFile SplitLines(std::string_view content) {
  IniFile file;
  if (content.starts_with(kByteOrderMark)) {
    file.byteOrderMark = true;
    content.remove_prefix(kByteOrderMark.size());
  }
  const auto firstBreak = content.find('\n');
  file.crlf =
      firstBreak != std::string_view::npos && firstBreak > 0 && content[firstBreak - 1] == '\r';
  while (!content.empty()) {
    const auto end = content.find('\n');
    std::string_view line = content.substr(0, end);
    if (file.crlf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    file.lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
  return file;
}

std::string JoinLines(const IniFile& file) {
  const std::string_view lineEnd = file.crlf ? "\r\n" : "\n";
  std::string out;
  if (file.byteOrderMark) out += kByteOrderMark;
  for (const std::string& line : file.lines) {
    out += line;
    out += lineEnd;
  }
  return out;
}

// Where a section lies: its header line and the end of its body (the next header, or the end).
struct SectionRange {
  std::size_t header;
  std::size_t end;
};

std::optional<SectionRange> FindSection(const IniFile& file, std::string_view section) {
  for (std::size_t i = 0; i < file.lines.size(); ++i) {
    const auto name = SectionName(file.lines[i]);
    if (!name || !SameName(*name, section)) continue;
    std::size_t end = i + 1;
    while (end < file.lines.size() && !SectionName(file.lines[end]))
      ++end;
    return SectionRange{i, end};
  }
  return std::nullopt;
}

// ---- File access

enum class ReadState { Absent, Read, Unreadable };

struct FileRead {
  ReadState state = ReadState::Absent;
  std::string content;
  unsigned mode = 0;  // permission bits (POSIX)
};

#ifdef _WIN32
// Windows: the same steps through the standard library; the permission bits do not apply.
FileRead ReadWholeFile(const std::string& path) {
  namespace fs = std::filesystem;
  FileRead result;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return result;
  result.state = ReadState::Unreadable;
  if (ec || status.type() != fs::file_type::regular) return result;
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMaxFileSize) return result;
  std::ifstream in(path, std::ios::binary);
  if (!in) return result;
  std::string content(static_cast<std::size_t>(size), '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  if (static_cast<std::size_t>(in.gcount()) != content.size()) return result;
  result.state = ReadState::Read;
  result.content = std::move(content);
  return result;
}

// Writes the content to a new file beside the target and renames it over the target, so that the
// target is always either the old file or the new one, never a part of either.
bool ReplaceFile(const std::string& target, std::string_view content, unsigned) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = target + ".tmp-" + std::to_string(std::rand() % 1000000);
    if (fs::exists(temp, ec)) continue;
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out.write(content.data(), static_cast<std::streamsize>(content.size()));
      out.flush();
      if (!out) {
        out.close();
        fs::remove(temp, ec);
        return false;
      }
    }
    fs::rename(temp, target, ec);
    if (ec) fs::remove(temp, ec);
    return !ec;
  }
  return false;
}
#else
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether the close succeeded (a late write error shows up here).
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

FileRead ReadWholeFile(const std::string& path) {
  FileRead result;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    result.state =
        (errno == ENOENT || errno == ENOTDIR) ? ReadState::Absent : ReadState::Unreadable;
    return result;
  }
  result.state = ReadState::Unreadable;
  // A directory, a pipe or a device in the file's place is not a settings file; opening a pipe
  // could wait forever for a writer.
  if (!S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > kMaxFileSize) {
    return result;
  }
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return result;
  std::string content;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return result;
    if (n == 0) break;
    content.append(chunk, static_cast<std::size_t>(n));
    if (content.size() > kMaxFileSize) return result;
  }
  result.state = ReadState::Read;
  result.content = std::move(content);
  result.mode = info.st_mode & 07777;
  return result;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes the content to a new file beside the target and renames it over the target, so that the
// target is always either the old file or the new one, never a part of either.
bool ReplaceFile(const std::string& target, std::string_view content, unsigned mode) {
  std::string temp = target + ".tmp-XXXXXX";
  Descriptor fd(::mkstemp(temp.data()));
  if (fd.get() < 0) return false;
  const bool written = WriteAll(fd.get(), content) &&
                       ::fchmod(fd.get(), static_cast<mode_t>(mode)) == 0 && ::fsync(fd.get()) == 0;
  if (!fd.Close() || !written || ::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

#endif

// A symbolic link named settings.ini stays a link: the file it points to is the one replaced.
std::string ResolveTarget(const std::string& fileName) {
  std::error_code ec;
  if (std::filesystem::is_symlink(fileName, ec)) {
    const auto resolved = std::filesystem::weakly_canonical(fileName, ec);
    if (!ec) return resolved.string();
  }
  return fileName;
}

std::optional<std::int32_t> ParseInt32(std::string_view text) {
  // An optional sign, then decimal digits only.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::vector<std::string>> ReadIniSection(const std::string& fileName,
                                                       const std::string& section) {
  try {
    const FileRead read = ReadWholeFile(fileName);
    if (read.state != ReadState::Read) return std::nullopt;
    const IniFile file = SplitLines(read.content);
    const auto range = FindSection(file, section);
    if (!range) return std::nullopt;
    std::vector<std::string> entries;
    for (std::size_t i = range->header + 1; i < range->end; ++i) {
      if (const auto kv = KeyLine(file.lines[i])) {
        entries.push_back(std::string(kv->name) + "=" + std::string(kv->value));
      }
    }
    return entries;
  } catch (const std::exception&) {
    return std::nullopt;  // out of memory while reading: as if there were no file
  }
}

bool WriteIniSection(const std::string& fileName, const std::string& section,
                     const std::vector<std::string>* list, bool erase) {
  if (list == nullptr) return true;
  try {
    const std::string target = ResolveTarget(fileName);
    const FileRead read = ReadWholeFile(target);
    // What cannot be read cannot be kept: leave it alone rather than replace it.
    if (read.state == ReadState::Unreadable) return false;
    IniFile file = SplitLines(read.content);

    auto range = FindSection(file, section);
    if (range && erase) {
      file.lines.erase(file.lines.begin() + static_cast<std::ptrdiff_t>(range->header),
                       file.lines.begin() + static_cast<std::ptrdiff_t>(range->end));
      range.reset();
    }
    if (!range) {
      // Built piece by piece: GCC 12 at -O3 misreads "[" + s + "]" as an overlapping copy.
      std::string header(1, '[');
      header += OneLine(section);
      header += ']';
      file.lines.push_back(std::move(header));
      range = SectionRange{file.lines.size() - 1, file.lines.size()};
    }

    for (const std::string& entry : *list) {
      const auto eq = entry.find('=');
      if (eq == std::string::npos) continue;
      const std::string name = OneLine(Trim(std::string_view(entry).substr(0, eq)));
      if (name.empty()) continue;
      std::string line = name + "=" + OneLine(std::string_view(entry).substr(eq + 1));

      std::optional<std::size_t> existing;
      std::size_t lastKey = range->header;
      for (std::size_t i = range->header + 1; i < range->end; ++i) {
        const auto kv = KeyLine(file.lines[i]);
        if (!kv) continue;
        lastKey = i;
        if (!existing && SameName(kv->name, name)) existing = i;
      }
      if (existing) {
        file.lines[*existing] = std::move(line);
      } else {
        // After the section's last key, so that blank lines and comments that lead into the next
        // section stay in front of it.
        file.lines.insert(file.lines.begin() + static_cast<std::ptrdiff_t>(lastKey + 1),
                          std::move(line));
        ++range->end;
      }
    }

    const unsigned mode = read.state == ReadState::Read ? read.mode : 0644;
    return ReplaceFile(target, JoinLines(file), mode);
  } catch (const std::exception&) {
    return false;
  }
}

Settings LoadSettings(const std::string& fileName) {
  Settings settings;
  const auto entries = ReadIniSection(fileName, kSection);
  if (!entries) return settings;

  // The first line with that name, letter case ignored; a missing key gives empty text.
  const auto valueOf = [&entries](std::string_view key) -> std::string {
    for (const std::string& entry : *entries) {
      const auto eq = entry.find('=');
      if (eq != std::string::npos && SameName(std::string_view(entry).substr(0, eq), key)) {
        return entry.substr(eq + 1);
      }
    }
    return {};
  };

  settings.nicAddressSetting = valueOf("nicAddress");
  settings.plcAddressSetting = valueOf("plcAddress");
  for (std::size_t k = 0; k < settings.pathSettings.size(); ++k) {
    settings.pathSettings[k] = valueOf("path" + std::to_string(k + 1));
  }
  settings.portNumberSetting = ParseInt32(valueOf("portNumber")).value_or(kDefaultPort);
  settings.connectedSetting = Trim(valueOf("connected")) == "1";
  if (const std::optional<std::int32_t> n = ParseInt32(Trim(valueOf("connections")));
      n && *n >= 1 && *n <= 8)
    settings.connectionsSetting = *n;
  settings.valuesSetting = Trim(valueOf("values")) == "1";
  settings.reuseSetting = Trim(valueOf("reuse")) == "1";
  return settings;
}

bool SaveSettings(const std::string& fileName, const ControlTexts& texts) {
  try {
    std::vector<std::string> list;
    list.reserve(11);
    list.push_back("nicAddress=" + texts.nicAddress);
    list.push_back("plcAddress=" + texts.plcAddress);
    for (std::size_t k = 0; k < texts.path.size(); ++k) {
      list.push_back("path" + std::to_string(k + 1) + "=" + texts.path[k]);
    }
    list.push_back("portNumber=" + texts.portNumber);
    // A choice is written when on, or to turn off one the file remembers; otherwise not at all.
    const auto stored = [&](const char* key) {
      const auto entries = ReadIniSection(fileName, kSection);
      return entries &&
             std::any_of(entries->begin(), entries->end(), [key](const std::string& entry) {
               const auto eq = entry.find('=');
               return eq != std::string::npos &&
                      SameName(std::string_view(entry).substr(0, eq), key);
             });
    };
    const auto choice = [&](const char* key, bool on) {
      if (on || stored(key)) list.push_back(std::string(key) + (on ? "=1" : "=0"));
    };
    choice("connected", texts.connected);
    // Like a choice: written when it is not the default, or to put back the default.
    if (texts.connections != 1 || stored("connections"))
      list.push_back("connections=" + std::to_string(texts.connections));
    choice("values", texts.values);
    choice("reuse", texts.reuse);
    return WriteIniSection(fileName, kSection, &list, false);
  } catch (const std::exception&) {
    return false;
  }
}

bool IsSystemProgramFolder(const std::string& folder) {
  static constexpr std::string_view kFolders[] = {
      "/bin",           "/sbin",           "/usr/bin",   "/usr/sbin",
      "/usr/local/bin", "/usr/local/sbin", "/usr/games", "/usr/local/games"};
  const std::string normal = std::filesystem::path(folder).lexically_normal().string();
  for (const auto f : kFolders)
    if (normal == f || normal == std::string(f) + "/") return true;
  return false;
}

std::string ChooseSettingsPath(
    const SettingsPlaces& places,
    const std::function<bool(const std::string& folder)>& canWriteFolder) {
  namespace fs = std::filesystem;
  const std::string beside = (fs::path(places.executableFolder) / "settings.ini").string();
  if ((places.fileBesideExists || !IsSystemProgramFolder(places.executableFolder)) &&
      canWriteFolder(places.executableFolder))
    return beside;
  const auto absolute = [](const std::optional<std::string>& folder) {
    return folder && fs::path(*folder).is_absolute();
  };
  fs::path config;
  if (absolute(places.xdgConfigHome)) {
    config = *places.xdgConfigHome;
  } else if (absolute(places.home)) {
    config = fs::path(*places.home) / ".config";
  } else {
    return beside;
  }
  return (config / "varnex" / "settings.ini").string();
}

#ifdef _WIN32
bool CreateSettingsFolder(const std::string& settingsPath) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(settingsPath).parent_path();
  if (folder.empty()) return true;
  std::error_code ec;
  fs::create_directories(folder, ec);
  return fs::is_directory(folder, ec);
}

// Windows: beside the executable, as a portable program keeps it.
std::string DefaultSettingsPath() {
  std::wstring exe(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
  if (length == 0 || length >= exe.size()) return "settings.ini";
  exe.resize(length);
  return (std::filesystem::path(exe).parent_path() / "settings.ini").string();
}
#else
bool CreateSettingsFolder(const std::string& settingsPath) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(settingsPath).parent_path();
  if (folder.empty()) return true;
  fs::path made;
  for (const fs::path& part : folder) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  std::error_code ec;
  return fs::is_directory(folder, ec);
}

std::string DefaultSettingsPath() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return "settings.ini";

  SettingsPlaces places;
  places.executableFolder = exe.parent_path().string();
  places.fileBesideExists = std::filesystem::exists(exe.parent_path() / "settings.ini", ec);
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr) places.xdgConfigHome = xdg;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    places.home = home;
  } else {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr)
      places.home = found->pw_dir;
  }
  const std::string path = ChooseSettingsPath(
      places, [](const std::string& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; });
  // Beside the executable the folder exists; in the configuration folder it may not yet.
  if (path != (exe.parent_path() / "settings.ini").string()) CreateSettingsFolder(path);
  return path;
}

#endif

}  // namespace varnex::workstation
