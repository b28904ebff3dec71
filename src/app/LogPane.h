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

  void appendLine(const QString& text, fetch::Colour colour);
  void clearLines();
  // The last line's text; empty when the pane is empty.
  QString lastLine() const;
  // Replaces the last line's text, keeping its colour; an empty pane stays empty.
  void rewriteLastLine(const QString& text);

  int lineCount() const { return static_cast<int>(m_lines.size()); }
  QString lineText(int i) const { return m_lines[static_cast<std::size_t>(i)].text; }
  fetch::Colour lineColour(int i) const { return m_lines[static_cast<std::size_t>(i)].colour; }
  // The first line in view.
  int firstVisibleLine() const;

  // Selection of whole lines, first to last; none = (-1, -1).
  std::pair<int, int> selection() const;
  void selectLines(int first, int last);
  QString selectedText() const;
  void copySelection() const;

  // Brings scroll bar and screen up to date now.
  void flush();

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

  void changed();
  int textWidth() const;
  // Lays out line i at the text width; gives its height in pixels.
  int layOut(int i, QTextLayout& layout) const;
  int lineHeight(int i) const;
  // The highest first line that still fills the view down to the last line.
  int lastFirstLine() const;
  void updateScrollRange();
  int lineAt(int y) const;

  std::vector<Line> m_lines;
  int m_anchor = -1;  // selection anchor and moving end
  int m_cursor = -1;
  QTimer m_refresh;
  QElapsedTimer m_lastRefresh;
  std::vector<std::pair<int, QRect>> m_shown;  // lines drawn by the last paint, with their rows
};

}  // namespace varnex::app
