// The log pane as the operator uses it: it follows the end of the log unless scrolled back,
// wraps long lines, draws black and red, and copies the lines selected with the mouse.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <string>

#include "QtWait.h"
#include "app/LogPane.h"

namespace varnex::app {
namespace {

using fetch::Colour;
using testing::Pump;

class LogPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pane.resize(313, 400);
    pane.setFont(QFont(QStringLiteral("Calibri"), 12));
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
  }
  void Append(int count, const QString& prefix = QStringLiteral("line ")) {
    for (int i = 0; i < count; ++i)
      pane.appendLine(prefix + QString::number(i), Colour::Black);
    pane.flush();
  }
  QScrollBar& Bar() { return *pane.verticalScrollBar(); }

  LogPane pane;
};

TEST_F(LogPaneTest, FollowsTheEndUnlessScrolledBack) {
  Append(500);
  EXPECT_GT(pane.firstVisibleLine(), 400);
  EXPECT_EQ(Bar().value(), Bar().maximum());

  Bar().setValue(10);
  Append(100);
  EXPECT_EQ(pane.firstVisibleLine(), 10) << "a reader scrolled back was pulled to the end";

  Bar().setValue(Bar().maximum());
  Append(100);
  EXPECT_EQ(Bar().value(), Bar().maximum());
  EXPECT_GT(pane.firstVisibleLine(), 600);

  pane.clearLines();
  pane.flush();
  EXPECT_EQ(pane.lineCount(), 0);
  EXPECT_EQ(Bar().maximum(), 0);
}

TEST_F(LogPaneTest, LongLinesWrapAtThePaneWidth) {
  // Ten short lines fit the pane; ten lines of a thousand characters each need many rows.
  Append(10);
  EXPECT_EQ(Bar().maximum(), 0);
  pane.clearLines();
  Append(10, QString(1000, u'A') + u' ');
  EXPECT_EQ(Bar().maximum(), 9);
}

TEST_F(LogPaneTest, MouseSelectsWholeLinesAndCopiesThem) {
  Append(5);
  Pump(60);  // drawn, so the rows are known
  QWidget* vp = pane.viewport();
  const int row = pane.fontMetrics().height();
  QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, QPoint(20, 3 + row / 2));
  EXPECT_EQ(pane.selection(), std::make_pair(0, 0));
  QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, QPoint(20, 3 + 2 * row + row / 2));
  EXPECT_EQ(pane.selection(), std::make_pair(0, 2));
  // Below the last line: the last line.
  QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, QPoint(20, 390));
  EXPECT_EQ(pane.selection(), std::make_pair(0, 4));

  pane.selectLines(1, 2);
  QApplication::clipboard()->clear();
  QTest::keyClick(&pane, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "line 1\nline 2");
  QTest::keyClick(&pane, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(pane.selection(), std::make_pair(0, 4));

  pane.clearLines();
  EXPECT_EQ(pane.selection(), std::make_pair(-1, -1));
}

TEST_F(LogPaneTest, DrawsRedLinesRedAndBlackLinesBlack) {
  auto reddish = [](const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() > 200 && c.green() < 80 && c.blue() < 80) ++count;
      }
    }
    return count;
  };
  auto darkish = [](const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if (image.pixelColor(x, y).lightness() < 60) ++count;
      }
    }
    return count;
  };
  pane.appendLine(QStringLiteral("Data collection halted"), Colour::Black);
  pane.flush();
  Pump(60);
  const QImage black = pane.viewport()->grab().toImage();
  EXPECT_EQ(reddish(black), 0);
  EXPECT_GT(darkish(black), 20);

  pane.clearLines();
  pane.appendLine(QStringLiteral("Data collection halted"), Colour::Red);
  pane.flush();
  Pump(60);
  const QImage red = pane.viewport()->grab().toImage();
  EXPECT_GT(reddish(red), 20);
  EXPECT_EQ(darkish(red), 0);
}

}  // namespace
}  // namespace varnex::app
