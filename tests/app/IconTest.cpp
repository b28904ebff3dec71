// The window shows the program's own icon, drawn from the SVG built into the program. Without
// Qt's SVG plug-in (Debian package libqt6svg6) the icon would be empty.
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <memory>

#include "app/Main.h"

namespace varnex::app {
namespace {

TEST(IconTest, WindowShowsTheProgramIcon) {
  // No settings file (the default of the options): nothing is read or written.
  const auto window = std::make_unique<MainForm>(fetch::FormOptions{});
  const QIcon icon = window->windowIcon();
  ASSERT_FALSE(icon.isNull());
  const QImage image = icon.pixmap(QSize(48, 48)).toImage();
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.width(), 48);
  // Drawn, not blank: the corner is outside the rounded square, the middle is inside it.
  EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(image.pixel(24, 24)), 255);
}

}  // namespace
}  // namespace varnex::app
