// The varnex-sim program itself on loopback: its command line, its listening line, clean
// exit on SIGTERM and SIGINT, concurrent clients with their own sessions, split replies.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "TestSupport.h"

namespace vsim::test {
namespace {

struct Run {
  int exitCode = -1;
  std::string out, err;
};

// Runs the simulator to its end (for options that end it at once).
Run runToEnd(const std::vector<std::string>& args) {
  std::string cmd = VSIM_BINARY;
  for (const auto& a : args)
    cmd += " '" + a + "'";
  cmd += " 2>/tmp/vsim_stderr_" + std::to_string(::getpid());
  Run r;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
    r.out.append(buf, n);
  const int status = ::pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = toText(readFile("/tmp/vsim_stderr_" + std::to_string(::getpid())));
  std::remove(("/tmp/vsim_stderr_" + std::to_string(::getpid())).c_str());
  return r;
}

// A running simulator on a free loopback port.
class Simulator {
 public:
  explicit Simulator(std::vector<std::string> args) {
    args.insert(args.begin(), {"--listen", "127.0.0.1:0"});
    int pipeFd[2];
    if (::pipe(pipeFd) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(pipeFd[1], 1);
      ::close(pipeFd[0]);
      std::vector<char*> argv{const_cast<char*>(VSIM_BINARY)};
      for (auto& a : args)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(VSIM_BINARY, argv.data());
      ::_exit(127);
    }
    ::close(pipeFd[1]);
    m_out = pipeFd[0];
    std::string line;
    char c;
    pollfd pfd{m_out, POLLIN, 0};
    while (::poll(&pfd, 1, 10000) > 0 && ::read(m_out, &c, 1) == 1 && c != '\n')
      line += c;
    m_line = line;
    const auto colon = line.rfind(':');
    if (line.rfind("listening on 127.0.0.1:", 0) == 0 && colon != std::string::npos)
      m_port = std::stoi(line.substr(colon + 1));
  }
  ~Simulator() {
    if (m_pid > 0 && !m_reaped) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) ::close(m_out);
  }
  int port() const { return m_port; }
  const std::string& line() const { return m_line; }
  int stop(int signal) {
    ::kill(m_pid, signal);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_reaped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  int m_port = 0;
  bool m_reaped = false;
  std::string m_line;
};

class Socket {
 public:
  explicit Socket(int port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_ok = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Socket() { ::close(m_fd); }
  bool ok() const { return m_ok; }
  void send(const Bytes& b) {
    ASSERT_EQ(::send(m_fd, b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
  }
  // One whole frame; counts the reads it took.
  Bytes frame(int* reads = nullptr) {
    Bytes f;
    std::size_t need = 24;
    while (f.size() < need) {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return {};
      std::uint8_t buf[4096];
      const auto n = ::recv(m_fd, buf, std::min(sizeof buf, need - f.size()), 0);
      if (n <= 0) return {};
      if (reads) ++*reads;
      f.insert(f.end(), buf, buf + n);
      if (f.size() >= 4) need = 24 + (f[2] | (f[3] << 8));
    }
    return f;
  }
  bool closedByPeer() {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return false;
    std::uint8_t b;
    return ::recv(m_fd, &b, 1, 0) == 0;
  }

 private:
  int m_fd = -1;
  bool m_ok = false;
};

TEST(ProcessTest, HelpAndBadOptions) {
  const auto help = runToEnd({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("usage: varnex-sim"), std::string::npos);
  EXPECT_NE(help.out.find("--template-page-equals-count"), std::string::npos);

  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--nonsense"},
                                             {"--controller", "/nonexistent/file.json"},
                                             {"--generate", "tags=x"},
                                             {"--listen", "nowhere:1"}}) {
    SCOPED_TRACE(args[0]);
    const auto r = runToEnd(args);
    EXPECT_EQ(r.exitCode, args[0] == "--listen" ? 1 : 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(ProcessTest, ListensOnAFreePortAndStopsCleanlyOnSignals) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    Simulator sim({"--demo"});
    ASSERT_GT(sim.port(), 0) << sim.line();
    Socket s(sim.port());
    ASSERT_TRUE(s.ok());
    s.send(registerSession());
    EXPECT_EQ(s.frame().size(), 28u);
    EXPECT_EQ(sim.stop(sig), 0);
  }
}

TEST(ProcessTest, ConcurrentClientsHaveTheirOwnSessionsAndNeverWaitForEachOther) {
  Simulator sim({"--split", "16:30"});  // slow replies for every client
  ASSERT_GT(sim.port(), 0);
  // A client whose request never completes holds up no one.
  Socket idle(sim.port());
  ASSERT_TRUE(idle.ok());
  idle.send(Bytes(10, 0x65));
  std::vector<std::unique_ptr<Socket>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<Socket>(sim.port()));
    ASSERT_TRUE(clients.back()->ok());
    clients.back()->send(registerSession());
  }
  std::vector<std::uint32_t> handles;
  for (auto& c : clients) {
    const auto f = c->frame();
    ASSERT_EQ(f.size(), 28u);
    handles.push_back(f[4] | (f[5] << 8) | (f[6] << 16) | (std::uint32_t{f[7]} << 24));
  }
  EXPECT_EQ(std::set<std::uint32_t>(handles.begin(), handles.end()).size(), handles.size());
  EXPECT_EQ(std::count(handles.begin(), handles.end(), 0u), 0);
  // All ask at once; every one is answered in its own session.
  for (std::size_t i = 0; i < clients.size(); ++i)
    clients[i]->send(unconnected(handles[i], symbolListRequest(0)));
  for (auto& c : clients) {
    const auto f = c->frame();
    ASSERT_GT(f.size(), 44u);
    EXPECT_EQ(f[42], 0x06);
  }
  // A session accepts only its own handle.
  clients[0]->send(unconnected(handles[1], hex("4B 02 20 6B 24 00")));
  const auto wrong = clients[0]->frame();
  ASSERT_EQ(wrong.size(), 24u);
  EXPECT_EQ(wrong[8], 0x64);
}

TEST(ProcessTest, SplitRepliesArriveInPiecesAndWhole) {
  Simulator sim({"--split", "7:5"});
  ASSERT_GT(sim.port(), 0);
  Socket s(sim.port());
  s.send(registerSession());
  int reads = 0;
  const auto reg = s.frame(&reads);
  ASSERT_EQ(reg.size(), 28u);
  EXPECT_GE(reads, 4);  // 28 bytes in pieces of 7, 5 ms apart
  const std::uint32_t handle =
      reg[4] | (reg[5] << 8) | (reg[6] << 16) | (std::uint32_t{reg[7]} << 24);
  s.send(unconnected(handle, symbolListRequest(0)));
  const auto page = s.frame();
  ASSERT_GT(page.size(), 44u);
  EXPECT_EQ(page[40], 0xD5);
  EXPECT_EQ(page[42], 0x06);
  s.send(encap(0x66, handle, {}));
  EXPECT_TRUE(s.closedByPeer());
}

TEST(ProcessTest, DelayedRepliesLeaveNoEarlierThanTheirDelay) {
  Simulator sim({"--delay", "200"});
  ASSERT_GT(sim.port(), 0);
  Socket a(sim.port()), b(sim.port());
  ASSERT_TRUE(a.ok() && b.ok());
  const auto start = std::chrono::steady_clock::now();
  a.send(registerSession());
  b.send(registerSession());
  const auto fa = a.frame();
  const auto fb = b.frame();
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(fa.size(), 28u);
  ASSERT_EQ(fb.size(), 28u);
  EXPECT_GE(waited, std::chrono::milliseconds(200));
}

TEST(ProcessTest, AClientThatStopsMidRequestIsClosedAfterTheIdleTime) {
  Simulator sim({"--idle-timeout", "1"});
  ASSERT_GT(sim.port(), 0);
  Socket stalled(sim.port()), waiting(sim.port());
  ASSERT_TRUE(stalled.ok() && waiting.ok());
  waiting.send(registerSession());
  ASSERT_EQ(waiting.frame().size(), 28u);
  stalled.send(Bytes(10, 0x65));  // a header cut short
  EXPECT_TRUE(stalled.closedByPeer());
  // A client between requests stays connected and is still answered.
  waiting.send(encap(0x63, 0, {}));
  EXPECT_GT(waiting.frame().size(), 24u);
}

// --watch on a project export: a tag renamed in the file is served at the next request once the
// watch interval has passed, under a new tag-table version; the others keep their instances.
TEST(ProcessTest, WatchedExportIsServedAgainAfterAnEdit) {
  const std::string path = "/tmp/vsim_watch_" + std::to_string(::getpid()) + ".L5X";
  const Bytes original = readFile(fixture("project-export/demo.L5X"));
  const auto save = [&](const std::string& text) {
    std::ofstream(path + ".new", std::ios::binary) << text;
    std::rename((path + ".new").c_str(), path.c_str());
  };
  save(toText(original));
  Simulator sim({"--l5x", path, "--watch"});
  ASSERT_GT(sim.port(), 0) << sim.line();
  Socket s(sim.port());
  s.send(registerSession());
  const auto reg = s.frame();
  ASSERT_EQ(reg.size(), 28u);
  const std::uint32_t handle =
      reg[4] | (reg[5] << 8) | (reg[6] << 16) | (std::uint32_t{reg[7]} << 24);
  const Bytes versionRequest = hex("03 02 20 AC 24 01 05 00 01 00 02 00 03 00 04 00 0A 00");
  const auto version = [&] {
    s.send(unconnected(handle, versionRequest));
    const Bytes f = s.frame();
    EXPECT_EQ(f.size(), 44u + 38u);
    return f.size() > 44 ? Bytes(f.begin() + 44, f.end()) : Bytes{};
  };
  // The instance of a controller-scope tag, found by its name in the symbol list pages (0: not
  // listed).
  const auto instanceOf = [&](const std::string& name) -> std::uint32_t {
    std::uint32_t from = 0;
    for (int page = 0; page < 200; ++page) {
      s.send(unconnected(handle, symbolListRequest(from)));
      const Bytes f = s.frame();
      if (f.size() < 44) return 0;
      Reader r(ByteView(f).subspan(44));
      std::uint32_t last = from;
      while (r.remaining() >= 4) {
        const std::uint32_t instance = r.u32();
        const std::string n = toText(r.bytes(r.u16()));
        r.skip(2 + 12);
        if (!r.ok()) return 0;
        if (n == name) return instance;
        last = instance;
      }
      if (f[42] != 0x06) return 0;
      from = last;
    }
    return 0;
  };
  const Bytes before = version();
  const std::uint32_t kept = instanceOf("write_int2");
  ASSERT_NE(kept, 0u);
  ASSERT_NE(instanceOf("write_sint_min"), 0u);

  std::string edited = toText(original);
  const std::string from = "<Tag Name=\"write_sint_min\"";
  ASSERT_NE(edited.find(from), std::string::npos);
  edited.replace(edited.find(from), from.size(), "<Tag Name=\"renamed_sint_min\"");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  save(edited);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const Bytes after = version();
  EXPECT_NE(after, before);
  EXPECT_EQ(instanceOf("write_int2"), kept);
  EXPECT_EQ(instanceOf("write_sint_min"), 0u);
  EXPECT_NE(instanceOf("renamed_sint_min"), 0u);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace vsim::test
