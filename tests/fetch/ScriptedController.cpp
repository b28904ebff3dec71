#include "ScriptedController.h"

#include <algorithm>
#include <limits>

namespace varnex::testing {

namespace {

ByteVec operator+(ByteVec a, const ByteVec& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
void Put16(ByteVec& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(ByteVec& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
}  // namespace

std::uint32_t Get16(const ByteVec& b, std::size_t at) {
  return at + 2 <= b.size() ? static_cast<std::uint32_t>(b[at] | b[at + 1] << 8) : 0;
}
std::uint32_t Get32(const ByteVec& b, std::size_t at) {
  return at + 4 <= b.size() ? Get16(b, at) | Get16(b, at + 2) << 16 : 0;
}

ByteVec TestTemplate::Definition() const {
  ByteVec b;
  for (const TestMember& m : members) {
    Put16(b, m.info);
    Put16(b, m.type);
    Put32(b, m.offset);
  }
  b.insert(b.end(), nameString.begin(), nameString.end());
  b.push_back(0);
  for (const TestMember& m : members) {
    b.insert(b.end(), m.name.begin(), m.name.end());
    b.push_back(0);
  }
  b.insert(b.end(), trailer.begin(), trailer.end());
  return b;
}

std::uint32_t TestTemplate::DefinitionWords() const {
  return static_cast<std::uint32_t>((Definition().size() + 23 + 3) / 4);
}

namespace {

// Service, path and data of one CIP request message.
void DecodeMessage(const ByteVec& m, Request& r) {
  if (m.size() < 2) return;
  r.service = m[0];
  const std::size_t pathEnd = 2 + static_cast<std::size_t>(m[1]) * 2;
  std::size_t i = 2;
  while (i + 1 < pathEnd && i + 1 < m.size()) {
    const std::uint8_t seg = m[i];
    if (seg == 0x91) {
      const std::size_t n = m[i + 1];
      if (i + 2 + n > m.size()) break;
      r.symbolic.assign(m.begin() + static_cast<long>(i + 2),
                        m.begin() + static_cast<long>(i + 2 + n));
      i += 2 + n + (n % 2);
    } else if (seg == 0x20) {
      r.classId = m[i + 1];
      i += 2;
    } else if (seg == 0x24) {
      r.instance = m[i + 1];
      i += 2;
    } else if (seg == 0x25) {
      r.instance = Get16(m, i + 2);
      i += 4;
    } else if (seg == 0x26) {
      r.instance = Get32(m, i + 2);
      i += 6;
    } else if (seg == 0x28) {
      r.elements.push_back(m[i + 1]);
      i += 2;
    } else if (seg == 0x29) {
      r.elements.push_back(Get16(m, i + 2));
      i += 4;
    } else if (seg == 0x2A) {
      r.elements.push_back(Get32(m, i + 2));
      i += 6;
    } else {
      break;
    }
  }
  r.data.assign(m.begin() + static_cast<long>(std::min(pathEnd, m.size())), m.end());
  if (r.service != 0x0A) return;
  // Multiple Service Packet: count, offsets from the count, requests.
  const std::size_t count = Get16(r.data, 0);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t begin = Get16(r.data, 2 + 2 * k);
    const std::size_t end = k + 1 < count ? Get16(r.data, 2 + 2 * (k + 1)) : r.data.size();
    if (begin > end || end > r.data.size()) break;
    Request inner;
    DecodeMessage(
        ByteVec(r.data.begin() + static_cast<long>(begin), r.data.begin() + static_cast<long>(end)),
        inner);
    r.embedded.push_back(std::move(inner));
  }
}

ByteVec Slice(const ByteVec& f, std::size_t begin, std::size_t end) {
  end = std::min(end, f.size());
  begin = std::min(begin, end);
  return ByteVec(f.begin() + static_cast<long>(begin), f.begin() + static_cast<long>(end));
}

}  // namespace

Request Decode(const ByteVec& f) {
  Request r;
  r.raw = f;
  r.command = static_cast<std::uint16_t>(Get16(f, 0));
  if (r.command == 0x70 && f.size() >= 46) {
    r.connected = true;
    r.connectionId = Get32(f, 36);
    r.sequence = static_cast<std::uint16_t>(Get16(f, 44));
    DecodeMessage(Slice(f, 46, 44 + Get16(f, 42)), r);
    return r;
  }
  if (r.command != 0x6F || f.size() < 44) return r;
  if (f[40] != 0x52) {  // a request given directly, as Forward Open and Forward Close are
    DecodeMessage(Slice(f, 40, 40 + Get16(f, 38)), r);
    return r;
  }
  if (f.size() < 52) return r;
  // Unconnected Send: service 0x52 at 40, path to the Connection Manager, priority, ticks, size.
  const std::size_t size = Get16(f, 48);
  const std::size_t start = 50;
  if (start + size > f.size()) return r;
  DecodeMessage(Slice(f, start, start + size), r);
  return r;
}

ByteVec CipReply(std::uint8_t replyService, std::uint8_t status, const ByteVec& data,
                 std::uint32_t session) {
  ByteVec cip{replyService, 0, status, 0};
  cip.insert(cip.end(), data.begin(), data.end());
  ByteVec cpf(6, 0);  // interface handle, timeout
  Put16(cpf, 2);
  Put16(cpf, 0);
  Put16(cpf, 0);
  Put16(cpf, 0xB2);
  Put16(cpf, static_cast<std::uint32_t>(cip.size()));
  cpf.insert(cpf.end(), cip.begin(), cip.end());
  ByteVec out;
  Put16(out, 0x6F);
  Put16(out, static_cast<std::uint32_t>(cpf.size()));
  Put32(out, session);
  Put32(out, 0);
  out.insert(out.end(), 8, 0);
  Put32(out, 0);
  out.insert(out.end(), cpf.begin(), cpf.end());
  return out;
}

ByteVec UnitDataReply(std::uint32_t toId, std::uint16_t sequence, const ByteVec& cip,
                      std::uint32_t session) {
  ByteVec out;
  Put16(out, 0x70);
  Put16(out, static_cast<std::uint32_t>(20 + 2 + cip.size()));
  Put32(out, session);
  Put32(out, 0);
  out.insert(out.end(), 8, 0);
  Put32(out, 0);
  Put32(out, 0);  // interface handle
  Put16(out, 0);  // timeout
  Put16(out, 2);
  Put16(out, 0xA1);
  Put16(out, 4);
  Put32(out, toId);
  Put16(out, 0xB1);
  Put16(out, static_cast<std::uint32_t>(2 + cip.size()));
  Put16(out, sequence);
  out.insert(out.end(), cip.begin(), cip.end());
  return out;
}

ByteVec RegisterReply(std::uint32_t handle, std::uint32_t status, std::uint16_t command) {
  ByteVec out;
  Put16(out, command);
  Put16(out, 4);
  Put32(out, handle);
  Put32(out, status);
  const std::string context = "Brovank ";
  out.insert(out.end(), context.begin(), context.end());
  Put32(out, 0);
  Put16(out, 1);
  Put16(out, 0);
  return out;
}

ByteVec SymbolEntryBytes(const TestTag& tag, const std::vector<std::uint16_t>& attributes) {
  ByteVec b;
  Put32(b, tag.instance);
  for (const std::uint16_t a : attributes) {
    if (a == 1) {
      Put16(b, static_cast<std::uint32_t>(tag.name.size()));
      b.insert(b.end(), tag.name.begin(), tag.name.end());
    } else if (a == 2) {
      Put16(b, tag.type);
    } else if (a == 6) {
      Put32(b, tag.softwareControl);
    } else if (a == 8) {
      for (std::uint32_t d : tag.dims)
        Put32(b, d);
    } else if (a == 10) {
      b.push_back(tag.externalAccess);
    }
  }
  return b;
}

ByteVec ScriptedController::SymbolPage(const std::vector<TestTag>& tags, std::uint32_t from,
                                       std::size_t replyMax,
                                       const std::vector<std::uint16_t>& attributes) {
  std::vector<TestTag> sorted = tags;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TestTag& a, const TestTag& b) { return a.instance < b.instance; });
  ByteVec data;
  std::size_t listed = 0;
  bool more = false;
  for (const TestTag& t : sorted) {
    if (t.instance < from) continue;  // a page starts AT the instance named
    const ByteVec e = SymbolEntryBytes(t, attributes);
    if (listed == entriesPerPage || 4 + data.size() + e.size() > replyMax) {
      more = true;
      break;
    }
    data.insert(data.end(), e.begin(), e.end());
    ++listed;
  }
  return CipReply(0xD5, more ? 6 : 0, data, sessionHandle);
}

namespace {
// Unconnected replies are cut by entriesPerPage and templatePageBytes alone.
constexpr std::size_t kUnconnected = std::numeric_limits<std::size_t>::max();
ByteVec CipOf(const ByteVec& frame) {
  return Slice(frame, 40, frame.size());
}
ByteVec FrameOf(const ByteVec& cip, std::uint32_t session) {
  ByteVec frame = CipReply(0, 0, {}, session);
  frame.resize(40);
  frame.insert(frame.end(), cip.begin(), cip.end());
  frame[2] = static_cast<std::uint8_t>(frame.size() - 24);
  frame[3] = static_cast<std::uint8_t>((frame.size() - 24) >> 8);
  frame[38] = static_cast<std::uint8_t>(cip.size());
  frame[39] = static_cast<std::uint8_t>(cip.size() >> 8);
  return frame;
}
}  // namespace

ByteVec ScriptedController::ConnectionManager(const Request& r) {
  const std::uint8_t reply = static_cast<std::uint8_t>(r.service | 0x80);
  if (r.service == 0x4E) {
    ++forwardCloses;
    const auto serial = static_cast<std::uint16_t>(Get16(r.data, 2));
    closedSerials.push_back(serial);
    for (auto it = connections.begin(); it != connections.end(); ++it) {
      if (it->second.serial != serial) continue;
      connections.erase(it);
      break;
    }
    connectionOpen = !connections.empty();
    ByteVec d = Slice(r.data, 2, 10);
    d.insert(d.end(), {0, 0});
    return CipReply(reply, 0, d, sessionHandle);
  }
  const bool large = r.service == 0x5B;
  if (large && !acceptLargeForwardOpen) return CipReply(reply, 0x08, {}, sessionHandle);
  const ByteVec serials = Slice(r.data, 10, 18);
  if ((!large && !acceptForwardOpen) || connections.size() >= maxConnections) {
    ByteVec cip{reply, 0, 0x01, 0x01, 0x13, 0x01};
    cip.insert(cip.end(), serials.begin(), serials.end());
    cip.insert(cip.end(), {0, 0});
    return FrameOf(cip, sessionHandle);
  }
  const std::uint32_t toId = Get32(r.data, 6);
  const std::size_t size = large ? Get16(r.data, 26) : (Get16(r.data, 26) & 0x1FF);
  const std::uint32_t otId = otConnectionId + connectionsOpened++;
  connections[otId] = {toId, size, static_cast<std::uint16_t>(Get16(r.data, 10))};
  if (connections.size() == 1) {
    toConnectionId = toId;
    connectionSize = size;
  }
  connectionOpen = true;
  ByteVec d;
  Put32(d, otId);
  Put32(d, toId);
  d.insert(d.end(), serials.begin(), serials.end());
  Put32(d, Get32(r.data, 22));
  Put32(d, Get32(r.data, 22));
  d.insert(d.end(), {0, 0});
  return CipReply(reply, 0, d, sessionHandle);
}

ByteVec ScriptedController::AnswerCip(const Request& r, std::size_t replyMax) {
  if (r.service == 0x0A) {
    std::vector<ByteVec> replies;
    bool failed = false;
    for (const Request& inner : r.embedded) {
      std::optional<ByteVec> odd = embeddedOverride ? embeddedOverride(inner) : std::nullopt;
      replies.push_back(odd ? *odd : AnswerCip(inner, replyMax));
      if (replies.back().size() > 2 && replies.back()[2] != 0) failed = true;
    }
    ByteVec d;
    Put16(d, static_cast<std::uint32_t>(replies.size()));
    std::size_t offset = 2 + 2 * replies.size();
    for (const ByteVec& rep : replies) {
      Put16(d, static_cast<std::uint32_t>(offset));
      offset += rep.size();
    }
    for (const ByteVec& rep : replies)
      d.insert(d.end(), rep.begin(), rep.end());
    return ByteVec{0x8A, 0, static_cast<std::uint8_t>(failed ? 0x1E : 0), 0} + d;
  }
  if (r.service == 0x4B) return CipOf(CipReply(0xCB, 0, {}, sessionHandle));
  if (r.service == 0x55) {
    std::vector<std::uint16_t> attributes;
    for (std::size_t i = 0; i < Get16(r.data, 0) && 2 + 2 * i + 2 <= r.data.size(); ++i)
      attributes.push_back(static_cast<std::uint16_t>(Get16(r.data, 2 + 2 * i)));
    const bool details = std::find(attributes.begin(), attributes.end(), 6) != attributes.end() ||
                         std::find(attributes.begin(), attributes.end(), 10) != attributes.end();
    if (details && refuseSymbolDetails) return CipOf(CipReply(0xD5, 0x14, {}, sessionHandle));
    if (r.symbolic.empty())
      return CipOf(SymbolPage(controllerTags, r.instance, replyMax, attributes));
    const auto it = programs.find(r.symbolic.substr(8));
    if (it == programs.end()) return CipOf(CipReply(0xD5, 0x05, {}, sessionHandle));
    return CipOf(SymbolPage(it->second, r.instance, replyMax, attributes));
  }
  const auto t = templates.find(r.instance);
  if (r.service == 0x03) {
    if (t == templates.end()) return CipOf(CipReply(0x83, 0x05, {}, sessionHandle));
    ByteVec d;
    Put16(d, 4);
    Put16(d, 4), Put16(d, 0), Put32(d, t->second.DefinitionWords());
    Put16(d, 5), Put16(d, 0), Put32(d, t->second.structureSize);
    Put16(d, 2), Put16(d, 0), Put16(d, static_cast<std::uint32_t>(t->second.members.size()));
    Put16(d, 1), Put16(d, 0), Put16(d, t->second.handle);
    return CipOf(CipReply(0x83, 0, d, sessionHandle));
  }
  if (r.service == 0x4C) {
    if (t == templates.end()) return CipOf(CipReply(0xCC, 0x05, {}, sessionHandle));
    const ByteVec def = t->second.Definition();
    const std::size_t offset = Get32(r.data, 0);
    const std::size_t count = Get16(r.data, 4);
    const std::size_t remaining = offset < def.size() ? def.size() - offset : 0;
    // Unconnected pages are of a fixed size; a connection's pages as large as its replies.
    const std::size_t pageMax = replyMax == kUnconnected
                                    ? templatePageBytes
                                    : std::min((replyMax - 4) / 4 * 4, connectedTemplatePageBytes);
    const std::size_t n = std::min({remaining, count, pageMax});
    const ByteVec page(def.begin() + static_cast<long>(std::min(offset, def.size())),
                       def.begin() + static_cast<long>(std::min(offset, def.size()) + n));
    return CipOf(CipReply(0xCC, offset + n < def.size() ? 6 : 0, page, sessionHandle));
  }
  return CipOf(CipReply(static_cast<std::uint8_t>(r.service | 0x80), 0x08, {}, sessionHandle));
}

std::optional<ByteVec> ScriptedController::Answer(const ByteVec& frame) {
  const Request r = Decode(frame);
  requests.push_back(r);
  if (override_) {
    if (std::optional<ByteVec> odd = override_(r)) return odd;
  }
  if (r.command == 0x65) return RegisterReply(sessionHandle, 0);
  if (r.command == 0x70) {
    // A message on a connection that is not open is dropped, as a target drops it.
    const auto open = connections.find(r.connectionId);
    if (open == connections.end()) return ByteVec{};
    return UnitDataReply(open->second.toId, r.sequence, AnswerCip(r, open->second.size - 2),
                         sessionHandle);
  }
  if (r.command != 0x6F) return std::nullopt;
  if (r.classId == 0x06 && (r.service == 0x54 || r.service == 0x5B || r.service == 0x4E))
    return ConnectionManager(r);
  return FrameOf(AnswerCip(r, kUnconnected), sessionHandle);
}

void ScriptedController::StaySilentOn(std::uint8_t service) {
  override_ = [service](const Request& r) -> std::optional<ByteVec> {
    if (r.command == 0x6F && r.service == service) return ByteVec{};
    return std::nullopt;
  };
}

void ScriptedController::StaySilentOnCommand(std::uint16_t command) {
  override_ = [command](const Request& r) -> std::optional<ByteVec> {
    if (r.command == command) return ByteVec{};
    return std::nullopt;
  };
}

Harness::Harness(bool values, const std::filesystem::path& snapshotDirectory, bool live,
                 std::size_t valuesInFlight) {
  fetch::FormOptions options;
  options.values = values;
  options.valuesInFlight = valuesInFlight;
  if (live) options.liveTimer = &liveTimer;
  options.snapshotDirectory = snapshotDirectory;
  options.adapters = [] {
    return std::optional<workstation::AdapterTable>(
        workstation::AdapterTable{2, {"192.168.1.20", "0.0.0.0"}});
  };
  // Connection IDs and serials the tests can predict: 0x10000001, 0x10000002, ...
  options.random = [n = std::uint32_t{0x10000000}]() mutable { return ++n; };
  form = std::make_unique<fetch::TmnForm>(view, socket, timer, steps, options);
  form->FormCreate();
  view.structures = &form->StructureView();
  socket.onSend = [this](const ByteVec& frame) {
    if (Get16(frame, 0) == 0x66 && controller.closeOnUnregister) closePending = true;
    if (Get16(frame, 0) == 0x70) {
      // A reply still queued for the same connection is a request still awaited there.
      const auto open = controller.connections.find(Get32(frame, 36));
      if (open != controller.connections.end()) {
        const std::uint32_t toId = open->second.toId;
        const auto queued = static_cast<std::size_t>(
            std::count_if(socket.replies.begin(), socket.replies.end(),
                          [toId](const ByteVec& reply) { return Get32(reply, 36) == toId; }));
        std::size_t& most = mostAwaited[toId];
        most = std::max(most, queued + 1);
      }
    }
    std::optional<ByteVec> reply = controller.Answer(frame);
    if (reply && !reply->empty()) socket.QueueReply(std::move(*reply));
  };
  SetInputs();
}

void Harness::SetInputs(const std::string& address) {
  view.plcAddress = address;
  view.port = "44818";
  const char* path[] = {"1", "0", "-1", "-1", "-1", "-1", "-1", "-1"};
  for (int k = 0; k < 8; ++k)
    view.path[k] = path[k];
  view.chosenAdapter = 0;
}

int Harness::Run(int maxEvents) {
  int events = 0;
  while (events < maxEvents) {
    ++events;
    if (steps.RunOne()) continue;
    if (socket.state == FakeSocket::State::Connecting && acceptConnections) {
      socket.AcceptConnection();
      continue;
    }
    if (socket.DeliverPiece(pieceSize)) continue;
    if (closePending) {
      closePending = false;
      socket.RemoteClose();
      continue;
    }
    --events;
    break;
  }
  return events;
}

namespace {
std::vector<std::string> Texts(const views::TreeData& tree) {
  std::vector<std::string> out;
  tree.Walk([&](const std::string& text, int depth) {
    out.push_back(std::string(static_cast<std::size_t>(depth) * 2, ' ') + text);
  });
  return out;
}
}  // namespace

std::vector<int> Harness::SentServices() const {
  std::vector<int> out;
  for (const ByteVec& f : socket.sent) {
    const std::uint32_t command = Get16(f, 0);
    out.push_back(command == 0x6F && f.size() > 40 ? f[40] : static_cast<int>(command));
  }
  return out;
}

std::vector<std::string> Harness::TagsTexts() const {
  return Texts(form->TagsView());
}
std::vector<std::string> Harness::StructuresTexts() const {
  return Texts(form->StructureView());
}

}  // namespace varnex::testing
