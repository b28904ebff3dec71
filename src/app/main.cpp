// varnex: reads a Logix controller's symbol table and shows it in the operator window.
#include <QApplication>

#include "app/Main.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Varnex"));
  varnex::app::MainForm mnForm;
  mnForm.show();
  return QApplication::exec();
}
