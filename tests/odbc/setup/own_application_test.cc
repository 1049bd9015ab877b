// ConfigDSN with a window in a program that has no Qt application of its
// own, as most ODBC programs: the dialog module makes one for the dialog's
// lifetime and removes it again. A helper thread plays the user: once the
// module's application exists, it queues the clicks into its event loop.
#include <gtest/gtest.h>

#include <string>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QWidget>

#include <odbcinst.h>

#include "dialog_support.h"
#include "setup_support.h"

namespace {

TEST(DialogModule, MakesAnApplicationForTheDialogAndEndsIt) {
  setup_test::prepareOffscreen();
  setup_test::prepareInstaller();
  const std::string name = setup_test::uniqueName("own");
  setup_test::writeDataSource(name, {{"url", "sqlite"}});
  ASSERT_EQ(QCoreApplication::instance(), nullptr);

  // Twice: the second dialog gets a new application of its own.
  for (int mode : {0, 1}) {
    setup_test::ConfigResult result;
    {
      setup_test::ForeignApplicationUser user([mode] {
        QWidget* dialog = setup_test::shownDsnDialog();
        if (dialog == nullptr) return false;
        dialog->findChild<QComboBox*>("mode")->setCurrentIndex(mode);
        dialog->findChild<QPushButton*>("save")->click();
        return true;
      });
      result = setup_test::configDataSource(true, ODBC_CONFIG_DSN, {"DSN=" + name});
    }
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
