// A log pane: one line per call, each black or pure red, for hundreds of thousands of lines.
//
// Appending to a text document line by line costs about a tenth of a millisecond a line, so the
// lines appended during one event are held and written to the document in one edit when the
// event loop next turns (or at Flush). Reading and rewriting the last line and clearing take
// the held lines into account, so the pane always behaves as if every line were written at once.
#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <vector>

#include "fetch/Platform.h"

namespace varnex::app {

class LogPane : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit LogPane(QWidget* parent = nullptr);

  void AppendLine(const QString& text, fetch::Colour colour);
  void ClearLines();
  // The last line's text; empty when the pane is empty.
  QString LastLine() const;
  // Replaces the last line's text, keeping its colour; an empty pane stays empty.
  void RewriteLastLine(const QString& text);
  int LineCount() const { return written_ + static_cast<int>(held_.size()); }
  // Writes the held lines now.
  void Flush();

 private:
  struct Held {
    QString text;
    fetch::Colour colour;
  };

  std::vector<Held> held_;
  int written_ = 0;  // lines in the document
  fetch::Colour lastWrittenColour_ = fetch::Colour::Black;
  bool flushQueued_ = false;
};

}  // namespace varnex::app
