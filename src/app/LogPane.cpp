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
  m_anchor = m_cursor = -1;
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
  const auto [selFirst, selLast] = selection();
  const QPalette& pal = palette();
  int y = kMargin;
  QTextLayout layout;
  for (int i = firstVisibleLine(); i < lineCount() && y < area.height(); ++i) {
    const int h = layOut(i, layout);
    const QRect row(0, y, area.width(), h);
    const bool selected = i >= selFirst && i <= selLast && selFirst >= 0;
    if (selected) {
      // The selection stays visible when the pane does not have the focus.
      painter.fillRect(row, pal.color(QPalette::Active, QPalette::Highlight));
      painter.setPen(pal.color(QPalette::Active, QPalette::HighlightedText));
    } else {
      painter.setPen(ColourOf(m_lines[static_cast<std::size_t>(i)].colour));
    }
    layout.draw(&painter, QPointF(kMargin, y));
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

std::pair<int, int> LogPane::selection() const {
  if (m_anchor < 0 || m_cursor < 0 || m_lines.empty()) return {-1, -1};
  const int last = lineCount() - 1;
  return {std::min(std::min(m_anchor, m_cursor), last),
          std::min(std::max(m_anchor, m_cursor), last)};
}

void LogPane::selectLines(int first, int last) {
  if (m_lines.empty()) return;
  m_anchor = std::clamp(first, 0, lineCount() - 1);
  m_cursor = std::clamp(last, 0, lineCount() - 1);
  viewport()->update();
}

QString LogPane::selectedText() const {
  const auto [first, last] = selection();
  QString text;
  for (int i = first; first >= 0 && i <= last; ++i) {
    if (i > first) text += u'\n';
    text += m_lines[static_cast<std::size_t>(i)].text;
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

void LogPane::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  const int line = lineAt(event->position().toPoint().y());
  if (line < 0) return;
  if (!(event->modifiers() & Qt::ShiftModifier) || m_anchor < 0) m_anchor = line;
  m_cursor = line;
  viewport()->update();
}

void LogPane::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || m_anchor < 0) return;
  const int y = event->position().toPoint().y();
  if (y < 0) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  if (y > viewport()->height())
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  m_cursor = lineAt(y);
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
    copySelection();
  } else if (event->matches(QKeySequence::SelectAll)) {
    selectLines(0, lineCount() - 1);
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
