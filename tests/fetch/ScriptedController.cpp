#include "ScriptedController.h"

#include <algorithm>

namespace varnex::testing {

namespace {

void Put16(ByteVec& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(ByteVec& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
std::uint32_t Get16(const ByteVec& b, std::size_t at) {
  return at + 2 <= b.size() ? static_cast<std::uint32_t>(b[at] | b[at + 1] << 8) : 0;
}
std::uint32_t Get32(const ByteVec& b, std::size_t at) {
  return at + 4 <= b.size() ? Get16(b, at) | Get16(b, at + 2) << 16 : 0;
}

}  // namespace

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

Request Decode(const ByteVec& f) {
  Request r;
  r.raw = f;
  r.command = static_cast<std::uint16_t>(Get16(f, 0));
  if (r.command != 0x6F || f.size() < 52) return r;
  // Unconnected Send: service 0x52 at 40, path to the Connection Manager, priority, ticks, size.
  const std::size_t size = Get16(f, 48);
  const std::size_t start = 50;
  if (start + size > f.size()) return r;
  const ByteVec m(f.begin() + start, f.begin() + static_cast<long>(start + size));
  if (m.size() < 2) return r;
  r.service = m[0];
  const std::size_t pathEnd = 2 + static_cast<std::size_t>(m[1]) * 2;
  std::size_t i = 2;
  while (i < pathEnd && i < m.size()) {
    const std::uint8_t seg = m[i];
    if (seg == 0x91) {
      const std::size_t n = m[i + 1];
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
    } else {
      break;
    }
  }
  r.data.assign(m.begin() + static_cast<long>(std::min(pathEnd, m.size())), m.end());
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

ByteVec SymbolEntryBytes(const TestTag& tag) {
  ByteVec b;
  Put32(b, tag.instance);
  Put16(b, static_cast<std::uint32_t>(tag.name.size()));
  b.insert(b.end(), tag.name.begin(), tag.name.end());
  Put16(b, tag.type);
  for (std::uint32_t d : tag.dims)
    Put32(b, d);
  return b;
}

ByteVec ScriptedController::SymbolPage(const std::vector<TestTag>& tags, std::uint32_t from) {
  std::vector<TestTag> sorted = tags;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TestTag& a, const TestTag& b) { return a.instance < b.instance; });
  ByteVec data;
  std::size_t listed = 0;
  bool more = false;
  for (const TestTag& t : sorted) {
    if (t.instance < from) continue;  // a page starts AT the instance named
    if (listed == entriesPerPage) {
      more = true;
      break;
    }
    const ByteVec e = SymbolEntryBytes(t);
    data.insert(data.end(), e.begin(), e.end());
    ++listed;
  }
  return CipReply(0xD5, more ? 6 : 0, data, sessionHandle);
}

std::optional<ByteVec> ScriptedController::Answer(const ByteVec& frame) {
  const Request r = Decode(frame);
  requests.push_back(r);
  if (override_) {
    if (std::optional<ByteVec> odd = override_(r)) return odd;
  }
  if (r.command == 0x65) return RegisterReply(sessionHandle, 0);
  if (r.command != 0x6F) return std::nullopt;
  if (r.service == 0x4B) return CipReply(0xCB, 0, {}, sessionHandle);
  if (r.service == 0x55) {
    if (r.symbolic.empty()) return SymbolPage(controllerTags, r.instance);
    const auto it = programs.find(r.symbolic.substr(8));
    if (it == programs.end()) return CipReply(0xD5, 0x05, {}, sessionHandle);
    return SymbolPage(it->second, r.instance);
  }
  const auto t = templates.find(r.instance);
  if (r.service == 0x03) {
    if (t == templates.end()) return CipReply(0x83, 0x05, {}, sessionHandle);
    ByteVec d;
    Put16(d, 4);
    Put16(d, 4), Put16(d, 0), Put32(d, t->second.DefinitionWords());
    Put16(d, 5), Put16(d, 0), Put32(d, t->second.structureSize);
    Put16(d, 2), Put16(d, 0), Put16(d, static_cast<std::uint32_t>(t->second.members.size()));
    Put16(d, 1), Put16(d, 0), Put16(d, t->second.handle);
    return CipReply(0x83, 0, d, sessionHandle);
  }
  if (r.service == 0x4C) {
    if (t == templates.end()) return CipReply(0xCC, 0x05, {}, sessionHandle);
    const ByteVec def = t->second.Definition();
    const std::size_t offset = Get32(r.data, 0);
    const std::size_t count = Get16(r.data, 4);
    const std::size_t remaining = offset < def.size() ? def.size() - offset : 0;
    const std::size_t n = std::min({remaining, count, templatePageBytes});
    const ByteVec page(def.begin() + static_cast<long>(std::min(offset, def.size())),
                       def.begin() + static_cast<long>(std::min(offset, def.size()) + n));
    return CipReply(0xCC, offset + n < def.size() ? 6 : 0, page, sessionHandle);
  }
  return CipReply(static_cast<std::uint8_t>(r.service | 0x80), 0x08, {}, sessionHandle);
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

Harness::Harness() {
  fetch::FormOptions options;
  options.adapters = [] {
    return std::optional<workstation::AdapterTable>(
        workstation::AdapterTable{2, {"192.168.1.20", "0.0.0.0"}});
  };
  form = std::make_unique<fetch::TmnForm>(view, socket, timer, steps, options);
  form->FormCreate();
  view.structures = &form->StructureView();
  socket.onSend = [this](const ByteVec& frame) {
    if (Get16(frame, 0) == 0x66 && controller.closeOnUnregister) closePending = true;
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

std::vector<std::string> Harness::TagsTexts() const {
  return Texts(form->TagsView());
}
std::vector<std::string> Harness::StructuresTexts() const {
  return Texts(form->StructureView());
}

}  // namespace varnex::testing
