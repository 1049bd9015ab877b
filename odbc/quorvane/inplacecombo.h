// The drop-down list that the variable list lays over a Type cell. One
// shared object serves every edit; its window is opened over the cell when
// an edit starts and closed when it ends. Return, a closed drop-down and any
// other loss of the focus end the edit with the chosen entry, Escape with the
// text the cell had. The end is reported through endLabelEdit.
#ifndef KESTRUNE_ODBC_QUORVANE_INPLACECOMBO_H_
#define KESTRUNE_ODBC_QUORVANE_INPLACECOMBO_H_

#include <QComboBox>
#include <QRect>
#include <QString>
#include <QStringList>

class CInPlaceCombo : public QComboBox {
  Q_OBJECT

 public:
  // The shared editor, made on first use; making it opens no window.
  static CInPlaceCombo* GetInstance();
  // Deletes the shared editor, if any, and its window with it. An edit in
  // progress is dropped unreported.
  static void DeleteInstance();

  // Starts an edit of cell (`row`, `column`) offering `choices` in their
  // order. A non-empty `initialText` becomes the text reported on Escape (an
  // empty one keeps the last). When no window is open, one is opened at
  // `rect` (in `parent`'s coordinates) with the choices, and takes the
  // focus; when the window of the last edit is still open (its close still
  // queued), the choices are only remembered. Then entry `selection` is
  // selected (-1: none). Always true: a widget cannot fail to open here.
  bool ShowComboCtrl(const QRect& rect, QWidget* parent, int row, int column, const QStringList& choices,
                     const QString& initialText, int selection);

  // Ends the edit in progress as a loss of the focus does: reports the cell
  // and the current entry (the initial text when Escape was pressed), then
  // queues the close of the window. Nothing when no edit is in progress.
  void OnKillFocus();

  // Drops the edit in progress without reporting it and closes the window
  // at once.
  void CloseWindow();

  // Whether the editor's window is open over a cell.
  bool IsWindowOpen() const { return parentWidget() != nullptr; }

  // Closing the dropped list ends the edit, whether an entry was chosen or not.
  void hidePopup() override;

  int m_row;
  int m_column;
  bool m_cancelled;
  QString m_initialText;
  QStringList m_choices;

 signals:
  // The edit of cell (`row`, `column`) ended with `text`; sent before the
  // window closes.
  void endLabelEdit(int row, int column, const QString& text);

 protected:
  // Return and Escape end the edit.
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  CInPlaceCombo();

  // Gives the focus back to the list, which ends the edit.
  void ReturnFocus();

  bool m_editing;  // an edit whose end is not reported yet
  int m_window;    // counts the windows opened, so that a queued close
                   // reaches only the window it was meant for

  static CInPlaceCombo* s_instance;
};

#endif  // KESTRUNE_ODBC_QUORVANE_INPLACECOMBO_H_
