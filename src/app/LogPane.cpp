#include "app/LogPane.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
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
  anchor_ = cursor_ = -1;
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
  const auto [selFirst, selLast] = Selection();
  const QPalette& pal = palette();
  int y = kMargin;
  QTextLayout layout;
  for (int i = FirstVisibleLine(); i < LineCount() && y < area.height(); ++i) {
    const int h = LayOut(i, layout);
    const QRect row(0, y, area.width(), h);
    const bool selected = i >= selFirst && i <= selLast && selFirst >= 0;
    if (selected) {
      // The selection stays visible when the pane does not have the focus.
      painter.fillRect(row, pal.color(QPalette::Active, QPalette::Highlight));
      painter.setPen(pal.color(QPalette::Active, QPalette::HighlightedText));
    } else {
      painter.setPen(ColourOf(lines_[static_cast<std::size_t>(i)].colour));
    }
    layout.draw(&painter, QPointF(kMargin, y));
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

std::pair<int, int> LogPane::Selection() const {
  if (anchor_ < 0 || cursor_ < 0 || lines_.empty()) return {-1, -1};
  const int last = LineCount() - 1;
  return {std::min(std::min(anchor_, cursor_), last), std::min(std::max(anchor_, cursor_), last)};
}

void LogPane::SelectLines(int first, int last) {
  if (lines_.empty()) return;
  anchor_ = std::clamp(first, 0, LineCount() - 1);
  cursor_ = std::clamp(last, 0, LineCount() - 1);
  viewport()->update();
}

QString LogPane::SelectedText() const {
  const auto [first, last] = Selection();
  QString text;
  for (int i = first; first >= 0 && i <= last; ++i) {
    if (i > first) text += u'\n';
    text += lines_[static_cast<std::size_t>(i)].text;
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

void LogPane::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  const int line = LineAt(event->position().toPoint().y());
  if (line < 0) return;
  if (!(event->modifiers() & Qt::ShiftModifier) || anchor_ < 0) anchor_ = line;
  cursor_ = line;
  viewport()->update();
}

void LogPane::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || anchor_ < 0) return;
  const int y = event->position().toPoint().y();
  if (y < 0) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  if (y > viewport()->height())
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  cursor_ = LineAt(y);
  viewport()->update();
}

void LogPane::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    event->accept();
    return;
  }
  QAbstractScrollArea::mouseReleaseEvent(event);
}

void LogPane::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    CopySelection();
  } else if (event->matches(QKeySequence::SelectAll)) {
    SelectLines(0, LineCount() - 1);
  } else if (event->matches(QKeySequence::MoveToStartOfDocument)) {
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
  } else if (event->matches(QKeySequence::MoveToEndOfDocument)) {
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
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
