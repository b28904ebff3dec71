#include "discovery/Replies.h"

#include "cip/Framing.h"
#include "cip/Vocabulary.h"
#include "model/LLEnetIP.h"

namespace varnex::discovery {

namespace {

constexpr std::size_t kSymbolEntryFixed = 20;  // instance, name length, type word, 3 dimensions
constexpr std::size_t kSymbolDetailsSize = 5;  // software-control word, external access byte
constexpr std::size_t kMaxNameLength = 1023;
constexpr std::size_t kAttributeReplyBytes = 30;
constexpr std::size_t kMemberRecordSize = 8;
constexpr std::size_t kMaxZString = 255;

using cip::Failure;

std::string Dec(std::uint64_t v) {
  return std::to_string(v);
}

std::string TypeName(std::uint32_t code) {
  return model::DataTypeName(static_cast<std::int32_t>(code));
}

}  // namespace

cip::Result<ReplyHeader> ReadReplyHeader(Bytes reply) {
  if (reply.size() < static_cast<std::size_t>(cip::kReplyData)) {
    std::string error = "Reply too short: " + Dec(reply.size()) + " bytes";
    if (const auto status = cip::Reader(reply, cip::kReplyEncapsulationStatus).U32())
      error += ", encapsulation status " + Hex(*status, 8);
    return Failure{error};
  }
  const std::size_t itemLength = *cip::Reader(reply, cip::kReplyDataItemLength).U16();
  // The data item starts right after its length word, at the reply service.
  const std::size_t dataEnd = static_cast<std::size_t>(cip::kReplyService) + itemLength;
  if (dataEnd > reply.size()) {
    return Failure{"Data item length " + Dec(itemLength) + " runs past the " + Dec(reply.size()) +
                   " bytes received"};
  }
  if (dataEnd < static_cast<std::size_t>(cip::kReplyData))
    return Failure{"Data item length " + Dec(itemLength) + " is too short for a reply"};
  ReplyHeader header;
  header.service = reply[cip::kReplyService];
  header.generalStatus = reply[cip::kReplyGeneralStatus];
  header.dataStart = cip::kReplyData;
  header.dataEnd = dataEnd;
  return header;
}

cip::Result<SymbolEntry> ParseSymbolEntry(cip::Reader& cursor, const std::string& programName,
                                          std::optional<std::uint32_t> lastListed,
                                          const TraceFn& trace, std::size_t origin,
                                          SymbolAttributes attributes) {
  const bool details = attributes == SymbolAttributes::Details;
  const std::size_t start = cursor.Position();
  const Bytes data = cursor.Data();
  const auto runsPast = [&] {
    return Failure{"Symbol entry at offset " + Dec(origin + start) +
                   " runs past the end of the reply data (" + Dec(origin + data.size()) + ")"};
  };
  // Check the entry's whole extent before anything is listed or traced.
  const std::optional<std::uint16_t> nameWord = cip::Reader(data, start + 4).U16();
  if (!nameWord) return runsPast();
  const std::size_t nameLength = *nameWord;
  if (nameLength > kMaxNameLength)
    return Failure{"Symbol name length " + Dec(nameLength) + " at offset " + Dec(origin + start) +
                   " is above 1023"};
  if (cursor.Remaining() < kSymbolEntryFixed + (details ? kSymbolDetailsSize : 0) + nameLength)
    return runsPast();

  const auto at = [&] { return static_cast<std::int32_t>(cursor.Position()); };
  trace("Index: " + Dec(origin + start));
  auto tag = std::make_unique<model::TTagObj>();
  tag->progamName = programName;

  trace(HexOfRange(at(), 4, data));
  tag->instanceID = *cursor.U32();
  trace("Instance ID: " + Dec(tag->instanceID));

  trace(HexOfRange(at(), 2, data));
  const std::uint16_t n = *cursor.U16();
  trace("Symbol length: " + Dec(n));

  trace(HexOfRange(at(), n, data));
  tag->symbolName = n > 0 ? *cursor.Ansi(n) : std::string();
  trace("Symbol name: " + tag->symbolName);

  trace(HexOfRange(at(), 2, data));
  tag->DisassembleTypeCode(*cursor.U16());
  trace("Symbol type(full word): " + Hex(tag->symbolType, 4));
  if (details) {
    trace(HexOfRange(at(), 4, data));
    tag->softwareControl = *cursor.U32();
    trace("Software control: " + Hex(*tag->softwareControl, 8) +
          (*model::IsAlias(*tag) ? " (alias)" : " (base tag)"));
  }

  if (tag->systemTag) {
    trace("System tag (Bit 12 = 1)");
    if (tag->programTag) trace("Program tag: true");
  } else if (tag->atomicTag) {
    trace("Atomic tag (Bit 15 = 0)");
    trace("Atomic type (Bit 0-11): " + TypeName(tag->masked11Bits));
    trace("Array dimension count(Bit 13-14): " + Dec(tag->arrayCount));
  } else {
    trace("Structure tag (Bit 15 = 1)");
    trace("Template ID (Bit 0-11): " + Hex(tag->masked11Bits, 4));
    trace("Array dimension count(Bit 13-14): " + Dec(tag->arrayCount));
  }

  for (std::uint32_t k = 1; k <= 3; ++k) {
    if (tag->arrayCount >= k) {
      trace(HexOfRange(at(), 4, data));
      const std::uint32_t length = *cursor.U32();
      tag->arrayCounts[k - 1] = static_cast<std::int32_t>(length);
      trace("Dimension " + Dec(k) + " length: " + Dec(length));
    } else {
      cursor.Skip(4);
    }
  }
  if (details) {
    trace(HexOfRange(at(), 1, data));
    const std::uint8_t access = *cursor.U8();
    tag->externalAccess = access;
    const char* text = model::ExternalAccessText(access);
    trace("External access: " +
          std::string(text != nullptr ? text : "unknown code " + Dec(access)));
  }

  SymbolEntry entry;
  entry.repeated = lastListed.has_value() && *lastListed == tag->instanceID;
  if (entry.repeated) trace("Repeated entry: already listed from the previous page");
  trace(kHyphens);
  entry.tag = std::move(tag);
  return entry;
}

cip::Result<void> ParseTemplateAttributes(
    cip::Reader& cursor, model::TTemplateObj& templ, const TraceFn& trace,
    const std::function<void(const std::string&)>& onLargeDefinition, std::size_t origin) {
  if (cursor.Remaining() < kAttributeReplyBytes) {
    return Failure{"Template attribute reply too short: " + Dec(cursor.Remaining()) +
                   " data bytes, " + Dec(kAttributeReplyBytes) + " expected"};
  }
  const Bytes data = cursor.Data();
  const auto at = [&] { return static_cast<std::int32_t>(cursor.Position()); };
  const auto identifierAndStatus = [&] {
    trace(HexOfRange(at(), 2, data));
    trace("Attribute: " + Dec(*cursor.U16()));
    trace(HexOfRange(at(), 2, data));
    trace("Status: " + Hex(*cursor.U16(), 4));
  };

  templ.fetchedStructure = true;
  trace("Attribute instance: " + Hex(templ.instanceID, 4));
  trace("Index: " + Dec(origin + cursor.Position()));
  trace(HexOfRange(at(), 2, data));
  trace("Item count: " + Dec(*cursor.U16()));
  trace("");

  identifierAndStatus();
  trace(HexOfRange(at(), 4, data));
  templ.att4 = *cursor.U32();
  trace("Template object definition size (32 bit words): " + Dec(templ.att4));
  if (static_cast<std::uint64_t>(templ.att4) * 4 > 32000)
    onLargeDefinition("Buffer might be too small to process UDT: " + Hex(templ.instanceID, 4) +
                      " : " + Dec(templ.att4));

  trace("");
  identifierAndStatus();
  trace(HexOfRange(at(), 4, data));
  templ.att5 = *cursor.U32();
  trace("Template structure size (bytes): " + Dec(templ.att5));

  trace("");
  identifierAndStatus();
  trace(HexOfRange(at(), 2, data));
  templ.memberCount = *cursor.U16();
  // The member records are made when the definition is read, which names them all: a reply
  // claiming 65,535 members costs nothing until its definition really holds them.
  templ.members.clear();
  trace("Template member count: " + Dec(templ.memberCount));

  trace("");
  identifierAndStatus();
  trace(HexOfRange(at(), 2, data));
  templ.att1 = *cursor.U16();
  trace("Template structure handle: " + Hex(templ.att1, 4));
  trace(kHyphens);
  return {};
}

cip::Result<std::vector<std::uint32_t>> ParseTemplateDefinition(Bytes definition,
                                                                model::TTemplateObj& templ,
                                                                const TraceFn& trace) {
  const std::size_t m = templ.memberCount;
  const std::string id = Hex(templ.instanceID, 4);
  // A dry run over the same bytes first: records, then m + 1 names, all inside what is held.
  cip::Reader check(definition);
  if (m > definition.size() / kMemberRecordSize) {
    return Failure{"Template " + id + ": " + Dec(m) + " member records run past the " +
                   Dec(definition.size()) + " bytes of its definition"};
  }
  check.Skip(m * kMemberRecordSize);
  for (std::size_t i = 0; i <= m; ++i) {
    if (!check.ZString(kMaxZString)) {
      return Failure{"Template " + id + ": names run past the " + Dec(definition.size()) +
                     " bytes of its definition"};
    }
  }

  std::vector<std::uint32_t> structureMemberTypes;
  cip::Reader cursor(definition);
  const auto at = [&] { return static_cast<std::int32_t>(cursor.Position()); };
  templ.members.resize(m);
  for (std::size_t i = 0; i < m; ++i) {
    model::templateMember& member = templ.members[i];
    trace("Member: " + Dec(i + 1));
    const std::string infoHex = HexOfRange(at(), 2, definition);
    member.info = *cursor.U16();
    const std::string typeHex = HexOfRange(at(), 2, definition);
    const std::uint16_t typeWord = *cursor.U16();
    member.dataType = typeWord & cip::kTypeCodeMask;
    if ((typeWord & cip::kStructureBit) != 0) structureMemberTypes.push_back(member.dataType);
    trace(infoHex);
    if (member.info == 0)
      trace("Atomic type");
    else if (typeWord == cip::kTypeBool)
      trace("Bit location: " + Dec(member.info));
    else
      trace("Array size: " + Dec(member.info));
    trace(typeHex);
    trace("Atomic type (Bit 0-11): " + TypeName(member.dataType));
    trace(HexOfRange(at(), 4, definition));
    member.offset = *cursor.U32();
    trace("Offset: " + Dec(member.offset));
    trace("");
  }

  trace("Names");
  trace(HexOfZString(at(), static_cast<std::int32_t>(kMaxZString), definition));
  templ.templateName = CutAtChar(*cursor.ZString(kMaxZString), ';');
  trace("Template name: " + templ.templateName);
  for (std::size_t i = 0; i < m; ++i) {
    trace(HexOfZString(at(), static_cast<std::int32_t>(kMaxZString), definition));
    templ.members[i].name = *cursor.ZString(kMaxZString);
    trace("Member: " + Dec(i + 1) + " name: " + templ.members[i].name);
    trace("");
  }
  return structureMemberTypes;
}

std::string CutAtChar(const std::string& text, char c) {
  const std::size_t at = text.find(c);
  return at == std::string::npos ? text : text.substr(0, at);
}

}  // namespace varnex::discovery
