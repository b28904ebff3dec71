// The operator window `mnForm`: the Qt Widgets view of the window logic.
//
// The window builds its controls, hands itself (as the view), the socket, the watchdog timer and
// the step queue to a TmnForm, and runs its FormCreate; the button and the link call into the
// logic, and the logic draws through the IView operations below. FormDestroy runs when the
// window is destroyed.
//
// Around the trees the window also makes a tag browser of the result (TagBrowser.h): find, copy,
// the details line, "Save…" and "Open project export…".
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

#include "app/FindDialog.h"
#include "app/TagBrowser.h"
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
class QProgressBar;
class QPushButton;
class QSpinBox;
class QSplitter;
class QTabWidget;
class QTreeView;

namespace varnex::app {

class LogPane;
class WatchTab;
class TreeItemModel;

// What the window is made with: the logic's options, and the settings file it reads when it is
// made and writes when it goes (none: neither, the logic starts from the defaults).
struct WindowOptions {
  WindowOptions(fetch::FormOptions logicOptions = {},  // NOLINT: implicit, a window without a file
                std::optional<std::string> file = std::nullopt)
      : logic(std::move(logicOptions)), settingsFile(std::move(file)) {}
  fetch::FormOptions logic;
  std::optional<std::string> settingsFile;
};

class MainForm final : public QWidget, public fetch::IView {
  Q_OBJECT
 public:
  // The options of the program itself: settings.ini beside the executable.
  static WindowOptions programOptions();

  explicit MainForm(WindowOptions options = programOptions(), QWidget* parent = nullptr);
  ~MainForm() override;

  // The window logic's read-only surface: lists, trees, the outcome of the last collection.
  const fetch::TmnForm& logic() const { return *m_logic; }
  // Writes the lines held by the panes now (they are written when the event loop next turns).
  void flushPanes();

  // Replace the platform's message box and web browser, e.g. in tests.
  void setConversionErrorHandler(std::function<void(const std::string&)> handler);
  void setUrlOpener(std::function<void(const std::string&)> opener);

  // ---- The tag browser around the trees (TagBrowser.h), as the window offers it
  TagBrowser& browser() { return *m_browser; }
  // The "Watch" tab (WatchTab.h).
  WatchTab& watchTab() { return *m_watchTab; }
  using SaveFormat = TagBrowser::SaveFormat;
  using SaveChoice = TagBrowser::SaveChoice;
  static constexpr const char* kSaveWhileRunning = TagBrowser::kSaveWhileRunning;
  static constexpr const char* kSaveBeforeFirst = TagBrowser::kSaveBeforeFirst;
  void setSaveFileChooser(std::function<std::optional<SaveChoice>()> chooser) {
    m_browser->setSaveFileChooser(std::move(chooser));
  }
  void setOpenFileChooser(std::function<std::optional<std::string>()> chooser) {
    m_browser->setOpenFileChooser(std::move(chooser));
  }
  void setMessageHandler(std::function<void(const std::string&)> handler) {
    m_browser->setMessageHandler(std::move(handler));
  }
  void findText(const QString& text) { m_browser->findText(text); }
  void findNext() { m_browser->findNext(); }
  void findPrevious() { m_browser->findPrevious(); }
  QString searchStatus() const { return m_browser->searchStatus(); }
  void copyTagPaths() { m_browser->copyTagPaths(); }
  void copyNames() { m_browser->copyNames(); }
  void copyTypeNames() { m_browser->copyTypeNames(); }
  QString detailsText() const { return m_browser->detailsText(); }
  void saveResult() { m_browser->saveResult(); }
  void openProjectExport() { m_browser->openProjectExport(); }
  bool openProjectExportFile(const std::string& file) {
    return m_browser->openProjectExportFile(file);
  }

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
  int ConnectionsChoice() const override;
  void SetConnectionsChoice(int count) override;
  bool ValuesChoice() const override;
  void SetValuesChoice(bool on) override;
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
  void CollectionEnded(const fetch::CollectionEnd&) override { rememberedWatchList(); }
  // The progress bar under the panes: busy while symbols are listed, "k of N" for templates,
  // hidden when nothing runs.
  void ShowProgress(const fetch::Progress& progress) override;
  // The "Changes" tab shows the lines; the changed tags are marked in the Tags tree.
  void ChangesFound(const fetch::ChangeReport& report) override;
  // The rows of the Tags tree in view (none while another tab, a project export or no window is
  // shown); the values read: their Value cells and the details line are drawn again.
  std::vector<fetch::TagInView> TagsInView() const override;
  void LiveValuesRead(const std::vector<std::string>& tagPaths) override;

  // ---- Finding controllers ("Browse…")
  // The dialog's runners (the tests give their own); then the button opens it.
  void setFindRunners(FindDialog::Runners runners) { m_findRunners = std::move(runners); }
  void openFindDialog();
  // The address and route path boxes take the controller chosen.
  void useFoundController(const FindDialog::Choice& choice);

 private:
  void buildControls();
  void buildTopPanel();
  void buildColumns();
  void rememberedWatchList();  // the Watch tab's list of the controller the inputs name
  void layOutWindow();
  QLineEdit* editOf(fetch::InputControl control) const;
  TreeItemModel& modelOf(fetch::TreeKind tree) const;

  // Controls, by their form names.
  QWidget* TopPanel = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* WDLabel = nullptr;
  QComboBox* NICCombo = nullptr;
  std::array<QLineEdit*, 8> PPathEdit{};
  QLineEdit* PortEdit = nullptr;
  QLineEdit* PLCIPEdit = nullptr;
  QPushButton* FetchButton = nullptr;
  QPushButton* BrowseButton = nullptr;    // "Browse…": the FindDialog
  QCheckBox* ConnectedCheck = nullptr;    // a connected collection; above the button
  QSpinBox* ConnectionsSpin = nullptr;    // connections opened; on the button's row
  QCheckBox* ValuesCheck = nullptr;       // the values read too; beside it
  QCheckBox* ReuseCheck = nullptr;        // "Reuse unchanged"; left of ConnectedCheck
  QPlainTextEdit* ChangesMemo = nullptr;  // the "Changes" tab
  QLabel* LinkLabel1 = nullptr;
  QSplitter* Splitter = nullptr;  // Splitter1 and Splitter2 are its two handles
  LogPane* PrimaryRichEdit = nullptr;
  LogPane* TagsRichEdit = nullptr;
  QProgressBar* ProgressBar = nullptr;  // under the panes, while a collection runs
  QWidget* TreePanel = nullptr;
  QTabWidget* PageControl1 = nullptr;
  QTreeView* TagsTree = nullptr;
  QTreeView* StructureView = nullptr;
  TreeItemModel* m_tagsModel = nullptr;
  // Full paths of the tags added or changed since the remembered collection.
  std::unordered_set<std::string> m_changedTags;
  TreeItemModel* m_structureModel = nullptr;
  TagBrowser* m_browser = nullptr;  // the search row above the trees, the details line below
  WatchTab* m_watchTab = nullptr;

  std::function<void(const std::string&)> m_conversionError;
  std::function<void(const std::string&)> m_urlOpener;

  // The logic holds references to these: they are declared before it and outlive it.
  fetch::qt::QtSocket m_tcpPort;
  fetch::qt::QtTimer m_watchdogTimer;
  fetch::qt::QtStepQueue m_sequencer;
  fetch::qt::QtTimer m_liveTimer;  // the live values' rounds
  std::unique_ptr<fetch::TmnForm> m_logic;
  std::optional<std::string> m_settingsFile;
  FindDialog::Runners m_findRunners = FindDialog::NetworkRunners();
};

}  // namespace varnex::app
