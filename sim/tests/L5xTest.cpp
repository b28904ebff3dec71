// Project exports (L5X) read into a controller: hand-written exports for layouts, tags, system
// entries and alias tags; what is left out and reported; files that are refused, and the
// program's answer to them.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "L5x.h"
#include "TestSupport.h"

extern char** environ;

namespace vsim::test {
namespace {

std::string exportOf(const std::string& body,
                     const std::string& controller = R"(Name="Line1" ProcessorType="1756-L85E")") {
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<RSLogix5000Content SchemaRevision="1.0" SoftwareRevision="33.01" TargetType="Controller">
<Controller )" +
         controller + ">\n" + body + "\n</Controller>\n</RSLogix5000Content>\n";
}

Controller build(const std::string& body, std::vector<std::string>* leftOut = nullptr) {
  auto project = parseL5x(exportOf(body));
  auto c = buildL5xController(project);
  if (leftOut) *leftOut = project.leftOut;
  return c;
}

const Template& templateNamed(const Controller& c, const std::string& name) {
  for (const auto& [id, t] : c.templates)
    if (t.name == name) return t;
  throw std::runtime_error("no template " + name);
}

const Symbol* symbolNamed(const Scope& scope, const std::string& name) {
  for (const auto& s : scope.symbols)
    if (s.name == name) return &s;
  return nullptr;
}

std::vector<std::string> names(const Scope& scope) {
  std::vector<std::string> out;
  for (const auto& s : scope.symbols)
    out.push_back(s.name);
  std::sort(out.begin(), out.end());
  return out;
}

using Layout = std::vector<std::tuple<std::string, std::uint32_t, std::uint16_t, std::uint16_t>>;

Layout layoutOf(const Template& t) {
  Layout out;
  for (const auto& m : t.members)
    out.emplace_back(m.name, m.offset, m.type, m.info);
  return out;
}

std::string errorOf(const std::string& xml) {
  try {
    auto project = parseL5x(xml);
    buildL5xController(project);
  } catch (const ConfigError& e) {
    return e.what();
  }
  return "(accepted)";
}

// Structure types as an export gives them, laid out as a controller lays them out.
TEST(L5xLayoutTest, TypesAreLaidOutAsAControllerLaysThemOut) {
  struct Case {
    const char* label;
    const char* xml;
    const char* type;
    Layout layout;
    std::uint32_t size;
  };
  const Case cases[] = {
      {"BIT members of their hidden SINT hosts, as an export lists them",
       R"(<DataTypes><DataType Name="Flags" Family="NoFamily" Class="User"><Members>
<Member Name="ZZZZZZZZZZFlags0" DataType="SINT" Dimension="0" Hidden="true"/>
<Member Name="a" DataType="BIT" Dimension="0" Hidden="false" Target="ZZZZZZZZZZFlags0" BitNumber="0"/>
<Member Name="b" DataType="BIT" Dimension="0" Hidden="false" Target="ZZZZZZZZZZFlags0" BitNumber="5"/>
<Member Name="n" DataType="DINT" Dimension="0" Hidden="false"/>
<Member Name="ZZZZZZZZZZFlags4" DataType="SINT" Dimension="0" Hidden="true"/>
<Member Name="c" DataType="BIT" Dimension="0" Hidden="false" Target="ZZZZZZZZZZFlags4" BitNumber="7"/>
</Members></DataType></DataTypes>)",
       "Flags",
       {{"ZZZZZZZZZZFlags0", 0, 0xC2, 0},
        {"a", 0, 0xC1, 0},
        {"b", 0, 0xC1, 5},
        {"n", 4, 0xC4, 0},
        {"ZZZZZZZZZZFlags4", 8, 0xC2, 0},
        {"c", 8, 0xC1, 7}},
       12},
      {"a bit of a wider host: the byte that holds it and the bit in that byte",
       R"(<DataTypes><DataType Name="Status" Family="NoFamily" Class="User"><Members>
<Member Name="Word" DataType="INT" Dimension="0"/>
<Member Name="Low" DataType="BIT" Dimension="0" Target="Word" BitNumber="3"/>
<Member Name="High" DataType="BIT" Dimension="0" Target="Word" BitNumber="12"/>
<Member Name="Long" DataType="DINT" Dimension="0"/>
<Member Name="Top" DataType="BIT" Dimension="0" Target="Long" BitNumber="31"/>
</Members></DataType></DataTypes>)",
       "Status",
       {{"Word", 0, 0xC3, 0},
        {"Low", 0, 0xC1, 3},
        {"High", 1, 0xC1, 4},
        {"Long", 4, 0xC4, 0},
        {"Top", 7, 0xC1, 7}},
       8},
      {"plain BOOL members get SINT hosts; BOOL, atomic and structure arrays",
       R"(<DataTypes><DataType Name="Mixed" Family="NoFamily" Class="User"><Members>
<Member Name="On" DataType="BOOL" Dimension="0"/>
<Member Name="Bits" DataType="BOOL" Dimension="64"/>
<Member Name="Small" DataType="SINT" Dimension="3"/>
<Member Name="Big" DataType="LREAL" Dimension="0"/>
<Member Name="Timers" DataType="TIMER" Dimension="2"/>
</Members></DataType></DataTypes>)",
       "Mixed",
       {{"ZZZZZZZZZZMixed0", 0, 0xC2, 0},
        {"On", 0, 0xC1, 0},
        {"Bits", 4, 0x20D3, 2},
        {"Small", 12, 0x20C2, 3},
        {"Big", 16, 0xCB, 0},
        {"Timers", 24, 0xAF83, 2}},
       48},
      {"a user string type",
       R"(<DataTypes><DataType Name="STRING40" Family="StringFamily" Class="User"><Members>
<Member Name="LEN" DataType="DINT" Dimension="0" Radix="Decimal" Hidden="false"/>
<Member Name="DATA" DataType="SINT" Dimension="40" Radix="ASCII" Hidden="false"/>
</Members></DataType></DataTypes>)",
       "STRING40",
       {{"LEN", 0, 0xC4, 0}, {"DATA", 4, 0x20C2, 40}},
       44},
      {"an add-on instruction: parameters then local tags, BOOLs in hidden DINTs, InOut left out",
       R"(<AddOnInstructionDefinitions><AddOnInstructionDefinition Name="ValveCtl" Revision="1.0">
<Parameters>
<Parameter Name="EnableIn" TagType="Base" DataType="BOOL" Usage="Input"/>
<Parameter Name="EnableOut" TagType="Base" DataType="BOOL" Usage="Output"/>
<Parameter Name="Cmd" TagType="Base" DataType="BOOL" Usage="Input"/>
<Parameter Name="Setpoint" TagType="Base" DataType="REAL" Usage="Input"/>
<Parameter Name="Valve" TagType="Base" DataType="DINT" Usage="InOut"/>
<Parameter Name="Fault" TagType="Base" DataType="BOOL" Usage="Output"/>
</Parameters>
<LocalTags>
<LocalTag Name="Count" DataType="INT"/>
<LocalTag Name="History" DataType="REAL" Dimensions="4"/>
</LocalTags>
<Routines><Routine Name="Logic" Type="RLL"/></Routines>
</AddOnInstructionDefinition></AddOnInstructionDefinitions>)",
       "ValveCtl",
       {{"ZZZZZZZZZZValveCtl0", 0, 0xC4, 0},
        {"EnableIn", 0, 0xC1, 0},
        {"EnableOut", 0, 0xC1, 1},
        {"Cmd", 0, 0xC1, 2},
        {"Setpoint", 4, 0xCA, 0},
        {"ZZZZZZZZZZValveCtl5", 8, 0xC4, 0},
        {"Fault", 8, 0xC1, 0},
        {"Count", 12, 0xC3, 0},
        {"History", 16, 0x20CA, 4}},
       32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto controller = build(c.xml);
    const auto& t = templateNamed(controller, c.type);
    EXPECT_EQ(layoutOf(t), c.layout);
    EXPECT_EQ(t.structureSize, c.size);
    EXPECT_GE(t.definitionWords * 4 - 20, t.definitionLength);
  }
}

TEST(L5xLayoutTest, AnAddOnInstructionHostsThirtyTwoBoolsToADint) {
  std::string params;
  for (int i = 0; i < 34; ++i)
    params += "<Parameter Name=\"B" + std::to_string(i) +
              "\" TagType=\"Base\" DataType=\"BOOL\" Usage=\"Input\"/>\n";
  const auto c = build(
      "<AddOnInstructionDefinitions><AddOnInstructionDefinition Name=\"Many\">"
      "<Parameters>" +
      params +
      "<Parameter Name=\"Last\" TagType=\"Base\" DataType=\"SINT\" "
      "Usage=\"Input\"/></Parameters></AddOnInstructionDefinition>"
      "</AddOnInstructionDefinitions>");
  const auto layout = layoutOf(templateNamed(c, "Many"));
  ASSERT_EQ(layout.size(), 37u);
  EXPECT_EQ(layout[0], std::make_tuple(std::string("ZZZZZZZZZZMany0"), 0u, std::uint16_t{0xC4},
                                       std::uint16_t{0}));
  EXPECT_EQ(layout[10],
            std::make_tuple(std::string("B9"), 1u, std::uint16_t{0xC1}, std::uint16_t{1}));
  EXPECT_EQ(layout[32],
            std::make_tuple(std::string("B31"), 3u, std::uint16_t{0xC1}, std::uint16_t{7}));
  EXPECT_EQ(layout[33], std::make_tuple(std::string("ZZZZZZZZZZMany33"), 4u, std::uint16_t{0xC4},
                                        std::uint16_t{0}));
  EXPECT_EQ(layout[35],
            std::make_tuple(std::string("B33"), 4u, std::uint16_t{0xC1}, std::uint16_t{1}));
  EXPECT_EQ(layout[36],
            std::make_tuple(std::string("Last"), 8u, std::uint16_t{0xC2}, std::uint16_t{0}));
  EXPECT_EQ(templateNamed(c, "Many").structureSize, 12u);
}

// Tags of both scopes, with the system entries a controller lists for programs, tasks and
// routines; the controller's identity from the export.
TEST(L5xTagsTest, ScopesListTagsAndSystemEntries) {
  std::vector<std::string> leftOut;
  const auto c = build(R"(
<DataTypes><DataType Name="Pair" Family="NoFamily" Class="User"><Members>
<Member Name="A" DataType="DINT" Dimension="0"/><Member Name="B" DataType="REAL" Dimension="0"/>
</Members></DataType></DataTypes>
<Tags>
<Tag Name="Speed" TagType="Base" DataType="REAL" ExternalAccess="Read/Write"><Data>00 00 00 00</Data></Tag>
<Tag Name="Grid" TagType="Base" DataType="DINT" Dimensions="4 3 2" ExternalAccess="Read Only"/>
<Tag Name="Bits" TagType="Base" DataType="BOOL" Dimensions="64" ExternalAccess="None"/>
<Tag Name="Pairs" TagType="Base" DataType="Pair" Dimensions="10"/>
<Tag Name="Shared" TagType="Produced" DataType="INT" Dimensions="25"/>
<Tag Name="FromPeer" TagType="Consumed" DataType="DINT"/>
<Tag Name="Delay" TagType="Base" DataType="TIMER"/>
<Tag Name="Text" TagType="Base" DataType="STRING"/>
</Tags>
<Programs>
<Program Name="Filler" MainRoutineName="Main">
<Tags><Tag Name="Step" TagType="Base" DataType="DINT"/><Tag Name="Speed" TagType="Base" DataType="Pair"/></Tags>
<Routines><Routine Name="Main" Type="RLL"/><EncodedData EncodedType="Routine" Name="Secret"/></Routines>
</Program>
<Program Name="Empty"/>
</Programs>
<Tasks><Task Name="MainTask" Type="CONTINUOUS"><ScheduledPrograms><ScheduledProgram Name="Filler"/></ScheduledPrograms></Task>
<Task Name="Fast" Type="PERIODIC"/></Tasks>)",
                       &leftOut);
  EXPECT_TRUE(leftOut.empty());
  EXPECT_EQ(c.identity.productName, "1756-L85E");
  EXPECT_EQ(names(c.controllerScope),
            (std::vector<std::string>{"Bits", "Delay", "FromPeer", "Grid", "Pairs", "Program:Empty",
                                      "Program:Filler", "Shared", "Speed", "Task:Fast",
                                      "Task:MainTask", "Text"}));
  const auto pair = templateNamed(c, "Pair").id;
  struct Expect {
    const char* name;
    std::uint16_t type;
    std::array<std::uint32_t, 3> dims;
    std::uint8_t access;
  };
  for (const auto& e : {
           Expect{"Speed", 0x00CA, {0, 0, 0}, 0},
           Expect{"Grid", 0x60C4, {4, 3, 2}, 2},
           Expect{"Bits", 0x20D3, {2, 0, 0}, 3},
           Expect{"Pairs", static_cast<std::uint16_t>(0xA000 | pair), {10, 0, 0}, 0},
           Expect{"Shared", 0x20C3, {25, 0, 0}, 0},
           Expect{"FromPeer", 0x00C4, {0, 0, 0}, 0},
           Expect{"Delay", 0x8F83, {0, 0, 0}, 0},
           Expect{"Text", 0x8FCE, {0, 0, 0}, 0},
           Expect{"Program:Filler", 0x1068, {0, 0, 0}, 0},
           Expect{"Task:MainTask", 0x1070, {0, 0, 0}, 3},
       }) {
    SCOPED_TRACE(e.name);
    const auto* s = symbolNamed(c.controllerScope, e.name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, e.type);
    EXPECT_EQ(s->dims, e.dims);
    EXPECT_EQ(s->externalAccess, e.access);
    EXPECT_TRUE(s->softwareControl & 0x04000000u) << "a base tag";
  }
  const auto* filler = c.findProgram("Filler");
  ASSERT_NE(filler, nullptr);
  EXPECT_EQ(names(*filler),
            (std::vector<std::string>{"Routine:Main", "Routine:Secret", "Speed", "Step"}));
  EXPECT_EQ(symbolNamed(*filler, "Routine:Main")->type, 0x106D);
  EXPECT_EQ(symbolNamed(*filler, "Speed")->type, 0x8000 | pair);
  ASSERT_NE(c.findProgram("Empty"), nullptr);
  EXPECT_TRUE(c.findProgram("Empty")->symbols.empty());
}

TEST(L5xTagsTest, IdsDependOnlyOnTheExport) {
  const auto xml = exportOf(R"(
<DataTypes><DataType Name="T1"><Members><Member Name="A" DataType="DINT"/></Members></DataType>
<DataType Name="T2"><Members><Member Name="B" DataType="T1" Dimension="3"/></Members></DataType></DataTypes>
<Tags><Tag Name="X" DataType="T2"/><Tag Name="Y" DataType="T1"/><Tag Name="Z" DataType="DINT"/>
<Tag Name="W" TagType="Alias" AliasFor="X.B[1]"/></Tags>)");
  auto first = parseL5x(xml);
  auto second = parseL5x(xml);
  const auto a = buildL5xController(first);
  const auto b = buildL5xController(second);
  auto ids = [](const Controller& c) {
    std::vector<std::tuple<std::string, std::uint32_t, std::uint16_t>> out;
    for (const auto& s : c.controllerScope.symbols)
      out.emplace_back(s.name, s.instance, s.type);
    for (const auto& [id, t] : c.templates)
      out.emplace_back(t.name, id, t.handle);
    return out;
  };
  EXPECT_EQ(ids(a), ids(b));
  EXPECT_EQ(ids(a).size(), 4u + 6u);  // 4 tags; 2 types and the 4 predefined ones
}

// An alias tag is listed with the type of what it stands for, without the base-tag flag; an
// alias of one bit is a BOOL with the bit's place in its byte in bits 8 to 10.
TEST(L5xAliasTest, AliasTagsTakeTheTypeOfWhatTheyStandFor) {
  std::vector<std::string> leftOut;
  const auto c = build(R"(
<DataTypes><DataType Name="Motor" Family="NoFamily" Class="User"><Members>
<Member Name="ZZZZZZZZZZMotor0" DataType="SINT" Dimension="0" Hidden="true"/>
<Member Name="Run" DataType="BIT" Dimension="0" Target="ZZZZZZZZZZMotor0" BitNumber="2"/>
<Member Name="Speed" DataType="REAL" Dimension="0"/>
<Member Name="Hist" DataType="INT" Dimension="8"/>
<Member Name="Flags" DataType="BOOL" Dimension="32"/>
<Member Name="Delay" DataType="TIMER" Dimension="0"/>
</Members></DataType></DataTypes>
<Tags>
<Tag Name="M1" TagType="Base" DataType="Motor"/>
<Tag Name="Motors" TagType="Base" DataType="Motor" Dimensions="4"/>
<Tag Name="Word" TagType="Base" DataType="DINT"/>
<Tag Name="Table" TagType="Base" DataType="DINT" Dimensions="5 6"/>
<Tag Name="Lamps" TagType="Base" DataType="BOOL" Dimensions="64"/>
<Tag Name="Whole" TagType="Alias" AliasFor="M1" ExternalAccess="Read Only"/>
<Tag Name="SpeedA" TagType="Alias" AliasFor="M1.Speed"/>
<Tag Name="RunA" TagType="Alias" AliasFor="Motors[3].Run"/>
<Tag Name="HistA" TagType="Alias" AliasFor="m1.hist"/>
<Tag Name="FlagsA" TagType="Alias" AliasFor="M1.Flags"/>
<Tag Name="DoneA" TagType="Alias" AliasFor="M1.Delay.DN"/>
<Tag Name="Bit13" TagType="Alias" AliasFor="Word.13"/>
<Tag Name="Cell" TagType="Alias" AliasFor="Table[4,5]"/>
<Tag Name="Lamp42" TagType="Alias" AliasFor="Lamps[42]"/>
<Tag Name="Chain" TagType="Alias" AliasFor="SpeedA"/>
<Tag Name="Missing" TagType="Alias" AliasFor="NoSuchTag.X"/>
<Tag Name="IoPoint" TagType="Alias" AliasFor="Local:1:I.Data.3"/>
<Tag Name="TooFar" TagType="Alias" AliasFor="Table[5,0]"/>
<Tag Name="BadBit" TagType="Alias" AliasFor="Word.32"/>
</Tags>
<Programs><Program Name="P"><Tags>
<Tag Name="Local" TagType="Alias" AliasFor="M1.Hist"/>
<Tag Name="Word" TagType="Base" DataType="REAL"/>
<Tag Name="Mine" TagType="Alias" AliasFor="Word"/>
</Tags></Program></Programs>)",
                       &leftOut);
  const auto motor = templateNamed(c, "Motor").id;
  struct Expect {
    const char* name;
    std::uint16_t type;
    std::array<std::uint32_t, 3> dims;
  };
  for (const auto& e : {
           Expect{"Whole", static_cast<std::uint16_t>(0x8000 | motor), {0, 0, 0}},
           Expect{"SpeedA", 0x00CA, {0, 0, 0}},
           Expect{"RunA", 0x02C1, {0, 0, 0}},
           Expect{"HistA", 0x20C3, {8, 0, 0}},
           Expect{"FlagsA", 0x20D3, {1, 0, 0}},
           Expect{"DoneA", 0x05C1, {0, 0, 0}},
           Expect{"Bit13", 0x05C1, {0, 0, 0}},
           Expect{"Cell", 0x00C4, {0, 0, 0}},
           Expect{"Lamp42", 0x02C1, {0, 0, 0}},
           Expect{"Chain", 0x00CA, {0, 0, 0}},
       }) {
    SCOPED_TRACE(e.name);
    const auto* s = symbolNamed(c.controllerScope, e.name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, e.type);
    EXPECT_EQ(s->dims, e.dims);
    EXPECT_FALSE(s->softwareControl & 0x04000000u) << "an alias, not a base tag";
  }
  EXPECT_EQ(symbolNamed(c.controllerScope, "Whole")->externalAccess, 2);
  // A program's alias tags see the program's tags first.
  const auto* p = c.findProgram("P");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(symbolNamed(*p, "Local")->type, 0x20C3);
  EXPECT_EQ(symbolNamed(*p, "Mine")->type, 0x00CA);
  // What cannot be resolved is left out, named, and the rest is served.
  ASSERT_EQ(leftOut.size(), 4u);
  for (const auto* name : {"Missing", "IoPoint", "TooFar", "BadBit"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(symbolNamed(c.controllerScope, name), nullptr);
    EXPECT_TRUE(std::any_of(leftOut.begin(), leftOut.end(), [&](const std::string& line) {
      return line.find(std::string("alias tag \"") + name + "\"") != std::string::npos;
    }));
  }
}

// Elements the simulator cannot serve are reported by name and the rest is served.
TEST(L5xLeftOutTest, WhatCannotBeServedIsReportedAndTheRestServed) {
  std::vector<std::string> leftOut;
  const auto c = build(R"(
<Modules><Module Name="Local" CatalogNumber="1756-L85E"><Ports/></Module>
<Module Name="Rack1_IF8" CatalogNumber="1756-IF8"><Communications><ConfigTag ConfigSize="100"/>
<Connections><Connection Name="Input"><InputTag ExternalAccess="Read/Write"/></Connection></Connections>
</Communications></Module></Modules>
<DataTypes>
<DataType Name="WithMsg" Family="NoFamily" Class="User"><Members><Member Name="Msg" DataType="MESSAGE" Dimension="0"/></Members></DataType>
<DataType Name="Outer" Family="NoFamily" Class="User"><Members><Member Name="Inner" DataType="WithMsg" Dimension="0"/></Members></DataType>
<DataType Name="Fine" Family="NoFamily" Class="User"><Members><Member Name="X" DataType="DINT" Dimension="0"/></Members></DataType>
</DataTypes>
<AddOnInstructionDefinitions><EncodedData EncodedType="AddOnInstructionDefinition" Name="Locked"/></AddOnInstructionDefinitions>
<Tags>
<Tag Name="Msg1" TagType="Base" DataType="MESSAGE"/>
<Tag Name="Loop1" TagType="Base" DataType="PID"/>
<Tag Name="Card" TagType="Base" DataType="AB:1756_IF8:I:0"/>
<Tag Name="O1" TagType="Base" DataType="Outer"/>
<Tag Name="L1" TagType="Base" DataType="Locked"/>
<Tag Name="F1" TagType="Base" DataType="Fine"/>
<Tag Name="D1" TagType="Base" DataType="DINT"/>
</Tags>
<Phases><Phase Name="Fill"/></Phases>)",
                       &leftOut);
  EXPECT_EQ(names(c.controllerScope), (std::vector<std::string>{"D1", "F1"}));
  for (const auto* element :
       {"module \"Rack1_IF8\"", "data type \"WithMsg\"", "data type \"Outer\"",
        "add-on instruction \"Locked\"", "tag \"Msg1\"", "tag \"Loop1\"", "tag \"Card\"",
        "tag \"O1\"", "tag \"L1\"", "equipment phase \"Fill\""}) {
    SCOPED_TRACE(element);
    EXPECT_EQ(std::count_if(leftOut.begin(), leftOut.end(),
                            [&](const std::string& line) { return line.rfind(element, 0) == 0; }),
              1);
  }
  EXPECT_EQ(leftOut.size(), 10u);
  EXPECT_FALSE(std::any_of(leftOut.begin(), leftOut.end(), [](const std::string& line) {
    return line.find("\"Local\"") != std::string::npos;
  })) << "a module without I/O tags has nothing to leave out";
}

// Files no controller could have come from are refused with a message that names the place.
TEST(L5xRefusedTest, MalformedAndHostileFilesAreRefusedNamingTheElement) {
  const std::string lreal60000 = R"(<DataTypes><DataType Name="Big"><Members>
<Member Name="V" DataType="LREAL" Dimension="60000"/></Members></DataType></DataTypes>)";
  struct Case {
    const char* label;
    std::string xml;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {"not XML", "this is not XML", {"not well-formed XML at line 1"}},
      {"broken XML",
       exportOf("<Tags>\n<Tag Name=\"A\" DataType=\"DINT\">\n</Tags>"),
       {"not well-formed XML at line 6"}},
      {"not an export", "<?xml version=\"1.0\"?><Project/>", {"<Project>", "RSLogix5000Content"}},
      {"no controller", "<RSLogix5000Content/>", {"<Controller> is missing"}},
      {"a tag of an unknown type",
       exportOf(R"(<Tags><Tag Name="T" DataType="NoSuchType"/></Tags>)"),
       {"tag \"T\"", "unknown data type \"NoSuchType\""}},
      {"a member of an unknown type",
       exportOf(R"(<DataTypes><DataType Name="U"><Members><Member Name="M" DataType="Nope"/>
</Members></DataType></DataTypes>)"),
       {"member \"M\" of data type \"U\"", "unknown data type \"Nope\""}},
      {"a type that contains itself",
       exportOf(R"(<DataTypes><DataType Name="Self"><Members><Member Name="M" DataType="Self"/>
</Members></DataType></DataTypes>)"),
       {"data type \"Self\" contains itself: Self > Self"}},
      {"types that contain one another",
       exportOf(R"(<DataTypes>
<DataType Name="A"><Members><Member Name="B" DataType="B"/></Members></DataType>
<DataType Name="B"><Members><Member Name="C" DataType="C" Dimension="2"/></Members></DataType>
<DataType Name="C"><Members><Member Name="A" DataType="a"/></Members></DataType>
</DataTypes>)"),
       {"contains itself: A > B > C > A"}},
      {"an add-on instruction that contains itself",
       exportOf(R"(<AddOnInstructionDefinitions><AddOnInstructionDefinition Name="Rec">
<LocalTags><LocalTag Name="Me" DataType="Rec"/></LocalTags></AddOnInstructionDefinition>
</AddOnInstructionDefinitions>)"),
       {"add-on instruction \"Rec\" contains itself"}},
      {"huge tag dimensions",
       exportOf(
           R"(<Tags><Tag Name="Huge" DataType="DINT" Dimensions="100000 100000 100000"/></Tags>)"),
       {"tag \"Huge\"", "more elements than a controller holds"}},
      {"a tag larger than a controller holds",
       exportOf(R"(<Tags><Tag Name="Wide" DataType="LREAL" Dimensions="1000 1000 1000"/></Tags>)"),
       {"tag \"Wide\"", "8000000000 bytes"}},
      {"an array of a large structure",
       exportOf(lreal60000 + R"(<Tags><Tag Name="Many" DataType="Big" Dimensions="5000"/></Tags>)"),
       {"tag \"Many\"", "more than a controller holds"}},
      {"dimensions past 32 bits",
       exportOf(R"(<Tags><Tag Name="T" DataType="DINT" Dimensions="99999999999"/></Tags>)"),
       {"tag \"T\"", "\"99999999999\""}},
      {"four dimensions",
       exportOf(R"(<Tags><Tag Name="T" DataType="DINT" Dimensions="2 2 2 2"/></Tags>)"),
       {"tag \"T\"", "more than 3 dimensions"}},
      {"a dimension that is no number",
       exportOf(R"(<Tags><Tag Name="T" DataType="DINT" Dimensions="-4"/></Tags>)"),
       {"tag \"T\"", "\"-4\""}},
      {"a dimension of 0",
       exportOf(R"(<Tags><Tag Name="T" DataType="DINT" Dimensions="3 0"/></Tags>)"),
       {"tag \"T\"", "a dimension of 0"}},
      {"a member array past what a template holds",
       exportOf(
           R"(<DataTypes><DataType Name="W"><Members><Member Name="A" DataType="DINT" Dimension="70000"/>
</Members></DataType></DataTypes>)"),
       {"W.A"}},
      {"a member of two dimensions",
       exportOf(
           R"(<DataTypes><DataType Name="W"><Members><Member Name="A" DataType="DINT" Dimension="2 2"/>
</Members></DataType></DataTypes>)"),
       {"member \"A\" of data type \"W\"", "at most one dimension"}},
      {"a BIT without its host",
       exportOf(
           R"(<DataTypes><DataType Name="W"><Members><Member Name="A" DataType="BIT" BitNumber="1"/>
</Members></DataType></DataTypes>)"),
       {"member \"A\" of data type \"W\"", "without its Target"}},
      {"a BIT whose host comes later",
       exportOf(R"(<DataTypes><DataType Name="W"><Members>
<Member Name="A" DataType="BIT" Target="H" BitNumber="1"/><Member Name="H" DataType="SINT"/>
</Members></DataType></DataTypes>)"),
       {"W.A", "not an earlier member"}},
      {"a bit past its host",
       exportOf(R"(<DataTypes><DataType Name="W"><Members>
<Member Name="H" DataType="SINT"/><Member Name="A" DataType="BIT" Target="H" BitNumber="8"/>
</Members></DataType></DataTypes>)"),
       {"W.A", "bit 8 is past its host H"}},
      {"a type defined twice",
       exportOf(
           R"(<DataTypes><DataType Name="D"><Members><Member Name="A" DataType="DINT"/></Members></DataType>
<DataType Name="d"><Members><Member Name="A" DataType="DINT"/></Members></DataType></DataTypes>)"),
       {"data type \"d\"", "defined twice"}},
      {"a type named as a predefined one",
       exportOf(
           R"(<DataTypes><DataType Name="TIMER"><Members><Member Name="A" DataType="DINT"/></Members></DataType></DataTypes>)"),
       {"data type \"TIMER\"", "predefined"}},
      {"a tag listed twice",
       exportOf(R"(<Tags><Tag Name="X" DataType="DINT"/><Tag Name="x" DataType="REAL"/></Tags>)"),
       {"listed twice", "x"}},
      {"a tag without a name",
       exportOf(R"(<Tags><Tag Name="X" DataType="DINT"/><Tag DataType="REAL"/></Tags>)"),
       {"the controller scope", "<Tag> number 2 has no Name"}},
      {"an unknown external access",
       exportOf(R"(<Tags><Tag Name="X" DataType="DINT" ExternalAccess="Sometimes"/></Tags>)"),
       {"tag \"X\"", "ExternalAccess \"Sometimes\""}},
      {"alias tags that stand for one another",
       exportOf(
           R"(<Tags><Tag Name="A" TagType="Alias" AliasFor="B"/><Tag Name="B" TagType="Alias" AliasFor="A.X"/></Tags>)"),
       {"alias tag \"", "stand for one another"}},
      {"a name that is not printable ASCII",
       exportOf("<Tags><Tag Name=\"Caf\xC3\xA9\" DataType=\"DINT\"/></Tags>"),
       {"not printable ASCII", "Caf\\xC3\\xA9"}},
      {"control characters, which must not reach a terminal",
       exportOf("<Tags><Tag Name=\"A\" DataType=\"\x1B[2J\x1B]0;owned\x07\"/></Tags>"),
       {"unknown data type \"\\x1B[2J\\x1B]0;owned\\x07\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto message = errorOf(c.xml);
    for (const auto& part : c.says)
      EXPECT_NE(message.find(part), std::string::npos) << message;
    EXPECT_TRUE(std::all_of(message.begin(), message.end(), [](char ch) {
      return static_cast<unsigned char>(ch) >= 0x20 && static_cast<unsigned char>(ch) <= 0x7E;
    })) << message;
  }
}

// Deep nesting costs no stack: a deep XML tree, and a long chain of types each holding the one
// before it.
TEST(L5xRefusedTest, DeepNestingIsHandledWithoutRecursion) {
  constexpr int depth = 200000;
  std::string deep;
  deep.reserve(depth * 8);
  for (int i = 0; i < depth; ++i)
    deep += "<Rung>";
  for (int i = 0; i < depth; ++i)
    deep += "</Rung>";
  const auto c = build("<Tags><Tag Name=\"X\" DataType=\"DINT\">" + deep + "</Tag></Tags>");
  EXPECT_NE(symbolNamed(c.controllerScope, "X"), nullptr);

  constexpr int types = 3000;
  std::string chain = "<DataTypes>";
  // Listed last type first, so each type comes before the type it holds.
  for (int i = types - 1; i >= 0; --i)
    chain += "<DataType Name=\"T" + std::to_string(i) +
             "\"><Members><Member Name=\"M\" DataType=\"" +
             (i == 0 ? std::string("DINT") : "T" + std::to_string(i - 1)) +
             "\"/><Member Name=\"N\" DataType=\"SINT\"/></Members></DataType>";
  chain += "</DataTypes><Tags><Tag Name=\"Top\" DataType=\"T" + std::to_string(types - 1) +
           "\"/></Tags>";
  const auto d = build(chain);
  EXPECT_EQ(templateNamed(d, "T0").structureSize, 8u);
  EXPECT_EQ(templateNamed(d, "T" + std::to_string(types - 1)).structureSize, 4u * (types + 1));
}

// A file of tiny elements takes many times its size to read; past the limit it is refused
// instead of taking the machine's memory.
TEST(L5xRefusedTest, ReadingTakesNoMoreMemoryThanTheLimit) {
  std::string rungs;
  for (int i = 0; i < 100000; ++i)
    rungs += "<Rung/>";
  const auto xml = exportOf("<Tags><Tag Name=\"X\" DataType=\"DINT\">" + rungs + "</Tag></Tags>");
  try {
    parseL5x(xml, std::size_t{1} << 20);
    ADD_FAILURE() << "read within 1 MiB";
  } catch (const ConfigError& e) {
    EXPECT_NE(std::string(e.what()).find("more than 1 MiB of memory"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(parseL5x(xml).spec.tags.size(), 1u);
}

// The program: --l5x serves the export, reports what it leaves out on stderr, and refuses a
// broken file with exit code 2.
struct Run {
  int exitCode = -1;
  std::string out, err;
};

Run runSim(const std::vector<std::string>& args, bool stopWhenListening) {
  int outPipe[2], errPipe[2];
  if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);
  std::vector<std::string> argv{VSIM_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv)
    raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, VSIM_BINARY, &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  Run r;
  if (spawned != 0) return r;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool outOpen = true, errOpen = true, stopped = false;
  while ((outOpen || errOpen) && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    if (::poll(fds, 2, 200) <= 0) continue;
    char buf[4096];
    for (int k = 0; k < 2; ++k) {
      if (!(fds[k].revents & (POLLIN | POLLHUP))) continue;
      const auto n = ::read(fds[k].fd, buf, sizeof buf);
      if (n <= 0) {
        (k == 0 ? outOpen : errOpen) = false;
        continue;
      }
      (k == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
    }
    if (stopWhenListening && !stopped && r.out.find('\n') != std::string::npos) {
      ::kill(pid, SIGTERM);
      stopped = true;
    }
  }
  if (outOpen || errOpen) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

TEST(L5xProgramTest, ServesTheExportReportsWhatItLeavesOutAndRefusesBrokenFiles) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("vsim_l5x_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto write = [&](const char* name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  };
  const auto good = write("good.L5X", exportOf(R"(<Tags><Tag Name="A" DataType="DINT"/>
<Tag Name="Mailbox" DataType="MESSAGE"/></Tags>)"));
  const auto bad = write("bad.L5X", exportOf(R"(<Tags><Tag Name="A" DataType="Ghost"/></Tags>)"));

  const auto served = runSim({"--listen", "127.0.0.1:0", "--l5x", good}, true);
  EXPECT_EQ(served.out.rfind("listening on 127.0.0.1:", 0), 0u) << served.out << served.err;
  EXPECT_NE(served.err.find("good.L5X: not served: tag \"Mailbox\""), std::string::npos)
      << served.err;
  EXPECT_EQ(served.exitCode, 0);

  const auto refused = runSim({"--listen", "127.0.0.1:0", "--l5x", bad}, false);
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_TRUE(refused.out.empty());
  EXPECT_NE(refused.err.find("bad.L5X: tag \"A\" of the controller scope: unknown data type "
                             "\"Ghost\""),
            std::string::npos)
      << refused.err;

  const auto missing = runSim({"--l5x", (dir / "none.L5X").string()}, false);
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("none.L5X"), std::string::npos) << missing.err;

  const auto twoSources = runSim({"--demo", "--l5x", good}, false);
  EXPECT_EQ(twoSources.exitCode, 2);
  EXPECT_NE(twoSources.err.find("--l5x"), std::string::npos) << twoSources.err;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vsim::test
