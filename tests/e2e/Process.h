// Child processes for the end-to-end tests: the simulator and varnex-fetch, their output kept in
// files (so no pipe can fill up and stall a child), every wait bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varnex::e2e {

// A fresh folder for one test's files, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class Process {
 public:
  // Starts argv[0] with stdin from /dev/null and stdout and stderr into `name`.out / `name`.err
  // in `dir`.
  Process(const std::vector<std::string>& argv, const std::filesystem::path& dir,
          const std::string& name);
  ~Process();  // a child still running is killed
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Waits for the child to end; past the timeout it is killed and false is returned.
  bool Wait(std::chrono::milliseconds timeout);
  bool Running();
  void Signal(int signal);
  // The exit status, or 128 + the signal that ended it; nullopt while it runs.
  std::optional<int> ExitCode() const { return exitCode_; }
  std::string Out() const;
  std::string Err() const;
  const std::filesystem::path& OutPath() const { return out_; }

 private:
  void Reap(int status);

  pid_t pid_ = -1;
  std::optional<int> exitCode_;
  std::filesystem::path out_;
  std::filesystem::path err_;
};

// Runs a program to its end (at most `timeout`).
struct RunResult {
  bool finished = false;
  int exitCode = -1;
  std::string out;
  std::string err;
};
RunResult RunToEnd(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                   const std::string& name, std::chrono::milliseconds timeout);

// varnex-sim on 127.0.0.1, on a port the system picks.
class Simulator {
 public:
  Simulator(const std::vector<std::string>& extraArgs, const std::filesystem::path& dir,
            const std::string& name = "sim");
  ~Simulator();  // SIGTERM, then a bounded wait
  // 0 when it did not start listening.
  int port() const { return port_; }
  Process& process() { return process_; }

 private:
  Process process_;
  int port_ = 0;
};

std::string ReadFile(const std::filesystem::path& file);
// A loopback port nobody listens on (bound and closed again).
int UnusedPort();
// Waits until `check` holds, polling, at most `timeout`.
bool WaitFor(const std::function<bool()>& check, std::chrono::milliseconds timeout);

}  // namespace varnex::e2e
