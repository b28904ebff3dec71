// varnex-fleet's plain part: which controllers to check (an inventory file or an address range),
// what one check found (its state, from how the collection ended and what its remembered
// collections' phase found), the result lines in each format, the summary, the exit status, and
// how many checks may run at once under the open-file limit. No socket and no event loop: the
// program (main.cpp) runs the collections; the tests check this part on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cip/Result.h"
#include "fetch/Platform.h"
#include "fetch/Remembered.h"
#include "model/Identity.h"

namespace varnex::fleet {

// Route path bytes of one controller, as varnex-fetch --path gives them.
inline constexpr std::size_t kMaxRouteBytes = 8;
// The route of a controller for which none is given: the backplane, slot 0.
inline const std::vector<int> kDefaultRoute = {1, 0};
// Lines of the differences a result carries at most.
inline constexpr std::size_t kMaxDifferenceLines = 20;

// One controller to check.
struct Target {
  std::string address;     // IPv4 address or host name
  std::vector<int> route;  // one to eight bytes
  std::string name;        // the inventory's name for it; may be empty
  int line = 0;            // of the inventory; 0 when it came from a range
};

// "1,0", "1,3": one to eight decimal bytes 0 to 255 between commas.
cip::Result<std::vector<int>> ParseRoute(std::string_view text);

// One controller a line: ADDRESS [ROUTE] [NAME]. The route is the second word when it holds a
// comma or is digits alone (a name of that form needs a route before it); the name is the rest
// of the line. '#' starts a comment; blank lines are skipped. The first bad line fails the whole
// inventory, with its number ("line 3: ..."); so does a controller named twice (the same address
// and route: both would keep the same remembered collection).
cip::Result<std::vector<Target>> ParseInventory(std::istream& in, const std::vector<int>& route);

// The addresses of a range (finder::ParseAddressRange), each with `route`.
cip::Result<std::vector<Target>> TargetsOfRange(std::string_view range,
                                                const std::vector<int>& route);

enum class State { Unchanged, Changed, New, Unreachable, Failed };
inline constexpr std::size_t kStates = 5;
std::string_view StateName(State state);

// What one check found.
struct Outcome {
  Target target;
  std::optional<model::ControllerIdentity> identity;
  State state = State::Failed;
  std::size_t tags = 0;  // tag table entries, read or remembered
  std::size_t added = 0;
  std::size_t removed = 0;
  std::size_t changed = 0;
  std::vector<std::string> differences;  // the first kMaxDifferenceLines lines
  double seconds = 0;
  std::string reason;  // why unreachable or failed; empty otherwise
};

// How one collection ended, as the program saw it.
struct CheckEnd {
  fetch::CollectionEnd end;
  bool tcpConnected = false;  // the TCP connection came up
  std::size_t tags = 0;
  double seconds = 0;
};

// The state: unreachable when no TCP connection came up or the watchdog ended the collection;
// failed when it halted otherwise, or when it completed but could neither be shown from memory
// nor remembered (no identity, no tag-table version, the store refused it); then unchanged
// (shown from memory, or read in full and found the same), changed (compared with a remembered
// collection of another version, or found different) or new (nothing remembered before).
// `reason` of a socket error carries its meaning ("Socket: 10061 (connection refused)").
Outcome Classify(const Target& target, const CheckEnd& end,
                 const fetch::RememberedFindings& findings);

enum class Format { Text, Jsonl, Csv };

// What comes before the first result line (the CSV header; nothing for the others).
void WriteHeader(std::ostream& out, Format format);
// One line.
void WriteOutcome(std::ostream& out, Format format, const Outcome& outcome);

struct Summary {
  std::size_t counts[kStates] = {};
  std::size_t notChecked = 0;  // left when the run was interrupted
  double seconds = 0;
  void Add(State state) { ++counts[static_cast<std::size_t>(state)]; }
  std::size_t Count(State state) const { return counts[static_cast<std::size_t>(state)]; }
};

// "1000 controllers: 990 unchanged, 10 changed, 0 new, 0 unreachable, 0 failed in 4.200 s", with
// ", N not checked" before " in" after Ctrl-C.
std::string SummaryLine(const Summary& summary);

// 0 every controller unchanged or new; 1 some changed and none unreachable or failed; 2 some
// unreachable or failed, or some not checked.
int ExitStatus(const Summary& summary);

// How many checks may run at once under a limit on open files: each check holds one socket, and
// the process keeps `reserve` descriptors for itself. `wanted` when the limit allows it (a soft
// limit raised within the hard one when needed), else fewer (at least 1).
struct JobLimit {
  std::size_t jobs = 0;
  std::optional<std::uint64_t> newSoftLimit;  // to set; none: keep the soft limit
};
inline constexpr std::uint64_t kReservedFiles = 32;
JobLimit FitJobs(std::size_t wanted, std::uint64_t softLimit, std::uint64_t hardLimit);

// The next controllers to start: at most `jobs` run at once, in the order given.
class JobQueue {
 public:
  JobQueue(std::size_t total, std::size_t jobs) : total_(total), jobs_(jobs < 1 ? 1 : jobs) {}
  // The index of the next controller to start, or none when all have started or `jobs` run.
  std::optional<std::size_t> Next();
  void Finished() { --running_; }
  void StopStarting() { next_ = total_; }
  std::size_t Running() const { return running_; }
  std::size_t Started() const { return started_; }
  bool Done() const { return running_ == 0 && next_ >= total_; }

 private:
  std::size_t total_;
  std::size_t jobs_;
  std::size_t next_ = 0;
  std::size_t started_ = 0;
  std::size_t running_ = 0;
};

}  // namespace varnex::fleet
