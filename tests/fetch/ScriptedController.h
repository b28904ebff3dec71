// A small controller for the window-logic tests: it decodes what the logic sends and answers as a
// Logix controller does (symbol pages that start at the instance named, template definitions in
// pages), with hooks to answer oddly. Written for the tests from the protocol, not from the
// client's code, so that the two do not share a mistake.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FakePlatform.h"
#include "Hex.h"
#include "fetch/TmnForm.h"

namespace varnex::testing {

using ByteVec = std::vector<std::uint8_t>;

struct TestTag {
  std::uint32_t instance = 0;
  std::string name;
  std::uint16_t type = 0;
  std::array<std::uint32_t, 3> dims{};
  std::uint32_t softwareControl = 1u << 26;  // attribute 6: a base tag
  std::uint8_t externalAccess = 0;           // attribute 10: read/write
};

struct TestMember {
  std::uint16_t info = 0;
  std::uint16_t type = 0;
  std::uint32_t offset = 0;
  std::string name;
};

struct TestTemplate {
  std::uint32_t id = 0;
  std::string nameString;  // "MOTOR;n..." as the controller keeps it
  std::uint32_t structureSize = 0;
  std::uint16_t handle = 0;
  std::vector<TestMember> members;
  ByteVec trailer;  // bytes after the last member name
  ByteVec Definition() const;
  std::uint32_t DefinitionWords() const;  // (words * 4 - 23) bytes hold the definition
};

// What the logic asked for, decoded.
struct Request {
  std::uint16_t command = 0;
  std::uint8_t service = 0;
  std::uint8_t classId = 0;
  std::uint32_t instance = 0;
  std::string symbolic;                 // "Program:NAME" when the path starts with one
  std::vector<std::uint32_t> elements;  // the element segments of the path, in order
  ByteVec data;                         // request data after the path
  ByteVec raw;
  // SendUnitData: the connected address and the sequence count.
  bool connected = false;
  std::uint32_t connectionId = 0;
  std::uint16_t sequence = 0;
  std::vector<Request> embedded;  // the requests of a Multiple Service Packet
};

Request Decode(const ByteVec& frame);
// Little-endian words of a frame; 0 past its end.
std::uint32_t Get16(const ByteVec& b, std::size_t at);
std::uint32_t Get32(const ByteVec& b, std::size_t at);

// A SendRRData reply carrying a CIP reply with this service, status and data.
ByteVec CipReply(std::uint8_t replyService, std::uint8_t status, const ByteVec& data,
                 std::uint32_t session = 0x11223344);
// A SendUnitData reply on connection toId echoing the sequence count, around a CIP reply.
ByteVec UnitDataReply(std::uint32_t toId, std::uint16_t sequence, const ByteVec& cip,
                      std::uint32_t session = 0x11223344);
ByteVec RegisterReply(std::uint32_t handle, std::uint32_t status, std::uint16_t command = 0x65);
// An entry with the attributes asked, in the order asked (default 1, 2, 8).
ByteVec SymbolEntryBytes(const TestTag& tag,
                         const std::vector<std::uint16_t>& attributes = {1, 2, 8});

class ScriptedController {
 public:
  std::uint32_t sessionHandle = 0x11223344;
  std::vector<TestTag> controllerTags;
  std::map<std::string, std::vector<TestTag>> programs;  // by program name
  std::map<std::uint32_t, TestTemplate> templates;
  std::size_t entriesPerPage = 1000;
  std::size_t templatePageBytes = 480;
  bool closeOnUnregister = true;
  // Refuse symbol lists asking attributes 6 or 10 (general status 0x14), as before revision 18.
  bool refuseSymbolDetails = false;
  // Connected messaging: which Forward Opens are taken, and the connection while it is open.
  bool acceptLargeForwardOpen = true;
  bool acceptForwardOpen = true;
  bool connectionOpen = false;
  std::size_t connectionSize = 0;
  std::uint32_t otConnectionId = 0x0C0FFEE0;
  std::uint32_t toConnectionId = 0;
  int forwardCloses = 0;
  // Several connections at once: the open ones by the O->T ID the controller gave (the first
  // gets otConnectionId, the next ones otConnectionId + 1, ...), at most maxConnections; a Forward
  // Open beyond them is refused with 01/0113. The connection serial of each Forward Close, in
  // order.
  struct OpenConnection {
    std::uint32_t toId = 0;
    std::size_t size = 0;
    std::uint16_t serial = 0;
  };
  std::map<std::uint32_t, OpenConnection> connections;
  std::size_t maxConnections = 32;
  std::uint32_t connectionsOpened = 0;
  std::vector<std::uint16_t> closedSerials;
  // Read Template pages over a connection: as large as its replies, or at most this.
  std::size_t connectedTemplatePageBytes = 1 << 20;
  // Answers one request embedded in a Multiple Service Packet with this CIP reply instead.
  std::function<std::optional<ByteVec>(const Request&)> embeddedOverride;
  // Answers a request differently when it gives a reply (an empty vector = no answer at all).
  std::function<std::optional<ByteVec>(const Request&)> override_;
  std::vector<Request> requests;

  // Never answers requests of this CIP service, or of this encapsulation command: the test
  // answers them itself, or nobody does.
  void StaySilentOn(std::uint8_t service);
  void StaySilentOnCommand(std::uint16_t command);

  // The reply to one frame the logic sent; nothing for UnRegisterSession.
  std::optional<ByteVec> Answer(const ByteVec& frame);

 private:
  ByteVec SymbolPage(const std::vector<TestTag>& tags, std::uint32_t from, std::size_t replyMax,
                     const std::vector<std::uint16_t>& attributes);
  // The CIP reply (from the reply service on) to one request.
  ByteVec AnswerCip(const Request& r, std::size_t replyMax);
  ByteVec ConnectionManager(const Request& r);
};

// The logic wired to the fakes and the scripted controller, with an event loop to drive it.
struct Harness {
  FakeView view;
  FakeSocket socket;
  FakeTimer timer;
  FakeTimer liveTimer;  // handed to the logic only when live values are asked for
  FakeStepQueue steps;
  ScriptedController controller;
  std::unique_ptr<fetch::TmnForm> form;
  std::size_t pieceSize = 1 << 20;  // bytes per data notification
  // By connection (its T->O ID): the most requests it had awaiting replies at once, counted when
  // each request arrives (the replies queued and not yet taken by the logic, plus it).
  std::map<std::uint32_t, std::size_t> mostAwaited;
  bool acceptConnections = true;
  bool closePending = false;

  // values: the collection also reads the tags' values (FormOptions::values); remembered
  // collections go to `snapshotDirectory` (none: the user's cache folder).
  // live: the logic is given `liveTimer` (FormOptions::liveTimer), as the window gives one.
  // At most `valuesInFlight` value requests are awaited at once over a connection.
  explicit Harness(bool values = false, const std::filesystem::path& snapshotDirectory = {},
                   bool live = false, std::size_t valuesInFlight = fetch::kValuesInFlight);
  // Opcodes of the frames sent, for order checks: the encapsulation command, or for a SendRRData
  // the CIP service it carries (0x52 for an Unconnected Send).
  std::vector<int> SentServices() const;
  // Fills the inputs as an operator would (address 10.0.0.5, path 1 0, port 44818).
  void SetInputs(const std::string& address = "10.0.0.5");
  void Click() { form->FetchButtonClick(); }
  // Runs the event loop until nothing is pending; gives the number of events handled.
  int Run(int maxEvents = 1000000);
  std::vector<std::string> Status() const { return view.StatusTexts(); }
  std::vector<std::string> TagsTexts() const;        // depth-first, indented by two per level
  std::vector<std::string> StructuresTexts() const;  // likewise
};

}  // namespace varnex::testing
