// The viewer's one document: a rules directory. It loads every rule file of
// a folder into rule items, saves the modified ones, and holds what the views
// share: the current rule item and the current variable.
#ifndef KESTRUNE_ODBC_QUORVANE_QUORVANEDOC_H_
#define KESTRUNE_ODBC_QUORVANE_QUORVANEDOC_H_

#include <QObject>
#include <QString>
#include <vector>

#include "odbc/quorvane/cmdtarget.h"

class CQuorvaneView;
class RuleItem;

// Update hints passed to every view.
enum UpdateHint {
  HINT_REFRESH = 0,            // the document or the current rule changed
  HINT_VARIABLE_SELECTED = 1,  // a variable was selected in the list
  HINT_VARIABLE_CHANGED = 2,   // a variable of the current rule was changed
  HINT_RULES_SAVED = 3,        // all rules were saved
};

class CQuorvaneDoc : public QObject, public CCmdTarget {
  Q_OBJECT

 public:
  CQuorvaneDoc();
  ~CQuorvaneDoc() override;

  // Empties the document: deletes every rule item, no current item or
  // variable, directory "[Empty]", no path name, title "Untitled"; then
  // HINT_REFRESH to every view. Always true.
  virtual bool OnNewDocument();

  // Loads every rule of every regular file directly in `pathName` into rule
  // items (files that hold no rules are passed over, a locked one is read; a
  // template already loaded is not loaded twice). False, with the document
  // untouched, when the folder cannot be read. Else the directory text is
  // `pathName`, there is no current item, and every view gets HINT_REFRESH.
  virtual bool OnOpenDocument(const QString& pathName);

  // Saves every modified rule item into `rulesDir`, in registry order. False
  // when some could not be written: those stay modified and the user is
  // told. Sends no hint.
  virtual bool OnSaveDocument(const QString& rulesDir);

  // True while any rule item is modified.
  virtual bool IsModified() const;

  // Save All Rules: saves every modified rule into the rules directory (for
  // a new document, into a folder the user picks first), then
  // HINT_RULES_SAVED to every view.
  void OnSaveAllRules();

  // Before the document is replaced or the program ends: when modified, asks
  // "Save changes to %1?" and saves on Yes. False when the user cancelled or
  // the save failed: the caller abandons what it was about to do.
  bool SaveModified();

  // The document's save: into the directory it was opened from; a new
  // document with modified rules first asks for a folder. False when
  // cancelled or not every rule could be written.
  bool DoFileSave();

  // For a new document: asks for a folder and makes it the document's rules
  // directory and path name. False when the user cancelled.
  bool ChooseRulesDir();

  // The folder the document was opened from or saved to; empty for a new
  // document. Setting it sets the title and enters the recent list.
  const QString& GetPathName() const { return m_strPathName; }
  void SetPathName(const QString& pathName);

  // The last component of the path name, or "Untitled".
  const QString& GetTitle() const { return m_strTitle; }
  void SetTitle(const QString& title);

  // Calls OnUpdate of every view but `sender`.
  void UpdateAllViews(CQuorvaneView* sender, int hint);

  void AddView(CQuorvaneView* view);
  void RemoveView(CQuorvaneView* view);
  const std::vector<CQuorvaneView*>& GetViews() const { return m_views; }

  // Save (the document's save) and Save All Rules.
  bool OnCmdMsg(int id) override;
  bool OnUpdateCmdUI(int id, CCmdUI* ui) override;

  RuleItem* m_currentItem;  // selected in the tree; null for none or the root
  int m_currentVariable;    // offset of the variable selected in the list; -1
  QString m_rulesDir;       // as opened; "[Empty]" for a new document

 signals:
  void titleChanged();
  // After every UpdateAllViews: what the commands may do has changed.
  void viewsUpdated();

 private:
  // Saves into a folder the user picks; used when there is no path name.
  bool DoSave();

  QString m_strPathName;
  QString m_strTitle;
  std::vector<CQuorvaneView*> m_views;
};

#endif  // KESTRUNE_ODBC_QUORVANE_QUORVANEDOC_H_
