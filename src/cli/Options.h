// The command line of varnex-fetch, checked by the rules the window applies to its inputs. Plain
// C++, so the tests can check it without a socket.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cip/Result.h"

namespace varnex::cli {

enum class Format { Text, Json, Csv, Paths, NodeSet, Kepware, Ignition, Jsonl };

inline constexpr int kDefaultPort = 44818;  // EtherNet/IP's TCP port
inline constexpr std::size_t kMaxPathBytes = 8;

struct Options {
  std::string host;                // the controller's IPv4 address or host name
  int port = kDefaultPort;         // 0 to 65535
  std::vector<int> path{1, 0};     // one to eight route path bytes, each 0 to 255
  std::optional<std::string> nic;  // a local IPv4 address to bind to
  Format format = Format::Text;
  std::optional<std::string> traceFile;
  // The device of the Ignition import's item paths; the controller's address as given when none.
  std::optional<std::string> device;
  bool quiet = false;
  bool connected = false;  // a connected collection, as the window's "Connected" box
  bool values = false;     // also read every tag's value (text, json, csv, paths)
  // With values over a connection: how many requests may be awaited at once (none: the default).
  std::optional<int> inFlight;
  std::optional<int> connections;  // --connections N: connections opened (with --connected)
  // Show a remembered collection when the controller's tag table has not changed since, as the
  // window's "Reuse unchanged" box; remembered collections are kept in cacheDir (none: the
  // user's cache folder).
  bool reuse = false;
  std::optional<std::string> cacheDir;
  // A project export (L5X) to list instead of a controller: no HOST then.
  std::optional<std::string> l5x;
  // Finding controllers instead of a collection: --discover (ListIdentity over UDP) or
  // --browse ADDRESS (the chassis slots behind a bridge).
  enum class Mode { Fetch, Discover, Browse };
  Mode mode = Mode::Fetch;
  std::vector<std::uint32_t> broadcasts;  // --broadcast, repeatable (host order)
  std::vector<std::uint32_t> unicasts;    // the addresses of every --range
  std::optional<int> waitMs;              // --wait: listening time, or a slot's time in a browse
  int responseDelayMs = 0;                // --response-delay: the MaxResponseDelay asked for
  int slotCount = 17;                     // --slots: slots 0 to N - 1
  int parallel = 8;                       // --parallel: browse sessions at once
  // Watch these tag paths (--watch, repeated) and those of a file (--watch-file) after the
  // listing: a line for each value that changed, every intervalMs, until durationS or Ctrl-C.
  std::vector<std::string> watch;
  std::optional<std::string> watchFile;
  int intervalMs = 1000;
  double deadband = 0.0;  // REAL and LREAL changes smaller than this are not told
  std::optional<double> durationS;
  bool Watching() const { return !watch.empty() || watchFile.has_value(); }
  bool help = false;     // print the usage and nothing else
  bool version = false;  // print the version and nothing else
};

// Reads the arguments (without the program name). Fails with a one-line message that names the
// bad value.
cip::Result<Options> ParseOptions(const std::vector<std::string>& args);

const char* UsageText();

// The result of reading a whole number the way the window's boxes read one: blanks around it, an
// optional sign, decimal digits.
enum class WholeNumber { Ok, NotWhole, OutOfRange };
WholeNumber ReadWholeNumber(std::string_view text, std::int64_t low, std::int64_t high,
                            std::int64_t& value);

// A dotted IPv4 address of four decimal parts 0 to 255.
bool IsIpv4Address(const std::string& text);

}  // namespace varnex::cli
