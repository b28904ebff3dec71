// The window's view for a console: the inputs come from the command line, the status pane goes to
// stderr as it is written, the trace pane to a file, and the trees stay in the window logic for
// printing at the end. The window logic tells it when the collection has ended and how.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "cli/Writers.h"
#include "fetch/Platform.h"

namespace varnex::cli {

class ConsoleView final : public fetch::IView {
 public:
  // `status`: where the status lines are shown (none: quiet); `terminal`: whether it is a
  // terminal (colours, lines rewritten in place, and a progress line at the bottom) or not (an
  // "error: " prefix, final forms, no progress).
  // `trace`: where the trace lines go (none: dropped). `quiet`: only the red lines (failures) are
  // shown on `status`, each at once in its final form, and no progress.
  ConsoleView(std::ostream* status, bool terminal, std::ostream* trace, bool quiet = false);

  // The command line's inputs, as the window's boxes would hold them. Call after FormCreate,
  // which fills the boxes from the settings' defaults.
  void SetInputs(const Options& options);

  // Called after every change the driver may act on (an end, a caption, a refused input); the
  // driver acts once the running handler has returned.
  void SetOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }
  // How the collection ended, as the window logic said; none while it runs.
  const std::optional<fetch::CollectionEnd>& End() const { return end_; }

  // Ends the status output: the progress line erased, the last line's line break, a held line.
  void Finish();

  const std::vector<StatusLine>& StatusLines() const { return status_; }
  // The message of an input the window logic refused, if any.
  const std::optional<std::string>& Rejection() const { return rejection_; }
  const std::string& ButtonCaption() const { return caption_; }

  // ---- IView
  std::string AdapterChoiceText() const override;
  std::string AdapterFirstEntryText() const override;
  std::string PlcAddressText() const override { return plcAddress_; }
  std::string PortText() const override { return port_; }
  bool ConnectedChoice() const override { return connected_; }
  int ConnectionsChoice() const override { return connections_; }
  bool ReuseChoice() const override { return reuse_; }
  std::string PathText(int k) const override;
  void SetAdapterEntries(const std::vector<std::string>& entries, int chosenIndex) override;
  void SetPlcAddressText(const std::string& text) override { plcAddress_ = text; }
  void SetPortText(const std::string& text) override { port_ = text; }
  void SetPathText(int k, const std::string& text) override;
  void SetButtonCaption(const std::string& caption) override;
  void SetWatchdogIndicator(bool) override {}
  void AppendLine(fetch::Pane pane, const std::string& text, fetch::Colour colour) override;
  void ClearPane(fetch::Pane pane) override;
  std::string LastStatusLine() const override;
  void RewriteLastStatusLine(const std::string& text) override;
  void RejectInput(fetch::InputControl control) override;
  void ShowConversionError(const std::string& message) override;
  void OpenUrl(const std::string&) override {}
  void BeginTreeUpdate(fetch::TreeKind) override {}
  void EndTreeUpdate(fetch::TreeKind) override {}
  void BeginStructureAppend(std::size_t) override {}
  void EndStructureAppend() override {}
  void CollectionEnded(const fetch::CollectionEnd& end) override;
  // On a terminal, one line below the status lines, rewritten in place; elsewhere nothing.
  void ShowProgress(const fetch::Progress& progress) override;
  // What changed since the remembered collection: one line each on the changes stream.
  void ChangesFound(const fetch::ChangeReport& report) override;
  // Where ChangesFound writes (none: dropped); standard error by default, quiet or not.
  void SetChangesStream(std::ostream* out) { changesOut_ = out; }

 private:
  void Show(const StatusLine& line);
  void ShowRewrite(const StatusLine& line);
  void FlushHeld();
  // Terminal: one status line in its colour, ended.
  void WriteColoured(const StatusLine& line);
  // Terminal: the progress line taken away; the line it held back is written in its place.
  void EraseProgress();
  void Changed();

  // Quiet: a red line in its final form, at once.
  void ShowFailure(const StatusLine& line);

  std::ostream* statusOut_;
  bool terminal_;
  std::ostream* traceOut_;
  bool quiet_;
  std::function<void()> onChange_;

  std::vector<std::string> adapters_;
  int adapterChoice_ = 0;
  std::optional<std::string> nic_;
  bool connected_ = false;
  int connections_ = 1;
  bool reuse_ = false;
  std::ostream* changesOut_ = nullptr;
  std::string plcAddress_;
  std::string port_;
  std::vector<std::string> paths_ = std::vector<std::string>(8, "-1");
  std::string caption_;
  std::optional<std::string> rejection_;

  std::vector<StatusLine> status_;
  bool lineOpen_ = false;  // terminal: the last line shown awaits its line break
  // A line that may still be rewritten, not shown yet: elsewhere than on a terminal, or on a
  // terminal while the progress line is at the bottom (it cannot be rewritten above it).
  std::optional<StatusLine> held_;
  std::string progress_;  // terminal: the progress line at the bottom, when not empty
  std::optional<fetch::CollectionEnd> end_;
};

}  // namespace varnex::cli
