// The lower right pane: the variables of the current rule, one row each,
// with the offset, the type and the pattern. A click on a Type cell opens a
// drop-down list over it, a click on a Pattern cell an edit box; an accepted
// change goes straight into the rule's variable, marks the rule modified and
// tells the other views. A click on a row makes its variable the current one.
#ifndef KESTRUNE_ODBC_QUORVANE_QUORVANELISTVIEW_H_
#define KESTRUNE_ODBC_QUORVANE_QUORVANELISTVIEW_H_

#include <QList>
#include <QString>
#include <QStringList>
#include <QTableWidget>

#include "odbc/quorvane/quorvaneview.h"

class CInPlaceCombo;
class CInPlaceEdit;
class SQLVariable;

class CQuorvaneListView : public QTableWidget, public CQuorvaneView {
  Q_OBJECT

 public:
  // Item data role of a row's first cell: the variable's offset.
  static constexpr int kOffsetRole = Qt::UserRole;

  CQuorvaneListView(CQuorvaneDoc* document, QWidget* parent);
  // Deletes the shared cell editors with the view that uses them.
  ~CQuorvaneListView() override;

  QWidget* GetWidget() override { return this; }

  // Inserts the columns "Postion", "Type" and "Pattern" once, a quarter, a
  // quarter and half of the width wide (of the width the view first shows
  // with, as a view has no size of its own before), and sets the report
  // look. Fills no rows.
  void OnInitialUpdate() override;
  // HINT_REFRESH (and any unknown hint) drops an open cell edit and lists
  // the current rule's variables anew, by ascending offset; the other hints
  // change nothing.
  void OnUpdate(CQuorvaneView* sender, int hint) override;

  // A click on a row: the first selected row's variable becomes the
  // document's current variable (unchanged when none is selected), and the
  // other views hear HINT_VARIABLE_SELECTED.
  void OnClick();
  // An editor ended the edit of (`row`, `column`) with `text`. Type: a
  // label of another type changes the variable's type. Pattern: the text is
  // applied as ApplyPatternText says. A change marks the rule modified,
  // rewrites the cell and sends HINT_VARIABLE_CHANGED. Nothing without a
  // current rule or a variable at the row's offset, and nothing for the
  // text the cell shows (a cancelled edit, or one left as it was).
  void OnEndLabelEdit(int row, int column, const QString& text);
  // A scroll by the user: the list takes the focus, which ends an open edit.
  void OnHScroll();
  void OnVScroll();

  // Applies `text`, an edit of the variable's Pattern text, to `variable`
  // (ApplyPattern); the characters left as they were shown keep their
  // bytes (RuleBytes). A pattern that does not
  // compile or a bound that cannot be read is shown in a message box and
  // leaves the variable as it was. True when the variable changed.
  bool ApplyPatternText(SQLVariable& variable, const QString& text);

  // Opens the shared drop-down list over cell (`row`, `column`) with
  // `choices` and `text`, entry `selection` selected. Null when the row does
  // not exist, the column does not exist or is narrower than 10 pixels.
  CInPlaceCombo* ShowInPlaceCombo(int row, int column, const QStringList& choices, const QString& text,
                                  int selection);
  // Opens the shared edit box over cell (`row`, `column`) with `text`.
  CInPlaceEdit* ShowInPlaceEdit(int row, int column, const QString& text);

  // The cell under `point` (viewport coordinates); false below the last row
  // or right of the last column.
  bool CellFromPoint(const QPoint& point, int* row, int* column) const;
  // The rectangle of cell (`row`, `column`) in viewport coordinates, after
  // scrolling it into view.
  QRect GetCellRect(int row, int column);
  bool IsChoiceColumn(int column) const { return m_choiceColumns.contains(column); }
  bool IsLockedColumn(int column) const { return m_lockedColumns.contains(column); }

  // Ends an open cell edit: `commit` reports it as a loss of the focus does,
  // otherwise it is dropped. Nothing when no edit is open.
  void CloseInPlaceEditors(bool commit);

 protected:
  // A click on a cell selects its row and, on a Type or Pattern cell of the
  // row that has the focus, opens the cell's editor; Shift or Ctrl only
  // select. A click beside the cells is dropped whole.
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Widths that do not follow later resizing.
  void SetColumnWidths();
  // Takes the focus from an open editor, which ends its edit.
  void TakeFocus();
  QString CellText(int row, int column) const;

  QList<int> m_choiceColumns;  // edited with the drop-down list
  QList<int> m_lockedColumns;  // never edited
  QString m_editFilter;        // characters allowed in the edit box; empty: any
  int m_columnCount;           // 0 until the columns are inserted
  bool m_widthsPending;        // the columns wait for the view's first size
};

#endif  // KESTRUNE_ODBC_QUORVANE_QUORVANELISTVIEW_H_
