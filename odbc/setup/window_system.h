// Whether Qt can reach a window system from inside another program's
// process. Qt ends the whole process when the platform it is told to use is
// not installed or cannot reach its display, so the platform is chosen and
// tried here first, and then named to Qt explicitly.
#ifndef KESTRUNE_ODBC_SETUP_WINDOW_SYSTEM_H_
#define KESTRUNE_ODBC_SETUP_WINDOW_SYSTEM_H_

#include <memory>
#include <string>

// The first Qt platform that is installed and whose display answers, as a
// platform argument for QApplication ("xcb", "offscreen:...", ...). The
// candidates are those of QT_QPA_PLATFORM (a ";"-separated list) or, without
// it, Wayland when the session is one and X (xcb). An X display is tried with
// a real connection that must answer within a few seconds; a Wayland display
// by its socket; other platforms only by their plugin. Empty when none can be
// used, with `*problem` saying why for each candidate. May throw
// std::bad_alloc.
//
// The X connection that was tried is handed to `*held`: keep it until Qt has
// connected, since an X server may reset when its last client leaves (Xvfb
// does by default) and would then refuse Qt's connection for a moment.
std::string usablePlatform(std::string* problem, std::shared_ptr<void>* held);

#endif  // KESTRUNE_ODBC_SETUP_WINDOW_SYSTEM_H_
