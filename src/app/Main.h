// The operator window `mnForm`: the Qt Widgets view of the window logic.
//
// The window builds its controls, hands itself (as the view), the socket, the watchdog timer and
// the step queue to a TmnForm, and runs its FormCreate; the button and the link call into the
// logic, and the logic draws through the IView operations below. FormDestroy runs when the
// window is destroyed.
//
// Around the trees the window also makes a tag browser of the result: a search box above them
// (Ctrl+F; the first node whose full tag path holds the text is shown; Enter and F3 go to the
// next, Shift+F3 to the previous), copying of tag paths, names and type names (Ctrl+C and the
// trees' context menus), a details line under them, and "Save…" (Ctrl+S) of the last collection
// in the forms of varnex-fetch.
//
// Names: the controls keep their form names (FetchButton, PrimaryRichEdit, ...); the IView
// operations keep the logic's names; everything else of the window follows Qt's style.
#pragma once

#include <QPersistentModelIndex>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "fetch/Platform.h"
#include "fetch/TmnForm.h"
#include "fetch/qt/QtSocket.h"
#include "fetch/qt/QtStepQueue.h"
#include "fetch/qt/QtTimer.h"
#include "project/Collection.h"

class QComboBox;
class QCheckBox;
class QModelIndex;
class QPlainTextEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTreeView;

namespace varnex::app {

class LogPane;
class TreeItemModel;

class MainForm final : public QWidget, public fetch::IView {
  Q_OBJECT
 public:
  // The options of the program itself: settings.ini beside the executable.
  static fetch::FormOptions programOptions();

  explicit MainForm(fetch::FormOptions options = programOptions(), QWidget* parent = nullptr);
  ~MainForm() override;

  // The window logic's read-only surface: lists, trees, the outcome of the last collection.
  const fetch::TmnForm& logic() const { return *m_logic; }
  // Writes the lines held by the panes now (they are written when the event loop next turns).
  void flushPanes();

  // Replace the platform's message box and web browser, e.g. in tests.
  void setConversionErrorHandler(std::function<void(const std::string&)> handler);
  void setUrlOpener(std::function<void(const std::string&)> opener);

  // ---- The tag browser around the trees
  enum class SaveFormat { Csv, Json, Paths, NodeSet, Kepware, Ignition };
  struct SaveChoice {
    std::string file;
    SaveFormat format = SaveFormat::Paths;
  };
  // Replace the file dialog of "Save…" and the box of its messages, e.g. in tests.
  void setSaveFileChooser(std::function<std::optional<SaveChoice>()> chooser);
  void setMessageHandler(std::function<void(const std::string&)> handler);

  // The search box's text changed to `text`: the first match is shown.
  void findText(const QString& text);
  void findNext();
  void findPrevious();
  // "k of N" (as the box shows it); empty without a text.
  QString searchStatus() const;
  // Copy the selected nodes' tag paths or names (Tags tree) or type names (Structures tree), one
  // per line, in the tree's order.
  void copyTagPaths();
  void copyNames();
  void copyTypeNames();
  QString detailsText() const;
  // Writes the last collection in a form chosen by the operator.
  void saveResult();
  // "Open project export…" (Ctrl+O): a project export (L5X) shown in the trees as a collection,
  // until Fetch reads the controller again. A file that cannot be read changes nothing but the
  // status pane, which says why.
  void openProjectExport();
  bool openProjectExportFile(const std::string& file);
  // Replace the file dialog of "Open project export…", e.g. in tests.
  void setOpenFileChooser(std::function<std::optional<std::string>()> chooser);
  // The texts of "Save…"'s refusals.
  static const char* const kSaveWhileRunning;
  static const char* const kSaveBeforeFirst;

  // ---- fetch::IView
  std::string AdapterChoiceText() const override;
  std::string AdapterFirstEntryText() const override;
  std::string PlcAddressText() const override;
  std::string PortText() const override;
  std::string PathText(int k) const override;
  void SetAdapterEntries(const std::vector<std::string>& entries, int chosenIndex) override;
  void SetPlcAddressText(const std::string& text) override;
  void SetPortText(const std::string& text) override;
  void SetPathText(int k, const std::string& text) override;
  bool ConnectedChoice() const override;
  void SetConnectedChoice(bool on) override;
  bool ReuseChoice() const override;
  void SetReuseChoice(bool on) override;
  void SetButtonCaption(const std::string& caption) override;
  void SetWatchdogIndicator(bool visible) override;
  void AppendLine(fetch::Pane pane, const std::string& text, fetch::Colour colour) override;
  void ClearPane(fetch::Pane pane) override;
  std::string LastStatusLine() const override;
  void RewriteLastStatusLine(const std::string& text) override;
  void RejectInput(fetch::InputControl control) override;
  void ShowConversionError(const std::string& message) override;
  void OpenUrl(const std::string& url) override;
  void BeginTreeUpdate(fetch::TreeKind tree) override;
  void EndTreeUpdate(fetch::TreeKind tree) override;
  // A new template comes as an inserted row of the Structures tree.
  void BeginStructureAppend(std::size_t row) override;
  void EndStructureAppend() override;
  void CollectionEnded(const fetch::CollectionEnd&) override {}
  // The "Changes" tab shows the lines; the changed tags are marked in the Tags tree.
  void ChangesFound(const fetch::ChangeReport& report) override;

 private:
  void buildControls();
  void buildTopPanel();
  void buildColumns();
  void buildBrowser();
  void buildSearchRow();
  void buildDetailsLine();
  void connectBrowser();
  void layOutWindow();
  QLineEdit* editOf(fetch::InputControl control) const;
  TreeItemModel& modelOf(fetch::TreeKind tree) const;
  void showMatch();
  // A node chosen by hand since the last match shown: the match after it (or before it).
  bool stepFromSelection(bool forward);
  void updateSearchStatus();
  void updateDetails();
  void treeMenu(QTreeView* tree, const QPoint& at);
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The selected rows of a tree in the tree's order.
  std::vector<QModelIndex> selectedInOrder(QTreeView* tree) const;
  // A Structures node: the type name that "Copy type name" gives, and its details.
  std::string structureTypeName(const QModelIndex& index) const;
  QString structureDetails(const QModelIndex& index) const;
  QString tagDetails(const QModelIndex& index) const;
  void message(const std::string& text);
  bool collectionBusy() const;
  // What the trees show: the opened project export, or the logic's last collection.
  const views::TagsTree& shownTags() const;
  const views::StructureTree& shownStructures() const;
  const model::TagList& shownTagList() const;
  const model::TemplateList& shownTemplates() const;
  void showControllerTrees();

  // Controls, by their form names.
  QWidget* TopPanel = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* WDLabel = nullptr;
  QComboBox* NICCombo = nullptr;
  std::array<QLineEdit*, 8> PPathEdit{};
  QLineEdit* PortEdit = nullptr;
  QLineEdit* PLCIPEdit = nullptr;
  QPushButton* FetchButton = nullptr;
  QCheckBox* ConnectedCheck = nullptr;    // a connected collection; above the button
  QCheckBox* ReuseCheck = nullptr;        // "Reuse unchanged"; left of ConnectedCheck
  QPlainTextEdit* ChangesMemo = nullptr;  // the "Changes" tab
  QLabel* LinkLabel1 = nullptr;
  QSplitter* Splitter = nullptr;  // Splitter1 and Splitter2 are its two handles
  LogPane* PrimaryRichEdit = nullptr;
  LogPane* TagsRichEdit = nullptr;
  QWidget* TreePanel = nullptr;
  QTabWidget* PageControl1 = nullptr;
  QTreeView* TagsTree = nullptr;
  QTreeView* StructureView = nullptr;
  TreeItemModel* m_tagsModel = nullptr;
  // Full paths of the tags added or changed since the remembered collection.
  std::unordered_set<std::string> m_changedTags;
  TreeItemModel* m_structureModel = nullptr;
  // Added around the trees.
  QLineEdit* TagSearch = nullptr;
  QLabel* TagSearchCount = nullptr;
  QPushButton* SaveButton = nullptr;
  QPushButton* OpenButton = nullptr;               // "Open project export…"
  std::unique_ptr<project::Collection> m_project;  // the export shown, if one is
  std::function<std::optional<std::string>()> m_openChooser;
  QLabel* DetailsLabel = nullptr;
  std::string m_searchText;
  std::uint64_t m_matchCount = 0;
  std::uint64_t m_matchIndex = 0;
  QPersistentModelIndex m_shownMatch;
  bool m_collectionStarted = false;

  std::function<void(const std::string&)> m_conversionError;
  std::function<void(const std::string&)> m_urlOpener;
  std::function<std::optional<SaveChoice>()> m_saveChooser;
  std::function<void(const std::string&)> m_messageHandler;

  // The logic holds references to these: they are declared before it and outlive it.
  fetch::qt::QtSocket m_tcpPort;
  fetch::qt::QtTimer m_watchdogTimer;
  fetch::qt::QtStepQueue m_sequencer;
  std::unique_ptr<fetch::TmnForm> m_logic;
};

}  // namespace varnex::app
