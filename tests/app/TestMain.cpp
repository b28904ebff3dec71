// gtest main for the Qt tests. The widget tests run on Qt's offscreen platform, also when the
// test list is discovered.
#include <gtest/gtest.h>

#include <cstdlib>

#ifdef VARNEX_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  TestApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
