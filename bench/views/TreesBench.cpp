// Building and showing the Tags tree of a made-up large controller, through the Qt item model in
// a QTreeView (run with QT_QPA_PLATFORM=offscreen). Prints the figures; asserts nothing.
//
//   views_bench [tags]      (default 20000)

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/treemodel/TreeItemModel.h"
#include "views/Trees.h"

#include "../ProcessMemory.h"
namespace {

using namespace varnex;

using bench::StatusKiB;

// The peak resident memory starts again from the resident memory.
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Processes events until the view's viewport has painted once more.
void WaitForPaint(QApplication& app, PaintCounter& counter) {
  const int before = counter.paints;
  for (int i = 0; i < 1000 && counter.paints == before; ++i) {
    app.processEvents(QEventLoop::AllEvents, 10);
  }
}

struct MadeUp {
  model::TagList tags;
  model::TemplateList templates;
  views::StructureTree structures;
  std::size_t nodes = 0;
};

model::TTagObj& NewTag(MadeUp& m, std::string name, std::uint32_t word,
                       std::array<std::int32_t, 3> dims = {0, 0, 0}, std::string program = {}) {
  auto tag = std::make_unique<model::TTagObj>();
  tag->symbolName = std::move(name);
  tag->progamName = std::move(program);
  tag->DisassembleTypeCode(word);
  tag->arrayCounts = dims;
  m.tags.push_back(std::move(tag));
  return *m.tags.back();
}

// 20,000 tags (by default): 50 arrays of 10,000 DINTs, 20 arrays of 1,000 structures of 20 members
// one of which is a nested structure of 10, two programs, plain atomic and structure tags.
void Build(MadeUp& m, int tagCount) {
  m.templates.Add(0x300);
  m.templates.Add(0x200);
  model::TTemplateObj& inner = *model::FindTemplate(0x300, m.templates);
  inner.templateName = "Inner";
  for (int i = 0; i < 10; ++i)
    inner.members.push_back({0, 0xC4, 0, "In" + std::to_string(i)});
  model::TTemplateObj& outer = *model::FindTemplate(0x200, m.templates);
  outer.templateName = "Outer";
  for (int i = 0; i < 19; ++i)
    outer.members.push_back({0, 0xCA, 0, "Out" + std::to_string(i)});
  outer.members.push_back({0, 0x300, 0, "Nested"});
  views::AddToTreeView(inner, m.structures, m.templates);
  views::AddToTreeView(outer, m.structures, m.templates);

  NewTag(m, "Program:MainProgram", 0x1068);
  NewTag(m, "Program:Second", 0x1068);
  int made = 2;
  for (int i = 0; i < 50 && made < tagCount; ++i, ++made)
    NewTag(m, "Dints" + std::to_string(i), 0x20C4, {10000, 0, 0});
  for (int i = 0; i < 20 && made < tagCount; ++i, ++made)
    NewTag(m, "Axes" + std::to_string(i), 0xA200, {1000, 0, 0});
  for (int i = 0; made < tagCount; ++i, ++made) {
    const std::string program = i % 4 == 0 ? "MainProgram" : i % 4 == 1 ? "Second" : "";
    if (i % 10 == 0) {
      NewTag(m, "Motor" + std::to_string(i), 0x8200, {0, 0, 0}, program);
    } else {
      NewTag(m, "Value" + std::to_string(i), 0x00C4, {0, 0, 0}, program);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const int tagCount = argc > 1 ? std::atoi(argv[1]) : 20000;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QApplication app(argc, argv);

  MadeUp m;
  Build(m, tagCount);
  views::TagsTree tagsTree;
  app::TreeItemModel model(&tagsTree);
  QTreeView view;
  view.setHeaderHidden(true);
  view.setUniformRowHeights(true);
  view.setModel(&model);
  view.resize(600, 800);
  PaintCounter counter;
  view.viewport()->installEventFilter(&counter);
  view.show();
  WaitForPaint(app, counter);  // the empty view, so that the figures below hold the tree only

  const long baseKiB = StatusKiB("VmRSS:");
  ResetPeak();
  QElapsedTimer timer;
  timer.start();
  model.beginTreeUpdate();
  views::LoadTagsTree(tagsTree, m.tags, m.structures, m.templates);
  model.endTreeUpdate();
  const double loadMs = timer.nsecsElapsed() / 1e6;
  WaitForPaint(app, counter);
  const double shownMs = timer.nsecsElapsed() / 1e6;
  const long peakKiB = StatusKiB("VmHWM:");

  // Expanding "Controller" lays out all of its rows in the view (the tags and every element).
  timer.restart();
  view.expand(model.index(0, 0));
  WaitForPaint(app, counter);
  const double expandMs = timer.nsecsElapsed() / 1e6;
  const long expandPeakKiB = StatusKiB("VmHWM:");
  const std::size_t ids = tagsTree.IdsGiven();

  // Every node expanded: the view lays out every row and keeps every expanded index.
  timer.restart();
  view.expandAll();
  WaitForPaint(app, counter);
  const double expandAllMs = timer.nsecsElapsed() / 1e6;
  const long expandAllPeakKiB = StatusKiB("VmHWM:");
  const std::size_t allIds = tagsTree.IdsGiven();

  // The headless printer's way: every node in depth-first order, nothing kept.
  std::size_t nodes = 0, bytes = 0;
  timer.restart();
  tagsTree.Walk([&](const std::string& text, int) {
    ++nodes;
    bytes += text.size();
  });
  const double walkMs = timer.nsecsElapsed() / 1e6;

  // LoadTagsTree alone, warm, best of five.
  double bestMs = 1e9;
  for (int i = 0; i < 5; ++i) {
    views::TagsTree again;
    timer.restart();
    views::LoadTagsTree(again, m.tags, m.structures, m.templates);
    bestMs = std::min(bestMs, timer.nsecsElapsed() / 1e6);
  }

  // Search keystrokes on the loaded tree: the count of matching nodes and the first match (what
  // the window does per keystroke on the tree data), then that node selected in the view with
  // its ancestors expanded and the view painted. The view starts collapsed for each text typed.
  struct Keystroke {
    std::string text;
    std::uint64_t matches;
    double dataMs;
    double viewMs;
  };
  std::vector<Keystroke> keystrokes;
  view.collapseAll();
  WaitForPaint(app, counter);
  for (const char* typed : {"Nested.In7", "Axes19[999].Out18", "Value19999", "Motor1", "5", "zz"}) {
    const std::string all = typed;
    view.collapseAll();
    WaitForPaint(app, counter);
    for (std::size_t n = 1; n <= all.size(); ++n) {
      const std::string text = all.substr(0, n);
      timer.restart();
      const std::uint64_t count = tagsTree.CountPathMatches(text);
      const auto rows = tagsTree.PathMatch(text, 0);
      const double dataMs = timer.nsecsElapsed() / 1e6;
      if (rows) {
        QModelIndex index;
        for (const std::uint64_t r : *rows)
          index = model.index(static_cast<int>(r), 0, index);
        view.setCurrentIndex(index);
        view.scrollTo(index);
        WaitForPaint(app, counter);
      }
      keystrokes.push_back({text, count, dataMs, timer.nsecsElapsed() / 1e6});
    }
  }

  std::printf("tags                          %d\n", tagCount);
  std::printf("logical nodes                 %zu (%zu bytes of text)\n", nodes, bytes);
  std::printf("LoadTagsTree + model reset    %.1f ms\n", loadMs);
  std::printf("LoadTagsTree alone, warm      %.1f ms\n", bestMs);
  std::printf("first display after load      %.1f ms\n", shownMs);
  std::printf("memory of load + display      %.1f MiB peak above %.1f MiB before\n",
              (peakKiB - baseKiB) / 1024.0, baseKiB / 1024.0);
  std::printf("expand Controller, repaint    %.1f ms (%zu rows given ids)\n", expandMs, ids);
  std::printf("memory after the expansion    %.1f MiB peak above before\n",
              (expandPeakKiB - baseKiB) / 1024.0);
  std::printf("expand all, repaint           %.1f ms (%zu rows given ids)\n", expandAllMs, allIds);
  std::printf("memory after expanding all    %.1f MiB peak above before\n",
              (expandAllPeakKiB - baseKiB) / 1024.0);
  std::printf("walk of every node            %.1f ms\n", walkMs);
  std::printf("search keystrokes (text: matches, search on the data, with the view shown)\n");
  double worstData = 0, worstView = 0;
  for (const Keystroke& k : keystrokes) {
    std::printf("  %-20s %8llu  %6.1f ms  %6.1f ms\n", k.text.c_str(),
                static_cast<unsigned long long>(k.matches), k.dataMs, k.viewMs);
    worstData = std::max(worstData, k.dataMs);
    worstView = std::max(worstView, k.viewMs);
  }
  std::printf("search keystroke, worst       %.1f ms on the data, %.1f ms with the view\n",
              worstData, worstView);
  return 0;
}
