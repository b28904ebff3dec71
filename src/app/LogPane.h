// A log pane: one line per call, each black or pure red, for hundreds of thousands of lines.
//
// A text document costs several microseconds a line to append to and a few milliseconds to
// redraw, which a large controller's trace (hundreds of thousands of lines, an event every
// millisecond or so) turns into minutes. This pane keeps its lines in a plain list instead: an
// append is a push onto the list, and drawing lays out only the lines in view. Appends, reads and
// rewrites of the last line and clearing act on the list at once; the screen is brought up to date
// once per event-loop turn at most, and not more often than every few tens of milliseconds.
//
// Lines wrap at the pane's width; the vertical scroll bar moves by lines. The view follows the
// end of the log while it is scrolled to the end. Whole lines are selected with the mouse
// (shift or drag to extend), and Ctrl+C or the context menu copies them.
#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <utility>
#include <vector>

#include "fetch/Platform.h"

class QTextLayout;

namespace varnex::app {

class LogPane : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit LogPane(QWidget* parent = nullptr);

  void AppendLine(const QString& text, fetch::Colour colour);
  void ClearLines();
  // The last line's text; empty when the pane is empty.
  QString LastLine() const;
  // Replaces the last line's text, keeping its colour; an empty pane stays empty.
  void RewriteLastLine(const QString& text);

  int LineCount() const { return static_cast<int>(lines_.size()); }
  QString LineText(int i) const { return lines_[static_cast<std::size_t>(i)].text; }
  fetch::Colour LineColour(int i) const { return lines_[static_cast<std::size_t>(i)].colour; }
  // The first line in view.
  int FirstVisibleLine() const;

  // Selection of whole lines, first to last; none = (-1, -1).
  std::pair<int, int> Selection() const;
  void SelectLines(int first, int last);
  QString SelectedText() const;
  void CopySelection() const;

  // Brings scroll bar and screen up to date now.
  void Flush();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Line {
    QString text;
    fetch::Colour colour;
  };

  void Changed();
  int TextWidth() const;
  // Lays out line i at the text width; gives its height in pixels.
  int LayOut(int i, QTextLayout& layout) const;
  int LineHeight(int i) const;
  // The highest first line that still fills the view down to the last line.
  int LastFirstLine() const;
  void UpdateScrollRange();
  int LineAt(int y) const;

  std::vector<Line> lines_;
  int anchor_ = -1;  // selection anchor and moving end
  int cursor_ = -1;
  QTimer refresh_;
  QElapsedTimer lastRefresh_;
  std::vector<std::pair<int, QRect>> shown_;  // lines drawn by the last paint, with their rows
};

}  // namespace varnex::app
