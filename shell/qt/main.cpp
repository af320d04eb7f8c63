#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>

#include "shell/qt/main_window.h"
#include "shell/qt/translations.h"

namespace {

// Qt would end with a long diagnostic; say plainly what is missing instead.
bool HaveDisplay() {
  if (std::getenv("QT_QPA_PLATFORM")) return true;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (!HaveDisplay()) {
    std::fprintf(stderr, "zelk: no display to open a window on (DISPLAY and WAYLAND_DISPLAY are unset).\n");
    return 1;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("zelk"));
  QApplication::setDesktopFileName(QStringLiteral("zelk"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/zelk.png")));
  // Only the core ends the program, through the exit question.
  QApplication::setQuitOnLastWindowClosed(false);
  zelk::InstallRussianTranslations(application);

  zelk::MainWindow window;
  window.show();
  // Showing a window activates it on Windows; here it is only a request to the window manager.
  window.activateWindow();
  window.Start();
  // zelk PATTERN: opened at start as Open would open it. Qt has taken its own options out.
  const QStringList arguments = QApplication::arguments();
  if (arguments.size() > 1 && !arguments[1].isEmpty()) window.OpenNamedFile(arguments[1]);
  if (window.platform().quitPosted()) return window.platform().exitCode();
  const int exitCode = QApplication::exec();
  return window.platform().quitPosted() ? window.platform().exitCode() : exitCode;
}
