#include "odbc/quorvane/inplacecombo.h"

#include <QFocusEvent>
#include <QKeyEvent>

#include "odbc/quorvane/endcelledit.h"

CInPlaceCombo* CInPlaceCombo::s_instance = nullptr;

CInPlaceCombo::CInPlaceCombo() : m_row(-1), m_column(-1), m_cancelled(false), m_editing(false), m_window(0) {
  setObjectName("inPlaceCombo");
  hide();
}

CInPlaceCombo* CInPlaceCombo::GetInstance() {
  if (s_instance == nullptr) s_instance = new CInPlaceCombo();
  return s_instance;
}

void CInPlaceCombo::DeleteInstance() {
  if (s_instance != nullptr) s_instance->m_editing = false;
  delete s_instance;
  s_instance = nullptr;
}

bool CInPlaceCombo::ShowComboCtrl(const QRect& rect, QWidget* parent, int row, int column,
                                  const QStringList& choices, const QString& initialText, int selection) {
  m_row = row;
  m_column = column;
  m_cancelled = false;
  m_choices = choices;
  if (!initialText.isEmpty()) m_initialText = initialText;
  if (!IsWindowOpen()) {
    ++m_window;
    setParent(parent);
    setGeometry(rect);
    clear();
    addItems(m_choices);
    show();
    m_editing = true;
    setFocus();
  }
  setCurrentIndex(selection);
  return true;
}

void CInPlaceCombo::OnKillFocus() { EndCellEdit(this, m_editing, m_window, currentText()); }

void CInPlaceCombo::CloseWindow() {
  m_editing = false;
  hide();
  setParent(nullptr);
}

void CInPlaceCombo::ReturnFocus() {
  if (parentWidget() != nullptr) parentWidget()->setFocus();
  // On a platform where that reaches no focus-out (a window that is not
  // active), the edit ends here.
  OnKillFocus();
}

void CInPlaceCombo::hidePopup() {
  QComboBox::hidePopup();
  if (!m_editing) return;
  // The list is closed before the entry clicked or keyed in it is taken
  // over, so the edit ends once that is done.
  const int window = m_window;
  QMetaObject::invokeMethod(
      this,
      [this, window] {
        if (window == m_window) ReturnFocus();
      },
      Qt::QueuedConnection);
}

void CInPlaceCombo::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      m_cancelled = true;
      [[fallthrough]];
    case Qt::Key_Return:
    case Qt::Key_Enter:
      ReturnFocus();
      return;
    default:
      QComboBox::keyPressEvent(event);
  }
}

void CInPlaceCombo::focusOutEvent(QFocusEvent* event) {
  QComboBox::focusOutEvent(event);
  // Dropping the list down moves the focus into it for a while.
  if (event->reason() != Qt::PopupFocusReason) OnKillFocus();
}
