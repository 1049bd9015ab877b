// The viewer's pictures, drawn once on first use: the tree's rule images, the
// toolbar buttons and the program's icon. Need a running application.
#ifndef KESTRUNE_ODBC_QUORVANE_IMAGES_H_
#define KESTRUNE_ODBC_QUORVANE_IMAGES_H_

#include <QIcon>

// The tree's images, 16 by 16: 0 a yellow folder (the rules directory),
// 1 a blank page (a saved rule), 2 a page with an asterisk (a modified rule).
// Any other index gives a null icon.
QIcon RuleImage(int index);
constexpr int kRuleImageCount = 3;

// The toolbar picture of command `id`, 16 by 15; null for a command without
// a button.
QIcon ToolbarImage(int id);

// The program's icon.
QIcon ProgramIcon();

#endif  // KESTRUNE_ODBC_QUORVANE_IMAGES_H_
