// In-memory stand-ins for the screen, the socket, the timer and the step queue, so that the window
// logic runs in tests with controlled time and no network.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fetch/Platform.h"
#include "views/Trees.h"

namespace varnex::testing {

using fetch::Colour;
using fetch::InputControl;
using fetch::Pane;
using fetch::TreeKind;

struct Line {
  std::string text;
  Colour colour = Colour::Black;
  bool operator==(const Line&) const = default;
};

inline void PrintTo(const Line& l, std::ostream* os) {
  *os << '"' << l.text << '"' << (l.colour == Colour::Red ? " (red)" : "");
}

class FakeView : public fetch::IView {
 public:
  std::vector<std::string> adapters;
  int chosenAdapter = 0;
  std::string plcAddress;
  std::string port;
  std::string path[8];
  std::string caption = "Fetch";
  bool connected = false;
  int connections = 1;  // the "Connections" choice
  bool values = false;  // the "Values" choice
  bool reuse = false;
  std::vector<fetch::ChangeReport> changes;
  bool watchdogShown = false;
  std::vector<Line> status;
  std::vector<std::string> trace;
  std::vector<InputControl> rejected;
  std::vector<std::string> errorBoxes;
  std::vector<std::string> openedUrls;
  int treeUpdatesOpen = 0;
  std::vector<std::pair<TreeKind, bool>> treeEvents;  // (tree, begin)
  // Each growth of the Structures tree as announced, with the tree's root count before the
  // announcement and at the confirmation (when `structures` is set).
  struct Append {
    std::size_t row = 0;
    std::size_t rootsBefore = 0;
    std::size_t rootsAfter = 0;
    bool insideTreeUpdate = false;
  };
  const views::StructureTree* structures = nullptr;
  std::vector<Append> appends;
  bool appendOpen = false;
  std::vector<fetch::CollectionEnd> ends;

  std::string AdapterChoiceText() const override {
    return adapters.empty() ? std::string() : adapters[static_cast<std::size_t>(chosenAdapter)];
  }
  std::string AdapterFirstEntryText() const override {
    return adapters.empty() ? std::string() : adapters.front();
  }
  std::string PlcAddressText() const override { return plcAddress; }
  std::string PortText() const override { return port; }
  std::string PathText(int k) const override { return path[k - 1]; }
  void SetAdapterEntries(const std::vector<std::string>& entries, int chosenIndex) override {
    adapters = entries;
    chosenAdapter = chosenIndex;
  }
  void SetPlcAddressText(const std::string& text) override { plcAddress = text; }
  void SetPortText(const std::string& text) override { port = text; }
  void SetPathText(int k, const std::string& text) override { path[k - 1] = text; }
  bool ConnectedChoice() const override { return connected; }
  void SetConnectedChoice(bool on) override { connected = on; }
  int ConnectionsChoice() const override { return connections; }
  void SetConnectionsChoice(int count) override { connections = count; }
  bool ValuesChoice() const override { return values; }
  void SetValuesChoice(bool on) override { values = on; }
  bool ReuseChoice() const override { return reuse; }
  void SetReuseChoice(bool on) override { reuse = on; }
  void ChangesFound(const fetch::ChangeReport& report) override { changes.push_back(report); }
  void SetButtonCaption(const std::string& c) override { caption = c; }
  void SetWatchdogIndicator(bool visible) override { watchdogShown = visible; }
  void AppendLine(Pane pane, const std::string& text, Colour colour) override {
    if (pane == Pane::Status)
      status.push_back({text, colour});
    else
      trace.push_back(text);
  }
  void ClearPane(Pane pane) override {
    if (pane == Pane::Status)
      status.clear();
    else
      trace.clear();
  }
  std::string LastStatusLine() const override {
    return status.empty() ? std::string() : status.back().text;
  }
  void RewriteLastStatusLine(const std::string& text) override {
    if (!status.empty()) status.back().text = text;
  }
  void RejectInput(InputControl control) override { rejected.push_back(control); }
  void ShowConversionError(const std::string& message) override { errorBoxes.push_back(message); }
  void OpenUrl(const std::string& url) override { openedUrls.push_back(url); }
  void BeginTreeUpdate(TreeKind tree) override {
    ++treeUpdatesOpen;
    treeEvents.emplace_back(tree, true);
  }
  void EndTreeUpdate(TreeKind tree) override {
    --treeUpdatesOpen;
    treeEvents.emplace_back(tree, false);
  }
  void BeginStructureAppend(std::size_t row) override {
    appendOpen = true;
    const bool inside = treeUpdatesOpen > 0 && !treeEvents.empty() &&
                        treeEvents.back() == std::pair(TreeKind::Structures, true);
    appends.push_back({row, structures ? structures->RootCount() : 0, 0, inside});
  }
  void EndStructureAppend() override {
    appendOpen = false;
    if (!appends.empty()) appends.back().rootsAfter = structures ? structures->RootCount() : 0;
  }
  void CollectionEnded(const fetch::CollectionEnd& end) override { ends.push_back(end); }
  void ShowProgress(const fetch::Progress& p) override {
    progress.push_back(fetch::ProgressText(p));
  }
  std::vector<std::string> progress;  // each progress told, as its text ("" once cleared)
  // Live values: the tags the Tags view shows, how often it was asked, and each read told.
  std::vector<fetch::TagInView> inView;
  mutable int inViewAsked = 0;
  std::vector<std::vector<std::string>> liveReads;
  std::vector<fetch::TagInView> TagsInView() const override {
    ++inViewAsked;
    return inView;
  }
  void LiveValuesRead(const std::vector<std::string>& tags) override { liveReads.push_back(tags); }

  std::vector<std::string> StatusTexts() const {
    std::vector<std::string> out;
    for (const Line& l : status)
      out.push_back(l.text);
    return out;
  }
};

class FakeTimer : public fetch::ITimer {
 public:
  void SetHandler(std::function<void()> onTimer) override { handler_ = std::move(onTimer); }
  void SetInterval(int ms) override {
    interval_ = ms;
    if (enabled_) ++restarts;
  }
  int Interval() const override { return interval_; }
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  bool Enabled() const override { return enabled_; }
  // The period ran out.
  void Fire() {
    if (enabled_ && handler_) handler_();
  }
  int restarts = 0;

 private:
  std::function<void()> handler_;
  int interval_ = 0;
  bool enabled_ = false;
};

class FakeStepQueue : public fetch::IStepQueue {
 public:
  void SetHandler(std::function<void()> onStep) override { handler_ = std::move(onStep); }
  void Post() override { ++pending; }
  // Runs one posted step, as the event loop would after the running handler returned.
  bool RunOne() {
    if (pending == 0) return false;
    --pending;
    if (handler_) handler_();
    return true;
  }
  int pending = 0;

 private:
  std::function<void()> handler_;
};

// The socket as the window logic sees it. What the logic sends is recorded; what the "controller"
// answers is queued and delivered by the test driver in pieces of any size.
class FakeSocket : public fetch::ISocket {
 public:
  enum class State { Closed, Connecting, Connected };

  void SetEvents(fetch::ISocketEvents* events) override { events_ = events; }
  void SetRemote(const std::string& address, const std::string& port) override {
    remoteAddress = address;
    remotePort = port;
  }
  void SetLocalAddress(const std::string& address) override { localAddress = address; }
  void Connect() override {
    state = State::Connecting;
    ++connectCalls;
  }
  bool Connected() const override { return state == State::Connected; }
  std::string AddressText() const override { return remoteAddress; }
  void Send(std::span<const std::uint8_t> bytes) override {
    sent.emplace_back(bytes.begin(), bytes.end());
    if (onSend) onSend(sent.back());
  }
  int Receive(std::span<std::uint8_t> into) override {
    std::size_t n = 0;
    while (n < into.size() && n < readable_ && !inbound_.empty()) {
      into[n++] = inbound_.front();
      inbound_.pop_front();
    }
    readable_ -= n;
    return static_cast<int>(n);
  }
  void Flush() override { ++flushes; }
  // Bytes made readable that the logic has not taken.
  std::size_t Unread() const { return readable_; }
  void Abort() override { Shut(); }
  void Close() override { Shut(); }
  int LastError() const override { return lastError; }

  int flushes = 0;

  // ---- the test's side
  void AcceptConnection() {
    state = State::Connected;
    if (events_) events_->tcpPortSessionConnected(0);
  }
  void Fail(int code) {
    lastError = code;
    if (state == State::Connecting) state = State::Closed;
    if (events_) events_->tcpPortError();
  }
  void RemoteClose() {
    if (state != State::Connected) return;
    Reset();
    ++closedNotifications;
    if (events_) events_->tcpPortSessionClosed(0);
  }
  void QueueReply(std::vector<std::uint8_t> bytes) { replies.push_back(std::move(bytes)); }
  // Makes up to pieceSize bytes of queued replies readable and raises the data notification
  // while readable bytes remain and the logic takes some. False when nothing was queued.
  bool DeliverPiece(std::size_t pieceSize) {
    if (replies.empty() || state != State::Connected) return false;
    std::vector<std::uint8_t>& front = replies.front();
    const std::size_t n = std::min(pieceSize, front.size());
    inbound_.insert(inbound_.end(), front.begin(), front.begin() + static_cast<long>(n));
    readable_ += n;
    front.erase(front.begin(), front.begin() + static_cast<long>(n));
    if (front.empty()) replies.pop_front();
    while (readable_ > 0 && state == State::Connected && events_ != nullptr) {
      const std::size_t before = readable_;
      events_->tcpPortDataAvailable();
      if (readable_ == before) break;  // the logic took nothing: stop raising
    }
    return true;
  }

  State state = State::Closed;
  std::string remoteAddress, remotePort, localAddress;
  std::vector<std::vector<std::uint8_t>> sent;
  std::deque<std::vector<std::uint8_t>> replies;
  std::function<void(const std::vector<std::uint8_t>&)> onSend;
  int lastError = 0;
  int connectCalls = 0;
  int closedNotifications = 0;

 private:
  void Reset() {
    state = State::Closed;
    remoteAddress.clear();
    remotePort.clear();
    localAddress.clear();
    inbound_.clear();
    readable_ = 0;
    replies.clear();
  }
  // Ending a connection that is up or being set up raises the closed notification before
  // Abort or Close returns; on a closed socket nothing happens.
  void Shut() {
    if (state == State::Closed) return;
    Reset();
    ++closedNotifications;
    if (events_) events_->tcpPortSessionClosed(0);
  }

  fetch::ISocketEvents* events_ = nullptr;
  std::deque<std::uint8_t> inbound_;
  std::size_t readable_ = 0;
};

}  // namespace varnex::testing
