/*
 * Draws the viewer's pictures with QPainter on transparent pixmaps instead of loading image files.
 * Rule images are cached per index in a static array, and the program icon in a static icon, each
 * drawn on its first request. Toolbar pictures are drawn anew on every call. The helpers share one
 * small palette and the page and folder shapes, so the tree, the toolbar and the icon look alike.
 */
#include "odbc/quorvane/images.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "odbc/quorvane/resource.h"

namespace {

const QColor kInk(40, 40, 40);
const QColor kPaper(255, 255, 255);
const QColor kFolder(240, 200, 60);
const QColor kFolderEdge(150, 110, 20);
const QColor kMark(200, 0, 0);
const QColor kBlue(40, 90, 170);

// Starts every picture fully transparent, so only the painted pixels show over the background.
QPixmap Blank(int width, int height) {
  QPixmap pixmap(width, height);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

// A page with a folded corner, left edge at x.
void DrawPage(QPainter& p, int x, int y, int width, int height) {
  // The top right corner is cut 4 pixels in each way. The two lines after the polygon draw the
  // fold inside that cut.
  QPolygon page;
  page << QPoint(x, y) << QPoint(x + width - 4, y) << QPoint(x + width, y + 4)
       << QPoint(x + width, y + height) << QPoint(x, y + height);
  p.setPen(kInk);
  p.setBrush(kPaper);
  p.drawPolygon(page);
  p.drawLine(x + width - 4, y, x + width - 4, y + 4);
  p.drawLine(x + width - 4, y + 4, x + width, y + 4);
}

void DrawFolder(QPainter& p, bool open) {
  p.setPen(kFolderEdge);
  // The back of the folder, its tab and body, is a shade darker. An open folder adds a lighter
  // flap in front, slanting out to x 15, one pixel past the body's right edge.
  p.setBrush(kFolder.darker(110));
  p.drawRect(1, 3, 6, 2);
  p.drawRect(1, 4, 13, 10);
  if (open) {
    QPolygon flap;
    flap << QPoint(3, 7) << QPoint(15, 7) << QPoint(13, 14) << QPoint(1, 14);
    p.setBrush(kFolder);
    p.drawPolygon(flap);
  }
}

void DrawAsterisk(QPainter& p, QPointF centre) {
  p.setPen(QPen(kMark, 1.6));
  for (int i = 0; i < 3; ++i) {
    QLineF arm(centre, centre + QPointF(0, 3.5));
    arm.setAngle(90 + i * 60);
    QLineF whole(arm.pointAt(-1), arm.p2());
    p.drawLine(whole);
  }
}

QPixmap DrawRuleImage(int index) {
  QPixmap pixmap = Blank(16, 16);
  QPainter p(&pixmap);
  // Index 0 is the folder. Indexes 1 and 2 share the page, and only 2 adds the asterisk; RuleImage
  // checks the range before calling.
  if (index == 0) {
    DrawFolder(p, false);
    return pixmap;
  }
  DrawPage(p, 3, 1, 10, 14);
  if (index == 2) DrawAsterisk(p, QPointF(8, 9));
  return pixmap;
}

QPixmap DrawToolbarImage(int id) {
  QPixmap pixmap = Blank(16, 15);
  QPainter p(&pixmap);
  // Only the scissors and the question mark, made of curves and text, are antialiased. The other
  // pictures are straight lines on whole pixels.
  p.setRenderHint(QPainter::Antialiasing, id == ID_EDIT_CUT || id == ID_APP_ABOUT);
  switch (id) {
    case ID_FILE_NEW:
      DrawPage(p, 3, 0, 10, 14);
      break;
    case ID_FILE_OPEN:
      DrawFolder(p, true);
      break;
    case ID_FILE_SAVE:
      p.setPen(kInk);
      p.setBrush(kBlue);
      p.drawRect(1, 1, 13, 13);
      p.setBrush(kPaper);
      p.drawRect(4, 1, 7, 5);
      p.drawRect(3, 9, 9, 5);
      break;
    case ID_EDIT_CUT:
      p.setPen(QPen(kInk, 1.2));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QPointF(4.5, 11.5), 2.5, 2.5);
      p.drawEllipse(QPointF(11.5, 11.5), 2.5, 2.5);
      p.drawLine(QPointF(6, 9.5), QPointF(11, 1));
      p.drawLine(QPointF(10, 9.5), QPointF(5, 1));
      break;
    case ID_EDIT_COPY:
      DrawPage(p, 1, 0, 8, 10);
      DrawPage(p, 6, 4, 8, 10);
      break;
    case ID_EDIT_PASTE:
      p.setPen(kInk);
      p.setBrush(kFolder.darker(130));
      p.drawRect(1, 2, 11, 12);
      p.setBrush(kPaper.darker(120));
      p.drawRect(4, 0, 5, 3);
      DrawPage(p, 6, 6, 8, 8);
      break;
    case ID_APP_ABOUT: {
      p.setPen(kBlue);
      p.setBrush(kBlue);
      p.drawEllipse(QPointF(7.5, 7.5), 7, 7);
      QFont font = p.font();
      font.setBold(true);
      font.setPixelSize(11);
      p.setFont(font);
      p.setPen(kPaper);
      p.drawText(QRect(0, 0, 16, 15), Qt::AlignCenter, QStringLiteral("?"));
      break;
    }
    default:
      // A command without a picture gives a null pixmap, which ToolbarImage turns into a null
      // icon.
      return QPixmap();
  }
  return pixmap;
}

}  // namespace

QIcon RuleImage(int index) {
  static QIcon images[kRuleImageCount];
  if (index < 0 || index >= kRuleImageCount) return QIcon();
  // The null check means each index is drawn only once. Later calls return the stored icon.
  if (images[index].isNull()) images[index] = QIcon(DrawRuleImage(index));
  return images[index];
}

QIcon ToolbarImage(int id) {
  const QPixmap pixmap = DrawToolbarImage(id);
  return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

QIcon ProgramIcon() {
  static QIcon icon;
  // Once pixmaps have been added the icon is no longer null, so the three sizes are drawn on the
  // first call only.
  if (!icon.isNull()) return icon;
  for (int size : {16, 32, 48}) {
    QPixmap pixmap = Blank(size, size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // A rule page guarded by a blue shield.
    const qreal s = size / 32.0;
    p.scale(s, s);
    DrawPage(p, 9, 2, 18, 24);
    QPainterPath shield;
    shield.moveTo(4, 12);
    shield.lineTo(16, 8);
    shield.lineTo(28, 12);
    shield.cubicTo(28, 22, 22, 28, 16, 31);
    shield.cubicTo(10, 28, 4, 22, 4, 12);
    p.setPen(QPen(kBlue.darker(140), 1.5));
    p.setBrush(kBlue);
    p.drawPath(shield);
    p.setPen(QPen(kPaper, 2.5));
    p.drawLine(QPointF(11, 19), QPointF(15, 24));
    p.drawLine(QPointF(15, 24), QPointF(22, 14));
    // Painting ends before the pixmap is added to the icon, so no painter is still drawing on it.
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}
