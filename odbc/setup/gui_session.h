// A QApplication for the setup's windows inside another program's process.
// Uses the program's own QApplication when it has one. Otherwise it makes one
// only after a usable window system was found (window_system.h), because Qt
// ends the process when it cannot reach its display; and it puts back the
// program's locale, which QApplication sets from the environment.
#ifndef KESTRUNE_ODBC_SETUP_GUI_SESSION_H_
#define KESTRUNE_ODBC_SETUP_GUI_SESSION_H_

#include <memory>
#include <string>

class QApplication;

class GuiSession {
 public:
  // May throw std::bad_alloc.
  GuiSession();
  // Ends the application it made; the program's locale is then as it was
  // before the constructor.
  ~GuiSession();
  GuiSession(const GuiSession&) = delete;
  GuiSession& operator=(const GuiSession&) = delete;

  // Empty when windows can be shown; otherwise why not, as a sentence.
  const std::string& problem() const { return m_problem; }

 private:
  void restoreLocale() const;

  std::string m_locale;  // setlocale(LC_ALL, NULL) of the program
  std::string m_problem;
  // QApplication keeps argc and argv for its whole life, and takes the
  // arguments it knows out of argv.
  std::string m_platform;
  int m_argc = 0;
  char* m_argv[4] = {};
  std::unique_ptr<QApplication> m_application;
};

#endif  // KESTRUNE_ODBC_SETUP_GUI_SESSION_H_
