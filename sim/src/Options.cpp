#include "Options.h"

#include <charconv>

namespace vsim {

namespace {

std::uint64_t parseNumber(std::string_view s, std::uint64_t max, const std::string& what) {
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  }
  std::uint64_t v = 0;
  const auto* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, v, base);
  if (s.empty() || ec != std::errc() || ptr != end || v > max)
    throw UsageError(what + ": bad number \"" + std::string(s) + "\"");
  return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    const auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

ServiceSelector selector(std::string_view s, const std::string& what) {
  if (s == "all") return ServiceSelector{-1};
  const auto v = parseNumber(s, 0x7F, what + " service");
  return ServiceSelector{static_cast<int>(v)};
}

}  // namespace

const char* usageText() {
  return "usage: varnex-sim [--listen ADDRESS:PORT]\n"
         "                  [--controller FILE.json | --l5x FILE.L5X | --demo | --generate SPEC]\n"
         "                  [--route B1,B2,...] [--verbose] [fault options]\n"
         "  --listen ADDRESS:PORT      where to listen (default 127.0.0.1:44818; port 0 picks a "
         "free one)\n"
         "  --controller FILE.json     serve the controller described by the file\n"
         "  --l5x FILE.L5X             serve the controller of a project export (L5X)\n"
         "  --demo                     serve the built-in demo controller (the default)\n"
         "  --generate SPEC            serve a large generated controller, e.g.\n"
         "                             "
         "tags=20000,programs=10,programTags=200,types=500,members=8,arraySize=10\n"
         "  --route B1,B2,...          route path an Unconnected Send must carry (default 1,0)\n"
         "  --verbose                  log connections and requests to stderr\n"
         "  --version                  show the version and the commit built from\n"
         "  --help                     show this text\n"
         "fault options (SVC is a CIP service such as 0x55, or all):\n"
         "  --split N[:MS]             send every reply in pieces of N bytes, MS ms apart (default "
         "10)\n"
         "  --drop-request K           never answer the K-th request of a connection\n"
         "  --close-at-request K       close the connection when its K-th request arrives\n"
         "  --wrong-service SVC[:BYTE] answer SVC with reply service BYTE (default SVC, bit 7 "
         "clear)\n"
         "  --status SVC:STATUS[:EXT]  answer SVC with general status STATUS (and extended status "
         "EXT)\n"
         "  --item-length-past SVC[:N] data item length N bytes past the data (default 16)\n"
         "  --oversize-reply SVC[:N]   pad replies to SVC to N bytes in all (default 2100)\n"
         "  --huge-template            add a structure type whose definition exceeds 32 KiB\n"
         "  --self-template            add a structure type that contains itself\n"
         "  --repeat-program-marker    end symbol list pages on program markers\n"
         "  --template-page-equals-count\n"
         "                             answer Read Template with status 6 and exactly the bytes "
         "asked\n";
}

Options parseOptions(const std::vector<std::string>& args) {
  Options o;
  bool sourceGiven = false;
  auto setSource = [&](Options::Source s, std::string arg) {
    if (sourceGiven)
      throw UsageError("give only one of --controller, --l5x, --demo and --generate");
    sourceGiven = true;
    o.source = s;
    o.sourceArgument = std::move(arg);
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--listen") {
      const auto v = value();
      const auto colon = v.rfind(':');
      if (colon == std::string::npos || colon == 0)
        throw UsageError("--listen: ADDRESS:PORT expected");
      o.host = v.substr(0, colon);
      o.port = static_cast<std::uint16_t>(
          parseNumber(std::string_view(v).substr(colon + 1), 65535, "--listen port"));
    } else if (a == "--controller") {
      setSource(Options::Source::File, value());
    } else if (a == "--l5x") {
      setSource(Options::Source::L5x, value());
    } else if (a == "--demo") {
      setSource(Options::Source::Demo, "");
    } else if (a == "--generate") {
      setSource(Options::Source::Generate, value());
    } else if (a == "--route") {
      const auto v = value();
      o.route.clear();
      if (!v.empty())
        for (auto part : split(v, ','))
          o.route.push_back(static_cast<std::uint8_t>(parseNumber(part, 255, "--route")));
      if (o.route.size() > 64) throw UsageError("--route: at most 64 bytes");
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a == "--split") {
      const std::string text = value();  // the parts view into it
      const auto parts = split(text, ':');
      if (parts.size() > 2) throw UsageError("--split: N[:MS] expected");
      o.faults.splitBytes = parseNumber(parts[0], 65536, "--split");
      if (o.faults.splitBytes == 0) throw UsageError("--split: N must be at least 1");
      if (parts.size() == 2)
        o.faults.splitPauseMs = static_cast<int>(parseNumber(parts[1], 60000, "--split pause"));
    } else if (a == "--drop-request") {
      o.faults.dropRequest = parseNumber(value(), UINT64_MAX, "--drop-request");
    } else if (a == "--close-at-request") {
      o.faults.closeAtRequest = parseNumber(value(), UINT64_MAX, "--close-at-request");
    } else if (a == "--wrong-service") {
      const std::string text = value();  // the parts view into it
      const auto parts = split(text, ':');
      if (parts.size() > 2) throw UsageError("--wrong-service: SVC[:BYTE] expected");
      Faults::WrongService f{selector(parts[0], a), std::nullopt};
      if (parts.size() == 2)
        f.replyService = static_cast<std::uint8_t>(parseNumber(parts[1], 255, a));
      o.faults.wrongService = f;
    } else if (a == "--status") {
      const std::string text = value();  // the parts view into it
      const auto parts = split(text, ':');
      if (parts.size() < 2 || parts.size() > 3)
        throw UsageError("--status: SVC:STATUS[:EXT] expected");
      Faults::Status f{selector(parts[0], a),
                       static_cast<std::uint8_t>(parseNumber(parts[1], 255, a)), std::nullopt};
      if (parts.size() == 3)
        f.extended = static_cast<std::uint16_t>(parseNumber(parts[2], 0xFFFF, a));
      o.faults.status = f;
    } else if (a == "--item-length-past") {
      const std::string text = value();  // the parts view into it
      const auto parts = split(text, ':');
      if (parts.size() > 2) throw UsageError("--item-length-past: SVC[:N] expected");
      Faults::ItemLengthPast f{selector(parts[0], a), 16};
      if (parts.size() == 2) f.extra = static_cast<std::uint16_t>(parseNumber(parts[1], 0xFFFF, a));
      if (f.extra == 0) throw UsageError("--item-length-past: N must be at least 1");
      o.faults.itemLengthPast = f;
    } else if (a == "--oversize-reply") {
      const std::string text = value();  // the parts view into it
      const auto parts = split(text, ':');
      if (parts.size() > 2) throw UsageError("--oversize-reply: SVC[:N] expected");
      Faults::Oversize f{selector(parts[0], a), 2100};
      if (parts.size() == 2) f.total = parseNumber(parts[1], 65535, a);
      o.faults.oversize = f;
    } else if (a == "--huge-template") {
      o.faults.hugeTemplate = true;
    } else if (a == "--self-template") {
      o.faults.selfTemplate = true;
    } else if (a == "--repeat-program-marker") {
      o.faults.repeatProgramMarker = true;
    } else if (a == "--template-page-equals-count") {
      o.faults.templatePageEqualsCount = true;
    } else {
      throw UsageError("unknown option: " + a);
    }
  }
  return o;
}

}  // namespace vsim
