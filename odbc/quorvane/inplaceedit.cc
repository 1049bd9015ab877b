#include "odbc/quorvane/inplaceedit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>

#include "odbc/quorvane/endcelledit.h"

CInPlaceEdit* CInPlaceEdit::s_instance = nullptr;

CInPlaceEdit::CInPlaceEdit() : m_row(-1), m_column(-1), m_cancelled(false), m_editing(false), m_window(0) {
  setObjectName("inPlaceEdit");
  setFrame(false);
  hide();
}

CInPlaceEdit* CInPlaceEdit::GetInstance() {
  if (s_instance == nullptr) s_instance = new CInPlaceEdit();
  return s_instance;
}

void CInPlaceEdit::DeleteInstance() {
  if (s_instance != nullptr) s_instance->m_editing = false;
  delete s_instance;
  s_instance = nullptr;
}

bool CInPlaceEdit::ShowEditCtrl(const QRect& rect, QWidget* parent, int row, int column, const QString& validChars,
                                const QString& initialText) {
  m_row = row;
  m_column = column;
  m_validChars = validChars;
  m_initialText = initialText;
  m_cancelled = false;
  if (IsWindowOpen()) return true;

  ++m_window;
  setParent(parent);
  setGeometry(rect);
  show();
  setText(m_initialText);
  selectAll();
  m_editing = true;
  setFocus();
  return true;
}

void CInPlaceEdit::OnKillFocus() { EndCellEdit(this, m_editing, m_window, text()); }

void CInPlaceEdit::CloseWindow() {
  m_editing = false;
  hide();
  setParent(nullptr);
}

void CInPlaceEdit::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      m_cancelled = true;
      [[fallthrough]];
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // The list takes the focus; on a platform where that reaches no
      // focus-out (a window that is not active), the edit ends here.
      if (parentWidget() != nullptr) parentWidget()->setFocus();
      OnKillFocus();
      return;
    default:
      break;
  }
  // Only typed characters are checked: control keys, and commands such as
  // Ctrl+C, Ctrl+V and Ctrl+X, always pass.
  const QString typed = event->text();
  const bool command = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
  if (!m_validChars.isEmpty() && !command && !typed.isEmpty() && typed.at(0).isPrint() &&
      !m_validChars.contains(typed.at(0))) {
    QApplication::beep();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void CInPlaceEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // The editor's own context menu takes the focus only for a moment.
  if (event->reason() != Qt::PopupFocusReason) OnKillFocus();
}
