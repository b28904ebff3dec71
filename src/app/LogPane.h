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
// end of the log while it is scrolled to the end. Any span of text is selected with the mouse
// (drag, or shift and click to extend; a double click takes a word) or with the arrow keys and
// shift, and Ctrl+C or the context menu copies it.
#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <optional>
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

  // A place in the text: before the character `column` of line `line`.
  struct Position {
    int line = -1;
    int column = 0;
    auto operator<=>(const Position&) const = default;
  };
  // The lines the selection touches, first to last; none = (-1, -1).
  std::pair<int, int> selection() const;
  // The selection from its start to its end (equal when nothing is selected); none when the pane
  // holds no cursor.
  std::optional<std::pair<Position, Position>> selectionRange() const;
  void selectLines(int first, int last);  // whole lines
  // The span between two places (taken in either order); columns are kept within their lines.
  void select(Position anchor, Position cursor);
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
  void mouseDoubleClickEvent(QMouseEvent* event) override;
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
  Position positionAt(QPoint point) const;
  Position clamped(Position p) const;
  void moveCursor(Position to, bool extend);
  void ensureVisible(int line);

  std::vector<Line> m_lines;
  Position m_anchor;  // selection anchor and moving end (the cursor)
  Position m_cursor;
  QTimer m_refresh;
  QElapsedTimer m_lastRefresh;
  std::vector<std::pair<int, QRect>> m_shown;  // lines drawn by the last paint, with their rows
};

}  // namespace varnex::app
