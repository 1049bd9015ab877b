// The edit box that the variable list lays over a Pattern cell. One shared
// object serves every edit; its window is opened over the cell when an edit
// starts and closed when it ends. Return ends the edit with the typed text,
// Escape with the text the cell had, and any other loss of the focus like
// Return. The end is reported through endLabelEdit.
#ifndef KESTRUNE_ODBC_QUORVANE_INPLACEEDIT_H_
#define KESTRUNE_ODBC_QUORVANE_INPLACEEDIT_H_

#include <QLineEdit>
#include <QRect>
#include <QString>

class CInPlaceEdit : public QLineEdit {
  Q_OBJECT

 public:
  // The shared editor, made on first use; making it opens no window.
  static CInPlaceEdit* GetInstance();
  // Deletes the shared editor, if any, and its window with it. An edit in
  // progress is dropped unreported.
  static void DeleteInstance();

  // Starts an edit of cell (`row`, `column`) showing `initialText`. Only
  // characters of `validChars` can be typed (empty: any). When no window is
  // open, one is opened at `rect` (in `parent`'s coordinates) with the whole
  // text selected, and takes the focus. When the window of the last edit is
  // still open (its close still queued), only the cell and texts are taken
  // over. Always true: a widget cannot fail to open here.
  bool ShowEditCtrl(const QRect& rect, QWidget* parent, int row, int column, const QString& validChars,
                    const QString& initialText);

  // Ends the edit in progress as a loss of the focus does: reports the cell
  // and the text (the initial text when Escape was pressed), then queues the
  // close of the window. Nothing when no edit is in progress.
  void OnKillFocus();

  // Drops the edit in progress without reporting it and closes the window
  // at once.
  void CloseWindow();

  // Whether the editor's window is open over a cell.
  bool IsWindowOpen() const { return parentWidget() != nullptr; }

  int m_row;
  int m_column;
  bool m_cancelled;
  QString m_validChars;
  QString m_initialText;

 signals:
  // The edit of cell (`row`, `column`) ended with `text`; sent before the
  // window closes.
  void endLabelEdit(int row, int column, const QString& text);

 protected:
  // Return and Escape end the edit; a character outside the allowed ones
  // beeps and is dropped.
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  CInPlaceEdit();

  bool m_editing;  // an edit whose end is not reported yet
  int m_window;    // counts the windows opened, so that a queued close
                   // reaches only the window it was meant for

  static CInPlaceEdit* s_instance;
};

#endif  // KESTRUNE_ODBC_QUORVANE_INPLACEEDIT_H_
