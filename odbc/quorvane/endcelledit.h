// How both in-place editors end an edit: the end is reported while the
// editor's window is still open (the receiver may show a message box over
// it), and only then is the window's close queued.
#ifndef KESTRUNE_ODBC_QUORVANE_ENDCELLEDIT_H_
#define KESTRUNE_ODBC_QUORVANE_ENDCELLEDIT_H_

#include <QMetaObject>
#include <QString>

// Ends the edit in progress of `editor` (CInPlaceEdit or CInPlaceCombo):
// clears `editing`, emits endLabelEdit with the cell and `text` (the initial
// text when the edit was cancelled), then queues CloseWindow. `windowCount`
// is the editor's count of opened windows: when a new edit has opened a
// window before the queued close runs, that window stays. Nothing happens
// when no edit is in progress.
template <class Editor>
void EndCellEdit(Editor* editor, bool& editing, const int& windowCount, const QString& text) {
  if (!editing) return;
  editing = false;
  emit editor->endLabelEdit(editor->m_row, editor->m_column,
                            editor->m_cancelled ? editor->m_initialText : text);
  const int window = windowCount;
  QMetaObject::invokeMethod(
      editor,
      [editor, window, &windowCount] {
        if (window == windowCount) editor->CloseWindow();
      },
      Qt::QueuedConnection);
}

#endif  // KESTRUNE_ODBC_QUORVANE_ENDCELLEDIT_H_
