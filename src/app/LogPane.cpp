#include "app/LogPane.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace varnex::app {
namespace {

constexpr int kMargin = 3;            // pixels around the text
constexpr int kRefreshPeriodMs = 40;  // the screen is brought up to date at most this often

bool IsLineBreak(QChar c) {
  return c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

// A text from the controller may hold line breaks; each call still makes exactly one line.
QString OneLine(const QString& text) {
  if (std::none_of(text.cbegin(), text.cend(), IsLineBreak)) return text;
  QString line = text;
  std::replace_if(line.begin(), line.end(), IsLineBreak, QChar(u' '));
  return line;
}

QColor ColourOf(fetch::Colour colour) {
  return colour == fetch::Colour::Red ? QColor(255, 0, 0) : QColor(0, 0, 0);
}

}  // namespace

LogPane::LogPane(QWidget* parent) : QAbstractScrollArea(parent) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  QPalette p = viewport()->palette();
  p.setColor(QPalette::Base, Qt::white);
  viewport()->setPalette(p);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  m_refresh.setSingleShot(true);
  connect(&m_refresh, &QTimer::timeout, this, &LogPane::flush);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(),
          qOverload<>(&QWidget::update));
}

void LogPane::appendLine(const QString& text, fetch::Colour colour) {
  m_lines.push_back({OneLine(text), colour});
  changed();
}

void LogPane::clearLines() {
  std::vector<Line>().swap(m_lines);
  m_anchor = m_cursor = Position{};
  m_shown.clear();
  changed();
}

QString LogPane::lastLine() const {
  return m_lines.empty() ? QString() : m_lines.back().text;
}

void LogPane::rewriteLastLine(const QString& text) {
  if (m_lines.empty()) return;
  m_lines.back().text = OneLine(text);
  changed();
}

void LogPane::changed() {
  if (m_refresh.isActive()) return;
  // At the next turn of the event loop, or once the period since the last refresh is over.
  const qint64 since = m_lastRefresh.isValid() ? m_lastRefresh.elapsed() : kRefreshPeriodMs;
  m_refresh.start(static_cast<int>(std::max<qint64>(0, kRefreshPeriodMs - since)));
}

void LogPane::flush() {
  m_refresh.stop();
  updateScrollRange();
  viewport()->update();
  m_lastRefresh.restart();
}

int LogPane::firstVisibleLine() const {
  if (m_lines.empty()) return 0;
  return std::clamp(verticalScrollBar()->value(), 0, lineCount() - 1);
}

int LogPane::textWidth() const {
  return std::max(1, viewport()->width() - 2 * kMargin);
}

int LogPane::layOut(int i, QTextLayout& layout) const {
  layout.setText(m_lines[static_cast<std::size_t>(i)].text);
  layout.setFont(font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal height = 0;
  for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
    row.setLineWidth(textWidth());
    row.setPosition(QPointF(0, height));
    height += row.height();
  }
  layout.endLayout();
  return std::max(static_cast<int>(std::ceil(height)), fontMetrics().height());
}

int LogPane::lineHeight(int i) const {
  QTextLayout layout;
  return layOut(i, layout);
}

int LogPane::lastFirstLine() const {
  const int room = viewport()->height() - 2 * kMargin;
  int first = lineCount();
  int used = 0;
  while (first > 0) {
    const int h = lineHeight(first - 1);
    if (used + h > room) break;
    used += h;
    --first;
  }
  return std::clamp(first, 0, std::max(0, lineCount() - 1));
}

void LogPane::updateScrollRange() {
  QScrollBar* bar = verticalScrollBar();
  const bool following = bar->value() >= bar->maximum();
  const int last = lastFirstLine();
  bar->setRange(0, last);
  bar->setPageStep(std::max(1, lineCount() - last));
  bar->setSingleStep(1);
  if (following) bar->setValue(bar->maximum());
}

void LogPane::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  const QRect area = viewport()->rect();
  m_shown.clear();
  const auto range = selectionRange();
  const QPalette& pal = palette();
  // The selection stays visible when the pane does not have the focus.
  QTextCharFormat selectedFormat;
  selectedFormat.setBackground(pal.color(QPalette::Active, QPalette::Highlight));
  selectedFormat.setForeground(pal.color(QPalette::Active, QPalette::HighlightedText));
  int y = kMargin;
  QTextLayout layout;
  for (int i = firstVisibleLine(); i < lineCount() && y < area.height(); ++i) {
    const int h = layOut(i, layout);
    const QRect row(0, y, area.width(), h);
    const int length = static_cast<int>(m_lines[static_cast<std::size_t>(i)].text.size());
    QList<QTextLayout::FormatRange> selections;
    if (range && range->first != range->second && i >= range->first.line &&
        i <= range->second.line) {
      const int from = i == range->first.line ? range->first.column : 0;
      const int to = i == range->second.line ? range->second.column : length;
      if (to > from) selections.append({from, to - from, selectedFormat});
      // A selected line break shows as a little room after the line's text.
      if (i < range->second.line) {
        const QTextLine last = layout.lineAt(layout.lineCount() - 1);
        const int x = kMargin + static_cast<int>(std::ceil(last.naturalTextWidth()));
        painter.fillRect(QRect(x, y + static_cast<int>(last.y()), fontMetrics().averageCharWidth(),
                               static_cast<int>(std::ceil(last.height()))),
                         selectedFormat.background());
      }
    }
    painter.setPen(ColourOf(m_lines[static_cast<std::size_t>(i)].colour));
    layout.draw(&painter, QPointF(kMargin, y), selections);
    if (hasFocus() && i == m_cursor.line && m_cursor.column <= length)
      layout.drawCursor(&painter, QPointF(kMargin, y), m_cursor.column);
    m_shown.emplace_back(i, row);
    y += h;
  }
}

void LogPane::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateScrollRange();
}

void LogPane::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) flush();
}

LogPane::Position LogPane::clamped(Position p) const {
  if (m_lines.empty() || p.line < 0) return Position{};
  p.line = std::min(p.line, lineCount() - 1);
  p.column = std::clamp(p.column, 0, static_cast<int>(lineText(p.line).size()));
  return p;
}

std::optional<std::pair<LogPane::Position, LogPane::Position>> LogPane::selectionRange() const {
  const Position a = clamped(m_anchor), c = clamped(m_cursor);
  if (a.line < 0 || c.line < 0) return std::nullopt;
  return std::make_pair(std::min(a, c), std::max(a, c));
}

std::pair<int, int> LogPane::selection() const {
  const auto range = selectionRange();
  if (!range || range->first == range->second) return {-1, -1};
  return {range->first.line, range->second.line};
}

void LogPane::selectLines(int first, int last) {
  if (m_lines.empty()) return;
  first = std::clamp(first, 0, lineCount() - 1);
  last = std::clamp(last, 0, lineCount() - 1);
  select({first, 0}, {last, static_cast<int>(lineText(last).size())});
}

void LogPane::select(Position anchor, Position cursor) {
  m_anchor = clamped(anchor);
  m_cursor = clamped(cursor);
  viewport()->update();
}

QString LogPane::selectedText() const {
  const auto range = selectionRange();
  if (!range || range->first == range->second) return {};
  const auto [from, to] = *range;
  QString text;
  for (int i = from.line; i <= to.line; ++i) {
    const QString& line = m_lines[static_cast<std::size_t>(i)].text;
    const int start = i == from.line ? from.column : 0;
    const int end = i == to.line ? to.column : static_cast<int>(line.size());
    if (i > from.line) text += u'\n';
    text += line.mid(start, end - start);
  }
  return text;
}

void LogPane::copySelection() const {
  if (selection().first < 0) return;
  QApplication::clipboard()->setText(selectedText());
}

int LogPane::lineAt(int y) const {
  if (m_shown.empty()) return m_lines.empty() ? -1 : firstVisibleLine();
  for (const auto& [line, row] : m_shown) {
    if (y < row.bottom() + 1) return line;
  }
  return m_shown.back().first;
}

LogPane::Position LogPane::positionAt(QPoint point) const {
  const int line = lineAt(point.y());
  if (line < 0) return Position{};
  const int length = static_cast<int>(lineText(line).size());
  const auto shown = std::find_if(m_shown.begin(), m_shown.end(),
                                  [line](const auto& s) { return s.first == line; });
  if (shown == m_shown.end()) return {line, point.y() < 0 ? 0 : length};
  if (point.y() > shown->second.bottom()) return {line, length};  // below the last line
  QTextLayout layout;
  layOut(line, layout);
  const qreal local = point.y() - shown->second.top();
  for (int r = 0; r < layout.lineCount(); ++r) {
    const QTextLine row = layout.lineAt(r);
    if (local < row.y() + row.height() || r == layout.lineCount() - 1)
      return {line, std::clamp(row.xToCursor(point.x() - kMargin), 0, length)};
  }
  return {line, 0};
}

void LogPane::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  const Position at = positionAt(event->position().toPoint());
  if (at.line < 0) return;
  if (!(event->modifiers() & Qt::ShiftModifier) || m_anchor.line < 0) m_anchor = at;
  m_cursor = at;
  viewport()->update();
}

void LogPane::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const Position at = positionAt(event->position().toPoint());
  if (at.line < 0) return;
  // The word under the pointer: a run of characters without blanks.
  const QString& line = m_lines[static_cast<std::size_t>(at.line)].text;
  int from = at.column, to = at.column;
  while (from > 0 && !line[from - 1].isSpace())
    --from;
  while (to < line.size() && !line[to].isSpace())
    ++to;
  select({at.line, from}, {at.line, to});
}

void LogPane::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || m_anchor.line < 0) return;
  const QPoint point = event->position().toPoint();
  if (point.y() < 0) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  if (point.y() > viewport()->height())
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  m_cursor = positionAt(point);
  viewport()->update();
}

void LogPane::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    event->accept();
    return;
  }
  QAbstractScrollArea::mouseReleaseEvent(event);
}

void LogPane::ensureVisible(int line) {
  QScrollBar* bar = verticalScrollBar();
  if (line < bar->value()) {
    bar->setValue(line);
  } else if (!m_shown.empty() && line >= m_shown.back().first) {
    // Drawn last (maybe cut off) or below: bring it up by the lines it is past the view.
    bar->setValue(bar->value() + line - m_shown.back().first + 1);
  }
}

void LogPane::moveCursor(Position to, bool extend) {
  if (m_lines.empty()) return;
  m_cursor = clamped(to);
  if (!extend || m_anchor.line < 0) m_anchor = m_cursor;
  ensureVisible(m_cursor.line);
  viewport()->update();
}

void LogPane::keyPressEvent(QKeyEvent* event) {
  const Position c = m_cursor.line < 0 ? Position{firstVisibleLine(), 0} : clamped(m_cursor);
  const bool extend = event->modifiers() & Qt::ShiftModifier;
  const int length = m_lines.empty() ? 0 : static_cast<int>(lineText(c.line).size());
  if (event->matches(QKeySequence::Copy)) {
    copySelection();
  } else if (event->matches(QKeySequence::SelectAll)) {
    selectLines(0, lineCount() - 1);
  } else if (event->matches(QKeySequence::MoveToStartOfDocument) ||
             event->matches(QKeySequence::SelectStartOfDocument)) {
    moveCursor({0, 0}, extend);
  } else if (event->matches(QKeySequence::MoveToEndOfDocument) ||
             event->matches(QKeySequence::SelectEndOfDocument)) {
    moveCursor({lineCount() - 1, m_lines.empty() ? 0 : static_cast<int>(lastLine().size())},
               extend);
  } else if (event->key() == Qt::Key_Left) {
    if (c.column > 0)
      moveCursor({c.line, c.column - 1}, extend);
    else if (c.line > 0)
      moveCursor({c.line - 1, static_cast<int>(lineText(c.line - 1).size())}, extend);
  } else if (event->key() == Qt::Key_Right) {
    if (c.column < length)
      moveCursor({c.line, c.column + 1}, extend);
    else if (c.line + 1 < lineCount())
      moveCursor({c.line + 1, 0}, extend);
  } else if (event->key() == Qt::Key_Up) {
    moveCursor({std::max(0, c.line - 1), c.column}, extend);
  } else if (event->key() == Qt::Key_Down) {
    moveCursor({std::min(lineCount() - 1, c.line + 1), c.column}, extend);
  } else if (event->key() == Qt::Key_Home) {
    moveCursor({c.line, 0}, extend);
  } else if (event->key() == Qt::Key_End) {
    moveCursor({c.line, length}, extend);
  } else {
    QAbstractScrollArea::keyPressEvent(event);
  }
}

void LogPane::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy = menu.addAction(tr("&Copy"), this, &LogPane::copySelection);
  copy->setShortcut(QKeySequence::Copy);
  copy->setEnabled(selection().first >= 0);
  QAction* all =
      menu.addAction(tr("Select &All"), this, [this] { selectLines(0, lineCount() - 1); });
  all->setShortcut(QKeySequence::SelectAll);
  all->setEnabled(!m_lines.empty());
  menu.exec(event->globalPos());
}

}  // namespace varnex::app
