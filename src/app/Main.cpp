#include "app/Main.h"

#include <QApplication>
#include <QBrush>
#include <QCheckBox>
#include <QClipboard>
#include <QColor>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#include "app/LogPane.h"
#include "app/treemodel/TreeItemModel.h"
#include "views/Export.h"
#include "views/TagImports.h"
#include "views/TagPaths.h"
#include "workstation/Settings.h"

namespace varnex::app {
namespace {

constexpr int kClientWidth = 948;
constexpr int kClientHeight = 712;
constexpr int kTopPanelHeight = 57;
constexpr int kStatusPaneWidth = 313;
constexpr int kTracePaneWidth = 357;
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

}  // namespace

fetch::FormOptions MainForm::programOptions() {
  fetch::FormOptions options;
  options.settingsFile = workstation::DefaultSettingsPath();
  return options;
}

MainForm::MainForm(fetch::FormOptions options, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("mnForm"));
  setWindowTitle(QStringLiteral("Varnex..."));
  setWindowIcon(QIcon(QStringLiteral(":/varnex/varnex.svg")));
  setFont(BaseFont());
  buildControls();

  m_logic = std::make_unique<fetch::TmnForm>(*this, m_tcpPort, m_watchdogTimer, m_sequencer,
                                             std::move(options));
  m_tagsModel->setTree(&m_logic->TagsView());
  m_structureModel->setTree(&m_logic->StructureView());
  // The Structures tree grows while a collection runs: new templates come as new rows, so that
  // an operator browsing it keeps what is expanded and selected.
  m_structureModel->setShowsAppendedRoots(true);
  m_watchdogTimer.SetInterval(fetch::kWatchdogMs);

  connect(FetchButton, &QPushButton::clicked, this, [this] {
    if (!m_logic->Collecting()) {
      showControllerTrees();
      // The changes of the collection before stay until another one starts.
      ChangesMemo->clear();
      m_changedTags.clear();
      m_tagsModel->setMarker({});
    }
    m_logic->FetchButtonClick();
    if (m_logic->Collecting()) m_collectionStarted = true;
  });
  connect(LinkLabel1, &QLabel::linkActivated, this, [this] { m_logic->LinkLabel1Click(); });

  m_logic->FormCreate();
}

MainForm::~MainForm() {
  m_logic->FormDestroy();
  m_tagsModel->setTree(nullptr);
  m_structureModel->setTree(nullptr);
}

void MainForm::buildControls() {
  buildTopPanel();
  buildColumns();
  buildBrowser();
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
  ReuseCheck = new QCheckBox(QStringLiteral("Reuse unchanged"), TopPanel);
  ReuseCheck->setObjectName(QStringLiteral("ReuseCheck"));
  ReuseCheck->setToolTip(
      QStringLiteral("Read the controller's identity and tag-table version first, and show the "
                     "remembered collection when nothing changed since"));
  ReuseCheck->setGeometry(715, 0, 128, 16);

  top->AnchorRight(LinkLabel1);
  top->AnchorRight(FetchButton);
  top->AnchorRight(ConnectedCheck);
  top->AnchorRight(ReuseCheck);

  QWidget::setTabOrder(NICCombo, PLCIPEdit);
  QWidget::setTabOrder(PLCIPEdit, PPathEdit[0]);
  for (std::size_t i = 1; i < PPathEdit.size(); ++i) {
    QWidget::setTabOrder(PPathEdit[i - 1], PPathEdit[i]);
  }
  QWidget::setTabOrder(PPathEdit[7], PortEdit);
  QWidget::setTabOrder(PortEdit, FetchButton);
  QWidget::setTabOrder(FetchButton, ConnectedCheck);
  QWidget::setTabOrder(ConnectedCheck, ReuseCheck);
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

  resize(kClientWidth, kClientHeight);
  layout->activate();
  Splitter->setSizes({kStatusPaneWidth, kTracePaneWidth,
                      kClientWidth - kStatusPaneWidth - kTracePaneWidth - 2 * kSplitterWidth});
  if (const QScreen* s = screen()) {
    move(s->availableGeometry().center() - QPoint(kClientWidth / 2, kClientHeight / 2));
  }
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
    if (m_project || !m_changedTags.contains(m_logic->TagsView().Path(node))) return {};
    return QBrush(QColor(0xC0, 0x50, 0x00));
  });
  TagsTree->viewport()->update();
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

// ---- The tag browser around the trees

namespace {

const QString kSaveCaption = QString::fromUtf8("Save\u2026");
const QString kOpenCaption = QString::fromUtf8("Open project export\u2026");

std::string NameBeforeType(const std::string& text) {
  const std::size_t separator = text.rfind("--");
  return separator == std::string::npos ? text : text.substr(0, separator);
}

std::vector<int> RowChain(QModelIndex index) {
  std::vector<int> rows;
  for (; index.isValid(); index = index.parent())
    rows.push_back(index.row());
  std::reverse(rows.begin(), rows.end());
  return rows;
}

QString Hex(std::uint64_t value, int digits) {
  return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

const char* const MainForm::kSaveWhileRunning =
    "A collection is running: its result can be saved once it has ended.";
const char* const MainForm::kSaveBeforeFirst =
    "Nothing to save yet: press Fetch to read a controller first.";

// The tag browser around the trees: the search row above them, the details line below them, and
// what the search box, the shortcuts, the trees and their models set off.
void MainForm::buildBrowser() {
  buildSearchRow();
  buildDetailsLine();
  connectBrowser();
}

// Above the trees: the search box, its "k of N" inside it at its right end, and "Save…".
void MainForm::buildSearchRow() {
  auto* layout = static_cast<QVBoxLayout*>(TreePanel->layout());
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 2, 0, 2);
  row->setSpacing(4);
  TagSearch = new QLineEdit(TreePanel);
  TagSearch->setObjectName(QStringLiteral("TagSearch"));
  TagSearch->setPlaceholderText(QStringLiteral("Find a tag path (Ctrl+F)"));
  TagSearch->setClearButtonEnabled(true);
  TagSearchCount = new QLabel(TagSearch);  // shown inside the box, at its right end
  TagSearchCount->setObjectName(QStringLiteral("TagSearchCount"));
  TagSearchCount->setAttribute(Qt::WA_TransparentForMouseEvents);
  TagSearchCount->setForegroundRole(QPalette::PlaceholderText);
  TagSearch->installEventFilter(this);
  SaveButton = new QPushButton(kSaveCaption, TreePanel);
  SaveButton->setObjectName(QStringLiteral("SaveButton"));
  SaveButton->setToolTip(
      QStringLiteral("Save the last collection as CSV, JSON or a list of tag "
                     "paths (Ctrl+S)"));
  OpenButton = new QPushButton(kOpenCaption, TreePanel);
  OpenButton->setObjectName(QStringLiteral("OpenButton"));
  OpenButton->setToolTip(
      QStringLiteral("Show a project export (L5X) in the trees, without a controller (Ctrl+O)"));
  row->addWidget(TagSearch, 1);
  row->addWidget(OpenButton);
  row->addWidget(SaveButton);
  layout->insertLayout(0, row);
}

// Below the trees: the selected node's details.
void MainForm::buildDetailsLine() {
  DetailsLabel = new QLabel(TreePanel);
  DetailsLabel->setObjectName(QStringLiteral("DetailsLabel"));
  DetailsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  DetailsLabel->setTextFormat(Qt::PlainText);
  DetailsLabel->setContentsMargins(2, 2, 2, 2);
  DetailsLabel->setMinimumWidth(1);
  DetailsLabel->setWordWrap(true);
  TreePanel->layout()->addWidget(DetailsLabel);
}

// The search box and its keys (Ctrl+F, Enter, F3, Shift+F3), "Save…" (Ctrl+S), the trees' menus,
// Ctrl+C and selection, and the models' resets.
void MainForm::connectBrowser() {
  connect(TagSearch, &QLineEdit::textChanged, this, &MainForm::findText);
  connect(TagSearch, &QLineEdit::returnPressed, this, &MainForm::findNext);
  connect(SaveButton, &QPushButton::clicked, this, &MainForm::saveResult);
  auto* find = new QShortcut(QKeySequence::Find, this);
  connect(find, &QShortcut::activated, this, [this] {
    TagSearch->setFocus(Qt::ShortcutFocusReason);
    TagSearch->selectAll();
  });
  connect(new QShortcut(QKeySequence(Qt::Key_F3), this), &QShortcut::activated, this,
          &MainForm::findNext);
  connect(new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), this), &QShortcut::activated, this,
          &MainForm::findPrevious);
  connect(new QShortcut(QKeySequence::Save, this), &QShortcut::activated, this,
          &MainForm::saveResult);
  connect(OpenButton, &QPushButton::clicked, this, &MainForm::openProjectExport);
  connect(new QShortcut(QKeySequence::Open, this), &QShortcut::activated, this,
          &MainForm::openProjectExport);

  for (QTreeView* tree : {TagsTree, StructureView}) {
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    tree->installEventFilter(this);
    connect(tree, &QWidget::customContextMenuRequested, this,
            [this, tree](const QPoint& at) { treeMenu(tree, at); });
    connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainForm::updateDetails);
  }
  connect(PageControl1, &QTabWidget::currentChanged, this, &MainForm::updateDetails);
  // A new Tags tree: the matches are counted again; the details follow the selection.
  connect(m_tagsModel, &QAbstractItemModel::modelReset, this, [this] {
    m_matchCount = m_searchText.empty() ? 0 : shownTags().CountPathMatches(m_searchText);
    m_matchIndex = 0;
    updateSearchStatus();
    updateDetails();
  });
  connect(m_structureModel, &QAbstractItemModel::modelReset, this, &MainForm::updateDetails);
}

void MainForm::setSaveFileChooser(std::function<std::optional<SaveChoice>()> chooser) {
  m_saveChooser = std::move(chooser);
}

void MainForm::setMessageHandler(std::function<void(const std::string&)> handler) {
  m_messageHandler = std::move(handler);
}

void MainForm::message(const std::string& text) {
  if (m_messageHandler) {
    m_messageHandler(text);
    return;
  }
  QMessageBox::information(this, QStringLiteral("Varnex"), QString::fromStdString(text));
}

void MainForm::findText(const QString& text) {
  m_searchText = text.toStdString();
  m_matchIndex = 0;
  m_matchCount = shownTags().CountPathMatches(m_searchText);
  updateSearchStatus();
  if (m_matchCount > 0) showMatch();
}

void MainForm::findNext() {
  if (m_matchCount == 0) return;
  if (!stepFromSelection(true)) m_matchIndex = (m_matchIndex + 1) % m_matchCount;
  showMatch();
}

void MainForm::findPrevious() {
  if (m_matchCount == 0) return;
  if (!stepFromSelection(false)) m_matchIndex = (m_matchIndex + m_matchCount - 1) % m_matchCount;
  showMatch();
}

bool MainForm::stepFromSelection(bool forward) {
  const QModelIndex current = TagsTree->currentIndex();
  if (!current.isValid() || current == QModelIndex(m_shownMatch)) return false;
  std::vector<std::uint64_t> here;
  for (const int row : RowChain(current))
    here.push_back(static_cast<std::uint64_t>(row));
  // Matches come in depth-first order, which is the order of their rows: the first one after
  // the node (or the last one before it), by halving.
  const views::TagsTree& tree = shownTags();
  std::uint64_t low = 0, high = m_matchCount;  // the first match after `here` lies in [low, high]
  while (low < high) {
    const std::uint64_t mid = low + (high - low) / 2;
    const auto rows = tree.PathMatch(m_searchText, mid);
    if (rows && *rows <= here)
      low = mid + 1;
    else
      high = mid;
  }
  if (forward) {
    m_matchIndex = low % m_matchCount;
    return true;
  }
  // Matches 0 to low - 1 are not after the node; the node itself may be the last of them.
  std::uint64_t before = low;
  if (before > 0) {
    const auto last = tree.PathMatch(m_searchText, before - 1);
    if (last && *last == here) --before;
  }
  m_matchIndex = (before + m_matchCount - 1) % m_matchCount;
  return true;
}

void MainForm::showMatch() {
  updateSearchStatus();
  const auto rows = shownTags().PathMatch(m_searchText, m_matchIndex);
  if (!rows) return;
  const QModelIndex index = m_tagsModel->indexOfRows(*rows);
  if (!index.isValid()) return;
  PageControl1->setCurrentWidget(TagsTree);
  m_shownMatch = index;
  // Selects it alone; scrolling to it expands its ancestors.
  TagsTree->selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  TagsTree->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

QString MainForm::searchStatus() const {
  return TagSearchCount->text();
}

void MainForm::updateSearchStatus() {
  if (m_searchText.empty()) {
    TagSearchCount->clear();
  } else {
    TagSearchCount->setText(
        QStringLiteral("%1 of %2").arg(m_matchCount == 0 ? 0 : m_matchIndex + 1).arg(m_matchCount));
  }
  TagSearchCount->adjustSize();
  const int width = TagSearchCount->width() + 6;
  TagSearch->setTextMargins(0, 0, TagSearchCount->text().isEmpty() ? 0 : width, 0);
  TagSearchCount->move(TagSearch->width() - width - (TagSearch->isClearButtonEnabled() ? 20 : 0),
                       (TagSearch->height() - TagSearchCount->height()) / 2);
}

std::vector<QModelIndex> MainForm::selectedInOrder(QTreeView* tree) const {
  QModelIndexList rows = tree->selectionModel()->selectedRows();
  if (rows.isEmpty() && tree->currentIndex().isValid()) rows.append(tree->currentIndex());
  std::vector<std::pair<std::vector<int>, QModelIndex>> keyed;
  for (const QModelIndex& i : rows)
    keyed.emplace_back(RowChain(i), i);
  std::sort(keyed.begin(), keyed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<QModelIndex> out;
  for (auto& k : keyed)
    out.push_back(k.second);
  return out;
}

void MainForm::copyTagPaths() {
  QStringList lines;
  for (const QModelIndex& i : selectedInOrder(TagsTree)) {
    const std::string path = shownTags().Path(m_tagsModel->nodeOf(i));
    if (!path.empty()) lines.append(QString::fromStdString(path));
  }
  if (!lines.isEmpty()) QApplication::clipboard()->setText(lines.join(u'\n'));
}

void MainForm::copyNames() {
  QStringList lines;
  for (const QModelIndex& i : selectedInOrder(TagsTree))
    lines.append(QString::fromStdString(shownTags().Details(m_tagsModel->nodeOf(i)).name));
  if (!lines.isEmpty()) QApplication::clipboard()->setText(lines.join(u'\n'));
}

void MainForm::copyTypeNames() {
  QStringList lines;
  for (const QModelIndex& i : selectedInOrder(StructureView))
    lines.append(QString::fromStdString(structureTypeName(i)));
  if (!lines.isEmpty()) QApplication::clipboard()->setText(lines.join(u'\n'));
}

// The template behind a Structures root (its text ends in "--" and the template ID in hex), and
// the visible member behind a row below it.
namespace {

const model::TTemplateObj* TemplateOfRoot(const std::string& rootText,
                                          const model::TemplateList& templates) {
  const std::size_t separator = rootText.rfind("--");
  if (separator == std::string::npos) return nullptr;
  const std::string hex = rootText.substr(separator + 2);
  if (hex.empty() || hex.size() > 4 || hex.find_first_not_of("0123456789ABCDEF") != hex.npos)
    return nullptr;
  return templates.Find(static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16)));
}

const model::templateMember* VisibleMember(const model::TTemplateObj& t, int row) {
  int seen = 0;
  for (const model::templateMember& m : t.members) {
    if (!views::IsVisibleMember(m.name)) continue;
    if (seen++ == row) return &m;
  }
  return nullptr;
}

}  // namespace

std::string MainForm::structureTypeName(const QModelIndex& index) const {
  const std::string text = index.data().toString().toStdString();
  const QModelIndex root = index.parent();
  if (!root.isValid()) return NameBeforeType(text);
  const model::TTemplateObj* t =
      TemplateOfRoot(root.data().toString().toStdString(), shownTemplates());
  const model::templateMember* m = t != nullptr ? VisibleMember(*t, index.row()) : nullptr;
  if (m == nullptr) return text.substr(std::min(text.size(), NameBeforeType(text).size() + 2));
  // The type's name, without the dimensions of an array member.
  const std::string type = views::MemberTypeText(*m, shownTemplates());
  return type.substr(0, type.find('['));
}

QString MainForm::structureDetails(const QModelIndex& index) const {
  const QModelIndex root = index.parent().isValid() ? index.parent() : index;
  const std::string rootText = root.data().toString().toStdString();
  const model::TTemplateObj* t = TemplateOfRoot(rootText, shownTemplates());
  const QString typeName = QString::fromStdString(NameBeforeType(rootText));
  QStringList parts;
  if (!index.parent().isValid()) {
    parts << typeName;
    if (t != nullptr) {
      parts << (m_project ? QStringLiteral("Number: %1 (a project export has no IDs)")
                                .arg(Hex(t->instanceID, 4))
                          : QStringLiteral("Template instance ID: %1").arg(Hex(t->instanceID, 4)))
            << QStringLiteral("Members: %1").arg(t->memberCount)
            << QStringLiteral("Size: %1 bytes").arg(t->att5);
      if (model::IsStringTemplate(*t)) parts << QStringLiteral("String");
      if (!t->description.empty())
        parts << QStringLiteral("Description: %1").arg(QString::fromStdString(t->description));
    }
    return parts.join(QStringLiteral("   "));
  }
  const std::string text = index.data().toString().toStdString();
  parts << typeName + u'.' + QString::fromStdString(NameBeforeType(text));
  const model::templateMember* m = t != nullptr ? VisibleMember(*t, index.row()) : nullptr;
  if (m == nullptr) return parts.join(QStringLiteral("   "));
  parts << QStringLiteral("Type: %1")
               .arg(QString::fromStdString(views::MemberTypeText(*m, shownTemplates())))
        << QStringLiteral("Offset: %1").arg(m->offset);
  if (m->dataType == views::kBoolCode) parts << QStringLiteral("Bit: %1").arg(m->info);
  if (const auto k = static_cast<std::size_t>(m - t->members.data());
      k < t->memberDescriptions.size() && !t->memberDescriptions[k].empty())
    parts
        << QStringLiteral("Description: %1").arg(QString::fromStdString(t->memberDescriptions[k]));
  return parts.join(QStringLiteral("   "));
}

QString MainForm::tagDetails(const QModelIndex& index) const {
  const views::NodeDetails d = shownTags().Details(m_tagsModel->nodeOf(index));
  if (d.kind == views::NodeDetails::Kind::Root)
    return d.path.empty() ? QStringLiteral("Controller scope") : QString::fromStdString(d.path);
  QStringList parts;
  parts << QString::fromStdString(d.path)
        << QStringLiteral("Type: %1").arg(QString::fromStdString(d.typeText));
  if (!d.dimensions.empty())
    parts << QStringLiteral("Dimensions: %1").arg(QString::fromStdString(d.dimensions));
  if (d.bools)
    parts << QStringLiteral("BOOLs %1 to %2")
                 .arg(d.bools->first)
                 .arg(d.bools->first + d.bools->second - 1);
  if (d.instanceId) parts << QStringLiteral("Instance ID: %1").arg(Hex(*d.instanceId, 8));
  if (d.externalAccess) {
    const char* access = model::ExternalAccessText(*d.externalAccess);
    parts << QStringLiteral("External access: %1")
                 .arg(access != nullptr ? QString::fromLatin1(access)
                                        : QStringLiteral("code %1").arg(*d.externalAccess));
  }
  if (d.alias && *d.alias) parts << QStringLiteral("Alias");
  if (d.offset) parts << QStringLiteral("Offset: %1").arg(*d.offset);
  if (d.bit) parts << QStringLiteral("Bit: %1").arg(*d.bit);
  if (m_project &&
      (d.kind == views::NodeDetails::Kind::Tag || d.kind == views::NodeDetails::Kind::Element)) {
    const std::string description = m_project->TagDescription(d.path.substr(0, d.path.find('[')));
    if (!description.empty())
      parts << QStringLiteral("Description: %1").arg(QString::fromStdString(description));
  }
  return parts.join(QStringLiteral("   "));
}

QString MainForm::detailsText() const {
  return DetailsLabel->text();
}

void MainForm::updateDetails() {
  const bool tags = PageControl1->currentWidget() == TagsTree;
  const QModelIndex current = (tags ? TagsTree : StructureView)->currentIndex();
  if (!current.isValid()) {
    DetailsLabel->clear();
    return;
  }
  DetailsLabel->setText(tags ? tagDetails(current) : structureDetails(current));
}

void MainForm::treeMenu(QTreeView* tree, const QPoint& at) {
  QMenu menu(this);
  const bool any = !selectedInOrder(tree).empty();
  if (tree == TagsTree) {
    QAction* path = menu.addAction(QStringLiteral("Copy tag path"), this, &MainForm::copyTagPaths);
    path->setShortcut(QKeySequence::Copy);
    path->setEnabled(any);
    menu.addAction(QStringLiteral("Copy name"), this, &MainForm::copyNames)->setEnabled(any);
  } else {
    QAction* type =
        menu.addAction(QStringLiteral("Copy type name"), this, &MainForm::copyTypeNames);
    type->setShortcut(QKeySequence::Copy);
    type->setEnabled(any);
  }
  menu.addSeparator();
  menu.addAction(kSaveCaption, this, &MainForm::saveResult)->setShortcut(QKeySequence::Save);
  menu.addAction(kOpenCaption, this, &MainForm::openProjectExport)->setShortcut(QKeySequence::Open);
  menu.exec(tree->viewport()->mapToGlobal(at));
}

bool MainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == TagSearch && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Escape leaves the find box for the tree; Ctrl+C with no text selected in the box copies
    // the path of the node found, as it does in the tree.
    if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
      QTreeView* tree = PageControl1->currentWidget() == StructureView ? StructureView : TagsTree;
      tree->setFocus(Qt::OtherFocusReason);
      return true;
    }
    if (key->matches(QKeySequence::Copy) && !TagSearch->hasSelectedText()) {
      copyTagPaths();
      return true;
    }
  }
  if (event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
    if (watched == TagsTree) {
      copyTagPaths();
      return true;
    }
    if (watched == StructureView) {
      copyTypeNames();
      return true;
    }
  }
  if (watched == TagSearch && event->type() == QEvent::Resize) updateSearchStatus();
  return QWidget::eventFilter(watched, event);
}

bool MainForm::collectionBusy() const {
  // From "Fetch" to the end of the collection (after "Collection complete", the Tags tree is
  // still to be built and the connection to be closed).
  return m_logic->Collecting() || (m_collectionStarted && !m_logic->Outcome());
}

void MainForm::saveResult() {
  if (collectionBusy()) {
    message(kSaveWhileRunning);
    return;
  }
  if (!m_collectionStarted && !m_project) {
    message(kSaveBeforeFirst);
    return;
  }
  std::optional<SaveChoice> choice;
  if (m_saveChooser) {
    choice = m_saveChooser();
  } else {
    const QString paths = QStringLiteral("Tag paths, tab, type (*.txt)");
    const QString csv = QStringLiteral("CSV, one row per tag (*.csv)");
    const QString json = QStringLiteral("JSON, the whole result (*.json)");
    // The tag imports: the filter chosen decides, whatever the file is called.
    struct Import {
      QString filter;
      SaveFormat format;
      QString suffix;
    };
    const Import imports[] = {
        {QStringLiteral("OPC UA NodeSet2 address space (*.xml)"), SaveFormat::NodeSet,
         QStringLiteral(".xml")},
        {QStringLiteral("Kepware tag import (*.csv)"), SaveFormat::Kepware, QStringLiteral(".csv")},
        {QStringLiteral("Ignition tag import (*.json)"), SaveFormat::Ignition,
         QStringLiteral(".json")},
    };
    QString filters = paths + ";;" + csv + ";;" + json;
    for (const Import& i : imports)
      filters += ";;" + i.filter;
    QString filter = paths;
    QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Save the collection"),
                                                QString(), filters, &filter);
    if (file.isEmpty()) return;
    SaveChoice c;
    const QString suffix = QFileInfo(file).suffix().toLower();
    const Import* import = nullptr;
    for (const Import& i : imports)
      if (filter == i.filter) import = &i;
    if (import != nullptr) {
      c.format = import->format;
      if (suffix.isEmpty()) file += import->suffix;
    } else {
      if (suffix == QStringLiteral("csv") || (suffix.isEmpty() && filter == csv)) {
        c.format = SaveFormat::Csv;
      } else if (suffix == QStringLiteral("json") || (suffix.isEmpty() && filter == json)) {
        c.format = SaveFormat::Json;
      }
      if (suffix.isEmpty())
        file += c.format == SaveFormat::Csv    ? QStringLiteral(".csv")
                : c.format == SaveFormat::Json ? QStringLiteral(".json")
                                               : QStringLiteral(".txt");
    }
    c.file = file.toStdString();
    choice = c;
  }
  if (!choice || choice->file.empty()) return;

  std::ofstream out(choice->file, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!out) {
    message("Cannot write \"" + choice->file + "\": " + std::strerror(errno));
    return;
  }
  switch (choice->format) {
    case SaveFormat::Csv:
      views::WriteCsv(out, shownTagList(), shownTemplates(), nullptr,
                      m_project ? &m_project->source : nullptr);
      break;
    case SaveFormat::Paths:
      views::WritePaths(out, shownTagList(), shownTemplates());
      break;
    // The controller is named as the address box names it, as varnex-fetch names it by HOST.
    case SaveFormat::NodeSet:
      views::WriteNodeSet(out, shownTagList(), shownTemplates(), PlcAddressText());
      break;
    case SaveFormat::Kepware:
      views::WriteKepware(out, shownTagList(), shownTemplates());
      break;
    case SaveFormat::Ignition:
      views::WriteIgnition(out, shownTagList(), shownTemplates(), PlcAddressText());
      break;
    case SaveFormat::Json: {
      std::vector<views::StatusLine> status;
      for (int i = 0; i < PrimaryRichEdit->lineCount(); ++i)
        status.push_back({PrimaryRichEdit->lineText(i).toStdString(),
                          PrimaryRichEdit->lineColour(i) == fetch::Colour::Red});
      const bool complete =
          m_project ||
          (m_logic->Outcome() && m_logic->Outcome()->outcome == fetch::CollectionOutcome::Complete);
      views::WriteJson(
          out, {complete, status, shownTags(), shownStructures(), shownTagList(), shownTemplates()},
          nullptr, m_project ? &m_project->source : nullptr);
      break;
    }
  }
  out.flush();
  if (!out) message("Cannot write \"" + choice->file + "\": " + std::strerror(errno));
}

// ---- A project export in the trees

const views::TagsTree& MainForm::shownTags() const {
  return m_project ? m_project->tagsTree : m_logic->TagsView();
}

const views::StructureTree& MainForm::shownStructures() const {
  return m_project ? m_project->structures : m_logic->StructureView();
}

const model::TagList& MainForm::shownTagList() const {
  return m_project ? m_project->tags : m_logic->Tags();
}

const model::TemplateList& MainForm::shownTemplates() const {
  return m_project ? m_project->templates : m_logic->Templates();
}

void MainForm::showControllerTrees() {
  if (!m_project) return;
  // Kept until the models have taken the controller's trees.
  const auto shown = std::move(m_project);
  m_tagsModel->setTree(&m_logic->TagsView());
  m_structureModel->setTree(&m_logic->StructureView());
}

void MainForm::setOpenFileChooser(std::function<std::optional<std::string>()> chooser) {
  m_openChooser = std::move(chooser);
}

void MainForm::openProjectExport() {
  std::optional<std::string> file;
  if (m_openChooser) {
    file = m_openChooser();
  } else {
    const QString chosen = QFileDialog::getOpenFileName(
        this, QStringLiteral("Open project export"), QString(),
        QStringLiteral("Project exports (*.L5X *.l5x);;All files (*)"));
    if (!chosen.isEmpty()) file = chosen.toStdString();
  }
  if (file && !file->empty()) openProjectExportFile(*file);
}

bool MainForm::openProjectExportFile(const std::string& file) {
  if (collectionBusy()) {
    message("A collection is running: a project export can be opened once it has ended.");
    return false;
  }
  std::unique_ptr<project::Collection> next;
  try {
    next = project::OpenProjectExport(file);
  } catch (const project::ReadError& e) {
    AppendLine(fetch::Pane::Status, e.what(), fetch::Colour::Red);
    message(e.what());
    return false;
  } catch (const std::bad_alloc&) {
    const std::string text = file + ": not enough memory to read it";
    AppendLine(fetch::Pane::Status, text, fetch::Colour::Red);
    message(text);
    return false;
  }
  // The models take the new trees before the old ones go.
  std::swap(m_project, next);
  m_tagsModel->setTree(&m_project->tagsTree);
  m_structureModel->setTree(&m_project->structures);
  next.reset();
  ClearPane(fetch::Pane::Status);
  ClearPane(fetch::Pane::Trace);
  for (const auto& line : m_project->status)
    AppendLine(fetch::Pane::Status, line.text,
               line.red ? fetch::Colour::Red : fetch::Colour::Black);
  return true;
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

}  // namespace varnex::app
