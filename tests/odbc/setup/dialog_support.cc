/*
 * Acts as a user on modal Qt windows that run their own event loops. whenModal queues a poll on
 * the event loop; the poll checks the active modal widget every 20 ms, up to 500 times, and its
 * timers are bound to `scope`, so destroying `scope` stops any pending answer. answerMessageBox
 * and answerFileDialog are whenModal with a fixed test and a fixed action. ForeignApplicationUser
 * waits on a helper thread until some QCoreApplication exists, then queues retry on that
 * application's thread. prepareOffscreen only sets environment variables, so it must run before
 * any application is created.
 */
#include "dialog_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include <chrono>

namespace setup_test {

namespace {

// Repeats `step` every 20 ms until it returns true; the timer is tied to no scope, so it keeps
// running as long as the event loop does.
void retry(std::function<bool()> step) {
  if (!step()) QTimer::singleShot(20, [step] { retry(step); });
}

void poll(QObject* scope, std::function<bool(QWidget*)> find,
          std::function<void(QWidget*)> action, int attemptsLeft) {
  // Only the active modal widget is tested; a modal widget that is not on top is never matched.
  QWidget* modal = QApplication::activeModalWidget();
  if (modal != nullptr && find(modal)) {
    action(modal);
    return;
  }
  // 500 attempts at 20 ms each give about 10 s before the poll gives up without acting.
  if (attemptsLeft > 0) {
    QTimer::singleShot(20, scope, [=] { poll(scope, find, action, attemptsLeft - 1); });
  }
}

}  // namespace

void whenModal(QObject* scope, std::function<bool(QWidget*)> find,
               std::function<void(QWidget*)> action) {
  // A zero delay makes the first poll run as soon as the event loop turns, which is normally
  // inside the modal loop that the caller's next call starts.
  QTimer::singleShot(0, scope, [=] { poll(scope, find, action, 500); });
}

void answerMessageBox(QObject* scope, QString* text) {
  whenModal(scope, [](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; },
            [text](QWidget* w) {
              auto* box = qobject_cast<QMessageBox*>(w);
              *text = box->text();
              box->done(QMessageBox::Ok);
            });
}

void answerFileDialog(QObject* scope, const QString& path) {
  whenModal(scope, [](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr; },
            [path](QWidget* w) {
              auto* dialog = qobject_cast<QFileDialog*>(w);
              // An empty path means Cancel: the dialog is rejected and the edit keeps its text.
              if (path.isEmpty()) {
                dialog->reject();
                return;
              }
              QFileInfo info(path);
              dialog->setDirectory(info.absolutePath());
              dialog->selectFile(info.fileName());
              static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept
            });
}

ForeignApplicationUser::ForeignApplicationUser(std::function<bool()> step)
    : m_thread([this, step] {
        // The loop ends either when an application appears or when the destructor sets m_done.
        while (!m_done) {
          if (QCoreApplication* app = QCoreApplication::instance()) {
            // A queued invocation carries `step` over to the application's own thread, where
            // widgets may be touched.
            QMetaObject::invokeMethod(app, [step] { retry(step); }, Qt::QueuedConnection);
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }) {}

ForeignApplicationUser::~ForeignApplicationUser() {
  // m_done is set before the join, so a thread that is still waiting for an application stops
  // within one 5 ms sleep instead of blocking destruction.
  m_done = true;
  m_thread.join();
}

QWidget* shownDsnDialog() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == "DsnDialog" && widget->isVisible()) return widget;
  }
  return nullptr;
}

void prepareOffscreen() {
  // The last argument, 0, keeps any platform the environment already chose.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (getenv("XDG_RUNTIME_DIR") == nullptr) {
    const QString dir = QDir::tempPath() + "/kestrune-setup-xdg-" + QString::number(getuid());
    QDir().mkpath(dir);
    // The folder is made owner-only, as Qt expects of a runtime directory.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setenv("XDG_RUNTIME_DIR", dir.toLocal8Bit().constData(), 1);
  }
}

}  // namespace setup_test
