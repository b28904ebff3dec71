// Capture and checking of the operator's inputs before a collection.
#include <gtest/gtest.h>

#include "ScriptedController.h"
#include "workstation/Settings.h"

namespace varnex::testing {
namespace {

using fetch::InputControl;

// The last `n` bytes of the presence check: the route path (size in words, a reserved byte, the
// entries) ends the frame.
ByteVec PresenceCheckTail(const Harness& h, std::size_t n) {
  for (const ByteVec& frame : h.socket.sent)
    if (frame.size() >= n && Decode(frame).service == 0x4B)
      return ByteVec(frame.end() - n, frame.end());
  return {};
}

struct InputCase {
  const char* name;
  std::array<const char*, 8> path;
  const char* port;
  bool accepted;
  std::optional<InputControl> rejected;  // the box rejected, if any
  const char* errorBox;                  // the conversion error's text, if any
  std::int32_t portSetting;              // portNumberSetting afterwards (44818 = untouched)
};

class Inputs : public ::testing::TestWithParam<InputCase> {};

TEST_P(Inputs, CheckedInOrder) {
  const InputCase& c = GetParam();
  Harness h;
  for (int k = 0; k < 8; ++k)
    h.view.path[k] = c.path[static_cast<std::size_t>(k)];
  h.view.port = c.port;
  ASSERT_EQ(h.form->SettingValues().portNumberSetting, 44818);  // the default before any input
  h.Click();
  EXPECT_EQ(h.form->Collecting(), c.accepted);
  EXPECT_EQ(h.view.caption, c.accepted ? "Cancel" : "Fetch");
  if (c.rejected) {
    ASSERT_EQ(h.view.rejected.size(), 1u);
    EXPECT_EQ(h.view.rejected[0], *c.rejected);
  } else {
    EXPECT_TRUE(h.view.rejected.empty());
  }
  if (c.errorBox) {
    ASSERT_EQ(h.view.errorBoxes.size(), 1u);
    EXPECT_EQ(h.view.errorBoxes[0], c.errorBox);
  } else {
    EXPECT_TRUE(h.view.errorBoxes.empty());
  }
  EXPECT_EQ(h.form->SettingValues().portNumberSetting, c.portSetting);
  EXPECT_EQ(h.steps.pending, c.accepted ? 1 : 0);
  EXPECT_TRUE(h.view.status.empty());  // nothing is logged for a rejection
}

constexpr std::array<const char*, 8> kDefaultPath{"1", "0", "-1", "-1", "-1", "-1", "-1", "-1"};
constexpr std::array<const char*, 8> kNoPath{"-1", "-1", "-1", "-1", "-1", "-1", "-1", "-1"};

INSTANTIATE_TEST_SUITE_P(
    Window, Inputs,
    ::testing::Values(
        InputCase{"DefaultPath", kDefaultPath, "44818", true, {}, nullptr, 44818},
        InputCase{"PortZero", kDefaultPath, "0", true, {}, nullptr, 0},
        InputCase{"PortMax", kDefaultPath, "65535", true, {}, nullptr, 65535},
        InputCase{"PortTooLarge", kDefaultPath, "65536", false, InputControl::PortEdit, nullptr,
                  65536},
        InputCase{"PortNegative", kDefaultPath, "-1", false, InputControl::PortEdit, nullptr, -1},
        InputCase{"PortNotANumber", kDefaultPath, "abc", false, InputControl::PortEdit, nullptr,
                  -1},
        // Every entry -1: the first box is rejected and the port is not read.
        InputCase{"NoPathEntry", kNoPath, "abc", false, InputControl::PPathEdit1, nullptr, 44818},
        // One entry other than -1 is enough, wherever it stands.
        InputCase{"SecondEntryOnly",
                  {"-1", "3", "-1", "-1", "-1", "-1", "-1", "-1"},
                  "44818",
                  true,
                  {},
                  nullptr,
                  44818},
        // An entry that cannot be a route path byte is refused on its own box.
        InputCase{"EntryAbove255",
                  {"1", "256", "-1", "-1", "-1", "-1", "-1", "-1"},
                  "44818",
                  false,
                  InputControl::PPathEdit2,
                  nullptr,
                  44818},
        InputCase{"EntryBelowMinusOne",
                  {"1", "0", "-2", "-1", "-1", "-1", "-1", "-1"},
                  "44818",
                  false,
                  InputControl::PPathEdit3,
                  nullptr,
                  44818},
        InputCase{"EntryAfterTheFirstUnused",
                  {"1", "-1", "999", "-1", "-1", "-1", "-1", "-1"},
                  "44818",
                  false,
                  InputControl::PPathEdit3,
                  nullptr,
                  44818},
        // A text that is not a whole number: the platform's error box, no box focused.
        InputCase{"EmptyEntry",
                  {"1", "", "-1", "-1", "-1", "-1", "-1", "-1"},
                  "44818",
                  false,
                  {},
                  "'' is not a valid integer value",
                  44818},
        InputCase{"LetterEntry",
                  {"1", "0", "x1", "-1", "-1", "-1", "-1", "-1"},
                  "44818",
                  false,
                  {},
                  "'x1' is not a valid integer value",
                  44818},
        InputCase{"EntryBeyondInt32",
                  {"1", "0", "4294967297", "-1", "-1", "-1", "-1", "-1"},
                  "44818",
                  false,
                  {},
                  "'4294967297' is not a valid integer value",
                  44818},
        InputCase{"BlanksAndPlusSign",
                  {" 1 ", "+0", "-1", "-1", "-1", "-1", "-1", "-1"},
                  " 2222 ",
                  true,
                  {},
                  nullptr,
                  2222}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Window, CapturedInputsReachTheSocket) {
  Harness h;
  h.view.chosenAdapter = 1;  // 192.168.1.20
  h.view.path[2] = "2";
  h.view.path[3] = "3";
  h.Click();
  EXPECT_EQ(h.socket.localAddress, "192.168.1.20");
  EXPECT_EQ(h.socket.remoteAddress, "10.0.0.5");
  EXPECT_EQ(h.socket.remotePort, "44818");
  EXPECT_EQ(h.form->SettingValues().plcAddressSetting, "10.0.0.5");
  h.Run();
  EXPECT_EQ(PresenceCheckTail(h, 6), Hex("02 00 01 00 02 03"));
}

TEST(Window, AutomaticAdapterBindsNothing) {
  Harness h;
  h.Click();
  EXPECT_EQ(h.socket.localAddress, "");
  h.Run();
  EXPECT_EQ(PresenceCheckTail(h, 4), Hex("01 00 01 00"));
}

// The address is taken before the path is checked (the settings file keeps it); nothing reaches
// the socket.
TEST(Window, RejectedPathStillTakesTheAddress) {
  Harness h;
  h.view.chosenAdapter = 1;
  h.view.plcAddress = "plc-7";
  for (auto& p : h.view.path)
    p = "-1";
  h.Click();
  EXPECT_EQ(h.form->SettingValues().plcAddressSetting, "plc-7");
  EXPECT_EQ(h.socket.localAddress, "");
  EXPECT_EQ(h.socket.connectCalls, 0);
}

TEST(Window, FormCreateFillsTheInputsFromDefaultsAndAdapters) {
  Harness h;
  EXPECT_EQ(h.view.adapters, (std::vector<std::string>{"<Automatic>", "192.168.1.20"}));
  FakeView fresh;
  FakeSocket socket;
  FakeTimer timer;
  FakeStepQueue steps;
  fetch::FormOptions options;
  options.adapters = [] { return std::optional<workstation::AdapterTable>(); };
  fetch::TmnForm form(fresh, socket, timer, steps, options);
  form.FormCreate();
  EXPECT_EQ(fresh.adapters, std::vector<std::string>{"<Automatic>"});
  EXPECT_EQ(fresh.chosenAdapter, 0);
  EXPECT_EQ(fresh.plcAddress, "10.0.0.100");
  EXPECT_EQ(fresh.port, "44818");
  EXPECT_EQ(fresh.path[0], "1");
  EXPECT_EQ(fresh.path[1], "0");
  EXPECT_EQ(fresh.path[7], "-1");
  EXPECT_FALSE(form.Collecting());
  EXPECT_EQ(timer.Interval(), fetch::kWatchdogMs);
  EXPECT_FALSE(timer.Enabled());
}

// The setting values handed in fill the inputs; what the operator then typed comes back, as typed,
// for the settings file when the window goes.
TEST(Window, SettingsHandedInFillTheInputsAndTheTextsComeBack) {
  FakeView view;
  FakeSocket socket;
  FakeTimer timer;
  FakeStepQueue steps;
  fetch::FormOptions options;
  options.adapters = [] {
    return std::optional<workstation::AdapterTable>(
        workstation::AdapterTable{2, {"192.168.1.20", "10.1.2.3"}});
  };
  options.settings.nicAddressSetting = "10.1.2.3";
  options.settings.plcAddressSetting = "plc.example";
  options.settings.pathSettings = {"4", "", "-1", "-1", "-1", "-1", "-1", "7"};
  options.settings.portNumberSetting = 70000;
  options.settings.connectedSetting = true;
  fetch::TmnForm form(view, socket, timer, steps, options);
  form.FormCreate();
  EXPECT_EQ(view.chosenAdapter, 2);
  EXPECT_EQ(view.plcAddress, "plc.example");
  EXPECT_EQ(view.path[0], "4");
  EXPECT_EQ(view.path[1], "");
  EXPECT_EQ(view.path[7], "7");
  EXPECT_EQ(view.port, "70000");
  EXPECT_TRUE(view.connected);

  view.port = "12ab";
  view.path[1] = "x";
  view.chosenAdapter = 0;
  view.connected = false;
  const workstation::ControlTexts texts = form.FormDestroy();
  EXPECT_EQ(texts.nicAddress, "<Automatic>");
  EXPECT_EQ(texts.plcAddress, "plc.example");
  EXPECT_EQ(texts.path, (std::array<std::string, 8>{"4", "x", "-1", "-1", "-1", "-1", "-1", "7"}));
  EXPECT_EQ(texts.portNumber, "12ab");
  EXPECT_FALSE(texts.connected);
}

}  // namespace
}  // namespace varnex::testing
