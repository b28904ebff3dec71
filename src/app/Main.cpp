#include "app/Main.h"

#include <QApplication>
#include <QBrush>
#include <QCheckBox>
#include <QClipboard>
#include <QColor>
#include <QComboBox>
#include <QDesktopServices>
#include <QFont>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <utility>

#include "app/LogPane.h"
#include "app/ValuesChoice.h"
#include "app/WatchTab.h"
#include "app/treemodel/TreeItemModel.h"
#include "workstation/Settings.h"

namespace varnex::app {
namespace {

constexpr int kClientWidth = 948;
constexpr int kClientHeight = 712;
constexpr int kTopPanelHeight = 57;
constexpr int kStatusPaneWidth = 190;
constexpr int kTracePaneWidth = 190;
constexpr int kSplitterWidth = 3;
constexpr int kTreeIndent = 19;
constexpr int kPathLefts[8] = {375, 408, 439, 471, 503, 535, 567, 599};

// The window's faces where they are installed, else narrow faces of about their widths, so that
// the captions fit the places of the layout. The choice is made here: the font system would
// take any sans serif for a face it lacks.
QFont FirstInstalled(const QStringList& faces, int pointSize) {
  const QStringList installed = QFontDatabase::families();
  QFont font;
  font.setFamily(faces.back());
  for (const QString& face : faces) {
    if (installed.contains(face, Qt::CaseInsensitive)) {
      font.setFamily(face);
      break;
    }
  }
  font.setPointSize(pointSize);
  return font;
}

const QStringList kPaneFaces = {
    QStringLiteral("Calibri"), QStringLiteral("Carlito"), QStringLiteral("DejaVu Sans Condensed"),
    QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Sans Serif")};
const QStringList kBaseFaces = {QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"),
                                QStringLiteral("Liberation Sans Narrow"),
                                QStringLiteral("Sans Serif")};

QFont PaneFont() {
  return FirstInstalled(kPaneFaces, 12);
}
QFont BaseFont() {
  return FirstInstalled(kBaseFaces, 8);
}

// The top panel: its children keep their places, except those anchored to the right edge, which
// keep their distance from it when the panel is resized.
class TopPanelWidget final : public QWidget {
 public:
  using QWidget::QWidget;
  void AnchorRight(QWidget* child) {
    anchored_.push_back({child, kClientWidth - child->x() - child->width()});
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    for (const auto& [child, gap] : anchored_) {
      child->move(width() - gap - child->width(), child->y());
    }
  }

 private:
  std::vector<std::pair<QWidget*, int>> anchored_;
};

// An input with its caption label above it.
QLabel* CaptionAbove(QWidget* panel, QWidget* control, const QString& caption) {
  auto* label = new QLabel(caption, panel);
  label->setGeometry(control->x(), 6, label->sizeHint().width(), 14);
  label->setBuddy(control);
  return label;
}

QTreeView* MakeTree(QWidget* parent, const QString& name, TreeItemModel* model) {
  auto* tree = new QTreeView(parent);
  tree->setObjectName(name);
  tree->setHeaderHidden(true);
  tree->setIndentation(kTreeIndent);
  tree->setUniformRowHeights(true);
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree->setModel(model);
  return tree;
}

// The controller the inputs name, for the Watch tab's own session.
fetch::WatchSettings WatchSettingsOf(const fetch::IView& view) {
  fetch::WatchSettings s;
  s.address = view.PlcAddressText();
  s.port = view.PortText();
  for (int k = 1; k <= 8; ++k) {
    bool ok = false;
    const int b = QString::fromStdString(view.PathText(k)).trimmed().toInt(&ok);
    s.route[static_cast<std::size_t>(k - 1)] = ok && b >= 0 && b <= 255 ? b : -1;
  }
  // The route ends at its first unused entry.
  const auto end = std::find(s.route.begin(), s.route.end(), -1);
  std::fill(end, s.route.end(), -1);
  s.connected = view.ConnectedChoice();
  return s;
}

// The splitters' positions, in settings.ini's [Window] section: "splitter1=190,190,562".
constexpr const char* kWindowSection = "Window";

void SaveSplitters(const std::string& file, const std::vector<QSplitter*>& splitters) {
  std::vector<std::string> list;
  for (std::size_t i = 0; i < splitters.size(); ++i) {
    QStringList sizes;
    for (const int s : splitters[i]->sizes())
      sizes << QString::number(s);
    list.push_back("splitter" + std::to_string(i + 1) + "=" + sizes.join(u',').toStdString());
  }
  workstation::WriteIniSection(file, kWindowSection, &list, false);
}

void RestoreSplitters(const std::string& file, const std::vector<QSplitter*>& splitters) {
  const auto entries = workstation::ReadIniSection(file, kWindowSection);
  if (!entries) return;
  for (std::size_t i = 0; i < splitters.size(); ++i) {
    const std::string key = "splitter" + std::to_string(i + 1) + "=";
    for (const std::string& e : *entries) {
      if (!e.starts_with(key)) continue;
      QList<int> sizes;
      for (const QString& part : QString::fromStdString(e.substr(key.size())).split(u',')) {
        bool ok = false;
        const int n = part.trimmed().toInt(&ok);
        if (!ok || n < 0 || n > 100000) {
          sizes.clear();
          break;
        }
        sizes << n;
      }
      // A line that does not fit this splitter is left alone.
      if (sizes.size() == splitters[i]->count()) splitters[i]->setSizes(sizes);
    }
  }
}

}  // namespace

WindowOptions MainForm::programOptions() {
  return WindowOptions({}, workstation::DefaultSettingsPath());
}

MainForm::MainForm(WindowOptions options, QWidget* parent)
    : QWidget(parent), m_settingsFile(std::move(options.settingsFile)) {
  setObjectName(QStringLiteral("mnForm"));
  setWindowTitle(QStringLiteral("Varnex..."));
  setWindowIcon(QIcon(QStringLiteral(":/varnex/varnex.svg")));
  setFont(BaseFont());
  // The logic first (it draws nothing until FormCreate): the tag browser reads through it.
  if (m_settingsFile) options.logic.settings = workstation::LoadSettings(*m_settingsFile);
  options.logic.liveTimer = &m_liveTimer;
  m_logic = std::make_unique<fetch::TmnForm>(*this, m_tcpPort, m_watchdogTimer, m_sequencer,
                                             std::move(options.logic));
  buildControls();

  m_tagsModel->setTree(&m_logic->TagsView());
  m_tagsModel->setColumns(TagsColumnHeaders(), [this](views::NodeId node, int column) {
    const auto* tags = dynamic_cast<const views::TagsTree*>(m_tagsModel->tree());
    if (tags == nullptr) return QString();
    return TagsCell(*m_logic, *tags, !m_browser->showsProject(), node, column);
  });
  TagsTree->setHeaderHidden(false);
  TagsTree->header()->resizeSection(0, 250);
  TagsTree->header()->resizeSection(kTypeColumn, 110);
  m_structureModel->setTree(&m_logic->StructureView());
  // The Structures tree grows while a collection runs: new templates come as new rows, so that
  // an operator browsing it keeps what is expanded and selected.
  m_structureModel->setShowsAppendedRoots(true);
  m_watchdogTimer.SetInterval(fetch::kWatchdogMs);

  connect(FetchButton, &QPushButton::clicked, this, [this] {
    if (!m_logic->Collecting()) {
      m_browser->showControllerTrees();
      // The changes of the collection before stay until another one starts.
      ChangesMemo->clear();
      m_changedTags.clear();
      m_tagsModel->setMarker({});
    }
    m_logic->FetchButtonClick();
    if (m_logic->Collecting()) m_browser->collectionStarted();
  });
  connect(LinkLabel1, &QLabel::linkActivated, this, [this] { m_logic->LinkLabel1Click(); });
  // The Value column while the choice is on; turned off, the live values end.
  connect(ValuesCheck, &QCheckBox::toggled, this, [this](bool on) {
    TagsTree->setColumnHidden(kValueColumn, !on);
    m_logic->ValuesChoiceChanged();
  });
  TagsTree->setColumnHidden(kValueColumn, true);
  // Tags go to the Watch tab by the menu's "Watch", Ctrl+W or dragging.
  const auto watchSelected = [this] {
    if (!m_browser->showsProject()) m_watchTab->addPaths(m_browser->selectedTagPaths());
  };
  m_browser->setWatchHandler(watchSelected);
  auto* watchKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), TagsTree);
  watchKey->setContext(Qt::WidgetShortcut);
  connect(watchKey, &QShortcut::activated, this, watchSelected);
  EnableTagDrag(TagsTree, [this] {
    if (m_browser->showsProject()) return QString();
    QStringList paths;
    for (const std::string& p : m_browser->selectedTagPaths())
      paths << QString::fromStdString(p);
    return paths.join(u'\n');
  });
  if (m_settingsFile) RestoreSplitters(*m_settingsFile, {Splitter, m_watchTab->splitter()});

  m_logic->FormCreate();
  rememberedWatchList();
}

void MainForm::rememberedWatchList() {
  m_watchTab->setController(
      WatchControllerKey(WatchSettingsOf(*this)),
      m_settingsFile ? std::optional(WatchListFile(*m_settingsFile)) : std::nullopt);
}

MainForm::~MainForm() {
  const workstation::ControlTexts texts = m_logic->FormDestroy();
  // A folder that cannot be written loses the inputs, nothing else.
  if (m_settingsFile) {
    workstation::SaveSettings(*m_settingsFile, texts);
    SaveSplitters(*m_settingsFile, {Splitter, m_watchTab->splitter()});
  }
  m_tagsModel->setTree(nullptr);
  m_structureModel->setTree(nullptr);
}

void MainForm::buildControls() {
  buildTopPanel();
  buildColumns();
  m_browser = new TagBrowser({this, TreePanel, PageControl1, TagsTree, StructureView, m_tagsModel,
                              m_structureModel, PrimaryRichEdit},
                             *m_logic, *this);
  layOutWindow();
}

// The panel above the columns: adapter, address, path and port inputs, the watchdog indicator,
// the maker link and the button.
void MainForm::buildTopPanel() {
  auto* top = new TopPanelWidget(this);
  TopPanel = top;
  TopPanel->setObjectName(QStringLiteral("TopPanel"));
  TopPanel->setFixedHeight(kTopPanelHeight);
  TopPanel->resize(kClientWidth, kTopPanelHeight);

  Label1 = new QLabel(QStringLiteral("Path"), TopPanel);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->move(kPathLefts[0], 6);

  WDLabel = new QLabel(QStringLiteral("WD timer active"), TopPanel);
  WDLabel->setObjectName(QStringLiteral("WDLabel"));
  WDLabel->setGeometry(693, 16, 47, 26);
  WDLabel->setAlignment(Qt::AlignCenter);
  WDLabel->setWordWrap(true);
  WDLabel->hide();

  NICCombo = new QComboBox(TopPanel);
  NICCombo->setObjectName(QStringLiteral("NICCombo"));
  NICCombo->setEditable(false);
  NICCombo->setGeometry(16, 22, 105, 21);
  CaptionAbove(TopPanel, NICCombo, QStringLiteral("NIC"));

  PLCIPEdit = new QLineEdit(QStringLiteral("10.0.0.100"), TopPanel);
  PLCIPEdit->setObjectName(QStringLiteral("PLCIPEdit"));
  PLCIPEdit->setGeometry(223, 22, 138, 21);
  CaptionAbove(TopPanel, PLCIPEdit, QStringLiteral("PLC IP address or host name"));

  static const char* const kPathDefaults[8] = {"1", "0", "-1", "-1", "-1", "-1", "-1", "-1"};
  for (int i = 0; i < 8; ++i) {
    auto* edit = new QLineEdit(QString::fromLatin1(kPathDefaults[i]), TopPanel);
    edit->setObjectName(QStringLiteral("PPathEdit%1").arg(i + 1));
    edit->setGeometry(kPathLefts[i], 22, 25, 21);
    PPathEdit[static_cast<std::size_t>(i)] = edit;
  }

  // Left of the address box: the dialog that finds controllers and fills address and path.
  BrowseButton = new QPushButton(QStringLiteral("Browse…"), TopPanel);
  BrowseButton->setObjectName(QStringLiteral("BrowseButton"));
  BrowseButton->setToolTip(QStringLiteral("Find the controllers on the network and in a chassis"));
  BrowseButton->setGeometry(140, 21, 76, 23);
  connect(BrowseButton, &QPushButton::clicked, this, [this] { openFindDialog(); });

  PortEdit = new QLineEdit(TopPanel);
  PortEdit->setObjectName(QStringLiteral("PortEdit"));
  PortEdit->setGeometry(630, 22, 51, 21);
  CaptionAbove(TopPanel, PortEdit, QStringLiteral("Port"));

  LinkLabel1 = new QLabel(TopPanel);
  LinkLabel1->setObjectName(QStringLiteral("LinkLabel1"));
  LinkLabel1->setText(QStringLiteral("<a href=\"maker\">Brovank</a>"));
  LinkLabel1->setTextFormat(Qt::RichText);
  LinkLabel1->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  LinkLabel1->setOpenExternalLinks(false);
  LinkLabel1->setFont(PaneFont());
  LinkLabel1->setGeometry(777, 19, 62, 23);
  // A face wider than the window's own widens the link to the left; its right edge stays.
  if (const int wide = LinkLabel1->sizeHint().width(); wide > 62) {
    LinkLabel1->setGeometry(777 + 62 - wide, 19, wide, 23);
  }

  FetchButton = new QPushButton(QStringLiteral("Fetch"), TopPanel);
  FetchButton->setObjectName(QStringLiteral("FetchButton"));
  FetchButton->setGeometry(845, 17, 92, 25);

  // Above the button, in the strip the edits' captions leave free on the right.
  ConnectedCheck = new QCheckBox(QStringLiteral("Connected"), TopPanel);
  ConnectedCheck->setObjectName(QStringLiteral("ConnectedCheck"));
  ConnectedCheck->setToolTip(
      QStringLiteral("Read over a connection: fewer, larger requests (falls back to unconnected "
                     "reading when the controller refuses one)"));
  ConnectedCheck->setGeometry(845, 0, 92, 17);
  // How many connections a connected collection opens: beside "Connected", only with it.
  ConnectionsSpin = new QSpinBox(TopPanel);
  ConnectionsSpin->setObjectName(QStringLiteral("ConnectionsSpin"));
  // Narrow, so that the boxes to its left keep their places: the tool tip names it.
  ConnectionsSpin->setAccessibleName(QStringLiteral("Connections"));
  ConnectionsSpin->setButtonSymbols(QAbstractSpinBox::NoButtons);  // arrow keys and the wheel
  ConnectionsSpin->setAlignment(Qt::AlignCenter);
  ConnectionsSpin->setRange(1, static_cast<int>(fetch::kMostConnections));
  ConnectionsSpin->setToolTip(
      QStringLiteral("Connections: how many a connected collection opens to the controller; the "
                     "listing and the values are spread over them (a controller gives each "
                     "client only so many)"));
  ConnectionsSpin->setEnabled(false);
  connect(ConnectedCheck, &QCheckBox::toggled, ConnectionsSpin, &QSpinBox::setEnabled);
  // The strip above the button is full: the count goes in the gap left of the maker's link, on
  // the button's row (one digit and the frame).
  ConnectionsSpin->setGeometry(744, 21, 28, 21);
  ReuseCheck = new QCheckBox(QStringLiteral("Reuse unchanged"), TopPanel);
  ReuseCheck->setObjectName(QStringLiteral("ReuseCheck"));
  ReuseCheck->setToolTip(
      QStringLiteral("Read the controller's identity and tag-table version first, and show the "
                     "remembered collection when nothing changed since"));
  ValuesCheck = AddValuesCheck(TopPanel);
  // Right to left from the "Connected" box, each as wide as its text needs.
  {
    int right = ConnectedCheck->x() - 4;
    for (QCheckBox* box : {ReuseCheck, ValuesCheck}) {
      const int wide = box->sizeHint().width();
      box->setGeometry(right - wide, 0, wide, 16);
      right -= wide + 6;
    }
  }

  top->AnchorRight(LinkLabel1);
  top->AnchorRight(FetchButton);
  top->AnchorRight(ConnectedCheck);
  top->AnchorRight(ConnectionsSpin);
  top->AnchorRight(ReuseCheck);
  top->AnchorRight(ValuesCheck);

  QWidget::setTabOrder(NICCombo, PLCIPEdit);
  QWidget::setTabOrder(PLCIPEdit, PPathEdit[0]);
  for (std::size_t i = 1; i < PPathEdit.size(); ++i) {
    QWidget::setTabOrder(PPathEdit[i - 1], PPathEdit[i]);
  }
  QWidget::setTabOrder(PPathEdit[7], PortEdit);
  QWidget::setTabOrder(PortEdit, FetchButton);
  QWidget::setTabOrder(FetchButton, ConnectedCheck);
  QWidget::setTabOrder(ConnectedCheck, ConnectionsSpin);
  QWidget::setTabOrder(ConnectionsSpin, ReuseCheck);
  QWidget::setTabOrder(ReuseCheck, ValuesCheck);
}

// The columns: status pane, trace pane, and the trees, which take up any change of width.
void MainForm::buildColumns() {
  Splitter = new QSplitter(Qt::Horizontal, this);
  Splitter->setObjectName(QStringLiteral("Splitter"));
  Splitter->setHandleWidth(kSplitterWidth);
  Splitter->setChildrenCollapsible(false);

  PrimaryRichEdit = new LogPane(Splitter);
  PrimaryRichEdit->setObjectName(QStringLiteral("PrimaryRichEdit"));
  PrimaryRichEdit->setFont(PaneFont());
  TagsRichEdit = new LogPane(Splitter);
  TagsRichEdit->setObjectName(QStringLiteral("TagsRichEdit"));
  TagsRichEdit->setFont(PaneFont());

  TreePanel = new QWidget(Splitter);
  TreePanel->setObjectName(QStringLiteral("TreePanel"));
  auto* treeLayout = new QVBoxLayout(TreePanel);
  treeLayout->setContentsMargins(0, 0, 0, 0);
  PageControl1 = new QTabWidget(TreePanel);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  PageControl1->setFont(PaneFont());
  treeLayout->addWidget(PageControl1);

  m_tagsModel = new TreeItemModel(nullptr, this);
  m_structureModel = new TreeItemModel(nullptr, this);
  TagsTree = MakeTree(PageControl1, QStringLiteral("TagsTree"), m_tagsModel);
  StructureView = MakeTree(PageControl1, QStringLiteral("StructureView"), m_structureModel);
  PageControl1->addTab(TagsTree, QStringLiteral("Tags"));
  PageControl1->addTab(StructureView, QStringLiteral("Structures"));
  ChangesMemo = new QPlainTextEdit(PageControl1);
  ChangesMemo->setObjectName(QStringLiteral("ChangesMemo"));
  ChangesMemo->setReadOnly(true);
  ChangesMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  ChangesMemo->setPlaceholderText(
      QStringLiteral("What changed since a remembered collection (\"Reuse unchanged\")"));
  PageControl1->addTab(ChangesMemo, QStringLiteral("Changes"));
  m_watchTab = new WatchTab(
      *m_logic, [this] { return WatchSettingsOf(*this); }, PageControl1);
  PageControl1->addTab(m_watchTab, QStringLiteral("Watch"));
  PageControl1->setCurrentIndex(0);

  Splitter->setStretchFactor(0, 0);
  Splitter->setStretchFactor(1, 0);
  Splitter->setStretchFactor(2, 1);
}

// The panel above the columns, the window's size, and its place in the middle of the screen.
void MainForm::layOutWindow() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(TopPanel);
  layout->addWidget(Splitter, 1);
  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  ProgressBar->setTextVisible(true);
  ProgressBar->hide();
  layout->addWidget(ProgressBar);

  resize(kClientWidth, kClientHeight);
  layout->activate();
  Splitter->setSizes({kStatusPaneWidth, kTracePaneWidth,
                      kClientWidth - kStatusPaneWidth - kTracePaneWidth - 2 * kSplitterWidth});
  if (const QScreen* s = screen()) {
    move(s->availableGeometry().center() - QPoint(kClientWidth / 2, kClientHeight / 2));
  }
}

void MainForm::ShowProgress(const fetch::Progress& progress) {
  if (progress.phase == fetch::Progress::Phase::None) {
    ProgressBar->hide();
    ProgressBar->reset();
    return;
  }
  ProgressBar->setFormat(QString::fromStdString(fetch::ProgressText(progress)));
  if (progress.phase == fetch::Progress::Phase::Symbols) {
    ProgressBar->setRange(0, 0);  // how many symbols there are is known only at the end
  } else {
    const auto clamp = [](std::size_t n) {
      return static_cast<int>(std::min<std::size_t>(n, std::numeric_limits<int>::max()));
    };
    ProgressBar->setRange(0, clamp(progress.total));
    ProgressBar->setValue(clamp(progress.done));
  }
  ProgressBar->show();
}

void MainForm::flushPanes() {
  PrimaryRichEdit->flush();
  TagsRichEdit->flush();
}

void MainForm::setConversionErrorHandler(std::function<void(const std::string&)> handler) {
  m_conversionError = std::move(handler);
}

void MainForm::setUrlOpener(std::function<void(const std::string&)> opener) {
  m_urlOpener = std::move(opener);
}

// ---- fetch::IView

std::string MainForm::AdapterChoiceText() const {
  return NICCombo->currentText().toStdString();
}

std::string MainForm::AdapterFirstEntryText() const {
  return NICCombo->count() > 0 ? NICCombo->itemText(0).toStdString() : std::string();
}

std::string MainForm::PlcAddressText() const {
  return PLCIPEdit->text().toStdString();
}

std::string MainForm::PortText() const {
  return PortEdit->text().toStdString();
}

std::string MainForm::PathText(int k) const {
  if (k < 1 || k > 8) return {};
  return PPathEdit[static_cast<std::size_t>(k - 1)]->text().toStdString();
}

void MainForm::SetAdapterEntries(const std::vector<std::string>& entries, int chosenIndex) {
  NICCombo->clear();
  for (const std::string& e : entries)
    NICCombo->addItem(QString::fromStdString(e));
  NICCombo->setCurrentIndex(chosenIndex);
}

void MainForm::SetPlcAddressText(const std::string& text) {
  PLCIPEdit->setText(QString::fromStdString(text));
}

void MainForm::SetPortText(const std::string& text) {
  PortEdit->setText(QString::fromStdString(text));
}

void MainForm::SetPathText(int k, const std::string& text) {
  if (k < 1 || k > 8) return;
  PPathEdit[static_cast<std::size_t>(k - 1)]->setText(QString::fromStdString(text));
}

bool MainForm::ConnectedChoice() const {
  return ConnectedCheck->isChecked();
}

void MainForm::SetConnectedChoice(bool on) {
  ConnectedCheck->setChecked(on);
}

int MainForm::ConnectionsChoice() const {
  return ConnectionsSpin->value();
}

void MainForm::SetConnectionsChoice(int count) {
  ConnectionsSpin->setValue(count);
}

bool MainForm::ValuesChoice() const {
  return ValuesCheck->isChecked();
}

void MainForm::SetValuesChoice(bool on) {
  ValuesCheck->setChecked(on);
}

bool MainForm::ReuseChoice() const {
  return ReuseCheck->isChecked();
}

void MainForm::SetReuseChoice(bool on) {
  ReuseCheck->setChecked(on);
}

void MainForm::ChangesFound(const fetch::ChangeReport& report) {
  QStringList lines;
  lines.append(QStringLiteral("Changes since %1:").arg(QString::fromStdString(report.since)));
  for (const std::string& line : report.lines)
    lines.append(QString::fromStdString(line));
  if (report.lines.empty()) lines.append(QStringLiteral("No tag or structure type changed"));
  ChangesMemo->setPlainText(lines.join(QLatin1Char('\n')));
  m_changedTags = {report.markedTags.begin(), report.markedTags.end()};
  m_tagsModel->setMarker([this](views::NodeId node) -> QVariant {
    // Dark orange: added or changed since the remembered collection.
    if (m_browser->showsProject() || !m_changedTags.contains(m_logic->TagsView().Path(node)))
      return {};
    return QBrush(QColor(0xC0, 0x50, 0x00));
  });
  TagsTree->viewport()->update();
}

std::vector<fetch::TagInView> MainForm::TagsInView() const {
  if (m_browser->showsProject() || PageControl1->currentWidget() != TagsTree ||
      !TagsTree->isVisible())
    return {};
  return TagsShown(*TagsTree, *m_tagsModel, m_logic->TagsView());
}

void MainForm::LiveValuesRead(const std::vector<std::string>& tagPaths) {
  if (m_browser->showsProject()) return;
  RedrawValueCells(*TagsTree, *m_tagsModel, m_logic->TagsView(), tagPaths);
  m_browser->valuesRead();
}

void MainForm::SetButtonCaption(const std::string& caption) {
  FetchButton->setText(QString::fromStdString(caption));
}

void MainForm::SetWatchdogIndicator(bool visible) {
  WDLabel->setVisible(visible);
}

void MainForm::AppendLine(fetch::Pane pane, const std::string& text, fetch::Colour colour) {
  if (pane == fetch::Pane::Status) {
    PrimaryRichEdit->appendLine(QString::fromStdString(text), colour);
  } else {
    TagsRichEdit->appendLine(QString::fromStdString(text), fetch::Colour::Black);
  }
}

void MainForm::ClearPane(fetch::Pane pane) {
  (pane == fetch::Pane::Status ? PrimaryRichEdit : TagsRichEdit)->clearLines();
}

std::string MainForm::LastStatusLine() const {
  return PrimaryRichEdit->lastLine().toStdString();
}

void MainForm::RewriteLastStatusLine(const std::string& text) {
  PrimaryRichEdit->rewriteLastLine(QString::fromStdString(text));
}

QLineEdit* MainForm::editOf(fetch::InputControl control) const {
  if (control == fetch::InputControl::PortEdit) return PortEdit;
  const int i = static_cast<int>(control) - static_cast<int>(fetch::InputControl::PPathEdit1);
  return PPathEdit[static_cast<std::size_t>(std::clamp(i, 0, 7))];
}

void MainForm::RejectInput(fetch::InputControl control) {
  QLineEdit* edit = editOf(control);
  activateWindow();
  edit->setFocus(Qt::OtherFocusReason);
  edit->selectAll();
  QApplication::beep();
}

void MainForm::ShowConversionError(const std::string& message) {
  if (m_conversionError) {
    m_conversionError(message);
    return;
  }
  QMessageBox::critical(this, QStringLiteral("Varnex"), QString::fromStdString(message));
}

void MainForm::OpenUrl(const std::string& url) {
  if (m_urlOpener) {
    m_urlOpener(url);
    return;
  }
  QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

TreeItemModel& MainForm::modelOf(fetch::TreeKind tree) const {
  return tree == fetch::TreeKind::Tags ? *m_tagsModel : *m_structureModel;
}

void MainForm::BeginStructureAppend(std::size_t row) {
  m_structureModel->beginAppendRoot(row);
}

void MainForm::EndStructureAppend() {
  m_structureModel->endAppendRoot();
}

void MainForm::BeginTreeUpdate(fetch::TreeKind tree) {
  modelOf(tree).beginTreeUpdate();
}

void MainForm::EndTreeUpdate(fetch::TreeKind tree) {
  modelOf(tree).endTreeUpdate();
}

void MainForm::openFindDialog() {
  bool ok = false;
  const int port = PortEdit->text().trimmed().toInt(&ok);
  FindDialog dialog(m_findRunners, ok && port > 0 && port < 65536 ? port : 44818, this);
  if (dialog.exec() == QDialog::Accepted && dialog.choice()) useFoundController(*dialog.choice());
}

void MainForm::useFoundController(const FindDialog::Choice& choice) {
  SetPlcAddressText(choice.address);
  for (int k = 1; k <= 8; ++k) {
    const std::size_t i = static_cast<std::size_t>(k - 1);
    SetPathText(k, i < choice.route.size() ? std::to_string(choice.route[i]) : "-1");
  }
}

}  // namespace varnex::app
