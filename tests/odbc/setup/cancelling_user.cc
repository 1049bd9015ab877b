// The user of setup_caller: presses Cancel in the data source dialog.
#include <QPushButton>
#include <QWidget>
#include <memory>

#include "dialog_support.h"

namespace {
std::unique_ptr<setup_test::ForeignApplicationUser> user;
}

extern "C" void startCancellingUser(void) {
  user = std::make_unique<setup_test::ForeignApplicationUser>([] {
    QWidget* dialog = setup_test::shownDsnDialog();
    if (dialog == nullptr) return false;
    dialog->findChild<QPushButton*>("cancel")->click();
    return true;
  });
}

extern "C" void stopUser(void) { user.reset(); }
