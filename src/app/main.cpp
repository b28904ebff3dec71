// varnex: reads a Logix controller's symbol table and shows it in the operator window.
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "VarnexVersion.h"
#include "app/Main.h"

namespace {

const char* const kUsage =
    "Usage: varnex [--help] [--version] [Qt options]\n"
    "\n"
    "Opens the Varnex window, which reads a controller's whole symbol table (controller tags,\n"
    "program tags, structure types) and shows it in two trees.\n"
    "\n"
    "  --help             show this text\n"
    "  --version          show the version and the commit built from\n"
    "\n"
    "Qt's own options (-platform, -style and the like) are accepted too.\n"
    "The inputs are remembered in settings.ini beside the program or, when that folder cannot\n"
    "be written, in $XDG_CONFIG_HOME/varnex/settings.ini (~/.config/varnex/settings.ini).\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before the application object exists: they need no display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("varnex %s\n", varnex::kVersionText);
      return 0;
    }
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Varnex"));
  QApplication::setApplicationVersion(QString::fromLatin1(varnex::kVersion));
  QApplication::setDesktopFileName(QStringLiteral("varnex"));
  varnex::app::MainForm mnForm;
  mnForm.show();
  return QApplication::exec();
}
