// The viewer's one document: a rules directory. It loads every rule file of
// a folder into rule items, saves the modified ones, and holds what the views
// share: the current rule item and the current variable.
#ifndef KESTRUNE_ODBC_QUORVANE_QUORVANEDOC_H_
#define KESTRUNE_ODBC_QUORVANE_QUORVANEDOC_H_

#include <QObject>
#include <QString>
#include <string>
#include <vector>

#include "odbc/quorvane/cmdtarget.h"
#include "odbc/quorvane/rulefilestamps.h"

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
  // items (files that hold no rules are passed over, a locked one is read).
  // A template held by several files is loaded once: from the file named by
  // its rule's id, the one the driver reads, when that file holds it, else
  // from the first file found. False, with the document untouched, when the
  // folder cannot be read. Else the directory text is `pathName`, there is
  // no current item, and every view gets HINT_REFRESH.
  virtual bool OnOpenDocument(const QString& pathName);

  // Saves every modified rule item into `rulesDir`, in registry order, each
  // through SaveRuleItem. False when some could not be written (those stay
  // modified and the user is told) or the user cancelled at a rule file
  // changed on disk (that rule and the ones after it stay modified). Sends
  // no hint unless a rule was reloaded.
  virtual bool OnSaveDocument(const QString& rulesDir);

  enum class SaveOutcome { kSaved, kFailed, kReloaded, kCancelled };

  // Saves one modified item into `rulesDir`. When a rule file the save
  // would replace was changed on disk since the viewer read it (or, for a
  // file the viewer never read, is there now), the user is asked first,
  // naming the file; the rule's own file is compared again by the store
  // under the file's lock, and a change found there (another writer's while
  // the save waited) asks the same question before anything is written:
  // Reload (the Discard button) reads the file named and drops the item's
  // edits (see ReloadRuleItem), removing the item when its own file no
  // longer holds its rule, and sends HINT_REFRESH; Overwrite (the Save
  // button) saves; Cancel saves nothing (kCancelled). kFailed when the file
  // could not be written, kCancelled (after a message) when it could not be
  // reloaded; the item then stays as it was.
  SaveOutcome SaveRuleItem(RuleItem* item, const QString& rulesDir);

  // Remembers the rule file `id` of `rulesDir` as it is now: the viewer
  // itself has just changed it.
  void RememberRuleFile(const QString& rulesDir, const std::string& id);

  enum class RemoveOutcome { kRemoved, kKept, kFailed, kCancelled };

  // Delete's part in the rules directory, before the caller deletes `item`.
  // A rule the viewer read from its file, or wrote there, leaves the file at
  // once (kRemoved). A rule it never read (added and not saved) leaves the
  // files alone (kKept). When the file was changed on disk since the viewer
  // read it (or, gone since, is there again), the user is asked first,
  // naming the file: Delete from File (Yes) removes the rule from it, Viewer
  // Only (No) leaves the file alone (kKept), Cancel deletes nothing
  // (kCancelled). kFailed when the file could not be changed; the item then
  // stays as it was.
  RemoveOutcome RemoveRuleItem(RuleItem* item);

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

  // Save As, for a document without a folder: asks for one and saves into
  // it every modified item, or only `item` when given. The folder becomes
  // the document's rules directory and path name (its title, the recent
  // list), unless the user cancelled before any rule was written to it or
  // reloaded from it: then the document stays as it was. kCancelled also
  // when no folder was picked.
  SaveOutcome SaveAs(RuleItem* item);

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

  // Saves every modified item into `rulesDir` (see OnSaveDocument); counts
  // in `written` the items written there or reloaded from there.
  SaveOutcome SaveModifiedItems(const QString& rulesDir, int* written);

  // Asks what to do about `path`, changed on disk or there unread (`state`):
  // QMessageBox::Discard (Reload), Save (Overwrite) or Cancel.
  int AskAboutChangedFile(RuleItem* item, const std::string& path, RuleFileStamps::State state);

  // The Reload answer about the rule file `id`: ReloadRuleItem, or a
  // message naming the file that could not be read (kCancelled).
  SaveOutcome ReloadAfterQuestion(RuleItem* item, const QByteArray& rulesDir, const std::string& id);

  // Reload at the save's question about the rule file `id` of `rulesDir`
  // (see SaveRuleItem). The item's own file (an added rule's: the file its
  // rule goes to): the item takes the file's version of its stored rule.
  // The file of a template the item was edited to: that file's rules are
  // shown as rules of their own, and the item takes its own file's version
  // of its stored rule. False, with `unreadable` set to the id of a file
  // that is there but could not be read (or is damaged), when nothing was
  // changed.
  bool ReloadRuleItem(RuleItem* item, const QByteArray& rulesDir, const std::string& id, std::string* unreadable);

  // `item` takes the version of the rule of `templateText` in the rule file
  // `id` of `rulesDir`; when that file no longer holds it, or another item
  // shows it now, the item is deleted. False, with nothing changed, when
  // the file is there but could not be read, or is damaged and lacks it.
  bool TakeFileVersion(RuleItem* item, const QByteArray& rulesDir, const std::string& id,
                       const std::string& templateText);

  RuleFileStamps m_fileStamps;  // of the rules directory's files
  QString m_strPathName;
  QString m_strTitle;
  std::vector<CQuorvaneView*> m_views;
};

#endif  // KESTRUNE_ODBC_QUORVANE_QUORVANEDOC_H_
