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
  refresh_.setSingleShot(true);
  connect(&refresh_, &QTimer::timeout, this, &LogPane::Flush);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(),
          qOverload<>(&QWidget::update));
}

void LogPane::AppendLine(const QString& text, fetch::Colour colour) {
  lines_.push_back({OneLine(text), colour});
  Changed();
}

void LogPane::ClearLines() {
  std::vector<Line>().swap(lines_);
  anchor_ = cursor_ = Position{};
  shown_.clear();
  Changed();
}

QString LogPane::LastLine() const {
  return lines_.empty() ? QString() : lines_.back().text;
}

void LogPane::RewriteLastLine(const QString& text) {
  if (lines_.empty()) return;
  lines_.back().text = OneLine(text);
  Changed();
}

void LogPane::Changed() {
  if (refresh_.isActive()) return;
  // At the next turn of the event loop, or once the period since the last refresh is over.
  const qint64 since = lastRefresh_.isValid() ? lastRefresh_.elapsed() : kRefreshPeriodMs;
  refresh_.start(static_cast<int>(std::max<qint64>(0, kRefreshPeriodMs - since)));
}

void LogPane::Flush() {
  refresh_.stop();
  UpdateScrollRange();
  viewport()->update();
  lastRefresh_.restart();
}

int LogPane::FirstVisibleLine() const {
  if (lines_.empty()) return 0;
  return std::clamp(verticalScrollBar()->value(), 0, LineCount() - 1);
}

int LogPane::TextWidth() const {
  return std::max(1, viewport()->width() - 2 * kMargin);
}

int LogPane::LayOut(int i, QTextLayout& layout) const {
  layout.setText(lines_[static_cast<std::size_t>(i)].text);
  layout.setFont(font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal height = 0;
  for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
    row.setLineWidth(TextWidth());
    row.setPosition(QPointF(0, height));
    height += row.height();
  }
  layout.endLayout();
  return std::max(static_cast<int>(std::ceil(height)), fontMetrics().height());
}

int LogPane::LineHeight(int i) const {
  QTextLayout layout;
  return LayOut(i, layout);
}

int LogPane::LastFirstLine() const {
  const int room = viewport()->height() - 2 * kMargin;
  int first = LineCount();
  int used = 0;
  while (first > 0) {
    const int h = LineHeight(first - 1);
    if (used + h > room) break;
    used += h;
    --first;
  }
  return std::clamp(first, 0, std::max(0, LineCount() - 1));
}

void LogPane::UpdateScrollRange() {
  QScrollBar* bar = verticalScrollBar();
  const bool following = bar->value() >= bar->maximum();
  const int last = LastFirstLine();
  bar->setRange(0, last);
  bar->setPageStep(std::max(1, LineCount() - last));
  bar->setSingleStep(1);
  if (following) bar->setValue(bar->maximum());
}

void LogPane::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  const QRect area = viewport()->rect();
  shown_.clear();
  const auto range = SelectionRange();
  const QPalette& pal = palette();
  // The selection stays visible when the pane does not have the focus.
  QTextCharFormat selectedFormat;
  selectedFormat.setBackground(pal.color(QPalette::Active, QPalette::Highlight));
  selectedFormat.setForeground(pal.color(QPalette::Active, QPalette::HighlightedText));
  int y = kMargin;
  QTextLayout layout;
  for (int i = FirstVisibleLine(); i < LineCount() && y < area.height(); ++i) {
    const int h = LayOut(i, layout);
    const QRect row(0, y, area.width(), h);
    const int length = static_cast<int>(lines_[static_cast<std::size_t>(i)].text.size());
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
    painter.setPen(ColourOf(lines_[static_cast<std::size_t>(i)].colour));
    layout.draw(&painter, QPointF(kMargin, y), selections);
    if (hasFocus() && i == cursor_.line && cursor_.column <= length)
      layout.drawCursor(&painter, QPointF(kMargin, y), cursor_.column);
    shown_.emplace_back(i, row);
    y += h;
  }
}

void LogPane::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollRange();
}

void LogPane::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) Flush();
}

LogPane::Position LogPane::Clamped(Position p) const {
  if (lines_.empty() || p.line < 0) return Position{};
  p.line = std::min(p.line, LineCount() - 1);
  p.column = std::clamp(p.column, 0, static_cast<int>(LineText(p.line).size()));
  return p;
}

std::optional<std::pair<LogPane::Position, LogPane::Position>> LogPane::SelectionRange() const {
  const Position a = Clamped(anchor_), c = Clamped(cursor_);
  if (a.line < 0 || c.line < 0) return std::nullopt;
  return std::make_pair(std::min(a, c), std::max(a, c));
}

std::pair<int, int> LogPane::Selection() const {
  const auto range = SelectionRange();
  if (!range || range->first == range->second) return {-1, -1};
  return {range->first.line, range->second.line};
}

void LogPane::SelectLines(int first, int last) {
  if (lines_.empty()) return;
  first = std::clamp(first, 0, LineCount() - 1);
  last = std::clamp(last, 0, LineCount() - 1);
  Select({first, 0}, {last, static_cast<int>(LineText(last).size())});
}

void LogPane::Select(Position anchor, Position cursor) {
  anchor_ = Clamped(anchor);
  cursor_ = Clamped(cursor);
  viewport()->update();
}

QString LogPane::SelectedText() const {
  const auto range = SelectionRange();
  if (!range || range->first == range->second) return {};
  const auto [from, to] = *range;
  QString text;
  for (int i = from.line; i <= to.line; ++i) {
    const QString& line = lines_[static_cast<std::size_t>(i)].text;
    const int start = i == from.line ? from.column : 0;
    const int end = i == to.line ? to.column : static_cast<int>(line.size());
    if (i > from.line) text += u'\n';
    text += line.mid(start, end - start);
  }
  return text;
}

void LogPane::CopySelection() const {
  if (Selection().first < 0) return;
  QApplication::clipboard()->setText(SelectedText());
}

int LogPane::LineAt(int y) const {
  if (shown_.empty()) return lines_.empty() ? -1 : FirstVisibleLine();
  for (const auto& [line, row] : shown_) {
    if (y < row.bottom() + 1) return line;
  }
  return shown_.back().first;
}

LogPane::Position LogPane::PositionAt(QPoint point) const {
  const int line = LineAt(point.y());
  if (line < 0) return Position{};
  const int length = static_cast<int>(LineText(line).size());
  const auto shown =
      std::find_if(shown_.begin(), shown_.end(), [line](const auto& s) { return s.first == line; });
  if (shown == shown_.end()) return {line, point.y() < 0 ? 0 : length};
  if (point.y() > shown->second.bottom()) return {line, length};  // below the last line
  QTextLayout layout;
  LayOut(line, layout);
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
  const Position at = PositionAt(event->position().toPoint());
  if (at.line < 0) return;
  if (!(event->modifiers() & Qt::ShiftModifier) || anchor_.line < 0) anchor_ = at;
  cursor_ = at;
  viewport()->update();
}

void LogPane::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const Position at = PositionAt(event->position().toPoint());
  if (at.line < 0) return;
  // The word under the pointer: a run of characters without blanks.
  const QString& line = lines_[static_cast<std::size_t>(at.line)].text;
  int from = at.column, to = at.column;
  while (from > 0 && !line[from - 1].isSpace())
    --from;
  while (to < line.size() && !line[to].isSpace())
    ++to;
  Select({at.line, from}, {at.line, to});
}

void LogPane::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || anchor_.line < 0) return;
  const QPoint point = event->position().toPoint();
  if (point.y() < 0) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  if (point.y() > viewport()->height())
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  cursor_ = PositionAt(point);
  viewport()->update();
}

void LogPane::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    event->accept();
    return;
  }
  QAbstractScrollArea::mouseReleaseEvent(event);
}

void LogPane::EnsureVisible(int line) {
  QScrollBar* bar = verticalScrollBar();
  if (line < bar->value()) {
    bar->setValue(line);
  } else if (!shown_.empty() && line >= shown_.back().first) {
    // Drawn last (maybe cut off) or below: bring it up by the lines it is past the view.
    bar->setValue(bar->value() + line - shown_.back().first + 1);
  }
}

void LogPane::MoveCursor(Position to, bool extend) {
  if (lines_.empty()) return;
  cursor_ = Clamped(to);
  if (!extend || anchor_.line < 0) anchor_ = cursor_;
  EnsureVisible(cursor_.line);
  viewport()->update();
}

void LogPane::keyPressEvent(QKeyEvent* event) {
  const Position c = cursor_.line < 0 ? Position{FirstVisibleLine(), 0} : Clamped(cursor_);
  const bool extend = event->modifiers() & Qt::ShiftModifier;
  const int length = lines_.empty() ? 0 : static_cast<int>(LineText(c.line).size());
  if (event->matches(QKeySequence::Copy)) {
    CopySelection();
  } else if (event->matches(QKeySequence::SelectAll)) {
    SelectLines(0, LineCount() - 1);
  } else if (event->matches(QKeySequence::MoveToStartOfDocument) ||
             event->matches(QKeySequence::SelectStartOfDocument)) {
    MoveCursor({0, 0}, extend);
  } else if (event->matches(QKeySequence::MoveToEndOfDocument) ||
             event->matches(QKeySequence::SelectEndOfDocument)) {
    MoveCursor({LineCount() - 1, lines_.empty() ? 0 : static_cast<int>(LastLine().size())}, extend);
  } else if (event->key() == Qt::Key_Left) {
    if (c.column > 0)
      MoveCursor({c.line, c.column - 1}, extend);
    else if (c.line > 0)
      MoveCursor({c.line - 1, static_cast<int>(LineText(c.line - 1).size())}, extend);
  } else if (event->key() == Qt::Key_Right) {
    if (c.column < length)
      MoveCursor({c.line, c.column + 1}, extend);
    else if (c.line + 1 < LineCount())
      MoveCursor({c.line + 1, 0}, extend);
  } else if (event->key() == Qt::Key_Up) {
    MoveCursor({std::max(0, c.line - 1), c.column}, extend);
  } else if (event->key() == Qt::Key_Down) {
    MoveCursor({std::min(LineCount() - 1, c.line + 1), c.column}, extend);
  } else if (event->key() == Qt::Key_Home) {
    MoveCursor({c.line, 0}, extend);
  } else if (event->key() == Qt::Key_End) {
    MoveCursor({c.line, length}, extend);
  } else {
    QAbstractScrollArea::keyPressEvent(event);
  }
}

void LogPane::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy = menu.addAction(tr("&Copy"), this, &LogPane::CopySelection);
  copy->setShortcut(QKeySequence::Copy);
  copy->setEnabled(Selection().first >= 0);
  QAction* all =
      menu.addAction(tr("Select &All"), this, [this] { SelectLines(0, LineCount() - 1); });
  all->setShortcut(QKeySequence::SelectAll);
  all->setEnabled(!lines_.empty());
  menu.exec(event->globalPos());
}

}  // namespace varnex::app
