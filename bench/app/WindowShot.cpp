// Renders the operator window after one collection, for the README's screenshot.
//
//   varnex_window_shot OUTPUT.png PORT [ADDRESS]
//
// Runs a collection with "Values" ticked against the controller at ADDRESS:PORT (default
// 127.0.0.1, e.g. the simulator), opens the first levels of the Tags tree, searches for "speed",
// lets the live values of the rows in view be read and saves the window as drawn on Qt's
// offscreen platform.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <cstdio>
#include <cstdlib>

#include "app/Main.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: varnex_window_shot OUTPUT.png PORT [ADDRESS]\n");
    return 2;
  }
  varnex::fetch::FormOptions options;
  options.adapters = [] { return std::optional<varnex::workstation::AdapterTable>(); };
  varnex::app::MainForm window(options);
  window.findChild<QLineEdit*>(QStringLiteral("PLCIPEdit"))
      ->setText(QString::fromLocal8Bit(argc > 3 ? argv[3] : "127.0.0.1"));
  window.findChild<QLineEdit*>(QStringLiteral("PortEdit"))
      ->setText(QString::fromLocal8Bit(argv[2]));
  window.findChild<QCheckBox*>(QStringLiteral("ValuesCheck"))->setChecked(true);
  window.resize(1280, 760);
  window.show();

  auto* button = window.findChild<QPushButton*>(QStringLiteral("FetchButton"));
  button->click();
  QElapsedTimer clock;
  clock.start();
  while ((button->text() != QStringLiteral("Fetch") || !window.logic().Outcome()) &&
         clock.elapsed() < 60000) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  auto* tags = window.findChild<QTreeView*>(QStringLiteral("TagsTree"));
  tags->expandToDepth(0);
  // The tag browser at work: a text in the search box, its first match selected with its
  // details under the trees.
  window.findChild<QLineEdit*>(QStringLiteral("TagSearch"))->setText(QStringLiteral("speed"));
  // Two rounds of live values after the search moved the view, and the panes settled.
  const std::size_t rounds = window.logic().LiveRounds();
  clock.restart();
  while ((window.logic().LiveRounds() < rounds + 2 || clock.elapsed() < 700) &&
         clock.elapsed() < 10000)
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  window.flushPanes();
  QApplication::processEvents();
  if (!window.grab().save(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
