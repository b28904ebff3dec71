#include "fleet/Fleet.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <utility>

#include "cli/Options.h"
#include "cli/SocketErrors.h"
#include "finder/Addresses.h"
#include "finder/Output.h"
#include "views/Export.h"

namespace varnex::fleet {

namespace {

using cip::Failure;
using cip::Result;

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The first word of `rest` (taken off it).
std::string_view TakeWord(std::string_view& rest) {
  rest = Trim(rest);
  const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
  const std::string_view word = rest.substr(0, end);
  rest = Trim(rest.substr(end));
  return word;
}

// A word meant as a route: digits alone, or anything with a comma ("1,0", and "1,x" too, which
// is then refused rather than taken for a name).
bool LooksLikeRoute(std::string_view word) {
  return !word.empty() && (word.find(',') != std::string_view::npos ||
                           word.find_first_not_of("0123456789") == std::string_view::npos);
}

// An IPv4 address or a host name: letters, digits, '-' and '.', starting with a letter or digit.
bool IsAddress(std::string_view word) {
  if (word.empty() || word.size() > 253) return false;
  const auto alnum = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  if (!alnum(word.front())) return false;
  for (const char c : word)
    if (!alnum(c) && c != '-' && c != '.') return false;
  // Digits and dots alone must make a dotted IPv4 address, not a number the resolver reads oddly.
  if (word.find_first_not_of("0123456789.") == std::string_view::npos)
    return cli::IsIpv4Address(std::string(word));
  return true;
}

std::string RouteText(const std::vector<int>& route) {
  std::string out;
  for (std::size_t i = 0; i < route.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(route[i]);
  }
  return out;
}

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

std::string JsonStringOrNull(const std::optional<std::string>& text) {
  return text ? views::JsonString(*text) : "null";
}

}  // namespace

Result<std::vector<int>> ParseRoute(std::string_view text) {
  std::vector<int> route;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (route.size() == kMaxRouteBytes)
      return Failure{"route '" + std::string(text) + "' has more than " +
                     std::to_string(kMaxRouteBytes) + " bytes"};
    std::int64_t value = 0;
    if (cli::ReadWholeNumber(item, 0, 255, value) != cli::WholeNumber::Ok || Trim(item) != item)
      return Failure{"route '" + std::string(text) + "': '" + std::string(item) +
                     "' is not a route path byte (0 to 255)"};
    route.push_back(static_cast<int>(value));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return route;
}

Result<std::vector<Target>> ParseInventory(std::istream& in, const std::vector<int>& route) {
  std::vector<Target> targets;
  std::map<std::pair<std::string, std::vector<int>>, int> seen;
  int number = 0;
  for (std::string text; std::getline(in, text);) {
    ++number;
    std::string_view rest = text;
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos)
      rest = rest.substr(0, hash);
    rest = Trim(rest);
    if (rest.empty()) continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    Target target;
    target.line = number;
    const std::string_view address = TakeWord(rest);
    if (!IsAddress(address))
      return Failure{where + "'" + std::string(address) + "' is not an IPv4 address or host name"};
    target.address = std::string(address);
    target.route = route;
    std::string_view after = rest;
    const std::string_view second = TakeWord(after);
    if (LooksLikeRoute(second)) {
      Result<std::vector<int>> parsed = ParseRoute(second);
      if (!parsed) return Failure{where + parsed.Error()};
      target.route = std::move(*parsed);
      rest = after;
    }
    target.name = std::string(rest);
    const auto [at, inserted] = seen.emplace(std::make_pair(target.address, target.route), number);
    if (!inserted)
      return Failure{where + target.address + " over route " + RouteText(target.route) +
                     " is already on line " + std::to_string(at->second)};
    targets.push_back(std::move(target));
  }
  if (in.bad()) return Failure{"cannot read the inventory"};
  return targets;
}

Result<std::vector<Target>> TargetsOfRange(std::string_view range, const std::vector<int>& route) {
  const Result<std::vector<std::uint32_t>> addresses = finder::ParseAddressRange(Trim(range));
  if (!addresses) return Failure{addresses.Error()};
  std::vector<Target> targets;
  targets.reserve(addresses->size());
  for (const std::uint32_t address : *addresses)
    targets.push_back(Target{finder::Ipv4Text(address), route, "", 0});
  return targets;
}

std::string_view StateName(State state) {
  switch (state) {
    case State::Unchanged:
      return "unchanged";
    case State::Changed:
      return "changed";
    case State::New:
      return "new";
    case State::Unreachable:
      return "unreachable";
    case State::Failed:
      return "failed";
  }
  return "failed";
}

Outcome Classify(const Target& target, const CheckEnd& end,
                 const fetch::RememberedFindings& findings) {
  Outcome out;
  out.target = target;
  out.identity = findings.identity;
  out.seconds = end.seconds;
  out.tags = end.tags;
  if (end.end.outcome != fetch::CollectionOutcome::Complete) {
    const bool watchdog = end.end.reason == "Watchdog timeout";
    out.state = !end.tcpConnected || watchdog ? State::Unreachable : State::Failed;
    out.reason = cli::WithSocketErrorMeaning(end.end.reason);
    out.tags = 0;
    return out;
  }
  if (findings.shownFromMemory) {
    out.state = State::Unchanged;
    return out;
  }
  if (!findings.remembered) {
    out.state = State::Failed;
    out.reason = findings.notRemembered.empty() ? "not remembered" : findings.notRemembered;
    return out;
  }
  if (!findings.compared) {
    out.state = State::New;
    return out;
  }
  for (const diff::Difference& d : findings.differences) {
    switch (d.change) {
      case diff::Difference::Change::Added:
        ++out.added;
        break;
      case diff::Difference::Change::Removed:
        ++out.removed;
        break;
      case diff::Difference::Change::Changed:
        ++out.changed;
        break;
    }
  }
  out.state =
      findings.sameVersion && findings.differences.empty() ? State::Unchanged : State::Changed;
  std::ostringstream text;
  const std::size_t shown = std::min(findings.differences.size(), kMaxDifferenceLines);
  diff::WriteText(text, std::vector<diff::Difference>(
                            findings.differences.begin(),
                            findings.differences.begin() + static_cast<std::ptrdiff_t>(shown)));
  std::istringstream lines(text.str());
  for (std::string line; std::getline(lines, line) && out.differences.size() < shown;)
    out.differences.push_back(line);
  return out;
}

void WriteHeader(std::ostream& out, Format format) {
  if (format == Format::Csv)
    out << "address,route,name,productName,serialNumber,revision,state,tags,added,removed,"
           "changed,seconds,reason\n";
}

void WriteOutcome(std::ostream& out, Format format, const Outcome& o) {
  const std::string route = RouteText(o.target.route);
  std::optional<std::string> product, serial, revision;
  if (o.identity) {
    product = finder::ProductNameText(o.identity->productName);
    serial = finder::SerialText(o.identity->serialNumber);
    revision = finder::RevisionText(o.identity->revisionMajor, o.identity->revisionMinor);
  }
  const std::string state(StateName(o.state));
  switch (format) {
    case Format::Text: {
      out << o.target.address << ' ' << route;
      if (!o.target.name.empty()) out << " (" << o.target.name << ')';
      out << ": " << state;
      if (product) out << ", " << *product << " " << *serial << " rev " << *revision;
      if (o.state == State::Changed)
        out << ", " << o.added << " added, " << o.removed << " removed, " << o.changed
            << " changed";
      else if (o.state == State::Unchanged || o.state == State::New)
        out << ", " << o.tags << " tags";
      if (!o.reason.empty()) out << ": " << o.reason;
      out << " (" << SecondsText(o.seconds) << " s)\n";
      for (const std::string& line : o.differences)
        out << "    " << line << '\n';
      return;
    }
    case Format::Jsonl: {
      out << "{\"address\": " << views::JsonString(o.target.address)
          << ", \"route\": " << views::JsonString(route)
          << ", \"name\": " << views::JsonString(o.target.name)
          << ", \"productName\": " << JsonStringOrNull(product)
          << ", \"serialNumber\": " << JsonStringOrNull(serial)
          << ", \"revision\": " << JsonStringOrNull(revision) << ", \"state\": \"" << state
          << "\", \"tags\": " << o.tags << ", \"added\": " << o.added
          << ", \"removed\": " << o.removed << ", \"changed\": " << o.changed
          << ", \"differences\": [";
      for (std::size_t i = 0; i < o.differences.size(); ++i)
        out << (i > 0 ? ", " : "") << views::JsonString(o.differences[i]);
      out << "], \"seconds\": " << SecondsText(o.seconds) << ", \"reason\": "
          << (o.reason.empty() ? std::string("null") : views::JsonString(o.reason)) << "}\n";
      return;
    }
    case Format::Csv:
      out << views::CsvField(o.target.address) << ',' << views::CsvField(route) << ','
          << views::CsvField(o.target.name) << ',' << views::CsvField(product.value_or("")) << ','
          << serial.value_or("") << ',' << revision.value_or("") << ',' << state << ',' << o.tags
          << ',' << o.added << ',' << o.removed << ',' << o.changed << ',' << SecondsText(o.seconds)
          << ',' << views::CsvField(o.reason) << '\n';
      return;
  }
}

std::string SummaryLine(const Summary& summary) {
  std::size_t total = 0;
  for (const std::size_t count : summary.counts)
    total += count;
  total += summary.notChecked;
  std::string out = std::to_string(total) + (total == 1 ? " controller: " : " controllers: ");
  for (std::size_t i = 0; i < kStates; ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(summary.counts[i]) + " " + std::string(StateName(static_cast<State>(i)));
  }
  if (summary.notChecked > 0) out += ", " + std::to_string(summary.notChecked) + " not checked";
  return out + " in " + SecondsText(summary.seconds) + " s";
}

int ExitStatus(const Summary& summary) {
  if (summary.Count(State::Unreachable) > 0 || summary.Count(State::Failed) > 0 ||
      summary.notChecked > 0)
    return 2;
  return summary.Count(State::Changed) > 0 ? 1 : 0;
}

JobLimit FitJobs(std::size_t wanted, std::uint64_t softLimit, std::uint64_t hardLimit) {
  JobLimit limit;
  const std::uint64_t needed = static_cast<std::uint64_t>(wanted) + kReservedFiles;
  if (needed <= softLimit) {
    limit.jobs = wanted;
    return limit;
  }
  limit.newSoftLimit = std::min(needed, std::max(hardLimit, softLimit));
  const std::uint64_t room =
      *limit.newSoftLimit > kReservedFiles ? *limit.newSoftLimit - kReservedFiles : 1;
  limit.jobs = static_cast<std::size_t>(std::clamp<std::uint64_t>(room, 1, wanted));
  if (*limit.newSoftLimit == softLimit) limit.newSoftLimit.reset();
  return limit;
}

std::optional<std::size_t> JobQueue::Next() {
  if (next_ >= total_ || running_ >= jobs_) return std::nullopt;
  ++running_;
  ++started_;
  return next_++;
}

}  // namespace varnex::fleet
