#include "Process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace varnex::e2e {

namespace {
constexpr auto kPoll = std::chrono::milliseconds(10);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "varnex-e2e-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Process::Process(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                 const std::string& name)
    : out_(dir / (name + ".out")), err_(dir / (name + ".err")) {
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    // A test that dies takes its children with it: none is left listening or running.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, STDIN_FILENO) < 0 ||
        ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0)
      ::_exit(127);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
}

Process::~Process() {
  if (Running()) {
    Signal(SIGKILL);
    Wait(std::chrono::seconds(10));
  }
}

void Process::Reap(int status) {
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool Process::Running() {
  if (exitCode_ || pid_ <= 0) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    Reap(status);
    return false;
  }
  return r == 0;
}

bool Process::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      Signal(SIGKILL);
      int status = 0;
      if (::waitpid(pid_, &status, 0) == pid_) Reap(status);
      return false;
    }
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

void Process::Signal(int signal) {
  if (!exitCode_ && pid_ > 0) ::kill(pid_, signal);
}

std::string Process::Out() const {
  return ReadFile(out_);
}

std::string Process::Err() const {
  return ReadFile(err_);
}

RunResult RunToEnd(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                   const std::string& name, std::chrono::milliseconds timeout) {
  Process p(argv, dir, name);
  RunResult r;
  r.finished = p.Wait(timeout);
  r.exitCode = p.ExitCode().value_or(-1);
  r.out = p.Out();
  r.err = p.Err();
  return r;
}

Simulator::Simulator(const std::vector<std::string>& extraArgs, const std::filesystem::path& dir,
                     const std::string& name)
    : process_(
          [&] {
            std::vector<std::string> argv{VARNEX_SIM, "--listen", "127.0.0.1:0"};
            argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
            return argv;
          }(),
          dir, name) {
  const std::regex listening(R"(listening on 127\.0\.0\.1:(\d+))");
  WaitFor(
      [&] {
        std::smatch m;
        const std::string out = process_.Out();
        if (!std::regex_search(out, m, listening)) return !process_.Running();
        port_ = std::stoi(m[1]);
        return true;
      },
      std::chrono::seconds(10));
}

Simulator::~Simulator() {
  process_.Signal(SIGTERM);
  process_.Wait(std::chrono::seconds(5));
}

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int UnusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

bool WaitFor(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!check()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

}  // namespace varnex::e2e
