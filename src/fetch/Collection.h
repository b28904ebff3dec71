// One collection: the steps from the TCP connection to the Tags tree, as phases (Phase.h) in an
// order written once, in Collection::Advance:
//
//   Opening      TCP connection, RegisterSession, presence check
//   Remembered   identity and tag-table version ("Reuse unchanged"); an unchanged table is shown
//                from memory and the listing is left out
//   (connection) Forward Open, when a connected collection is wanted
//   Listing      symbol lists, template attributes and definitions
//   Remembered   the version read again after the listing: a table edited meanwhile is listed
//                again; an unchanged one is remembered
//   LiveValues   with a live timer and the "Values" choice: the collection ends here and the
//                session is kept for the rounds
//   Values       every tag's value, when asked
//   (end)        "Collection complete", Forward Close, UnRegisterSession, the Tags tree
//
// Each reply goes to the phase that handles its kind of request. A collection reaches the screen,
// the socket, the timers and the step queue only through the interfaces it is given, and keeps
// nothing outside itself: any number of collections may run in one process and one event loop,
// each with its own socket, timers, step queue and channel.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "fetch/Channel.h"
#include "fetch/Listing.h"
#include "fetch/LiveValues.h"
#include "fetch/Opening.h"
#include "fetch/Phase.h"
#include "fetch/Platform.h"
#include "fetch/Remembered.h"
#include "fetch/Values.h"
#include "views/Trees.h"

namespace varnex::fetch {

// What a collection works through. The socket and the watchdog are the channel's too.
struct CollectionPorts {
  IView& view;
  ISocket& socket;
  ITimer& watchdog;
  IStepQueue& steps;
  ITimer* liveTimer = nullptr;  // none: no live values
};

struct CollectionOptions {
  // Value requests awaited at once over a connection (at least 1).
  std::size_t valuesInFlight = kValuesInFlight;
  // Where remembered collections are kept; empty = the user's cache folder.
  std::filesystem::path snapshotDirectory;
};

// What one collection is asked to do.
struct CollectionInputs {
  cip::RoutePath route{};
  std::string address;
  std::string port;             // decimal text
  std::string bindAddress;      // empty: the system chooses
  bool connected = false;       // a connection is opened after the presence check
  std::size_t connections = 1;  // connected: how many (1 to kMostConnections)
  bool values = false;          // the values phase runs after the listing
  bool reuse = false;           // identity and tag-table version, remembered collections
  bool readAll = false;         // with reuse: the table is read even when unchanged, and compared
};

class Collection final : private ISocketEvents, private IChannelOwner, private PhaseContext {
 public:
  // The collection becomes the channel's owner and the socket's and watchdog's listener.
  Collection(const CollectionPorts& ports, Channel& channel, CollectionOptions options = {});
  ~Collection() override;
  Collection(const Collection&) = delete;
  Collection& operator=(const Collection&) = delete;

  // The step queue runs this collection's steps from now on.
  void TakeSteps();
  // A clean slate for a new collection (the connection of the one before is closed).
  void Prepare(const CollectionInputs& inputs);
  // The first step: the TCP connection.
  void Start();
  // "Cancel": halted as cancelled, the socket closed.
  void Cancel();
  // Drops the connection (Forward Close first when one is open).
  void Close();
  // Ends the live values and their session, when they run.
  void EndLive();
  // The window goes: no more lines, live values ended, the socket closed, the lists emptied, no
  // more steps.
  void Shutdown();

  // ---- What is read
  bool Collecting() const { return !abortFetch; }
  const std::optional<CollectionEnd>& Outcome() const { return outcome_; }
  const CollectionData& Result() const { return data_; }
  const views::TagsTree& TagsView() const { return tagsTree_; }
  const views::StructureTree& StructureView() const { return structureView_; }
  const ConnectedState& Connection() const { return channel_.Connection(); }
  std::size_t ValueRequests() const { return values_.Requests(); }
  std::size_t ValueLowerBound() const { return values_.LowerBound(); }
  const LiveValues& Live() const { return live_; }
  // What the remembered collections' phase found (identity, version, unchanged or what changed).
  const RememberedFindings& Remembering() const { return remembered_.Findings(); }

 private:
  enum class Stage {
    Idle,
    Opening,
    Remembered,
    Connecting,
    Listing,
    Rechecking,
    Listed,
    Values,
    Ending,
  };
  // The order of a collection: called when a phase has done its part, it starts the next.
  void Advance();
  void ListAgain();
  bool BeginLive();
  void Finish();

  // ---- The step machine, the watchdog and how a collection ends (Collection.cpp)
  void DispatchFetchStep();
  void WatchdogTimerTimer();
  void HaltCollection(const std::string& reason,
                      CollectionOutcome outcome = CollectionOutcome::Halted);
  // A complete collection ends once the Tags tree is built and the connection is closed,
  // whichever comes last.
  void EndIfCompleteAndClosed();
  void EndCollection(CollectionOutcome outcome, const std::string& reason);
  void ClearLists();
  void ClearStructureView();
  void LoadTagsTree();
  void SendUnRegisterSession();

  // ---- Socket notifications and what the channel tells (Session.cpp)
  void tcpPortSessionConnected(int error) override;
  void tcpPortSessionClosed(int error) override;
  void tcpPortDataAvailable() override;
  void tcpPortError() override;
  void ChannelStatus(const std::string& line, Colour colour) override;
  void ChannelTrace(const std::string& line) override;
  void WatchdogShown(bool on) override;
  void ReplyFailed(const std::string& line) override;
  void ConnectionSettled() override;
  void ConnectionClosed() override;
  Phase* PhaseFor(RequestKind kind);

  // ---- What the phases see (Collection.cpp)
  Channel& Link() override { return channel_; }
  IView& View() override { return view_; }
  CollectionData& Data() override { return data_; }
  void Status(const std::string& line, Colour colour) override;
  void Trace(const std::string& line) override;
  FetchCycle Step() const override { return fetchStep; }
  void SetStep(FetchCycle step) override { fetchStep = step; }
  void Post(FetchCycle step) override;
  void PostAgain() override;
  bool MaySend() override;
  void Fail(const std::string& redLine) override;
  void Halt(const std::string& reason) override;
  void ReportProgress(const Progress& progress) override;
  void AddToStructures(const model::TTemplateObj& templ) override;
  void PhaseDone() override { Advance(); }

  IView& view_;
  ISocket& socket_;
  ITimer& watchdog_;
  IStepQueue& steps_;
  Channel& channel_;
  CollectionData data_;
  views::StructureTree structureView_;
  views::TagsTree tagsTree_;
  Opening opening_;
  Remembered remembered_;
  Listing listing_;
  Values values_;
  LiveValues live_;
  Stage stage_ = Stage::Idle;
  FetchCycle fetchStep = FetchCycle::FCNoAction;
  bool abortFetch = true;
  bool destroying_ = false;
  bool tagsTreeLoaded_ = false;  // in this collection
  std::optional<CollectionEnd> outcome_;
  Progress progress_;  // as last told to the view
};

}  // namespace varnex::fetch
