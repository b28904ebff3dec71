#include "app/LogPane.h"

#include <QMetaObject>
#include <QPalette>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace varnex::app {
namespace {

QTextCharFormat FormatOf(fetch::Colour colour) {
  QTextCharFormat format;
  format.setForeground(colour == fetch::Colour::Red ? QColor(255, 0, 0) : QColor(0, 0, 0));
  return format;
}

// A text from the controller may hold line breaks; each call still makes exactly one line.
bool IsLineBreak(QChar c) {
  return c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

QString OneLine(const QString& text) {
  if (std::none_of(text.cbegin(), text.cend(), IsLineBreak)) return text;
  QString line = text;
  std::replace_if(line.begin(), line.end(), IsLineBreak, QChar(u' '));
  return line;
}

}  // namespace

LogPane::LogPane(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // The selection stays visible when the pane loses the focus.
  QPalette p = palette();
  p.setColor(QPalette::Inactive, QPalette::Highlight,
             p.color(QPalette::Active, QPalette::Highlight));
  p.setColor(QPalette::Inactive, QPalette::HighlightedText,
             p.color(QPalette::Active, QPalette::HighlightedText));
  setPalette(p);
}

void LogPane::AppendLine(const QString& text, fetch::Colour colour) {
  held_.push_back({OneLine(text), colour});
  if (flushQueued_) return;
  flushQueued_ = true;
  QMetaObject::invokeMethod(this, &LogPane::Flush, Qt::QueuedConnection);
}

void LogPane::ClearLines() {
  held_.clear();
  written_ = 0;
  lastWrittenColour_ = fetch::Colour::Black;
  clear();
}

QString LogPane::LastLine() const {
  if (!held_.empty()) return held_.back().text;
  if (written_ == 0) return {};
  return document()->lastBlock().text();
}

void LogPane::RewriteLastLine(const QString& text) {
  if (!held_.empty()) {
    held_.back().text = OneLine(text);
    return;
  }
  if (written_ == 0) return;
  QTextCursor cursor(document()->lastBlock());
  cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  cursor.insertText(OneLine(text), FormatOf(lastWrittenColour_));
}

void LogPane::Flush() {
  flushQueued_ = false;
  if (held_.empty()) return;

  QScrollBar* bar = verticalScrollBar();
  const bool following = bar->value() >= bar->maximum();

  // One edit for all held lines, one insertion per run of one colour.
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  bool first = written_ == 0;
  fetch::Colour runColour = held_.front().colour;
  QString run;
  for (const Held& line : held_) {
    if (line.colour != runColour) {
      cursor.insertText(run, FormatOf(runColour));
      run.clear();
      runColour = line.colour;
    }
    if (!first) run += QChar::ParagraphSeparator;
    first = false;
    run += line.text;
  }
  cursor.insertText(run, FormatOf(runColour));
  cursor.endEditBlock();

  written_ += static_cast<int>(held_.size());
  lastWrittenColour_ = held_.back().colour;
  held_.clear();
  if (following) bar->setValue(bar->maximum());
}

}  // namespace varnex::app
