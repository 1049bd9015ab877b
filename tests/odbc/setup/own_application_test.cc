// ConfigDSN with a window in a program that has no Qt application of its
// own, as most ODBC programs: the dialog module makes one for the dialog's
// lifetime and removes it again. A helper thread plays the user: once the
// module's application exists, it queues the clicks into its event loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <odbcinst.h>

#include "dialog_support.h"
#include "setup_support.h"

namespace {

// On the application's thread: selects `mode` in the dialog and saves, once
// the dialog is shown.
void saveMode(int mode) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == "DsnDialog" && widget->isVisible()) {
      widget->findChild<QComboBox*>("mode")->setCurrentIndex(mode);
      widget->findChild<QPushButton*>("save")->click();
      return;
    }
  }
  QTimer::singleShot(20, [mode] { saveMode(mode); });
}

TEST(DialogModule, MakesAnApplicationForTheDialogAndEndsIt) {
  setup_test::prepareOffscreen();
  setup_test::prepareInstaller();
  const std::string name = setup_test::uniqueName("own");
  setup_test::writeDataSource(name, {{"url", "sqlite"}});
  ASSERT_EQ(QCoreApplication::instance(), nullptr);

  // Twice: the second dialog gets a new application of its own.
  for (int mode : {0, 1}) {
    std::atomic<bool> done{false};
    std::thread user([&done, mode] {
      while (!done) {
        if (QCoreApplication* app = QCoreApplication::instance()) {
          QMetaObject::invokeMethod(app, [mode] { saveMode(mode); }, Qt::QueuedConnection);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    auto result = setup_test::configDataSource(true, ODBC_CONFIG_DSN, {"DSN=" + name});
    done = true;
    user.join();
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    bool found = false;
    for (const auto& [key, value] : setup_test::keysOf(name)) {
      if (key == "mode") {
        found = true;
        EXPECT_EQ(value, std::to_string(mode));
      }
    }
    EXPECT_TRUE(found);
  }
}

}  // namespace
