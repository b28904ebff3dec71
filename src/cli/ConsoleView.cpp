#include "cli/ConsoleView.h"

namespace varnex::cli {

namespace {

constexpr char kRed[] = "\x1b[31m";
constexpr char kReset[] = "\x1b[0m";
constexpr char kEraseLine[] = "\r\x1b[2K";
constexpr char kErrorPrefix[] = "error: ";

// The one status line that later template pages rewrite, a dot per page.
constexpr std::string_view kRewrittenLine = "Fetch template members ID: ";

}  // namespace

ConsoleView::ConsoleView(std::ostream* status, bool terminal, std::ostream* trace, bool quiet)
    : statusOut_(status), terminal_(terminal), traceOut_(trace), quiet_(quiet) {}

void ConsoleView::SetInputs(const Options& options) {
  plcAddress_ = options.host;
  port_ = std::to_string(options.port);
  for (std::size_t k = 0; k < paths_.size(); ++k)
    paths_[k] = k < options.path.size() ? std::to_string(options.path[k]) : "-1";
  nic_ = options.nic;
  connected_ = options.connected;
  connections_ = options.connections.value_or(1);
  reuse_ = options.reuse;
}

std::string ConsoleView::AdapterChoiceText() const {
  if (nic_) return *nic_;
  if (adapterChoice_ >= 0 && static_cast<std::size_t>(adapterChoice_) < adapters_.size())
    return adapters_[static_cast<std::size_t>(adapterChoice_)];
  return {};
}

std::string ConsoleView::AdapterFirstEntryText() const {
  return adapters_.empty() ? std::string() : adapters_.front();
}

std::string ConsoleView::PathText(int k) const {
  if (k < 1 || k > static_cast<int>(paths_.size())) return {};
  return paths_[static_cast<std::size_t>(k - 1)];
}

void ConsoleView::SetAdapterEntries(const std::vector<std::string>& entries, int chosenIndex) {
  adapters_ = entries;
  adapterChoice_ = chosenIndex;
}

void ConsoleView::SetPathText(int k, const std::string& text) {
  if (k < 1 || k > static_cast<int>(paths_.size())) return;
  paths_[static_cast<std::size_t>(k - 1)] = text;
}

void ConsoleView::SetButtonCaption(const std::string& caption) {
  caption_ = caption;
  Changed();
}

void ConsoleView::AppendLine(fetch::Pane pane, const std::string& text, fetch::Colour colour) {
  if (pane == fetch::Pane::Trace) {
    if (traceOut_ != nullptr) *traceOut_ << text << '\n';
    return;
  }
  const bool red = colour == fetch::Colour::Red;
  status_.push_back({text, red});
  Show(status_.back());
}

void ConsoleView::ClearPane(fetch::Pane pane) {
  if (pane != fetch::Pane::Status) return;  // the trace file starts empty
  EraseProgress();
  FlushHeld();
  status_.clear();
}

std::string ConsoleView::LastStatusLine() const {
  return status_.empty() ? std::string() : status_.back().text;
}

void ConsoleView::RewriteLastStatusLine(const std::string& text) {
  if (status_.empty()) return;
  status_.back().text = text;
  ShowRewrite(status_.back());
}

void ConsoleView::RejectInput(fetch::InputControl control) {
  const int index = static_cast<int>(control);
  std::string message;
  if (control == fetch::InputControl::PortEdit) {
    message.append("port '").append(port_).append("' refused");
  } else {
    message.append("route path entry ")
        .append(std::to_string(index + 1))
        .append(" ('")
        .append(paths_[static_cast<std::size_t>(index)])
        .append("') refused");
  }
  rejection_ = message;
  Changed();
}

void ConsoleView::ShowConversionError(const std::string& message) {
  rejection_ = message;
  Changed();
}

void ConsoleView::CollectionEnded(const fetch::CollectionEnd& end) {
  end_ = end;
  Changed();
}

void ConsoleView::ShowProgress(const fetch::Progress& progress) {
  if (statusOut_ == nullptr || !terminal_ || quiet_) return;
  const std::string text = fetch::ProgressText(progress);
  if (text.empty()) {
    EraseProgress();
    return;
  }
  std::ostream& out = *statusOut_;
  if (progress_.empty() && lineOpen_) {
    // The open line goes below the progress line's row: one that may still be rewritten is held
    // back until the next line, the others are ended where they are.
    if (!status_.empty() && std::string_view(status_.back().text).starts_with(kRewrittenLine)) {
      out << kEraseLine;
      held_ = status_.back();
    } else {
      out << '\n';
    }
    lineOpen_ = false;
  }
  progress_ = text;
  out << kEraseLine << progress_;
  out.flush();
}

void ConsoleView::EraseProgress() {
  if (statusOut_ == nullptr || progress_.empty()) return;
  progress_.clear();
  *statusOut_ << kEraseLine;
  if (held_) WriteColoured(*held_);
  held_.reset();
  statusOut_->flush();
}

void ConsoleView::WriteColoured(const StatusLine& line) {
  std::ostream& out = *statusOut_;
  if (line.red)
    out << kRed << line.text << kReset << '\n';
  else
    out << line.text << '\n';
}

void ConsoleView::Finish() {
  EraseProgress();
  FlushHeld();
  if (statusOut_ != nullptr && lineOpen_) {
    *statusOut_ << '\n';
    statusOut_->flush();
  }
  lineOpen_ = false;
}

void ConsoleView::ShowFailure(const StatusLine& line) {
  if (!line.red) return;
  if (terminal_) {
    WriteColoured(line);
  } else {
    *statusOut_ << kErrorPrefix << line.text << '\n';
  }
  statusOut_->flush();
}

void ConsoleView::Show(const StatusLine& line) {
  if (statusOut_ == nullptr) return;
  if (quiet_) {
    ShowFailure(line);
    return;
  }
  std::ostream& out = *statusOut_;
  if (terminal_ && !progress_.empty()) {
    // Above the progress line, ended; the line before it, if held back, first.
    out << kEraseLine;
    if (held_) WriteColoured(*held_);
    held_.reset();
    if (std::string_view(line.text).starts_with(kRewrittenLine))
      held_ = line;
    else
      WriteColoured(line);
    out << progress_;
    out.flush();
    return;
  }
  if (terminal_) {
    // The line break comes with the next line, so that this one can still be rewritten.
    if (lineOpen_) out << '\n';
    if (line.red)
      out << kRed << line.text << kReset;
    else
      out << line.text;
    lineOpen_ = true;
    out.flush();
    return;
  }
  FlushHeld();
  if (std::string_view(line.text).starts_with(kRewrittenLine)) {
    held_ = line;
    return;
  }
  if (line.red) out << kErrorPrefix;
  out << line.text << '\n';
  out.flush();
}

void ConsoleView::ShowRewrite(const StatusLine& line) {
  if (statusOut_ == nullptr) return;
  if (quiet_) {
    ShowFailure(line);
    return;
  }
  if (terminal_ && !progress_.empty() && !held_) {
    // Shown above the progress line already: its new form follows it, as on a file.
    std::ostream& out = *statusOut_;
    out << kEraseLine;
    WriteColoured(line);
    out << progress_;
    out.flush();
    return;
  }
  if (terminal_ && progress_.empty()) {
    std::ostream& out = *statusOut_;
    out << kEraseLine;
    if (line.red)
      out << kRed << line.text << kReset;
    else
      out << line.text;
    lineOpen_ = true;
    out.flush();
    return;
  }
  if (held_) {
    held_ = line;
    return;
  }
  // A line already shown cannot be taken back on a file or a pipe: its new form follows it.
  if (line.red) *statusOut_ << kErrorPrefix;
  *statusOut_ << line.text << '\n';
  statusOut_->flush();
}

void ConsoleView::FlushHeld() {
  if (!held_ || statusOut_ == nullptr) {
    held_.reset();
    return;
  }
  if (held_->red) *statusOut_ << kErrorPrefix;
  *statusOut_ << held_->text << '\n';
  statusOut_->flush();
  held_.reset();
}

void ConsoleView::Changed() {
  if (onChange_) onChange_();
}

void ConsoleView::ChangesFound(const fetch::ChangeReport& report) {
  if (changesOut_ == nullptr) return;
  FlushHeld();
  if (lineOpen_ && changesOut_ == statusOut_) {
    *statusOut_ << '\n';
    lineOpen_ = false;
  }
  *changesOut_ << "Changes since " << report.since << ":\n";
  for (const std::string& line : report.lines)
    *changesOut_ << line << '\n';
  changesOut_->flush();
}

}  // namespace varnex::cli
