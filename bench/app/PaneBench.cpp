// Pushes the log of a large controller through the window's view operations on Qt's offscreen
// platform: 200,000 trace lines and 20,000 status lines (black and red), in events of ten trace
// lines and one status line, with one event-loop turn after each event as the socket and step
// events give it. Prints the wall time and the process's peak resident memory.
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/LogPane.h"
#include "app/Main.h"

namespace {

double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

std::string Hex4(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFFu);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);

  varnex::fetch::FormOptions options;
  options.adapters = [] { return std::optional<varnex::workstation::AdapterTable>(); };
  varnex::app::MainForm window(options);
  window.show();
  QApplication::processEvents();
  varnex::fetch::IView& view = window;
  const double rssBefore = PeakRssMiB();

  using varnex::fetch::Colour;
  using varnex::fetch::Pane;
  constexpr int kEvents = 20000;
  constexpr int kTracePerEvent = 10;
  QElapsedTimer clock;
  clock.start();
  for (int e = 0; e < kEvents; ++e) {
    const std::string id = Hex4(static_cast<unsigned>(e));
    const std::string trace[kTracePerEvent] = {
        "0" + id.substr(0, 1) + " " + id.substr(1, 2) + " 00 00 ",
        "Symbol instance ID: 0000" + id,
        "0C 00 ",
        "Symbol name length: 12",
        "4D 6F 74 6F 72 5F 53 70 65 65 64 31 ",
        "Symbol name: Motor_Speed" + std::to_string(e),
        "C4 20 ",
        "Symbol type: 20C4 (DINT, 1 dimension)",
        "0A 00 00 00 00 00 00 00 00 00 00 00 ",
        "-------------------------------",
    };
    for (const std::string& line : trace) {
      view.AppendLine(Pane::Trace, line, Colour::Black);
    }
    if (e % 4 == 3) {
      view.AppendLine(Pane::Status, "General status error: 05", Colour::Red);
    } else {
      view.AppendLine(Pane::Status, "Fetch instance ID: 0000" + id, Colour::Black);
    }
    QApplication::processEvents();  // the turn in which the event's lines are written and drawn
  }
  window.flushPanes();
  QApplication::processEvents();
  const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;

  const auto* status = window.findChild<varnex::app::LogPane*>(QStringLiteral("PrimaryRichEdit"));
  const auto* trace = window.findChild<varnex::app::LogPane*>(QStringLiteral("TagsRichEdit"));
  std::printf("panes: %d trace lines, %d status lines pushed; the panes hold %d and %d\n",
              kEvents * kTracePerEvent, kEvents, trace->lineCount(), status->lineCount());
  std::printf("wall time: %.2f s\n", seconds);
  std::printf("peak RSS: %.1f MiB (%.1f MiB before the lines)\n", PeakRssMiB(), rssBefore);
  std::printf("last status line: %s\n", view.LastStatusLine().c_str());
  return 0;
}
