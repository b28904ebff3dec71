// The window with live values on the 1.2M-node tree (bench/app/live_values_bench.py runs it
// against varnex-sim serving bench/app/make_tree_controller.py's controller), on Qt's offscreen
// platform. It collects, opens "Controller" (529,967 rows), then scrolls the Tags view to a new
// place every 250 ms for a number of live rounds and prints: the GUI thread's CPU time per round
// (everything the window does on it: the rows in view asked for, the replies taken, the cells
// drawn again, the scrolling's painting), what asking for the rows in view alone costs, the
// longest time the event loop did not turn, and the resident memory. With "novalues" the same
// scrolling runs without the Values choice, for the memory beside it; with "still" the live
// rounds run on a view that stays where it is (the GUI thread's time is then the rounds' alone).
// Asserts nothing.
//
//   varnex_live_values_bench PORT values|novalues|still [rounds]
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "app/Main.h"

#include "../ProcessMemory.h"
namespace {

using varnex::bench::StatusKiB;

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: varnex_live_values_bench PORT values|novalues|still [rounds]\n");
    return 2;
  }
  const std::string mode = argv[2];
  const bool values = mode != "novalues";
  const bool scrolling = mode != "still";
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 40;

  varnex::fetch::FormOptions options;
  options.adapters = [] { return std::optional<varnex::workstation::AdapterTable>(); };
  varnex::app::MainForm window(options);
  window.resize(1200, 900);
  window.show();
  QApplication::processEvents();
  window.findChild<QLineEdit*>(QStringLiteral("PLCIPEdit"))->setText(QStringLiteral("127.0.0.1"));
  window.findChild<QLineEdit*>(QStringLiteral("PortEdit"))->setText(QString::fromLatin1(argv[1]));
  window.findChild<QCheckBox*>(QStringLiteral("ConnectedCheck"))->setChecked(true);
  window.findChild<QCheckBox*>(QStringLiteral("ValuesCheck"))->setChecked(values);
  auto* tags = window.findChild<QTreeView*>(QStringLiteral("TagsTree"));
  const long emptyKiB = StatusKiB("VmRSS:");

  QElapsedTimer clock;
  clock.start();
  window.findChild<QPushButton*>(QStringLiteral("FetchButton"))->click();
  while (!window.logic().Outcome() && clock.elapsed() < 600000)
    app.processEvents(QEventLoop::AllEvents, 50);
  if (!window.logic().Outcome() ||
      window.logic().Outcome()->outcome != varnex::fetch::CollectionOutcome::Complete) {
    std::fprintf(stderr, "the collection did not complete\n");
    return 1;
  }
  std::printf("collection: %lld ms, %zu tags\n", static_cast<long long>(clock.elapsed()),
              window.logic().Tags().size());
  tags->expand(tags->model()->index(0, 0));
  QApplication::processEvents();
  const long treeKiB = StatusKiB("VmRSS:");

  // The event loop's turns: a 1 ms timer notes the longest gap between two of its ticks.
  QElapsedTimer beat;
  beat.start();
  qint64 lastBeat = 0, longestGap = 0;
  QTimer heartbeat;
  heartbeat.setInterval(1);
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    const qint64 now = beat.nsecsElapsed();
    if (lastBeat != 0) longestGap = std::max(longestGap, now - lastBeat);
    lastBeat = now;
  });

  // The first plain or structure tag of "Controller" (the order is the listing's).
  QAbstractItemModel* model = tags->model();
  const QModelIndex controller = model->index(0, 0);
  const int controllerRows = model->rowCount(controller);
  QModelIndex firstPlain;
  for (int r = 0; r < controllerRows && !firstPlain.isValid(); ++r) {
    const QModelIndex row = model->index(r, 0, controller);
    const QString text = row.data().toString();
    if (text.startsWith(QStringLiteral("Value")) || text.startsWith(QStringLiteral("Motor")))
      firstPlain = row;
  }

  // A new place every 250 ms: in turn anywhere in "Controller" (mostly the DINT arrays' and the
  // structure arrays' elements) and among the plain and structure tags.
  QScrollBar* bar = tags->verticalScrollBar();
  int place = 0;
  QTimer scroller;
  scroller.setInterval(250);
  QObject::connect(&scroller, &QTimer::timeout, [&] {
    ++place;
    if (place % 2 == 0 || !firstPlain.isValid()) {
      bar->setValue(
          static_cast<int>(static_cast<long long>(bar->maximum()) * (place * 37 % 100) / 100));
    } else {
      const int row = std::min(firstPlain.row() + place * 40, controllerRows - 1);
      tags->scrollTo(model->index(row, 0, controller), QAbstractItemView::PositionAtTop);
    }
  });

  // The first half measures the GUI thread's CPU time, the second the event loop's gaps (the
  // heartbeat's own wake-ups would count in the first).
  const std::size_t roundsBefore = window.logic().LiveRounds();
  const double cpuBefore = ThreadCpuMs();
  double cpu = -1;
  std::size_t cpuRounds = 0;
  qint64 cpuWall = 0;
  clock.restart();
  if (scrolling) {
    scroller.start();
  } else {
    tags->scrollTo(firstPlain, QAbstractItemView::PositionAtTop);
  }
  const auto done = [&] {
    return values ? window.logic().LiveRounds() >= roundsBefore + static_cast<std::size_t>(rounds)
                  : clock.elapsed() >= 1000LL * rounds;
  };
  const auto half = [&] {
    return values
               ? window.logic().LiveRounds() >= roundsBefore + static_cast<std::size_t>(rounds / 2)
               : clock.elapsed() >= 500LL * rounds;
  };
  while (!done() && clock.elapsed() < 1000LL * rounds * 10) {
    app.processEvents(QEventLoop::WaitForMoreEvents);
    if (cpu < 0 && half()) {
      cpu = ThreadCpuMs() - cpuBefore;
      cpuRounds = window.logic().LiveRounds() - roundsBefore;
      cpuWall = clock.elapsed();
      heartbeat.start();
    }
  }
  heartbeat.stop();
  scroller.stop();
  const auto wall = clock.elapsed();
  const std::size_t roundsRun = window.logic().LiveRounds() - roundsBefore;

  // What asking the view for its rows costs alone.
  constexpr int kAsks = 200;
  std::size_t shown = 0;
  const double askBefore = ThreadCpuMs();
  for (int i = 0; i < kAsks; ++i)
    shown += window.TagsInView().size();
  const double askMs = (ThreadCpuMs() - askBefore) / kAsks;

  std::printf("mode: %s; %lld ms, scrolled to %d places\n", mode.c_str(),
              static_cast<long long>(wall), place);
  if (values) {
    std::printf("live rounds: %zu (%.0f ms apart), deferred ticks: %zu, %zu tags in view\n",
                roundsRun, roundsRun ? static_cast<double>(wall) / roundsRun : 0.0,
                window.logic().LiveRoundsDeferred(), shown / kAsks);
    std::printf(
        "GUI thread CPU: %.2f ms per round (%.0f ms over %zu rounds, any scrolling's "
        "painting included)\n",
        cpuRounds ? cpu / static_cast<double>(cpuRounds) : 0.0, cpu, cpuRounds);
  } else {
    std::printf("GUI thread CPU: %.2f ms per second of scrolling (%.0f ms over %lld ms)\n",
                cpu * 1000.0 / static_cast<double>(cpuWall), cpu, static_cast<long long>(cpuWall));
  }
  const std::vector<varnex::fetch::TagInView> last = window.TagsInView();
  std::printf("rows in view asked for: %.3f ms each; at the end: %zu tags from %s\n", askMs,
              last.size(), last.empty() ? "-" : last.front().path.c_str());
  std::printf("longest event-loop gap: %.1f ms\n", static_cast<double>(longestGap) / 1e6);
  std::printf(
      "resident: empty window %.1f MiB, tree shown %.1f MiB, after scrolling %.1f MiB, "
      "peak %.1f MiB\n",
      emptyKiB / 1024.0, treeKiB / 1024.0, StatusKiB("VmRSS:") / 1024.0,
      StatusKiB("VmHWM:") / 1024.0);
  std::printf("values held: %zu tags\n", window.logic().Values().size());
  return 0;
}
