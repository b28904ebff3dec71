// The small interfaces through which the window logic reaches the screen, the socket, the timer
// and the step queue. The Qt window, the headless command-line front and the tests each provide
// their own implementations; the logic itself knows no toolkit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "fetch/SocketErrors.h"  // the numbers the socket gives its owner
#include "model/LL.h"

namespace varnex::fetch {

enum class Colour { Black, Red };  // red is pure red: 255, 0, 0
enum class Pane { Status, Trace };
enum class TreeKind { Tags, Structures };

// Input controls that can be rejected: path boxes 1 to 8, and the port box.
enum class InputControl {
  PPathEdit1,
  PPathEdit2,
  PPathEdit3,
  PPathEdit4,
  PPathEdit5,
  PPathEdit6,
  PPathEdit7,
  PPathEdit8,
  PortEdit
};

// How a collection ended.
enum class CollectionOutcome {
  Complete,   // everything read, the Tags tree built, the connection closed
  Halted,     // a failure stopped it ("Data collection halted")
  Cancelled,  // the operator pressed "Cancel"
};

struct CollectionEnd {
  CollectionOutcome outcome = CollectionOutcome::Halted;
  // Why, for messages: the status line of the failure ("Watchdog timeout", "Socket: 10061", ...),
  // "Cancelled by the operator" or "Collection complete".
  std::string reason;
  model::FetchCycle step = model::FetchCycle::FCNoAction;  // the step the collection was in
};

// How far a collection has come, for a progress bar or line: the symbols listed so far, then,
// once the listing has named the templates, the templates whose definitions are read out of
// those known (more become known as definitions name the structures inside them). Nothing once
// the collection has ended.
struct Progress {
  enum class Phase { None, Symbols, Templates };
  Phase phase = Phase::None;
  std::size_t done = 0;   // symbols listed, or templates read
  std::size_t total = 0;  // templates known (Templates only)
  bool operator==(const Progress&) const = default;
};

// The progress as one line of text ("Symbols read: 120", "Templates 3 of 10"); empty for None.
std::string ProgressText(const Progress& progress);

// What changed since the remembered collection of the same controller, found when its tag-table
// version moved on: one line per difference (as varnex-diff writes them), and the full paths of
// the tags added or changed, for marking in the Tags tree.
struct ChangeReport {
  std::string since;  // the local time of the remembered collection
  std::vector<std::string> lines;
  std::vector<std::string> markedTags;
};

// A tag with rows in the Tags view, as the live values read it: its full path ("Speed",
// "Program:Main.Step"), and for an array whose element rows are shown, the elements shown (the
// first and how many; none: the whole tag).
struct TagInView {
  std::string path;
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  bool operator==(const TagInView&) const = default;
};

class IView {
 public:
  virtual ~IView() = default;

  virtual std::string AdapterChoiceText() const = 0;
  virtual std::string AdapterFirstEntryText() const = 0;
  virtual std::string PlcAddressText() const = 0;
  virtual std::string PortText() const = 0;
  virtual std::string PathText(int k) const = 0;  // path box "PPathEdit" + k, k = 1..8

  virtual void SetAdapterEntries(const std::vector<std::string>& entries, int chosenIndex) = 0;
  virtual void SetPlcAddressText(const std::string& text) = 0;
  virtual void SetPortText(const std::string& text) = 0;
  virtual void SetPathText(int k, const std::string& text) = 0;

  // The "Connected" choice (a connected collection); fronts without it never choose it.
  virtual bool ConnectedChoice() const { return false; }
  virtual void SetConnectedChoice(bool) {}
  // The "Connections" choice beside it: how many connections a connected collection opens (1 to
  // 8); fronts without it open one.
  virtual int ConnectionsChoice() const { return 1; }
  virtual void SetConnectionsChoice(int) {}
  // The "Values" choice (the tags' values read after the lists); likewise.
  virtual bool ValuesChoice() const { return false; }
  virtual void SetValuesChoice(bool) {}
  // The "Reuse unchanged" choice: show a remembered collection when the controller's tag table
  // has not changed since; fronts without it never choose it.
  virtual bool ReuseChoice() const { return false; }
  virtual void SetReuseChoice(bool) {}

  virtual void SetButtonCaption(const std::string& caption) = 0;
  virtual void SetWatchdogIndicator(bool visible) = 0;

  // One new line at the end of the pane. The trace pane carries black lines only.
  virtual void AppendLine(Pane pane, const std::string& text, Colour colour) = 0;
  virtual void ClearPane(Pane pane) = 0;
  virtual std::string LastStatusLine() const = 0;
  virtual void RewriteLastStatusLine(const std::string& text) = 0;

  // Focus the control, select its whole text, sound the default beep.
  virtual void RejectInput(InputControl control) = 0;
  // The platform's error box for a text that is not a valid integer value.
  virtual void ShowConversionError(const std::string& message) = 0;
  virtual void OpenUrl(const std::string& url) = 0;

  // Redrawing of a tree is suspended between these; the tree's data may change in between.
  virtual void BeginTreeUpdate(TreeKind tree) = 0;
  virtual void EndTreeUpdate(TreeKind tree) = 0;
  // The Structures tree grows by one root (a template with its members beneath it) appended at
  // `row`, the row after the last: announced before it is stored and confirmed after, both
  // between BeginTreeUpdate and EndTreeUpdate of that tree, so that a view can insert the row
  // rather than show the whole tree again.
  virtual void BeginStructureAppend(std::size_t row) = 0;
  virtual void EndStructureAppend() = 0;

  // The collection has ended; told once per collection. A complete collection ends when the Tags
  // tree is built and the connection is closed. The handler that ends it may still write lines
  // after this (the "TCP Closed" of a halt): a front that acts on the end waits for the handler
  // to return.
  virtual void CollectionEnded(const CollectionEnd& end) = 0;

  // How far the running collection has come; Phase::None when it has ended. Told only when it
  // changes. Fronts without a progress display ignore it.
  virtual void ShowProgress(const Progress&) {}
  // A complete collection read a controller whose remembered collection is out of date: what
  // changed since. Told before the collection ends, after the Tags tree of the new collection is
  // built; not told when nothing was remembered or the remembered collection was shown.
  virtual void ChangesFound(const ChangeReport&) {}

  // ---- Live values (the "Values" choice, in a front that gives the logic a live timer)
  // The tags whose rows the Tags view shows now, members and elements shown counting for their
  // tag; none while the view shows no row of the collection's Tags tree. Asked once a second,
  // on the window's thread: it must be quick and never wait.
  virtual std::vector<TagInView> TagsInView() const { return {}; }
  // The values of these tags (full paths) were read again: the view redraws their value cells.
  virtual void LiveValuesRead(const std::vector<std::string>&) {}
};

// The socket's four notifications, raised on the window's thread one at a time (the closed
// notification also from within Abort or Close, before they return).
class ISocketEvents {
 public:
  virtual ~ISocketEvents() = default;
  virtual void tcpPortSessionConnected(int error) = 0;
  virtual void tcpPortSessionClosed(int error) = 0;
  virtual void tcpPortDataAvailable() = 0;
  virtual void tcpPortError() = 0;
};

class ISocket {
 public:
  virtual ~ISocket() = default;
  virtual void SetEvents(ISocketEvents* events) = 0;
  // Only while closed. The port is decimal text; an empty local address lets the system choose.
  virtual void SetRemote(const std::string& address, const std::string& port) = 0;
  virtual void SetLocalAddress(const std::string& address) = 0;
  // Returns at once; the result comes as the connected notification or the error notification.
  virtual void Connect() = 0;
  virtual bool Connected() const = 0;
  // The remote address it was given, surrounding blanks removed.
  virtual std::string AddressText() const = 0;
  // Queued; returns at once.
  virtual void Send(std::span<const std::uint8_t> bytes) = 0;
  // Bytes taken (less than 1 when none).
  virtual int Receive(std::span<std::uint8_t> into) = 0;
  // Hands what was sent to the network without waiting, so that Abort does not drop it.
  virtual void Flush() {}
  virtual void Abort() = 0;
  virtual void Close() = 0;
  virtual int LastError() const = 0;
};

// The watchdog. Enabling an enabled timer does not restart its period; changing the interval of
// an enabled timer restarts it. The handler runs each interval while enabled.
class ITimer {
 public:
  virtual ~ITimer() = default;
  virtual void SetHandler(std::function<void()> onTimer) = 0;
  virtual void SetInterval(int milliseconds) = 0;
  virtual int Interval() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
};

// The step queue: a posted step runs after the running handler returns, in the order posted.
class IStepQueue {
 public:
  virtual ~IStepQueue() = default;
  virtual void SetHandler(std::function<void()> onStep) = 0;
  virtual void Post() = 0;
};

}  // namespace varnex::fetch
