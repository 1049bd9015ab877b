/*
 * Builds the About box: the program icon at 32 pixels, the version text and a default OK button on
 * one grid row, with the text column taking the spare width. The dialog is sized from its font,
 * and OK accepts it.
 */
#include "odbc/quorvane/aboutdlg.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "odbc/quorvane/images.h"

namespace {

// Every text of the About box.
const char kCaption[] = "About Quorvane";
const char kVersion[] = "Quorvane Version 1.0";
const char kOk[] = "OK";

constexpr int kWidthUnits = 235;
constexpr int kHeightUnits = 55;

}  // namespace

CAboutDlg::CAboutDlg(QWidget* pParent) : QDialog(pParent) {
  setWindowTitle(kCaption);
  auto* icon = new QLabel(this);
  icon->setPixmap(ProgramIcon().pixmap(32, 32));
  auto* version = new QLabel(kVersion, this);
  auto* ok = new QPushButton(kOk, this);
  ok->setObjectName("IDOK");
  ok->setDefault(true);

  auto* layout = new QGridLayout(this);
  layout->addWidget(icon, 0, 0, Qt::AlignTop);
  layout->addWidget(version, 0, 1, Qt::AlignVCenter);
  layout->setColumnStretch(1, 1);
  layout->addWidget(ok, 0, 2, Qt::AlignTop);

  const QFontMetrics metrics(font());
  // Converts dialog units to pixels: a quarter of the average character width across, an eighth of
  // the line height down. With an 8-pixel average width, 235 units give 8 * 235 / 4 = 470 pixels.
  resize(metrics.averageCharWidth() * kWidthUnits / 4, metrics.height() * kHeightUnits / 8);

  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
