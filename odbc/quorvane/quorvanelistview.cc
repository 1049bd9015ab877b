/*
 * The variable pane of the current rule. OnUpdate fills one row per variable of the document's
 * current rule and keeps each row's offset as data in its first cell, so clicks and edits find the
 * variable by offset and not by row number. A left click on a cell of the current row opens one of
 * two shared in-place editors: a drop-down list for the Type column and an edit box for the
 * Pattern column. When the editor ends, OnEndLabelEdit writes the change into the SQLVariable,
 * marks the rule modified and sends HINT_VARIABLE_CHANGED. OnClick makes a selected row's variable
 * current with HINT_VARIABLE_SELECTED.
 */
#include "odbc/quorvane/quorvanelistview.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QMouseEvent>
#include <algorithm>

#include "odbc/quorvane/inplacecombo.h"
#include "odbc/quorvane/inplaceedit.h"
#include "odbc/quorvane/quorvanedoc.h"
#include "odbc/quorvane/ruleitem.h"
#include "odbc/quorvane/ruletext.h"
#include "odbc/quorvane/variabletext.h"

namespace {

// Every text of the variable list.
const char* const kColumnHeaders[] = {"Postion", "Type", "Pattern"};
const char kError[] = "Error";
const char kInvalidRegex[] = "Invalid Regular Expression: ";
const char kInvalidFormat[] = "Invalid Format: ";

// The indices follow the order of kColumnHeaders, so the header at index 1 is the Type column.
enum Column { kOffsetColumn = 0, kTypeColumn = 1, kPatternColumn = 2 };
constexpr int kColumnCount = 3;

// A drop-down list needs this much width to be of use.
constexpr int kMinimumComboWidth = 10;

// The types a variable of `typeName` may take: numbers stay numbers, texts
// stay texts.
QStringList TypeChoices(const QString& typeName) {
  const QString integer = VariableTypeName(SQLVariable::Integer);
  const QString floating = VariableTypeName(SQLVariable::Float);
  const QString text = VariableTypeName(SQLVariable::Text);
  const QString regex = VariableTypeName(SQLVariable::Regex);
  if (typeName == text || typeName == regex) return {text, regex};
  if (typeName == integer || typeName == floating) return {integer, floating};
  // A type name of neither family gets an empty list, so the drop-down opens with no choices.
  return {};
}

}  // namespace

// m_columnCount starts at 0, which tells OnInitialUpdate that the columns are not yet inserted.
CQuorvaneListView::CQuorvaneListView(CQuorvaneDoc* document, QWidget* parent)
    : QTableWidget(parent), CQuorvaneView(document), m_columnCount(0), m_widthsPending(false) {
  setObjectName("listView");
  // Type is edited through the drop-down list and Offset is never edited; Pattern, in neither
  // list, gets the edit box.
  m_choiceColumns.append(kTypeColumn);
  m_lockedColumns.append(kOffsetColumn);
  // The list's own editing would edit the locked offset column only.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  verticalHeader()->hide();
  setWordWrap(false);
}

CQuorvaneListView::~CQuorvaneListView() {
  CInPlaceCombo::DeleteInstance();
  CInPlaceEdit::DeleteInstance();
}

void CQuorvaneListView::OnInitialUpdate() {
  // A later initial update, for a new or opened document, keeps the columns and the widths the
  // user set; only the selection look is applied again.
  if (m_columnCount == 0) {
    setColumnCount(kColumnCount);
    for (int column = 0; column < kColumnCount; ++column) {
      auto* header = new QTableWidgetItem(kColumnHeaders[column]);
      header->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      setHorizontalHeaderItem(column, header);
    }
    // A hidden view has no real width yet, so the widths wait for the first resizeEvent through
    // m_widthsPending.
    m_widthsPending = true;
    if (isVisible()) SetColumnWidths();
    m_columnCount = kColumnCount;
  }
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setShowGrid(true);
}

void CQuorvaneListView::SetColumnWidths() {
  // Example: a 400-pixel viewport gives widths of 100, 100 and 200.
  const int width = viewport()->width();
  setColumnWidth(kOffsetColumn, width / 4);
  setColumnWidth(kTypeColumn, width / 4);
  setColumnWidth(kPatternColumn, width / 2);
  m_widthsPending = false;
}

void CQuorvaneListView::resizeEvent(QResizeEvent* event) {
  QTableWidget::resizeEvent(event);
  // Only the first resize after the columns are inserted sets the widths, and SetColumnWidths
  // clears the flag; later resizes keep the user's widths.
  if (m_widthsPending) SetColumnWidths();
}

void CQuorvaneListView::OnUpdate(CQuorvaneView*, int hint) {
  // These hints leave the current rule as it is, so the rows and any open edit stay.
  if (hint == HINT_VARIABLE_SELECTED || hint == HINT_VARIABLE_CHANGED || hint == HINT_RULES_SAVED) return;
  // An edit still open belongs to rows that go now: committed later, it
  // would change the variable at that row's offset in whatever rule is
  // current by then.
  CloseInPlaceEditors(false);
  // The rows are cleared before the check, so without a current rule the list is empty.
  setRowCount(0);
  CQuorvaneDoc* document = GetDocument();
  if (document == nullptr || document->m_currentItem == nullptr) return;
  for (const auto& [offset, variable] : document->m_currentItem->m_rule->variables) {
    const int row = rowCount();
    insertRow(row);
    auto* offsetCell = new QTableWidgetItem(QString::number(offset));
    // The offset is stored as an int, so a lookup does not depend on parsing the shown text back.
    offsetCell->setData(kOffsetRole, offset);
    setItem(row, kOffsetColumn, offsetCell);
    setItem(row, kTypeColumn, new QTableWidgetItem(VariableTypeName(variable.type)));
    setItem(row, kPatternColumn, new QTableWidgetItem(RuleText(VariablePatternText(variable))));
  }
}

void CQuorvaneListView::OnClick() {
  CQuorvaneDoc* document = GetDocument();
  if (document == nullptr) return;
  // selectedIndexes holds one index per selected cell and does not come in row order. min_element
  // picks the topmost row: with rows 4 and 2 selected, row 2's offset becomes current.
  const QModelIndexList selected = selectionModel()->selectedIndexes();
  if (!selected.isEmpty()) {
    const auto first = std::min_element(selected.begin(), selected.end(),
                                        [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    document->m_currentVariable = item(first->row(), kOffsetColumn)->data(kOffsetRole).toInt();
  }
  // This is sent even when nothing is selected; the current variable then stays as it was.
  document->UpdateAllViews(this, HINT_VARIABLE_SELECTED);
}

void CQuorvaneListView::OnEndLabelEdit(int row, int column, const QString& text) {
  CQuorvaneDoc* document = GetDocument();
  const QTableWidgetItem* offsetCell = item(row, kOffsetColumn);
  if (document == nullptr || document->m_currentItem == nullptr || offsetCell == nullptr) return;
  // A cancelled edit reports the text the cell showed, as does Return on
  // it. Read back it need not give the values it was shown from: the bytes
  // of a text that is no UTF-8, a bound's fraction, blanks around a text.
  if (text == CellText(row, column)) return;
  RuleItem* ruleItem = document->m_currentItem;
  // The variable is looked up by the offset stored in the row, not by the row index.
  const auto found = ruleItem->m_rule->variables.find(offsetCell->data(kOffsetRole).toInt());
  if (found == ruleItem->m_rule->variables.end()) return;
  SQLVariable& variable = found->second;

  switch (column) {
    case kTypeColumn: {
      // Both an unknown label (-1) and the same type end here with no change and no hint.
      const int type = VariableTypeFromName(text.toUtf8().constData());
      if (type == -1 || type == variable.type) return;
      variable.type = type;
      ruleItem->SetModified();
      // The cell is rewritten from the type's own name, not from the chosen text.
      item(row, kTypeColumn)->setText(VariableTypeName(type));
      break;
    }
    case kPatternColumn:
      // ApplyPatternText has already shown any error; it also returns false for a valid pattern
      // that changed nothing.
      if (!ApplyPatternText(variable, text)) return;
      ruleItem->SetModified();
      // The cell is rewritten from the variable, so it shows the pattern as stored after parsing,
      // not as typed.
      item(row, kPatternColumn)->setText(RuleText(VariablePatternText(variable)));
      break;
    default:
      return;
  }
  // OnUpdate ignores this hint, so the rows keep what was just written into them.
  document->UpdateAllViews(this, HINT_VARIABLE_CHANGED);
}

bool CQuorvaneListView::ApplyPatternText(SQLVariable& variable, const QString& text) {
  // The old pattern text is passed with the new one so that characters left unchanged keep their
  // original bytes.
  const PatternResult result = ApplyPattern(variable, RuleBytes(text, VariablePatternText(variable)));
  const char* message = nullptr;
  switch (result.error) {
    case PatternError::kInvalidRegex:
      message = kInvalidRegex;
      break;
    case PatternError::kInvalidFormat:
      message = kInvalidFormat;
      break;
    // The only path that returns the change flag; both errors fall through to the message box and
    // return false.
    case PatternError::kNone:
      return result.changed;
  }
  // The message ends with the rejected text as the user typed it.
  QMessageBox box(QMessageBox::Warning, kError, message + text, QMessageBox::Ok, this);
  box.exec();
  return false;
}

void CQuorvaneListView::OnHScroll() { TakeFocus(); }

void CQuorvaneListView::OnVScroll() { TakeFocus(); }

void CQuorvaneListView::TakeFocus() {
  if (!hasFocus()) setFocus();
  // Where the focus moves without a focus-out (a window that is not
  // active), the open edit ends here.
  CloseInPlaceEditors(true);
}

void CQuorvaneListView::CloseInPlaceEditors(bool commit) {
  // With commit, each editor handles a loss of focus and ends its edit the way leaving the cell
  // does. Without it, CloseWindow drops the edit.
  CInPlaceEdit* edit = CInPlaceEdit::GetInstance();
  CInPlaceCombo* combo = CInPlaceCombo::GetInstance();
  if (commit) {
    edit->OnKillFocus();
    combo->OnKillFocus();
  } else {
    edit->CloseWindow();
    combo->CloseWindow();
  }
}

CInPlaceCombo* CQuorvaneListView::ShowInPlaceCombo(int row, int column, const QStringList& choices,
                                                   const QString& text, int selection) {
  // This guards against a bad cell, which can come from a click below the rows, and against a
  // column too narrow for a usable list.
  if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return nullptr;
  if (columnWidth(column) < kMinimumComboWidth) return nullptr;
  // GetCellRect scrolls the cell into view first, so the editor is placed inside the viewport.
  const QRect rect = GetCellRect(row, column);
  CInPlaceCombo* combo = CInPlaceCombo::GetInstance();
  combo->ShowComboCtrl(rect, viewport(), row, column, choices, text, selection);
  return combo;
}

CInPlaceEdit* CQuorvaneListView::ShowInPlaceEdit(int row, int column, const QString& text) {
  const QRect rect = GetCellRect(row, column);
  CInPlaceEdit* edit = CInPlaceEdit::GetInstance();
  // An empty m_editFilter lets the edit box accept any character.
  edit->ShowEditCtrl(rect, viewport(), row, column, m_editFilter, text);
  return edit;
}

bool CQuorvaneListView::CellFromPoint(const QPoint& point, int* row, int* column) const {
  *row = rowAt(point.y());
  *column = columnAt(point.x());
  // rowAt and columnAt return -1 off the cells, so a point below the last row or right of the last
  // column gives false.
  return *row != -1 && *column != -1;
}

QRect CQuorvaneListView::GetCellRect(int row, int column) {
  const QModelIndex index = model()->index(row, column);
  // The scroll comes before visualRect; a cell scrolled out of view would otherwise give a
  // rectangle outside the viewport.
  scrollTo(index, QAbstractItemView::EnsureVisible);
  return visualRect(index);
}

QString CQuorvaneListView::CellText(int row, int column) const {
  const QTableWidgetItem* cell = item(row, column);
  // A missing cell reads as an empty string, which then matches no choice and no change.
  return cell != nullptr ? cell->text() : QString();
}

void CQuorvaneListView::mousePressEvent(QMouseEvent* event) {
  // Other buttons keep the table's default handling and never open an editor.
  if (event->button() != Qt::LeftButton) {
    QTableWidget::mousePressEvent(event);
    return;
  }
  int row = -1;
  int column = -1;
  if (!CellFromPoint(event->position().toPoint(), &row, &column)) {
    event->accept();  // beside the cells: no selection, no focus, no editor
    return;
  }
  // The base handler runs first so that the selection and the current row are updated before they
  // are checked below.
  QTableWidget::mousePressEvent(event);
  TakeFocus();
  // With Shift or Ctrl the click only extends or toggles the selection.
  if (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) return;

  const QString text = CellText(row, column);
  // An editor opens only when the pressed row is the current row after the base handler has run.
  if (currentRow() != row) return;
  if (IsChoiceColumn(column)) {
    // The list opens with no entry selected. The next line selects the first choice that starts
    // with the cell text, or none when findText returns -1.
    CInPlaceCombo* combo = ShowInPlaceCombo(row, column, TypeChoices(text), text, -1);
    if (combo == nullptr) return;
    combo->setCurrentIndex(combo->findText(text, Qt::MatchStartsWith));
  } else if (!IsLockedColumn(column)) {
    // This is the Pattern column; the locked Offset column gets no editor.
    ShowInPlaceEdit(row, column, text);
  }
}
