// varnex-fleet: many controllers checked from one process, on one Asio event loop. Each check is
// one collection (fetch::Collection) with remembered collections on, run with its own socket,
// timers, step queue and channel; at most --jobs run at once, and each is let go as soon as its
// line is written, so memory follows the jobs, not the inventory.
#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "VarnexVersion.h"
#include "fetch/Collection.h"
#include "fetch/asio/AsioSocket.h"
#include "fetch/asio/AsioStepQueue.h"
#include "fetch/asio/AsioTimer.h"
#include "finder/Addresses.h"
#include "finder/net/Discover.h"
#include "fleet/Fleet.h"
#include "fleet/Options.h"

namespace {

using namespace varnex;
using Clock = std::chrono::steady_clock;

// The status for refused arguments, for targets that cannot be gathered and for results that
// cannot be written. It is the same 2 that ExitStatus gives for unreachable, failed or unchecked
// controllers.
constexpr int kExitUsage = 2;
// Discovery keeps only devices that report this device type and counts the rest.
constexpr std::uint16_t kControllerDeviceType = 0x0E;

void Fail(const std::string& message) {
  std::fprintf(stderr, "varnex-fleet: %s\n", message.c_str());
}

// Decides whether the progress line is drawn. That line rewrites itself with control sequences,
// which would clutter a redirected stderr.
bool StderrIsTerminal() {
#ifdef _WIN32
  return ::_isatty(::_fileno(stderr)) != 0;
#else
  return ::isatty(STDERR_FILENO) == 1;
#endif
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A view without controls: it notes whether the TCP connection came up and tells the end.
class CheckView final : public fetch::IView {
 public:
  // AppendLine sets this only on the exact status text "TCP Connected". Classify reads it as
  // whether the controller was reachable at all.
  bool tcpConnected = false;
  std::optional<fetch::CollectionEnd> end;
  std::function<void()> onEnd;

  std::string AdapterChoiceText() const override { return {}; }
  std::string AdapterFirstEntryText() const override { return {}; }
  std::string PlcAddressText() const override { return {}; }
  std::string PortText() const override { return {}; }
  std::string PathText(int) const override { return {}; }
  void SetAdapterEntries(const std::vector<std::string>&, int) override {}
  void SetPlcAddressText(const std::string&) override {}
  void SetPortText(const std::string&) override {}
  void SetPathText(int, const std::string&) override {}
  void SetButtonCaption(const std::string&) override {}
  void SetWatchdogIndicator(bool) override {}
  void AppendLine(fetch::Pane pane, const std::string& text, fetch::Colour) override {
    if (pane == fetch::Pane::Status && text == "TCP Connected") tcpConnected = true;
  }
  void ClearPane(fetch::Pane) override {}
  std::string LastStatusLine() const override { return {}; }
  void RewriteLastStatusLine(const std::string&) override {}
  void RejectInput(fetch::InputControl) override {}
  void ShowConversionError(const std::string&) override {}
  void OpenUrl(const std::string&) override {}
  void BeginTreeUpdate(fetch::TreeKind) override {}
  void EndTreeUpdate(fetch::TreeKind) override {}
  void BeginStructureAppend(std::size_t) override {}
  void EndStructureAppend() override {}
  // Only the first end is kept and acted on, so onEnd, and the Ended it posts, runs at most once
  // per check.
  void CollectionEnded(const fetch::CollectionEnd& ended) override {
    if (end) return;
    end = ended;
    if (onEnd) onEnd();
  }
};

// One controller's check: a collection with everything it works through.
class Check {
 public:
  // Members are built in their declared order, so the view, socket, watchdog and step queue exist
  // before the channel and the collection are given references to them. Reordering the members
  // would break that.
  Check(asio::io_context& io, const fleet::Target& target, const fleet::Options& options,
        std::function<std::uint32_t()> random)
      : target_(target),
        socket_(io),
        watchdog_(io),
        steps_(io),
        channel_(socket_, watchdog_, std::move(random)),
        collection_({view_, socket_, watchdog_, steps_}, channel_,
                    {fetch::kValuesInFlight, options.cacheDir.value_or("")}) {
    collection_.TakeSteps();
    // Slots past the target's route hold -1, which no route byte from 0 to 255 can be. At most as
    // many bytes as inputs_.route holds are copied.
    inputs_.route.fill(-1);
    for (std::size_t i = 0; i < target.route.size() && i < inputs_.route.size(); ++i)
      inputs_.route[i] = target.route[i];
    inputs_.address = target.address;
    inputs_.port = std::to_string(options.port);
    inputs_.connected = options.connected;
    // Remembered collections are always used. --cold sets readAll, so each table is read in full
    // even when its version is unchanged.
    inputs_.reuse = true;
    inputs_.readAll = options.cold;
  }

  // onEnd is in place before the collection starts, so an end reported at once still reaches Run.
  // The clock starts before Prepare, so the seconds include it.
  void Start(std::function<void()> onEnd) {
    view_.onEnd = std::move(onEnd);
    start_ = Clock::now();
    collection_.Prepare(inputs_);
    collection_.Start();
  }
  // A check whose collection has already ended, and which is still waiting for its posted Ended,
  // is left alone.
  void Cancel() {
    if (collection_.Collecting()) collection_.Cancel();
  }

  // Called when Ended runs, so the seconds count up to that moment. When no end was seen, a
  // default-built CollectionEnd is classified.
  fleet::Outcome Result() const {
    fleet::CheckEnd end;
    end.end = view_.end.value_or(fetch::CollectionEnd{});
    end.tcpConnected = view_.tcpConnected;
    end.tags = collection_.Result().tags.size();
    end.seconds = SecondsSince(start_);
    return fleet::Classify(target_, end, collection_.Remembering());
  }

 private:
  fleet::Target target_;
  CheckView view_;
  fetch::asio_adapters::AsioSocket socket_;
  fetch::asio_adapters::AsioTimer watchdog_;
  fetch::asio_adapters::AsioStepQueue steps_;
  fetch::Channel channel_;
  fetch::Collection collection_;
  fetch::CollectionInputs inputs_;
  Clock::time_point start_;
};

// The whole run: the queue of controllers, the checks under way, the lines as they finish.
class Run {
 public:
  // targets_ is declared before queue_, so the queue is sized from the vector after it has been
  // moved in. The one generator is seeded once and serves every check through the lambda that
  // StartMore hands it.
  Run(asio::io_context& io, const fleet::Options& options, std::vector<fleet::Target> targets,
      std::size_t jobs)
      : io_(io),
        options_(options),
        targets_(std::move(targets)),
        queue_(targets_.size(), jobs),
        random_(std::random_device{}()),
        progress_(StderrIsTerminal()) {}

  void Begin() {
    start_ = Clock::now();
    fleet::WriteHeader(std::cout, options_.format);
    StartMore();
    // With no controllers, nothing starts and the loop is stopped before it runs, so io.run()
    // returns at once.
    if (queue_.Done()) io_.stop();
  }

  // Ctrl-C: nothing more starts; the checks under way are cancelled.
  void Interrupt() {
    interrupted_ = true;
    // From here, Done waits only for the running count to fall to zero, and each Ended lowers it.
    queue_.StopStarting();
    for (auto& [index, check] : running_)
      check->Cancel();
  }

  // Controllers that never started count as not checked; those cancelled after starting keep the
  // state their own check gave. Stopping after 300 of 1000 have started leaves 700 not checked.
  fleet::Summary Finish() {
    ErasePrompt();
    summary_.seconds = SecondsSince(start_);
    summary_.notChecked = targets_.size() - queue_.Started();
    return summary_;
  }
  bool Interrupted() const { return interrupted_; }

 private:
  void StartMore() {
    // Starts checks until the queue refuses, either because `jobs` are running or because every
    // controller has started. running_ owns each Check, keyed by its index; the raw pointer stays
    // valid after the move because the map now holds the same object.
    while (const std::optional<std::size_t> index = queue_.Next()) {
      auto check = std::make_unique<Check>(io_, targets_[*index], options_, [this] {
        return static_cast<std::uint32_t>(random_());
      });
      Check* started = check.get();
      running_.emplace(*index, std::move(check));
      const std::size_t i = *index;
      // Acted on after the handler that ended the collection has returned.
      started->Start([this, i] { asio::post(io_, [this, i] { Ended(i); }); });
    }
    ShowProgress();
  }

  // An index that is no longer running finds nothing and does nothing. The outcome is taken before
  // the Check is erased, and the slot is freed before StartMore fills it. The progress line is
  // wiped before the result line is written, and each line is flushed as its controller finishes.
  void Ended(std::size_t index) {
    const auto found = running_.find(index);
    if (found == running_.end()) return;
    const fleet::Outcome outcome = found->second->Result();
    running_.erase(found);
    queue_.Finished();
    summary_.Add(outcome.state);
    ErasePrompt();
    fleet::WriteOutcome(std::cout, options_.format, outcome);
    std::cout.flush();
    ++finished_;
    StartMore();
    if (queue_.Done()) io_.stop();
  }

  // "[120/1000] 64 running": on stderr, only when it is a terminal, rewritten in place.
  void ShowProgress() {
    // '\r' goes back to the start of the line, and ESC [K clears whatever a longer earlier line
    // left behind. Once the queue is done, nothing more is drawn.
    if (!progress_ || queue_.Done()) return;
    const std::string line = "[" + std::to_string(finished_) + "/" +
                             std::to_string(targets_.size()) + "] " +
                             std::to_string(queue_.Running()) + " running";
    std::cerr << '\r' << line << "\033[K" << std::flush;
    prompted_ = true;
  }
  void ErasePrompt() {
    if (!prompted_) return;
    std::cerr << "\r\033[K" << std::flush;
    prompted_ = false;
  }

  asio::io_context& io_;
  const fleet::Options& options_;
  std::vector<fleet::Target> targets_;
  fleet::JobQueue queue_;
  std::mt19937 random_;
  // The checks under way, by target index; erasing one destroys its socket and timers.
  std::map<std::size_t, std::unique_ptr<Check>> running_;
  fleet::Summary summary_;
  Clock::time_point start_;
  std::size_t finished_ = 0;
  bool progress_ = false;
  bool prompted_ = false;
  bool interrupted_ = false;
};

// The controllers named: the inventory's, then each range's, then those discovery found; false
// after saying why.
bool CollectTargets(const fleet::Options& options, std::vector<fleet::Target>& targets) {
  if (options.inventory) {
    std::ifstream file;
    std::istream* in = &std::cin;
    // "-" reads standard input; a file that cannot be opened is refused with the system's reason.
    if (*options.inventory != "-") {
      file.open(*options.inventory, std::ios::binary);
      if (!file) {
        Fail("cannot read '" + *options.inventory + "': " + std::strerror(errno));
        return false;
      }
      in = &file;
    }
    cip::Result<std::vector<fleet::Target>> parsed = fleet::ParseInventory(*in, options.route);
    if (!parsed) {
      Fail(*options.inventory + ": " + parsed.Error());
      return false;
    }
    targets = std::move(*parsed);
  }
  for (const std::string& range : options.ranges) {
    const cip::Result<std::vector<fleet::Target>> more =
        fleet::TargetsOfRange(range, options.route);
    if (!more) {
      Fail("--range: " + more.Error());
      return false;
    }
    targets.insert(targets.end(), more->begin(), more->end());
  }
  if (options.discover) {
    finder::net::DiscoverPlan plan;
    plan.port = static_cast<std::uint16_t>(options.port);
    finder::net::DiscoverEvents events;
    std::atomic<bool> stop{false};
    const auto devices = finder::net::Discover(plan, events, stop);
    if (!devices) {
      Fail("--discover: " + devices.Error());
      return false;
    }
    std::size_t others = 0;
    for (const finder::DeviceIdentity& device : *devices) {
      if (device.deviceType != kControllerDeviceType) {
        ++others;
        continue;
      }
      // A discovered controller takes the --path route and no name, like an address from a range.
      targets.push_back(fleet::Target{finder::Ipv4Text(device.address), options.route, "", 0});
    }
    // Of 12 devices with 3 of another type, this prints 9 controllers found (3 other devices).
    std::fprintf(stderr, "varnex-fleet: --discover: %zu controllers found (%zu other devices)\n",
                 devices->size() - others, others);
  }
  // The same controller twice (an inventory line and a range, say) is checked once.
  std::vector<fleet::Target> unique;
  // The key is the address text with the route. The first occurrence is kept, so an inventory's
  // name and line win over a range's. A controller given once by host name and once by address is
  // checked twice.
  std::set<std::pair<std::string, std::vector<int>>> seen;
  for (fleet::Target& target : targets)
    if (seen.emplace(target.address, target.route).second) unique.push_back(std::move(target));
  targets = std::move(unique);
  return true;
}

// The checks that may run at once under the limit on open files (the soft limit raised within
// the hard one first); said on stderr when fewer than asked.
std::size_t JobsUnderFileLimit(std::size_t wanted) {
#ifdef _WIN32
  return wanted;  // no such limit on sockets
#else
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  const auto asNumber = [](rlim_t value) -> std::uint64_t {
    // An unlimited value becomes the largest number, so FitJobs needs no special case for it.
    return value == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(value);
  };
  const fleet::JobLimit fit =
      fleet::FitJobs(wanted, asNumber(limit.rlim_cur), asNumber(limit.rlim_max));
  std::uint64_t soft = asNumber(limit.rlim_cur);
  if (fit.newSoftLimit) {
    rlimit raised = limit;
    raised.rlim_cur = static_cast<rlim_t>(*fit.newSoftLimit);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      soft = *fit.newSoftLimit;
    } else {
      // When the raise fails, the jobs are fitted again with the current soft limit as both
      // limits, so no raise is asked for.
      const fleet::JobLimit kept = fleet::FitJobs(wanted, soft, soft);
      if (kept.jobs < wanted)
        Fail("--jobs lowered: " + std::to_string(kept.jobs) + " controllers at once, not " +
             std::to_string(wanted) + ": the limit on open files (" + std::to_string(soft) +
             ") could not be raised (" + std::strerror(errno) + ")");
      return kept.jobs;
    }
  }
  if (fit.jobs < wanted)
    Fail("--jobs lowered: " + std::to_string(fit.jobs) + " controllers at once, not " +
         std::to_string(wanted) + ", to fit the limit on open files (" + std::to_string(soft) +
         ")");
  return fit.jobs;
#endif
}

}  // namespace

int main(int argc, char* argv[]) {
#ifdef _WIN32
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
#else
  // A write to a closed pipe then fails the stream instead of ending the process, and the check on
  // std::cout at the end reports it.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  std::ios::sync_with_stdio(false);
  // argv[0] is skipped; std::min keeps the range empty and in bounds when argc is 0.
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  const cip::Result<fleet::Options> parsed = fleet::ParseOptions(args);
  if (!parsed) {
    Fail(parsed.Error() + " (see --help)");
    return kExitUsage;
  }
  const fleet::Options& options = *parsed;
  if (options.help) {
    std::fputs(fleet::UsageText(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("varnex-fleet %s\n", varnex::kVersionText);
    return 0;
  }
  std::vector<fleet::Target> targets;
  if (!CollectTargets(options, targets)) return kExitUsage;

  // No more jobs than controllers, and at least one. --jobs 64 with 10 controllers asks for 10,
  // and with none asks for 1, so the file limit is not raised beyond need.
  const std::size_t wanted = std::min<std::size_t>(static_cast<std::size_t>(options.jobs),
                                                   std::max<std::size_t>(targets.size(), 1));
  const std::size_t jobs = JobsUnderFileLimit(wanted);

  // The concurrency hint of one matches the single thread that calls io.run(). Every check, Run
  // and the signal handler run on that thread, so they share the generator and the queue without
  // locks.
  asio::io_context io(1);
  Run run(io, options, std::move(targets), jobs);
  asio::signal_set signals(io);
  std::error_code ignored;
  signals.add(SIGINT, ignored);
  signals.add(SIGTERM, ignored);
  signals.async_wait([&](const std::error_code& error, int) {
    if (error) return;
    signals.clear(ignored);  // a second Ctrl-C ends the program the usual way
    run.Interrupt();
  });
  run.Begin();
  io.run();
  signals.cancel(ignored);
  const fleet::Summary summary = run.Finish();
  std::cout.flush();
  if (run.Interrupted()) Fail("interrupted");
  std::fprintf(stderr, "%s\n", fleet::SummaryLine(summary).c_str());
  // The stream's failure state persists, so this one check catches a write error from any result
  // line, and it takes the place of the summary's status.
  if (!std::cout) {
    Fail(std::string("cannot write the results: ") + std::strerror(errno));
    return kExitUsage;
  }
  return fleet::ExitStatus(summary);
}
