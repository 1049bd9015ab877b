#include "odbc/setup/gui_session.h"

#include <clocale>

#include <QApplication>

#include "odbc/setup/window_system.h"

namespace {

char programName[] = "kestrune";
char platformOption[] = "-platform";

}  // namespace

GuiSession::GuiSession() {
  const char* locale = setlocale(LC_ALL, nullptr);
  if (locale != nullptr) m_locale = locale;
  if (QCoreApplication::instance() != nullptr) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
      m_problem =
          "The data source dialog needs a QApplication, and this program runs a Qt "
          "application without widgets.";
    }
    return;
  }
  std::string reason;
  std::shared_ptr<void> display;
  m_platform = usablePlatform(&reason, &display);
  if (m_platform.empty()) {
    m_problem = "The data source dialog cannot be shown: " + reason + ".";
    return;
  }
  // The platform that was tried is the one Qt uses.
  m_argv[0] = programName;
  m_argv[1] = platformOption;
  m_argv[2] = m_platform.data();
  m_argc = 3;
  m_application = std::make_unique<QApplication>(m_argc, m_argv);
  display.reset();
  // Put back at once, so that the program's other threads never see it
  // changed for longer than this.
  restoreLocale();
}

GuiSession::~GuiSession() {
  m_application.reset();
  restoreLocale();
}

void GuiSession::restoreLocale() const {
  if (!m_locale.empty()) setlocale(LC_ALL, m_locale.c_str());
}
