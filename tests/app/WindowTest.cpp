// The operator window on Qt's offscreen platform: its controls, the panes, input rejection, and
// whole collections through the real socket against a controller on the loopback interface.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../e2e/Process.h"
#include "QtWait.h"
#include "ScriptedController.h"
#include "app/LogPane.h"
#include "app/Main.h"
#include "app/ValuesChoice.h"
#include "app/treemodel/TreeItemModel.h"

namespace varnex::app {
namespace {

using fetch::Colour;
using fetch::Pane;
using testing::ByteVec;
using testing::Pump;
using testing::WaitUntil;

WindowOptions TestOptions(std::optional<std::string> settingsFile = std::nullopt) {
  WindowOptions options({}, std::move(settingsFile));
  options.logic.adapters = [] {
    return std::optional<workstation::AdapterTable>(
        workstation::AdapterTable{2, {"192.168.1.20", "10.1.2.3"}});
  };
  return options;
}

// The window with its message box and browser replaced.
struct Window {
  explicit Window(WindowOptions options = TestOptions())
      : form(std::make_unique<MainForm>(std::move(options))) {
    form->setConversionErrorHandler([this](const std::string& m) { errorBoxes.push_back(m); });
    form->setUrlOpener([this](const std::string& u) { openedUrls.push_back(u); });
  }
  template <typename T>
  T* Get(const char* name) const {
    T* w = form->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QLineEdit* Edit(const char* name) const { return Get<QLineEdit>(name); }
  QString Caption() const { return Get<QPushButton>("FetchButton")->text(); }
  void Click() const { Get<QPushButton>("FetchButton")->click(); }
  // The pane's lines with their colours.
  std::vector<std::pair<std::string, Colour>> Lines(const char* pane) const {
    std::vector<std::pair<std::string, Colour>> out;
    const auto* edit = Get<LogPane>(pane);
    for (int i = 0; i < edit->lineCount(); ++i) {
      out.emplace_back(edit->lineText(i).toStdString(), edit->lineColour(i));
    }
    return out;
  }
  std::vector<std::string> StatusTexts() const {
    std::vector<std::string> out;
    for (const auto& [text, colour] : Lines("PrimaryRichEdit"))
      out.push_back(text);
    return out;
  }
  bool StatusContains(const std::string& line) const {
    const std::vector<std::string> s = StatusTexts();
    return std::find(s.begin(), s.end(), line) != s.end();
  }

  std::unique_ptr<MainForm> form;
  std::vector<std::string> errorBoxes;
  std::vector<std::string> openedUrls;
};

TEST(WindowTest, ControlsCaptionsAndDefaults) {
  Window w;
  MainForm& f = *w.form;
  EXPECT_EQ(f.windowTitle(), "Varnex...");
  EXPECT_EQ(f.size(), QSize(948, 712));
  // The window's own faces, or narrow faces where they are not installed.
  const QStringList baseFaces{"Tahoma", "DejaVu Sans Condensed", "Liberation Sans Narrow",
                              "Sans Serif"};
  const QStringList paneFaces{"Calibri", "Carlito", "DejaVu Sans Condensed",
                              "Liberation Sans Narrow", "Sans Serif"};
  EXPECT_TRUE(baseFaces.contains(f.font().family())) << f.font().family().toStdString();
  EXPECT_EQ(f.font().pointSize(), 8);

  EXPECT_EQ(w.Get<QWidget>("TopPanel")->height(), 57);
  EXPECT_EQ(w.Get<QLabel>("Label1")->text(), "Path");
  auto* wd = w.Get<QLabel>("WDLabel");
  EXPECT_EQ(wd->text(), "WD timer active");
  EXPECT_TRUE(wd->isHidden());
  EXPECT_EQ(wd->geometry(), QRect(693, 16, 47, 26));

  auto* nic = w.Get<QComboBox>("NICCombo");
  EXPECT_FALSE(nic->isEditable());
  ASSERT_EQ(nic->count(), 3);
  EXPECT_EQ(nic->itemText(0), "<Automatic>");
  EXPECT_EQ(nic->itemText(1), "192.168.1.20");
  EXPECT_EQ(nic->currentIndex(), 0);
  EXPECT_EQ(nic->geometry(), QRect(16, 22, 105, 21));

  EXPECT_EQ(w.Edit("PLCIPEdit")->text(), "10.0.0.100");
  EXPECT_EQ(w.Edit("PLCIPEdit")->geometry(), QRect(223, 22, 138, 21));
  EXPECT_EQ(w.Edit("PortEdit")->text(), "44818");
  EXPECT_EQ(w.Edit("PortEdit")->geometry(), QRect(630, 22, 51, 21));
  const char* paths[8] = {"1", "0", "-1", "-1", "-1", "-1", "-1", "-1"};
  const int lefts[8] = {375, 408, 439, 471, 503, 535, 567, 599};
  for (int k = 1; k <= 8; ++k) {
    SCOPED_TRACE(k);
    QLineEdit* e = w.Edit(qPrintable(QStringLiteral("PPathEdit%1").arg(k)));
    EXPECT_EQ(e->text(), paths[k - 1]);
    EXPECT_EQ(e->geometry(), QRect(lefts[k - 1], 22, 25, 21));
  }
  // The captions above the labelled inputs.
  for (const char* caption : {"NIC", "Port", "PLC IP address or host name"}) {
    bool found = false;
    for (const QLabel* l : f.findChildren<QLabel*>())
      found = found || l->text() == caption;
    EXPECT_TRUE(found) << caption;
  }

  EXPECT_EQ(w.Caption(), "Fetch");
  EXPECT_EQ(w.Get<QPushButton>("FetchButton")->geometry(), QRect(845, 17, 92, 25));
  auto* link = w.Get<QLabel>("LinkLabel1");
  EXPECT_TRUE(link->text().contains(">Brovank<"));
  EXPECT_EQ(link->geometry(), QRect(777, 19, 62, 23));

  auto* tabs = w.Get<QTabWidget>("PageControl1");
  ASSERT_EQ(tabs->count(), 4);
  EXPECT_EQ(tabs->tabText(0), "Tags");
  EXPECT_EQ(tabs->tabText(1), "Structures");
  EXPECT_EQ(tabs->tabText(2), "Changes");
  EXPECT_EQ(tabs->tabText(3), "Watch");
  EXPECT_EQ(tabs->currentIndex(), 0);
  for (const char* name : {"TagsTree", "StructureView"}) {
    SCOPED_TRACE(name);
    auto* tree = w.Get<QTreeView>(name);
    EXPECT_EQ(tree->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(tree->indentation(), 19);
    ASSERT_NE(tree->model(), nullptr);
    EXPECT_EQ(tree->model()->rowCount(), 0);
  }
  for (const char* name : {"PrimaryRichEdit", "TagsRichEdit", "LinkLabel1", "PageControl1"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(paneFaces.contains(w.Get<QWidget>(name)->font().family()));
    EXPECT_EQ(w.Get<QWidget>(name)->font().pointSize(), 12);
  }
  EXPECT_EQ(w.Get<QWidget>("PrimaryRichEdit")->width(), 190);
  EXPECT_EQ(w.Get<QWidget>("TagsRichEdit")->width(), 190);
}

TEST(WindowTest, WideningMovesButtonAndLinkAndGivesTheTreesTheWidth) {
  Window w;
  w.form->show();
  Pump(20);
  const int treeWidth = w.Get<QWidget>("TreePanel")->width();
  w.form->resize(1200, 800);
  ASSERT_TRUE(WaitUntil([&] { return w.Get<QWidget>("TopPanel")->width() == 1200; }));
  Pump(20);
  EXPECT_EQ(w.Get<QWidget>("FetchButton")->geometry(), QRect(1200 - 103, 17, 92, 25));
  EXPECT_EQ(w.Get<QWidget>("LinkLabel1")->geometry(), QRect(1200 - 171, 19, 62, 23));
  EXPECT_EQ(w.Get<QWidget>("PPathEdit8")->x(), 599);
  EXPECT_EQ(w.Get<QWidget>("PrimaryRichEdit")->width(), 190);
  EXPECT_EQ(w.Get<QWidget>("TagsRichEdit")->width(), 190);
  EXPECT_EQ(w.Get<QWidget>("TreePanel")->width(), treeWidth + 252);
  EXPECT_EQ(w.Get<QWidget>("PrimaryRichEdit")->height(), 800 - 57);
}

TEST(WindowTest, PanesKeepOrderColoursAndTheLastLine) {
  Window w;
  fetch::IView& view = *w.form;
  EXPECT_EQ(view.LastStatusLine(), "");
  view.RewriteLastStatusLine("nothing to rewrite");
  view.AppendLine(Pane::Status, "Open TCP connection: 10.0.0.5", Colour::Black);
  view.AppendLine(Pane::Status, "Socket: 10061", Colour::Red);
  view.AppendLine(Pane::Status, "", Colour::Black);  // an empty text is an empty line
  view.AppendLine(Pane::Status, "Fetch template members ID: 0ABC", Colour::Black);
  EXPECT_EQ(view.LastStatusLine(), "Fetch template members ID: 0ABC");
  view.RewriteLastStatusLine(view.LastStatusLine() + ".");
  view.AppendLine(Pane::Trace, "Name: A\nB", Colour::Red);  // trace lines are black
  view.AppendLine(Pane::Trace, "4C 00 ", Colour::Black);

  using L = std::vector<std::pair<std::string, Colour>>;
  EXPECT_EQ(w.Lines("PrimaryRichEdit"), (L{{"Open TCP connection: 10.0.0.5", Colour::Black},
                                           {"Socket: 10061", Colour::Red},
                                           {"", Colour::Black},
                                           {"Fetch template members ID: 0ABC.", Colour::Black}}));
  EXPECT_EQ(w.Lines("TagsRichEdit"), (L{{"Name: A B", Colour::Black}, {"4C 00 ", Colour::Black}}));

  // The rewrite keeps the line's colour, and new lines follow it.
  view.AppendLine(Pane::Status, "Data collection halted", Colour::Red);
  Pump(20);
  EXPECT_EQ(view.LastStatusLine(), "Data collection halted");
  view.RewriteLastStatusLine("Data collection halted.");
  view.AppendLine(Pane::Status, "TCP Closed", Colour::Black);
  EXPECT_EQ(w.Lines("PrimaryRichEdit").back(),
            std::make_pair(std::string("TCP Closed"), Colour::Black));
  EXPECT_EQ(w.Lines("PrimaryRichEdit")[4],
            std::make_pair(std::string("Data collection halted."), Colour::Red));

  // After clearing, the next line is the first.
  view.ClearPane(Pane::Status);
  EXPECT_EQ(view.LastStatusLine(), "");
  EXPECT_TRUE(w.Lines("PrimaryRichEdit").empty());
  view.AppendLine(Pane::Status, "first", Colour::Red);
  EXPECT_EQ(w.Lines("PrimaryRichEdit"), (L{{"first", Colour::Red}}));
  EXPECT_EQ(w.Lines("TagsRichEdit").size(), 2u);
}

// Path and port checks as the operator meets them: the rejected box has the focus with its text
// selected, or the error box names the text; either way the collection does not start.
TEST(WindowTest, RejectedInputsFocusTheirBoxOrShowTheErrorBox) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> texts;  // box, text
    const char* focused;                                     // or nullptr
    const char* errorBox;                                    // or nullptr
  };
  const Case cases[] = {
      {"all paths -1",
       {{"PPathEdit1", "-1"}, {"PPathEdit2", "-1"}, {"PortEdit", "x"}},
       "PPathEdit1",
       nullptr},
      {"path over 255", {{"PPathEdit3", "256"}}, "PPathEdit3", nullptr},
      {"path below -1", {{"PPathEdit2", "-2"}}, "PPathEdit2", nullptr},
      {"port 65536", {{"PortEdit", "65536"}}, "PortEdit", nullptr},
      {"port not a number", {{"PortEdit", "abc"}}, "PortEdit", nullptr},
      {"path not a number", {{"PPathEdit4", "x1"}}, nullptr, "'x1' is not a valid integer value"},
      {"empty path", {{"PPathEdit2", ""}}, nullptr, "'' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w;
    w.form->show();
    w.form->AppendLine(Pane::Status, "previous result", Colour::Black);
    w.Get<QPushButton>("FetchButton")->setFocus();
    for (const auto& [box, text] : c.texts)
      w.Edit(box)->setText(QString::fromLatin1(text));
    w.Click();
    Pump(20);
    EXPECT_EQ(w.Caption(), "Fetch");
    EXPECT_EQ(w.StatusTexts(), std::vector<std::string>{"previous result"});
    EXPECT_FALSE(w.form->logic().Collecting());
    if (c.focused != nullptr) {
      QLineEdit* e = w.Edit(c.focused);
      EXPECT_EQ(w.form->focusWidget(), e);
      EXPECT_TRUE(e->hasSelectedText());
      EXPECT_EQ(e->selectedText(), e->text());
      EXPECT_TRUE(w.errorBoxes.empty());
    } else {
      EXPECT_EQ(w.errorBoxes, std::vector<std::string>{c.errorBox});
      EXPECT_EQ(w.form->focusWidget(), w.Get<QWidget>("FetchButton"));
    }
  }
}

TEST(WindowTest, LinkOpensTheMakersSite) {
  Window w;
  emit w.Get<QLabel>("LinkLabel1")->linkActivated(QStringLiteral("maker"));
  EXPECT_EQ(w.openedUrls, std::vector<std::string>{"https://www.brovank.com/"});
  EXPECT_TRUE(w.StatusTexts().empty());
}

TEST(WindowTest, InputsAreRememberedInTheSettingsFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string file = QDir(dir.path()).filePath(QStringLiteral("settings.ini")).toStdString();
  {
    Window w(TestOptions(file));
    w.Edit("PLCIPEdit")->setText(QStringLiteral("plc7.example"));
    w.Edit("PPathEdit2")->setText(QStringLiteral("3"));
    w.Edit("PortEdit")->setText(QStringLiteral("2222"));
    w.Get<QComboBox>("NICCombo")->setCurrentIndex(1);
  }  // the window writes the file as it goes
  Window again(TestOptions(file));
  EXPECT_EQ(again.Edit("PLCIPEdit")->text(), "plc7.example");
  EXPECT_EQ(again.Edit("PPathEdit2")->text(), "3");
  EXPECT_EQ(again.Edit("PortEdit")->text(), "2222");
  EXPECT_EQ(again.Get<QComboBox>("NICCombo")->currentText(), "192.168.1.20");
}

// A box of the top panel lies inside it and over none of its other controls (hidden ones too:
// the watchdog label shows while waiting), at the window's first width and a wider one.
void ExpectInsideTopPanelOverNoControl(Window& w, const QWidget* box) {
  for (const int width : {948, 1200}) {
    w.form->resize(width, 712);
    QApplication::processEvents();
    const QWidget* panel = w.Get<QWidget>("TopPanel");
    EXPECT_TRUE(panel->rect().contains(box->geometry())) << width;
    for (const QWidget* other : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (other == box) continue;
      EXPECT_FALSE(box->geometry().intersects(other->geometry()))
          << width << " " << other->objectName().toStdString();
    }
  }
}

// The "Connections" box beside "Connected": 1 by default, usable only with "Connected", over no
// other control, and remembered.
TEST(WindowTest, ConnectionsBoxFollowsConnectedAndIsRemembered) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string file = QDir(dir.path()).filePath(QStringLiteral("settings.ini")).toStdString();
  {
    Window w(TestOptions(file));
    auto* spin = w.Get<QSpinBox>("ConnectionsSpin");
    EXPECT_EQ(spin->value(), 1);
    EXPECT_EQ(spin->maximum(), 8);
    EXPECT_FALSE(spin->isEnabled());
    ExpectInsideTopPanelOverNoControl(w, spin);
    w.Get<QCheckBox>("ConnectedCheck")->setChecked(true);
    EXPECT_TRUE(spin->isEnabled());
    spin->setValue(3);
  }
  Window again(TestOptions(file));
  EXPECT_EQ(again.Get<QSpinBox>("ConnectionsSpin")->value(), 3);
  EXPECT_TRUE(again.Get<QSpinBox>("ConnectionsSpin")->isEnabled());
}

// The "Connected" and "Reuse unchanged" boxes: off by default, over none of the top panel's
// controls at any width, and remembered in the settings file.
TEST(WindowTest, ConnectedBoxCoversNoControlAndIsRemembered) {
  struct Box {
    const char* name;
    const char* text;
  };
  for (const Box& b : {Box{"ConnectedCheck", "Connected"}, Box{"ReuseCheck", "Reuse unchanged"}}) {
    SCOPED_TRACE(b.name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file =
        QDir(dir.path()).filePath(QStringLiteral("settings.ini")).toStdString();
    {
      Window w(TestOptions(file));
      auto* box = w.Get<QCheckBox>(b.name);
      EXPECT_EQ(box->text(), b.text);
      EXPECT_FALSE(box->isChecked());
      ExpectInsideTopPanelOverNoControl(w, box);
      box->setChecked(true);
    }
    Window again(TestOptions(file));
    EXPECT_TRUE(again.Get<QCheckBox>(b.name)->isChecked());
    // Only the box that was ticked.
    for (const char* other : {"ConnectedCheck", "ReuseCheck"}) {
      if (std::string(other) != b.name) {
        EXPECT_FALSE(again.Get<QCheckBox>(other)->isChecked()) << other;
      }
    }
  }
}

// What changed since a remembered collection: a "Changes" tab after the two trees holds the lines,
// and a new collection clears them.
TEST(WindowTest, ChangesTabShowsWhatChanged) {
  Window w;
  auto* tabs = w.Get<QTabWidget>("PageControl1");
  ASSERT_EQ(tabs->count(), 4);
  EXPECT_EQ(tabs->tabText(0), "Tags");
  EXPECT_EQ(tabs->tabText(1), "Structures");
  EXPECT_EQ(tabs->tabText(2), "Changes");
  EXPECT_EQ(tabs->tabText(3), "Watch");
  auto* memo = w.Get<QPlainTextEdit>("ChangesMemo");
  EXPECT_TRUE(memo->isReadOnly());
  EXPECT_EQ(memo->toPlainText(), "");

  fetch::ChangeReport report;
  report.since = "2026-12-17 09:30:00";
  report.lines = {"- Count  DINT", "~ Speed  REAL -> LREAL", "+ Added  DINT"};
  report.markedTags = {"Speed", "Added"};
  w.form->ChangesFound(report);
  EXPECT_EQ(memo->toPlainText(),
            "Changes since 2026-12-17 09:30:00:\n- Count  DINT\n~ Speed  REAL -> LREAL\n"
            "+ Added  DINT");

  report.lines.clear();
  w.form->ChangesFound(report);
  EXPECT_EQ(memo->toPlainText(),
            "Changes since 2026-12-17 09:30:00:\nNo tag or structure type changed");

  // A new collection (refused at once: nobody listens) starts with an empty tab.
  w.Edit("PLCIPEdit")->setText(QStringLiteral("127.0.0.1"));
  w.Edit("PortEdit")->setText(QString::number(1));
  w.Click();
  EXPECT_EQ(memo->toPlainText(), "");
}

// The "Values" box likewise: off by default, clear of every other control of the top panel at
// any width, remembered under its own key and independent of "Connected".
TEST(WindowTest, ValuesBoxCoversNoControlAndIsRemembered) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string file = QDir(dir.path()).filePath(QStringLiteral("settings.ini")).toStdString();
  {
    Window w(TestOptions(file));
    auto* box = w.Get<QCheckBox>("ValuesCheck");
    EXPECT_EQ(box->text(), "Values");
    EXPECT_FALSE(box->isChecked());
    ExpectInsideTopPanelOverNoControl(w, box);
    box->setChecked(true);
  }
  Window again(TestOptions(file));
  EXPECT_TRUE(again.Get<QCheckBox>("ValuesCheck")->isChecked());
  EXPECT_FALSE(again.Get<QCheckBox>("ConnectedCheck")->isChecked());
}

// A controller on the loopback interface that answers as the scripted controller does. It can
// hold its answers back, and splits each answer into pieces of the given sizes.
class LoopbackController {
 public:
  LoopbackController() {
    EXPECT_TRUE(server.listen(QHostAddress(QHostAddress::LocalHost), 0));
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = server.nextPendingConnection()) {
        peer = s;
        ++accepted;
        inbound.clear();
        QObject::connect(s, &QTcpSocket::readyRead, [this, s] { OnBytes(s); });
      }
    });
  }
  QString Port() const { return QString::number(server.serverPort()); }

  void OnBytes(QTcpSocket* s) {
    const QByteArray got = s->readAll();
    inbound.insert(inbound.end(), got.begin(), got.end());
    while (inbound.size() >= 24) {
      const std::size_t length = 24 + (inbound[2] | inbound[3] << 8);
      if (inbound.size() < length) break;
      const ByteVec frame(inbound.begin(), inbound.begin() + static_cast<long>(length));
      inbound.erase(inbound.begin(), inbound.begin() + static_cast<long>(length));
      frames.push_back(frame);
      if (!answering) continue;
      if (frame[0] == 0x66) {
        s->disconnectFromHost();
        return;
      }
      if (std::optional<ByteVec> reply = controller.Answer(frame)) Write(s, *reply);
    }
  }
  void Write(QTcpSocket* s, const ByteVec& reply) {
    std::size_t at = 0;
    for (std::size_t piece : pieces) {
      if (at >= reply.size()) break;
      const std::size_t n = std::min(piece, reply.size() - at);
      s->write(reinterpret_cast<const char*>(reply.data() + at), static_cast<qint64>(n));
      s->flush();
      s->waitForBytesWritten(100);
      at += n;
    }
    if (at < reply.size()) {
      s->write(reinterpret_cast<const char*>(reply.data() + at),
               static_cast<qint64>(reply.size() - at));
    }
  }

  QTcpServer server;
  testing::ScriptedController controller;
  QTcpSocket* peer = nullptr;
  int accepted = 0;
  bool answering = true;
  std::vector<std::size_t> pieces;
  std::vector<std::uint8_t> inbound;
  std::vector<ByteVec> frames;
};

void PointAt(Window& w, const LoopbackController& plc) {
  w.Edit("PLCIPEdit")->setText(QStringLiteral("127.0.0.1"));
  w.Edit("PortEdit")->setText(plc.Port());
}

TEST(WindowTest, FetchCancelFetchOverTheRealSocket) {
  LoopbackController plc;
  plc.answering = false;
  Window w;
  w.form->show();
  PointAt(w, plc);
  w.form->AppendLine(Pane::Status, "previous result", Colour::Black);

  w.Click();
  EXPECT_EQ(w.Caption(), "Cancel");
  ASSERT_TRUE(WaitUntil([&] { return !plc.frames.empty(); }));
  EXPECT_EQ(plc.frames[0], testing::Hex("65 00 04 00 00 00 00 00 00 00 00 00 42 72 6F 76 61 6E "
                                        "6B 20 00 00 00 00 01 00 00 00"));
  ASSERT_TRUE(WaitUntil([&] { return w.StatusContains("Register session"); }));
  EXPECT_EQ(w.StatusTexts(), (std::vector<std::string>{"Open TCP connection: 127.0.0.1",
                                                       "TCP Connected", "Register session"}));
  EXPECT_FALSE(w.Get<QLabel>("WDLabel")->isHidden()) << "the reply is awaited under the watchdog";

  w.Click();  // Cancel
  EXPECT_EQ(w.Caption(), "Fetch");
  using L = std::vector<std::pair<std::string, Colour>>;
  const L lines = w.Lines("PrimaryRichEdit");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(L(lines.end() - 2, lines.end()),
            (L{{"Data collection halted", Colour::Red}, {"TCP Closed", Colour::Black}}));
  EXPECT_TRUE(w.Get<QLabel>("WDLabel")->isHidden());
  ASSERT_TRUE(WaitUntil([&] { return plc.peer->state() == QAbstractSocket::UnconnectedState; }));

  // Fetch again: a new connection, and this time the session reply comes in two pieces.
  plc.answering = true;
  plc.pieces = {20, 8};
  plc.frames.clear();
  w.Click();
  EXPECT_EQ(w.Caption(), "Cancel");
  ASSERT_TRUE(WaitUntil([&] { return w.StatusContains("Check PLC present"); }));
  EXPECT_EQ(plc.accepted, 2);
  const std::vector<std::string> status = w.StatusTexts();
  ASSERT_GE(status.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(status.begin(), status.begin() + 5),
            (std::vector<std::string>{"Open TCP connection: 127.0.0.1", "TCP Connected",
                                      "Register session", "Register session success",
                                      "Check PLC present"}));
  w.Click();
  EXPECT_EQ(w.Caption(), "Fetch");
}

TEST(WindowTest, WholeCollectionFillsTheTagsTree) {
  LoopbackController plc;
  plc.controller.controllerTags = {{1, "Counter", 0xC4, {}}, {2, "Speed", 0xCA, {}}};
  plc.pieces = {1, 3, 30};  // every reply arrives in pieces
  Window w;
  w.form->show();
  PointAt(w, plc);
  w.Click();
  ASSERT_TRUE(WaitUntil([&] { return w.StatusContains("TCP Closed"); }));
  Pump(20);
  const std::vector<std::string> status = w.StatusTexts();
  ASSERT_GE(status.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(status.end() - 3, status.end()),
            (std::vector<std::string>{"Collection complete", "Unregister session", "TCP Closed"}));
  EXPECT_EQ(w.Caption(), "Fetch");
  // The watchdog of the unregister step runs out and only closes what is already closed.
  ASSERT_TRUE(WaitUntil([&] { return w.Get<QLabel>("WDLabel")->isHidden(); }));
  Pump(20);
  EXPECT_EQ(w.StatusTexts(), status);
  ASSERT_TRUE(w.form->logic().Outcome().has_value());
  EXPECT_EQ(w.form->logic().Outcome()->outcome, fetch::CollectionOutcome::Complete);
  EXPECT_TRUE(w.Get<QProgressBar>("ProgressBar")->isHidden());

  // The view shows the tree that the logic built.
  QAbstractItemModel* model = w.Get<QTreeView>("TagsTree")->model();
  std::vector<std::string> shown;
  std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
    for (int r = 0; r < model->rowCount(parent); ++r) {
      const QModelIndex i = model->index(r, 0, parent);
      shown.push_back(std::string(static_cast<std::size_t>(depth) * 2, ' ') +
                      i.data().toString().toStdString());
      walk(i, depth + 1);
    }
  };
  walk({}, 0);
  std::vector<std::string> built;
  w.form->logic().TagsView().Walk([&](const std::string& text, int depth) {
    built.push_back(std::string(static_cast<std::size_t>(depth) * 2, ' ') + text);
  });
  EXPECT_GE(shown.size(), 3u);
  EXPECT_EQ(shown, built);
}

// The progress bar under the panes: hidden until the logic tells how far a collection has come,
// busy while symbols are listed, "k of N" with templates, hidden again at the end.
TEST(WindowTest, ProgressBarUnderThePanesShowsHowFar) {
  using Phase = fetch::Progress::Phase;
  Window w;
  w.form->show();
  auto* bar = w.Get<QProgressBar>("ProgressBar");
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isHidden());

  struct Step {
    fetch::Progress progress;
    bool shown;
    QString format;
    int maximum;
    int value;
  };
  const Step steps[] = {
      {{Phase::Symbols, 250, 0}, true, "Symbols read: 250", 0, -1},
      {{Phase::Templates, 0, 7}, true, "Templates 0 of 7", 7, 0},
      {{Phase::Templates, 3, 9}, true, "Templates 3 of 9", 9, 3},
      {{}, false, "", 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.format.toStdString());
    w.form->ShowProgress(s.progress);
    Pump(5);
    EXPECT_EQ(bar->isVisible(), s.shown);
    if (s.shown) {
      EXPECT_EQ(bar->format(), s.format);
      EXPECT_EQ(bar->maximum(), s.maximum);
      EXPECT_EQ(bar->value(), s.value);
      // Under the panes, across the window.
      const QWidget* splitter = w.Get<QWidget>("Splitter");
      EXPECT_GE(bar->geometry().top(), splitter->geometry().bottom());
      EXPECT_EQ(bar->width(), w.form->width());
    }
  }
}

// The window as a tag browser, on the simulator's demo controller: find, copy, details, save.
TEST(WindowTest, BrowsesTheDemoControllerFindsCopiesAndSaves) {
  e2e::TempDir dir;
  e2e::Simulator sim({"--demo"}, dir.path());
  ASSERT_NE(sim.port(), 0) << sim.process().Err();
  Window w;
  std::vector<std::string> messages;
  std::optional<MainForm::SaveChoice> choice;
  w.form->setMessageHandler([&](const std::string& m) { messages.push_back(m); });
  w.form->setSaveFileChooser([&] { return choice; });
  w.form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.form.get()));
  w.Edit("PLCIPEdit")->setText(QStringLiteral("127.0.0.1"));
  w.Edit("PortEdit")->setText(QString::number(sim.port()));

  // The Structures tree is cleared once at the start and then grows by inserted rows.
  QAbstractItemModel* structureModel = w.Get<QTreeView>("StructureView")->model();
  QSignalSpy structureResets(structureModel, &QAbstractItemModel::modelReset);
  QSignalSpy structureInserts(structureModel, &QAbstractItemModel::rowsInserted);

  w.form->saveResult();
  w.Click();
  w.form->saveResult();
  EXPECT_EQ(messages,
            (std::vector<std::string>{MainForm::kSaveBeforeFirst, MainForm::kSaveWhileRunning}));
  ASSERT_TRUE(WaitUntil([&] { return w.form->logic().Outcome().has_value(); }, 60000));
  ASSERT_TRUE(w.StatusContains("Collection complete"));
  EXPECT_EQ(w.form->logic().Outcome()->outcome, fetch::CollectionOutcome::Complete);
  EXPECT_EQ(structureResets.count(), 1);
  EXPECT_EQ(structureInserts.count(), static_cast<int>(w.form->logic().Templates().size()));
  EXPECT_EQ(structureModel->rowCount(), static_cast<int>(w.form->logic().Templates().size()));

  // Ctrl+F, then typing: the first node whose path holds the text, letters' case ignored.
  auto* search = w.Get<QLineEdit>("TagSearch");
  auto* tags = w.Get<QTreeView>("TagsTree");
  w.Get<QTabWidget>("PageControl1")->setCurrentIndex(1);
  QApplication::setActiveWindow(w.form.get());
  tags->setFocus();
  QTest::keyClick(w.form.get(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(search->hasFocus());
  QTest::keyClicks(search, QStringLiteral("sPEED"));
  EXPECT_EQ(w.form->searchStatus(), "1 of 17");
  EXPECT_EQ(w.Get<QTabWidget>("PageControl1")->currentIndex(), 0);
  auto currentPath = [&] {
    return w.form->logic().TagsView().Path(
        static_cast<TreeItemModel*>(tags->model())->nodeOf(tags->currentIndex()));
  };
  EXPECT_EQ(currentPath(), "Pump2.Speed");
  EXPECT_TRUE(tags->isExpanded(tags->currentIndex().parent()));
  EXPECT_TRUE(tags->selectionModel()->isSelected(tags->currentIndex()));

  QTest::keyClick(search, Qt::Key_F3);
  QTest::keyClick(search, Qt::Key_F3);
  EXPECT_EQ(w.form->searchStatus(), "3 of 17");
  EXPECT_EQ(currentPath(), "MainLine.Drive.Speed");
  QTest::keyClick(search, Qt::Key_F3, Qt::ShiftModifier);
  EXPECT_EQ(currentPath(), "Pump1.Speed");
  QTest::keyClick(search, Qt::Key_Return);
  EXPECT_EQ(w.form->searchStatus(), "3 of 17");
  EXPECT_EQ(currentPath(), "MainLine.Drive.Speed");
  EXPECT_TRUE(tags->isExpanded(tags->currentIndex().parent().parent()));
  QTest::keyClick(search, Qt::Key_F3, Qt::ShiftModifier);
  QTest::keyClick(search, Qt::Key_F3, Qt::ShiftModifier);
  QTest::keyClick(search, Qt::Key_F3, Qt::ShiftModifier);
  EXPECT_EQ(w.form->searchStatus(), "17 of 17");  // round from the first to the last
  EXPECT_EQ(currentPath(), "Program:Conveyor.Infeed.Speed");

  // The details line, then Ctrl+C on the tree: the full tag path.
  EXPECT_TRUE(w.form->detailsText().startsWith("Program:Conveyor.Infeed.Speed   Type: REAL"))
      << w.form->detailsText().toStdString();
  EXPECT_TRUE(w.form->detailsText().contains("Offset: ")) << w.form->detailsText().toStdString();
  QApplication::clipboard()->clear();
  QTest::keyClick(tags, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "Program:Conveyor.Infeed.Speed");

  // In the find box, Ctrl+C copies the found node's path when no text is selected there, and the
  // selected text otherwise; Escape returns to the tree.
  search->setFocus();
  search->deselect();
  QApplication::clipboard()->clear();
  QTest::keyClick(search, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "Program:Conveyor.Infeed.Speed");
  search->selectAll();
  QTest::keyClick(search, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "sPEED");
  QTest::keyClick(search, Qt::Key_Escape);
  EXPECT_TRUE(tags->hasFocus());
  EXPECT_EQ(currentPath(), "Program:Conveyor.Infeed.Speed");

  // A node chosen by hand: F3 and Shift+F3 go on from there.
  QModelIndex motor3;
  const QModelIndex controller = tags->model()->index(0, 0);
  for (int r = 0; r < tags->model()->rowCount(controller); ++r) {
    const QModelIndex i = tags->model()->index(r, 0, controller);
    if (i.data().toString().startsWith("Motors[3]--")) motor3 = i;
  }
  ASSERT_TRUE(motor3.isValid());
  tags->selectionModel()->setCurrentIndex(motor3, QItemSelectionModel::ClearAndSelect);
  QTest::keyClick(search, Qt::Key_F3);
  EXPECT_EQ(currentPath(), "Motors[3].Speed");
  EXPECT_EQ(w.form->searchStatus(), "8 of 17");
  tags->selectionModel()->setCurrentIndex(motor3, QItemSelectionModel::ClearAndSelect);
  QTest::keyClick(search, Qt::Key_F3, Qt::ShiftModifier);
  EXPECT_EQ(currentPath(), "Motors[2].Speed");
  QTest::keyClick(search, Qt::Key_F3, Qt::ShiftModifier);
  EXPECT_EQ(currentPath(), "Motors[1].Speed");
  EXPECT_EQ(w.form->searchStatus(), "6 of 17");

  // Several nodes: one path per line, in the tree's order; names alone.
  QTest::keyClicks(search, QStringLiteral("x"));  // "sPEEDx": nothing
  EXPECT_EQ(w.form->searchStatus(), "0 of 0");
  search->setText(QStringLiteral("motors[3].speed"));
  const QModelIndex motor = tags->currentIndex();
  search->setText(QStringLiteral("pump1.speed"));
  tags->selectionModel()->select(motor, QItemSelectionModel::Select);
  w.form->copyTagPaths();
  EXPECT_EQ(QApplication::clipboard()->text(), "Pump1.Speed\nMotors[3].Speed");
  w.form->copyNames();
  EXPECT_EQ(QApplication::clipboard()->text(), "Speed\nSpeed");

  // The Structures tree: the type's name.
  auto* structures = w.Get<QTreeView>("StructureView");
  w.Get<QTabWidget>("PageControl1")->setCurrentIndex(1);
  QModelIndex valve;
  for (int r = 0; r < structures->model()->rowCount(); ++r) {
    const QModelIndex i = structures->model()->index(r, 0);
    if (i.data().toString().startsWith("VALVE--")) valve = i;
  }
  ASSERT_TRUE(valve.isValid());
  const auto only = QItemSelectionModel::ClearAndSelect;
  structures->selectionModel()->setCurrentIndex(valve, only);
  QTest::keyClick(structures, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "VALVE");
  EXPECT_TRUE(w.form->detailsText().startsWith("VALVE   Template instance ID: "));
  structures->selectionModel()->setCurrentIndex(structures->model()->index(3, 0, valve),
                                                only);  // Travel, a TIMER
  QTest::keyClick(structures, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "TIMER");
  EXPECT_TRUE(w.form->detailsText().startsWith("VALVE.Travel   Type: TIMER   Offset: "))
      << w.form->detailsText().toStdString();

  // Save: the same forms as varnex-fetch gives for the same controller.
  const std::filesystem::path csv = dir.path() / "demo.csv";
  choice = MainForm::SaveChoice{csv.string(), MainForm::SaveFormat::Csv};
  QTest::keyClick(structures, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(e2e::ReadFile(csv),
            e2e::ReadFile(std::filesystem::path(E2E_SOURCE_DIR) / "demo_expected.csv"));
  const std::filesystem::path paths = dir.path() / "demo.txt";
  choice = MainForm::SaveChoice{paths.string(), MainForm::SaveFormat::Paths};
  w.form->saveResult();
  const std::string list = e2e::ReadFile(paths);
  EXPECT_NE(list.find("\nMotors[3].Speed\tREAL\n"), std::string::npos);
  EXPECT_NE(list.find("\nProgram:Conveyor.Infeed.Speed\tREAL\n"), std::string::npos);
  // A tag import, as varnex-fetch writes it; unconnected, no tag is known to be read-only.
  const std::filesystem::path kepware = dir.path() / "demo.kepware.csv";
  choice = MainForm::SaveChoice{kepware.string(), MainForm::SaveFormat::Kepware};
  w.form->saveResult();
  std::string expected =
      e2e::ReadFile(std::filesystem::path(E2E_SOURCE_DIR) / "demo_expected.kepware.csv");
  for (std::size_t at; (at = expected.find(",RO,")) != std::string::npos;)
    expected.replace(at, 4, ",R/W,");
  EXPECT_EQ(e2e::ReadFile(kepware), expected);
  choice = MainForm::SaveChoice{(dir.path() / "no-such-folder" / "x.json").string(),
                                MainForm::SaveFormat::Json};
  w.form->saveResult();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_TRUE(messages.back().starts_with("Cannot write ")) << messages.back();
}

// "Open project export…": the export's trees with find, details (with the descriptions) and
// Save…; a file that cannot be read leaves the trees as they were; Fetch reads the controller.
TEST(WindowTest, OpensAProjectExportAndFetchReadsTheControllerAgain) {
  QTemporaryDir dir;
  const std::string good = dir.filePath(QStringLiteral("line2.L5X")).toStdString();
  const std::string bad = dir.filePath(QStringLiteral("bad.L5X")).toStdString();
  std::ofstream(good, std::ios::binary) << R"(<?xml version="1.0" encoding="UTF-8"?>
<RSLogix5000Content TargetType="Controller"><Controller Name="Line2">
<DataTypes><DataType Name="Valve"><Description><![CDATA[An on/off valve]]></Description><Members>
<Member Name="Open" DataType="BOOL"><Description><![CDATA[Command: open]]></Description></Member>
<Member Name="Travel" DataType="REAL"/></Members></DataType></DataTypes>
<Tags><Tag Name="Skid1" DataType="Valve"><Description><![CDATA[Skid on line 2]]></Description></Tag>
<Tag Name="Count" DataType="DINT"/></Tags>
<Programs><Program Name="Main"><Tags><Tag Name="Step" DataType="DINT"/></Tags></Program></Programs>
</Controller></RSLogix5000Content>
)";
  std::ofstream(bad, std::ios::binary)
      << "<RSLogix5000Content>\n<Controller Name=\"C\">\n<Tags>\n<Tag Name=\"A\" "
         "DataType=\"Ghost\"/>\n</Tags></Controller></RSLogix5000Content>\n";

  Window w;
  std::vector<std::string> messages;
  std::optional<std::string> chosen;
  std::optional<MainForm::SaveChoice> choice;
  w.form->setMessageHandler([&](const std::string& m) { messages.push_back(m); });
  w.form->setOpenFileChooser([&] { return chosen; });
  w.form->setSaveFileChooser([&] { return choice; });
  w.form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.form.get()));
  auto* tags = w.Get<QTreeView>("TagsTree");
  auto* structures = w.Get<QTreeView>("StructureView");

  // A bad file: the message names the element and line; the trees stay as they were.
  chosen = bad;
  w.Get<QPushButton>("OpenButton")->click();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("tag \"A\" of the controller scope: unknown data type \"Ghost\" "
                             "(line 4)"),
            std::string::npos)
      << messages[0];
  EXPECT_EQ(w.Lines("PrimaryRichEdit").back(), std::make_pair(messages[0], Colour::Red));
  EXPECT_EQ(tags->model()->rowCount(), 0);

  // Ctrl+O: the export in both trees; the status pane says where the data came from.
  chosen = good;
  QApplication::setActiveWindow(w.form.get());
  QTest::keyClick(w.form.get(), Qt::Key_O, Qt::ControlModifier);
  ASSERT_EQ(tags->model()->rowCount(), 2);  // Controller, Main
  EXPECT_EQ(structures->model()->rowCount(), 1);
  EXPECT_TRUE(w.StatusContains("Project export: " + good));
  w.form->findText(QStringLiteral("skid1"));
  EXPECT_EQ(w.form->searchStatus(), "1 of 3");  // the tag and its two members
  EXPECT_TRUE(w.form->detailsText().startsWith("Skid1   Type: Valve"))
      << w.form->detailsText().toStdString();
  EXPECT_TRUE(w.form->detailsText().contains("Description: Skid on line 2"))
      << w.form->detailsText().toStdString();
  // A file names no instances: none, not instance 0.
  EXPECT_TRUE(w.form->detailsText().contains("Instance ID: none"))
      << w.form->detailsText().toStdString();
  EXPECT_FALSE(w.form->detailsText().contains("00000000")) << w.form->detailsText().toStdString();
  w.Get<QTabWidget>("PageControl1")->setCurrentWidget(structures);
  structures->setCurrentIndex(structures->model()->index(0, 0, structures->model()->index(0, 0)));
  EXPECT_TRUE(w.form->detailsText().contains("Description: Command: open"))
      << w.form->detailsText().toStdString();

  // Save…: the export's result, with its source and no IDs.
  choice = MainForm::SaveChoice{dir.filePath(QStringLiteral("out.json")).toStdString(),
                                MainForm::SaveFormat::Json};
  w.form->saveResult();
  std::ifstream in(choice->file);
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(saved.find("\"projectExport\": \"" + good + "\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"description\": \"Skid on line 2\""), std::string::npos);
  EXPECT_EQ(messages.size(), 1u);

  // Fetch reads the controller again (here none answers): the export's trees go.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const auto port = closed.serverPort();
  closed.close();
  w.Edit("PLCIPEdit")->setText(QStringLiteral("127.0.0.1"));
  w.Edit("PortEdit")->setText(QString::number(port));
  w.Click();
  EXPECT_EQ(tags->model()->rowCount(), 0);
  EXPECT_EQ(structures->model()->rowCount(), 0);
  ASSERT_TRUE(WaitUntil([&] { return w.form->logic().Outcome().has_value(); }, 30000));
  EXPECT_FALSE(w.StatusContains("Project export: " + good));
}

// The Tags tree's Type and Value columns on the simulator's demo controller: with "Values" on the
// collection keeps its session and the rows in view get their values, read again each second;
// a row out of view gets none; turned off, the column goes and the session ends.
TEST(WindowTest, TypeAndValueColumnsShowTheRowsInView) {
  e2e::TempDir dir;
  e2e::Simulator sim({"--demo"}, dir.path());
  ASSERT_NE(sim.port(), 0) << sim.process().Err();
  Window w;
  w.form->resize(1000, 700);
  w.form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.form.get()));
  w.Edit("PLCIPEdit")->setText(QStringLiteral("127.0.0.1"));
  w.Edit("PortEdit")->setText(QString::number(sim.port()));
  auto* tags = w.Get<QTreeView>("TagsTree");
  QAbstractItemModel* model = tags->model();
  EXPECT_FALSE(tags->isHeaderHidden());
  EXPECT_EQ(model->columnCount(), 3);
  EXPECT_EQ(model->headerData(kTypeColumn, Qt::Horizontal).toString(), "Type");
  EXPECT_EQ(model->headerData(kValueColumn, Qt::Horizontal).toString(), "Value");
  EXPECT_TRUE(tags->isColumnHidden(kValueColumn));
  w.Get<QCheckBox>("ValuesCheck")->setChecked(true);
  EXPECT_FALSE(tags->isColumnHidden(kValueColumn));

  w.Click();
  ASSERT_TRUE(WaitUntil([&] { return w.form->logic().Outcome().has_value(); }, 60000));
  ASSERT_EQ(w.form->logic().Outcome()->outcome, fetch::CollectionOutcome::Complete);
  ASSERT_TRUE(w.form->logic().LiveValues());

  const QModelIndex controller = model->index(0, 0);
  tags->expand(controller);
  const auto childStartingWith = [&](const QString& text) {
    for (int r = 0; r < model->rowCount(controller); ++r) {
      const QModelIndex i = model->index(r, 0, controller);
      if (i.data().toString().startsWith(text)) return i;
    }
    return QModelIndex();
  };
  const QModelIndex speed = childStartingWith(QStringLiteral("LineSpeed--"));
  const QModelIndex setpoint = childStartingWith(QStringLiteral("Setpoints[1]--"));
  const QModelIndex last = model->index(model->rowCount(controller) - 1, 0, controller);
  ASSERT_TRUE(speed.isValid() && setpoint.isValid());
  const auto inView = [&](const QModelIndex& row) {
    return tags->viewport()->rect().intersects(tags->visualRect(row));
  };
  const auto cell = [&](const QModelIndex& row, int column) {
    return row.siblingAtColumn(column).data().toString().toStdString();
  };
  EXPECT_EQ(cell(speed, kTypeColumn), "REAL");
  EXPECT_EQ(cell(setpoint, kTypeColumn), "REAL");
  const auto twoRounds = [&] {
    const std::size_t rounds = w.form->logic().LiveRounds();
    return WaitUntil([&] { return w.form->logic().LiveRounds() >= rounds + 2; }, 10000);
  };

  tags->scrollTo(speed, QAbstractItemView::PositionAtTop);
  ASSERT_TRUE(inView(speed));
  ASSERT_FALSE(inView(last));
  ASSERT_TRUE(twoRounds());
  EXPECT_EQ(cell(speed, kValueColumn), "12.5");
  EXPECT_EQ(cell(last, kValueColumn), "");
  EXPECT_TRUE(w.StatusContains("Live values: the tags in view, every second"));

  // Scrolled on: the element rows now in view get their values, the row scrolled away none.
  tags->scrollTo(setpoint, QAbstractItemView::PositionAtTop);
  ASSERT_FALSE(inView(speed));
  ASSERT_TRUE(twoRounds());
  EXPECT_EQ(cell(setpoint, kValueColumn), "21.5");
  EXPECT_EQ(cell(speed, kValueColumn), "");

  // A BOOL array's rows are its 32-bit words: each shows its own 32 BOOLs (the demo's second
  // word holds 6: its bits 1 and 2).
  const QModelIndex word0 = childStartingWith(QStringLiteral("Flags[0]--"));
  const QModelIndex word1 = childStartingWith(QStringLiteral("Flags[1]--"));
  ASSERT_TRUE(word0.isValid() && word1.isValid());
  tags->scrollTo(word0, QAbstractItemView::PositionAtTop);
  ASSERT_TRUE(twoRounds());
  std::string bits0 = "[false", bits1 = "[false, true, true";
  for (int i = 1; i < 32; ++i)
    bits0 += ", false";
  for (int i = 3; i < 32; ++i)
    bits1 += ", false";
  EXPECT_EQ(cell(word0, kValueColumn), bits0 + "]");
  EXPECT_EQ(cell(word1, kValueColumn), bits1 + "]");

  w.Get<QCheckBox>("ValuesCheck")->setChecked(false);
  EXPECT_TRUE(tags->isColumnHidden(kValueColumn));
  EXPECT_FALSE(w.form->logic().LiveValues());
  EXPECT_TRUE(w.StatusContains("Live values ended"));
  EXPECT_EQ(cell(speed, kTypeColumn), "REAL");
}

}  // namespace
}  // namespace varnex::app
