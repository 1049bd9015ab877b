// Driving the data source dialog's modal parts from a test: the dialog, its
// message boxes and its file dialogs run their own event loops, so a test
// schedules what the user would do before the call that opens them.
#ifndef KESTRUNE_TESTS_ODBC_SETUP_DIALOG_SUPPORT_H_
#define KESTRUNE_TESTS_ODBC_SETUP_DIALOG_SUPPORT_H_

#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>
#include <thread>

namespace setup_test {

// Runs `action` on the first modal widget that `find` accepts, once one is
// shown (the event loop is polled for up to 10 s). Destroying `scope` calls
// it off, so that an answer never outlives the step it was meant for.
void whenModal(QObject* scope, std::function<bool(QWidget*)> find,
               std::function<void(QWidget*)> action);

// Closes the next message box and puts its text into `*text`.
void answerMessageBox(QObject* scope, QString* text);

// Puts `path` into the next file dialog and accepts it, or rejects it when
// `path` is empty.
void answerFileDialog(QObject* scope, const QString& path);

// Plays the user in a program without a QApplication of its own: once the
// setup module has made one, `step` runs on that application's thread, again
// every 20 ms until it returns true or the application ends. The destructor
// waits for the helper thread.
class ForeignApplicationUser {
 public:
  explicit ForeignApplicationUser(std::function<bool()> step);
  ~ForeignApplicationUser();
  ForeignApplicationUser(const ForeignApplicationUser&) = delete;
  ForeignApplicationUser& operator=(const ForeignApplicationUser&) = delete;

 private:
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

// The visible data source dialog among the top-level widgets, or null.
QWidget* shownDsnDialog();

// Points Qt at the offscreen platform and a private runtime folder, unless
// the environment already chose; call before the application exists.
void prepareOffscreen();

}  // namespace setup_test

#endif  // KESTRUNE_TESTS_ODBC_SETUP_DIALOG_SUPPORT_H_
