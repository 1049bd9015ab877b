#include "odbc/help/help_page.h"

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
const char kExitStatus[] = "exited with status %1";
const char kCrashed[] = "crashed";
// The desktop's opener, which Qt also prefers: it finds the user's browser.
const char kOpener[] = "xdg-open";

}  // namespace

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
  for (QProcess* opener : owner->findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) opener->disconnect(owner);
}
