// Helpers of the simulator's tests: hex vectors, fixture files, and request frames built
// by hand the way a client sends them.
#pragma once

#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Bytes.h"
#include "ControllerFile.h"
#include "Model.h"
#include "Options.h"
#include "Session.h"

namespace vsim::test {

inline Bytes hex(std::string_view text) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    const int v =
        std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline std::string toHex(ByteView b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (auto v : b) {
    if (!s.empty()) s += ' ';
    s += digits[v >> 4];
    s += digits[v & 15];
  }
  return s;
}

inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The path of a file of tests/fixtures; a missing one ends the test as a failure naming it.
inline std::string fixture(const std::string& relative) {
  std::string path = std::string(VSIM_FIXTURES_DIR) + "/" + relative;
  if (!std::ifstream(path).good()) throw std::runtime_error("the fixture " + path + " is missing");
  return path;
}

inline Bytes u16(std::uint16_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes encap(std::uint16_t command, std::uint32_t session, const Bytes& body,
                   std::uint8_t context = 1) {
  Bytes f;
  Writer w(f);
  w.u16(command);
  w.u16(static_cast<std::uint16_t>(body.size()));
  w.u32(session);
  w.u32(0);
  w.u64(context);
  w.u32(0);
  w.bytes(body);
  return f;
}

inline Bytes registerSession() {
  return hex("65 00 04 00 00000000 00000000 42 72 6F 76 61 6E 6B 20 00000000 01 00 00 00");
}

// SendRRData carrying a CIP request directly, without an Unconnected Send.
inline Bytes direct(std::uint32_t session, const Bytes& request) {
  Bytes body;
  Writer b(body);
  b.u32(0);
  b.u16(10);
  b.u16(2);
  b.u16(0);
  b.u16(0);
  b.u16(0xB2);
  b.u16(static_cast<std::uint16_t>(request.size()));
  b.bytes(request);
  return encap(0x6F, session, body);
}

// SendRRData carrying an Unconnected Send with the given embedded request and route.
inline Bytes unconnected(std::uint32_t session, const Bytes& embedded,
                         const Bytes& route = {1, 0}) {
  Bytes item;
  Writer w(item);
  w.bytes(hex("52 02 20 06 24 01 06 9A"));
  w.u16(static_cast<std::uint16_t>(embedded.size()));
  w.bytes(embedded);
  w.u8(static_cast<std::uint8_t>(route.size() / 2));
  w.u8(0);
  w.bytes(route);
  return direct(session, item);
}

// SendUnitData on a connection.
inline Bytes connectedRequest(std::uint32_t session, std::uint32_t connectionId,
                              std::uint16_t sequence, const Bytes& request) {
  Bytes body;
  Writer b(body);
  b.u32(0);
  b.u16(0);
  b.u16(2);
  b.u16(0xA1);
  b.u16(4);
  b.u32(connectionId);
  b.u16(0xB1);
  b.u16(static_cast<std::uint16_t>(2 + request.size()));
  b.u16(sequence);
  b.bytes(request);
  return encap(0x70, session, body, 0);
}

// Get Instance Attribute List on the Symbol class from an instance (attributes 1, 2, 8).
inline Bytes symbolListRequest(std::uint32_t instance, const std::string& program = {},
                               const Bytes& attributes = hex("03 00 01 00 02 00 08 00")) {
  Bytes path;
  Writer p(path);
  if (!program.empty()) {
    const std::string text = "Program:" + program;
    p.u8(0x91);
    p.u8(static_cast<std::uint8_t>(text.size()));
    p.text(text);
    if (text.size() % 2) p.u8(0);
  }
  p.u8(0x20);
  p.u8(0x6B);
  if (instance < 0x100) {
    p.u8(0x24);
    p.u8(static_cast<std::uint8_t>(instance));
  } else if (instance < 0x10000) {
    p.u8(0x25);
    p.u8(0);
    p.u16(static_cast<std::uint16_t>(instance));
  } else {
    p.u8(0x26);
    p.u8(0);
    p.u32(instance);
  }
  Bytes req{0x55, static_cast<std::uint8_t>(path.size() / 2)};
  return cat({req, path, attributes});
}

inline Bytes templateRequest(std::uint8_t service, std::uint16_t id, const Bytes& data) {
  Bytes req{service, 0, 0x20, 0x6C};
  Writer w(req);
  if (id < 0x100) {
    w.u8(0x24);
    w.u8(static_cast<std::uint8_t>(id));
  } else {
    w.u8(0x25);
    w.u8(0);
    w.u16(id);
  }
  req[1] = static_cast<std::uint8_t>((req.size() - 2) / 2);
  w.bytes(data);
  return req;
}

inline Bytes readTemplateRequest(std::uint16_t id, std::uint32_t offset, std::uint16_t count) {
  Bytes data;
  Writer w(data);
  w.u32(offset);
  w.u16(count);
  return templateRequest(0x4C, id, data);
}

// The CIP reply of a SendRRData reply frame (from the reply service byte on).
inline Bytes cipOf(const Bytes& frame) {
  if (frame.size() < 40) return {};
  return Bytes(frame.begin() + 40, frame.end());
}

// A session with a registered handle, as the tests use it.
struct Client {
  Controller controller;
  Options options;
  Session session;
  std::uint32_t handle;

  explicit Client(Controller c, Options o = {}, std::uint32_t h = 0x00670001u)
      : controller(std::move(c)),
        options(std::move(o)),
        session(controller, options, h, 0x10000000u),
        handle(h) {}

  Session::Output send(const Bytes& frame) { return session.receive(frame); }
  Bytes one(const Bytes& frame) {
    auto out = send(frame);
    return out.frames.size() == 1 ? out.frames[0] : Bytes{};
  }
  bool registerIt() { return one(registerSession()).size() == 28; }
  Bytes cip(const Bytes& embedded, const Bytes& route = {1, 0}) {
    return cipOf(one(unconnected(handle, embedded, route)));
  }
};

// The path of a tag written as clients write it: "Program:P.Step", "M[1,2]", "U.Arr[2]".
inline Bytes tagPath(const std::string& text) {
  Bytes p;
  Writer w(p);
  std::size_t start = 0;
  while (start <= text.size()) {
    auto dot = text.find('.', start);
    if (dot == std::string::npos) dot = text.size();
    std::string part = text.substr(start, dot - start);
    std::vector<std::uint32_t> index;
    if (const auto open = part.find('['); open != std::string::npos) {
      std::string inside = part.substr(open + 1, part.size() - open - 2);
      part.resize(open);
      std::size_t at = 0;
      while (at <= inside.size()) {
        auto comma = inside.find(',', at);
        if (comma == std::string::npos) comma = inside.size();
        index.push_back(static_cast<std::uint32_t>(std::stoul(inside.substr(at, comma - at))));
        at = comma + 1;
      }
    }
    w.u8(0x91);
    w.u8(static_cast<std::uint8_t>(part.size()));
    w.text(part);
    if (part.size() % 2) w.u8(0);
    for (auto i : index) {
      if (i < 0x100) {
        w.u8(0x28);
        w.u8(static_cast<std::uint8_t>(i));
      } else if (i < 0x10000) {
        w.u8(0x29);
        w.u8(0);
        w.u16(static_cast<std::uint16_t>(i));
      } else {
        w.u8(0x2A);
        w.u8(0);
        w.u32(i);
      }
    }
    start = dot + 1;
  }
  return p;
}

inline std::string zeros(int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += " 00";
  return s;
}

inline Bytes request(std::uint8_t service, const Bytes& path, const Bytes& data) {
  return cat({Bytes{service, static_cast<std::uint8_t>(path.size() / 2)}, path, data});
}
inline Bytes read(const std::string& tag, std::uint16_t count = 1) {
  return request(0x4C, tagPath(tag), u16(count));
}
inline Controller demo() {
  return buildController(demoController());
}

}  // namespace vsim::test
