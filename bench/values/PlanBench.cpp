// Figures for reading every value of the benchmark controller (bench/fetch/make_controller.py:
// 20,000 controller tags, 10 programs of 200 tags, 75 structure types in use; 22,010 symbols):
// the requests the read plan makes at each connection size beside the fewest the bytes allow,
// the time to plan, and the time to decode every tag's value. Prints; asserts nothing.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "values/Decode.h"
#include "values/ReadPlan.h"

namespace {

using namespace varnex;
using Clock = std::chrono::steady_clock;

constexpr int kTags = 20000, kPrograms = 10, kProgramTags = 200, kTypes = 150, kUsed = 75;
constexpr std::uint32_t kFirstTemplate = 0x100;

double Ms(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// TypeN as the simulator lays it out: Count DINT, Scale REAL, History INT[4], a hidden SINT host
// of Run and Fault, Mode SINT, Limits DINT[2]; all but every fifth also Base, the type that
// opens its five. 28 or 56 bytes.
void AddTypes(model::TemplateList& templates) {
  for (int i = 0; i < kTypes; ++i) {
    const std::uint32_t id = kFirstTemplate + static_cast<std::uint32_t>(i);
    templates.Add(id);
    model::TTemplateObj& t = *templates.Find(id);
    t.templateName = "Type" + std::to_string(i);
    t.att1 = id;
    t.members = {{0, 0xC4, 0, "Count"},   {0, 0xCA, 4, "Scale"},
                 {4, 0xC3, 8, "History"}, {0, 0xC2, 16, "ZZZZZZZZZZType" + std::to_string(i)},
                 {0, 0xC1, 16, "Run"},    {1, 0xC1, 16, "Fault"},
                 {0, 0xC2, 17, "Mode"},   {2, 0xC4, 20, "Limits"}};
    t.att5 = 28;
    if (i % 5 != 0) {
      t.members.push_back({0, kFirstTemplate + static_cast<std::uint32_t>(i - i % 5), 28, "Base"});
      t.att5 = 56;
    }
    t.memberCount = static_cast<std::uint32_t>(t.members.size());
    t.fetchedStructure = t.fetchedMembers = true;
  }
}

void AddTag(model::TagList& tags, const std::string& name, int k, std::uint32_t instance,
            const std::string& program) {
  auto tag = std::make_unique<model::TTagObj>();
  tag->symbolName = name;
  tag->progamName = program;
  tag->instanceID = instance;
  std::uint32_t word = 0;
  switch (k % 8) {
    case 0:
    case 4:
      word = 0x8000 | (kFirstTemplate + static_cast<std::uint32_t>((k / 4) % kUsed));
      if (k % 8 == 4) {
        word |= 0x2000;
        tag->arrayCounts = {3, 0, 0};
      }
      break;
    case 1:
    case 5:
      word = 0xC4;
      break;
    case 2:
      word = 0x20CA;
      tag->arrayCounts = {10, 0, 0};
      break;
    case 3:
      word = 0xC1;
      break;
    case 6:
      word = 0x40C3;
      tag->arrayCounts = {2, 3, 0};
      break;
    default:
      word = 0xCB;
  }
  tag->DisassembleTypeCode(word);
  tags.push_back(std::move(tag));
}

}  // namespace

int main() {
  model::TemplateList templates;
  AddTypes(templates);
  model::TagList tags;
  for (int k = 0; k < kTags; ++k)
    AddTag(tags, "Tag" + std::to_string(k), k, static_cast<std::uint32_t>(k + 1), "");
  for (int p = 0; p < kPrograms; ++p) {
    auto marker = std::make_unique<model::TTagObj>();
    marker->symbolName = "Program:Program" + std::to_string(p);
    marker->instanceID = static_cast<std::uint32_t>(kTags + 1 + p);
    marker->DisassembleTypeCode(0x1068);
    tags.push_back(std::move(marker));
  }
  for (int p = 0; p < kPrograms; ++p) {
    for (int k = 0; k < kProgramTags; ++k)
      AddTag(tags, "Local" + std::to_string(k), k, static_cast<std::uint32_t>(k + 1),
             "Program" + std::to_string(p));
  }
  const auto wanted = [](const model::TTagObj& t) { return !t.systemTag; };

  std::printf("Reading every value of the benchmark controller: %zu symbols\n", tags.size());
  std::printf("%-22s %6s %10s %9s %12s %7s %9s %16s\n", "messages", "tags", "bytes", "requests",
              "fewest", "ratio", "plan ms", "at 10 ms each");
  struct Case {
    const char* name;
    values::ReadLimits limits;
  };
  const Case cases[] = {{"connected 4002", values::ConnectedLimits(4002)},
                        {"connected 504", values::ConnectedLimits(504)},
                        {"unconnected (1,0)", values::UnconnectedLimits(2)}};
  for (const Case& c : cases) {
    const auto start = Clock::now();
    const auto plan = values::PlanReads(tags, templates, wanted, c.limits);
    const double ms = Ms(start);
    if (!plan) {
      std::printf("%s: %s\n", c.name, plan.Error().c_str());
      return 1;
    }
    std::uint64_t bytes = 0;
    for (const auto& read : plan->reads)
      bytes += read.bytes;
    std::printf("%-22s %6zu %10llu %9zu %12zu %7.3f %9.1f %14.2f s\n", c.name, plan->reads.size(),
                static_cast<unsigned long long>(bytes), plan->packets.size(), plan->lowerBound,
                static_cast<double>(plan->packets.size()) / static_cast<double>(plan->lowerBound),
                ms, static_cast<double>(plan->packets.size()) * 0.010);
  }

  // Decoding: every tag's value from its bytes (zeros), as the replies bring them.
  std::vector<std::uint8_t> zeros;
  const auto start = Clock::now();
  std::size_t decoded = 0, leaves = 0;
  for (const auto& tag : tags) {
    if (!wanted(*tag)) continue;
    const auto shape = values::ShapeOf(*tag, templates);
    if (!shape) continue;
    zeros.assign(shape->Bytes(), 0);
    const auto value = values::DecodeTagValue(
        *tag, templates, shape->structure ? values::kStructureTypeField : shape->code,
        shape->structure ? std::optional<std::uint16_t>(shape->templ->att1) : std::nullopt, zeros);
    ++decoded;
    leaves += value.items.size();
  }
  std::printf("decoding %zu values (%zu parts below them): %.1f ms\n", decoded, leaves, Ms(start));
  return 0;
}
