// The operator window `mnForm`: the Qt Widgets view of the window logic.
//
// The window builds its controls, hands itself (as the view), the socket, the watchdog timer and
// the step queue to a TmnForm, and runs its FormCreate; the button and the link call into the
// logic, and the logic draws through the IView operations below. FormDestroy runs when the
// window is destroyed.
//
// Names: the controls keep their form names (FetchButton, PrimaryRichEdit, ...); the IView
// operations keep the logic's names; everything else of the window follows Qt's style.
#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fetch/Platform.h"
#include "fetch/TmnForm.h"
#include "fetch/qt/QtSocket.h"
#include "fetch/qt/QtStepQueue.h"
#include "fetch/qt/QtTimer.h"

class QComboBox;
class QCheckBox;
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
  // The Structures model is shown again as a whole at EndTreeUpdate.
  void BeginStructureAppend(std::size_t) override {}
  void EndStructureAppend() override {}
  void CollectionEnded(const fetch::CollectionEnd&) override {}

 private:
  void buildControls();
  void buildTopPanel();
  void buildColumns();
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
  QCheckBox* ConnectedCheck = nullptr;  // a connected collection; above the button
  QLabel* LinkLabel1 = nullptr;
  QSplitter* Splitter = nullptr;  // Splitter1 and Splitter2 are its two handles
  LogPane* PrimaryRichEdit = nullptr;
  LogPane* TagsRichEdit = nullptr;
  QWidget* TreePanel = nullptr;
  QTabWidget* PageControl1 = nullptr;
  QTreeView* TagsTree = nullptr;
  QTreeView* StructureView = nullptr;
  TreeItemModel* m_tagsModel = nullptr;
  TreeItemModel* m_structureModel = nullptr;

  std::function<void(const std::string&)> m_conversionError;
  std::function<void(const std::string&)> m_urlOpener;

  // The logic holds references to these: they are declared before it and outlive it.
  fetch::qt::QtSocket m_tcpPort;
  fetch::qt::QtTimer m_watchdogTimer;
  fetch::qt::QtStepQueue m_sequencer;
  std::unique_ptr<fetch::TmnForm> m_logic;
};

}  // namespace varnex::app
