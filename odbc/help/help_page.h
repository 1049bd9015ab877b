// Opening the help page in the user's web browser, for the viewer and for the
// data source dialog alike.
#ifndef KESTRUNE_ODBC_HELP_HELP_PAGE_H_
#define KESTRUNE_ODBC_HELP_HELP_PAGE_H_

#include <QString>
#include <QStringList>

class QObject;
class QWidget;

// Shows `page` (a local file) in a web browser. When the page was not shown
// (no opener, an opener that could not start, or one that exited with an
// error or crashed) a message box titled `caption` over `messageParent` says
// why and where the page is, so that the user can open it by hand. The
// opener's process belongs to `owner` and is not waited for: it may run as
// long as the browser it starts. It gets no descriptor of this process
// but standard input (the null device), output and error. `owner`'s
// destructor calls forgetHelpOpeners.
void openHelpPage(const QString& page, QObject* owner, QWidget* messageParent,
                  const QString& caption);

// When no help page was found: a message box titled `caption` over
// `messageParent` says so and lists `places`, the paths where it was
// looked for (none when not even those are known).
void reportMissingHelpPage(const QStringList& places, QWidget* messageParent, const QString& caption);

// For the destructor of an owner of openHelpPage: an opener still running is
// ended (and waited for) with its owner, and must not then show a message
// over a window that is going.
void forgetHelpOpeners(QObject* owner);

#endif  // KESTRUNE_ODBC_HELP_HELP_PAGE_H_
