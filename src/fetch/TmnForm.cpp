// The operator window's logic: start and shut-down, the "Fetch"/"Cancel" command, capture and
// checking of the inputs.
#include "fetch/TmnForm.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <random>
#include <string_view>

#include "fetch/Internal.h"
#include "workstation/Settings.h"

namespace varnex::fetch {

namespace ws = varnex::workstation;
using internal::SameIgnoringCase;

namespace {

constexpr char kAutomatic[] = "<Automatic>";

// A whole number as the input boxes take it: blanks around it, an optional sign, decimal digits,
// within the signed 32-bit range.
std::optional<std::int32_t> ToInteger(const std::string& text) {
  std::size_t first = text.find_first_not_of(" \t");
  std::size_t last = text.find_last_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  std::string_view v(text.data() + first, last - first + 1);
  if (!v.empty() && v.front() == '+') {
    v.remove_prefix(1);
    if (v.empty() || !std::isdigit(static_cast<unsigned char>(v.front()))) return std::nullopt;
  }
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string ProgressText(const Progress& progress) {
  switch (progress.phase) {
    case Progress::Phase::Symbols:
      return "Symbols read: " + std::to_string(progress.done);
    case Progress::Phase::Templates:
      return "Templates " + std::to_string(progress.done) + " of " + std::to_string(progress.total);
    case Progress::Phase::None:
      break;
  }
  return {};
}

TmnForm::TmnForm(IView& view, ISocket& socket, ITimer& watchdog, IStepQueue& steps,
                 FormOptions options)
    : view_(view),
      options_(std::move(options)),
      channel_(socket, watchdog,
               [this]() -> std::uint32_t {
                 // Connection IDs and serial numbers: the options' source, or the system's
                 // randomness.
                 if (options_.random) return options_.random();
                 std::random_device device;
                 return device();
               }),
      collection_({view, socket, watchdog, steps, options_.liveTimer}, channel_,
                  {options_.valuesInFlight, options_.snapshotDirectory}) {}

void TmnForm::FormCreate() {
  // The step queue stands for the hidden window that carries the step messages.
  collection_.TakeSteps();

  std::vector<std::string> entries{kAutomatic};
  {
    const workstation::TNICInformation nic(options_.adapters);
    const std::vector<std::string> addresses = nic.ReturnInStringList();
    entries.insert(entries.end(), addresses.begin(), addresses.end());
  }

  settings_ = options_.settings;

  int chosen = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (SameIgnoringCase(entries[i], settings_.nicAddressSetting)) {
      chosen = static_cast<int>(i);
      break;
    }
  }
  view_.SetAdapterEntries(entries, chosen);
  view_.SetPlcAddressText(settings_.plcAddressSetting);
  for (int k = 1; k <= 8; ++k)
    view_.SetPathText(k, settings_.pathSettings[static_cast<std::size_t>(k - 1)]);
  view_.SetPortText(std::to_string(settings_.portNumberSetting));
  view_.SetConnectedChoice(settings_.connectedSetting);
  view_.SetConnectionsChoice(settings_.connectionsSetting);
  view_.SetValuesChoice(settings_.valuesSetting);
  view_.SetReuseChoice(settings_.reuseSetting);
}

ws::ControlTexts TmnForm::FormDestroy() {
  collection_.Shutdown();
  ws::ControlTexts texts;
  texts.nicAddress = view_.AdapterChoiceText();
  texts.plcAddress = view_.PlcAddressText();
  for (int k = 1; k <= 8; ++k)
    texts.path[static_cast<std::size_t>(k - 1)] = view_.PathText(k);
  texts.portNumber = view_.PortText();
  texts.connected = view_.ConnectedChoice();
  texts.connections = view_.ConnectionsChoice();
  texts.values = view_.ValuesChoice();
  texts.reuse = view_.ReuseChoice();
  return texts;
}

void TmnForm::FetchButtonClick() {
  if (!collection_.Collecting()) {
    collection_.EndLive();
    if (!ReadInputs()) return;
    inputs_.connected = view_.ConnectedChoice();
    inputs_.connections =
        inputs_.connected ? static_cast<std::size_t>(std::clamp(view_.ConnectionsChoice(), 1,
                                                                static_cast<int>(kMostConnections)))
                          : 1;
    inputs_.values = options_.values || view_.ValuesChoice();
    inputs_.reuse = view_.ReuseChoice();
    inputs_.address = settings_.plcAddressSetting;
    inputs_.port = std::to_string(settings_.portNumberSetting);
    collection_.Prepare(inputs_);
    ClearLogs();
    view_.SetButtonCaption("Cancel");
    collection_.Start();
  } else {
    collection_.Cancel();
    view_.SetButtonCaption("Fetch");
  }
}

bool TmnForm::ReadInputs() {
  std::string& bindAddress = inputs_.bindAddress;
  bindAddress = view_.AdapterChoiceText();
  if (bindAddress == view_.AdapterFirstEntryText()) bindAddress.clear();
  cip::RoutePath& thePath = inputs_.route;
  settings_.plcAddressSetting = view_.PlcAddressText();

  for (int k = 1; k <= 8; ++k) {
    const std::string text = view_.PathText(k);
    const std::optional<std::int32_t> value = ToInteger(text);
    if (!value) {
      view_.ShowConversionError("'" + text + "' is not a valid integer value");
      return false;
    }
    thePath[static_cast<std::size_t>(k - 1)] = *value;
  }
  if (std::all_of(thePath.begin(), thePath.end(), [](std::int32_t e) { return e == -1; })) {
    RejectInput(InputControl::PPathEdit1);
    return false;
  }
  // An entry that cannot be a route path byte never reaches the wire: refuse it here, on its box.
  for (std::size_t i = 0; i < thePath.size(); ++i) {
    if (thePath[i] != -1 && (thePath[i] < 0 || thePath[i] > 255)) {
      RejectInput(static_cast<InputControl>(static_cast<int>(InputControl::PPathEdit1) +
                                            static_cast<int>(i)));
      return false;
    }
  }

  settings_.portNumberSetting = ToInteger(view_.PortText()).value_or(-1);
  if (settings_.portNumberSetting >= 0 && settings_.portNumberSetting <= 65535) return true;
  RejectInput(InputControl::PortEdit);
  return false;
}

void TmnForm::RejectInput(InputControl control) {
  view_.RejectInput(control);
}

void TmnForm::ClearLogs() {
  view_.ClearPane(Pane::Status);
  view_.ClearPane(Pane::Trace);
}

void TmnForm::LinkLabel1Click() {
  view_.OpenUrl(options_.makerUrl);
}

void TmnForm::CloseSocket() {
  collection_.Close();
}

void TmnForm::ValuesChoiceChanged() {
  if (!view_.ValuesChoice()) collection_.EndLive();
}

}  // namespace varnex::fetch
