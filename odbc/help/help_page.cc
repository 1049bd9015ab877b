#include "odbc/help/help_page.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QWidget>

namespace {

const char kNoBrowser[] = "No web browser could be started to show the help. The help page is %1.";
const char kOpenerFailed[] = "No web browser showed the help: %1 %2. The help page is %3.";
const char kPageMissing[] = "The help page was not found.";
const char kLookedFor[] = " It was looked for at:\n%1";
const char kExitStatus[] = "exited with status %1";
const char kCrashed[] = "crashed";
// The desktop's opener, which Qt also prefers: it finds the user's browser.
const char kOpener[] = "xdg-open";

// In the opener's child process, between fork and exec: every descriptor
// above standard error is closed at exec. The dialog runs inside whatever
// application configures a data source, and none of that application's
// descriptors belongs in the browser. Only async-signal-safe calls here.
void closeInheritedDescriptors() {
  if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // A kernel without close_range's flag: one descriptor at a time.
  struct rlimit limit;
  const bool limited = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
  const rlim_t last = limited ? limit.rlim_cur : 1024;
  for (rlim_t fd = STDERR_FILENO + 1; fd < last; ++fd) {
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace

void reportMissingHelpPage(const QStringList& places, QWidget* messageParent, const QString& caption) {
  QStringList shown;
  for (const QString& place : places) shown << QDir::toNativeSeparators(place);
  QString text = kPageMissing;
  if (!shown.isEmpty()) text += QString(kLookedFor).arg(shown.join('\n'));
  QMessageBox::information(messageParent, caption, text);
}

void openHelpPage(const QString& page, QObject* owner, QWidget* messageParent,
                  const QString& caption) {
  const QString where = QDir::toNativeSeparators(page);
  const QPointer<QWidget> parent(messageParent);
  const QString opener = QStandardPaths::findExecutable(kOpener);
  if (opener.isEmpty()) {
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(page))) {
      QMessageBox::information(parent, caption, QString(kNoBrowser).arg(where));
    }
    return;
  }
  // Qt would start the opener and take that as success, but an opener that
  // finds no browser exits with an error: only its exit tells.
  auto* process = new QProcess(owner);
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  process->setStandardInputFile(QProcess::nullDevice());
  process->setChildProcessModifier(closeInheritedDescriptors);
  QObject::connect(process, &QProcess::finished, owner,
                   [process, parent, caption, opener, where](int code, QProcess::ExitStatus status) {
                     process->deleteLater();
                     if (status == QProcess::NormalExit && code == 0) return;
                     const QString how = status == QProcess::NormalExit
                                             ? QString(kExitStatus).arg(code)
                                             : QString(kCrashed);
                     QMessageBox::information(parent, caption,
                                              QString(kOpenerFailed).arg(opener, how, where));
                   });
  QObject::connect(process, &QProcess::errorOccurred, owner,
                   [process, parent, caption, where](QProcess::ProcessError error) {
                     if (error != QProcess::FailedToStart) return;  // the rest ends in finished
                     process->deleteLater();
                     QMessageBox::information(parent, caption, QString(kNoBrowser).arg(where));
                   });
  process->start(opener, {QUrl::fromLocalFile(page).toString(QUrl::FullyEncoded)});
}

void forgetHelpOpeners(QObject* owner) {
  for (QProcess* opener : owner->findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
    opener->disconnect(owner);
    // Ended and reaped here: a QProcess destroyed while its process runs
    // warns on standard error. Only the opener ends; a browser it started
    // is a process of its own and stays.
    if (opener->state() != QProcess::NotRunning) {
      opener->kill();
      opener->waitForFinished();
    }
  }
}
