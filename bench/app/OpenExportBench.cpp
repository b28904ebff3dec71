// Opening a project export in the window, as "Open project export…" does, on Qt's offscreen
// platform: prints the time from the menu action to the trees shown (the file read, the
// collection made, the first level of the Tags tree laid out, as when the operator opens its
// roots). With --collapsed the trees are shown at their roots only, as the window leaves them:
// what the opening itself takes, without the rows the tree view keeps for every row it lays
// out. The peak memory of the whole process is measured from outside (bench/l5x/l5x_bench.py
// runs it under /usr/bin/time -v); once opened, it prints its resident memory split into the
// private pages (the data, the heap) and the pages of mapped files (Qt's and the other libraries'
// code, fonts: shared with every other program that maps them).
//
//   varnex_open_export_bench FILE.L5X [--collapsed]
#include <QApplication>
#include <QElapsedTimer>
#include <QTreeView>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../ProcessMemory.h"
#include "app/Main.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const bool collapsed = argc == 3 && std::string(argv[2]) == "--collapsed";
  if (argc < 2 || (argc == 3 && !collapsed) || argc > 3) {
    std::fprintf(stderr, "usage: varnex_open_export_bench FILE.L5X [--collapsed]\n");
    return 2;
  }
  varnex::fetch::FormOptions options;
  options.adapters = [] { return std::optional<varnex::workstation::AdapterTable>(); };
  varnex::app::MainForm window(options);
  const std::string file = argv[1];
  window.show();
  QApplication::processEvents();

  QElapsedTimer clock;
  clock.start();
  if (!window.openProjectExportFile(file)) {
    std::fprintf(stderr, "%s: not opened\n", argv[1]);
    return 1;
  }
  auto* tags = window.findChild<QTreeView*>(QStringLiteral("TagsTree"));
  if (!collapsed) tags->expandToDepth(0);
  window.flushPanes();
  QApplication::processEvents();
  const auto opened = clock.elapsed();
  const auto rows = tags->model()->rowCount(tags->model()->index(0, 0));
  std::printf("opened in %lld ms, %d rows under the first root%s\n", static_cast<long long>(opened),
              rows, collapsed ? " (not expanded)" : "");
  using varnex::bench::StatusKiB;
  std::printf("resident when opened: %.1f MiB private, %.1f MiB of mapped files; peak %.1f MiB\n",
              static_cast<double>(StatusKiB("RssAnon:")) / 1024,
              static_cast<double>(StatusKiB("RssFile:")) / 1024,
              static_cast<double>(StatusKiB("VmHWM:")) / 1024);
  return rows > 0 ? 0 : 1;
}
