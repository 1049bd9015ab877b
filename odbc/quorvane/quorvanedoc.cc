#include "odbc/quorvane/quorvanedoc.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "odbc/quorvane/mainfrm.h"
#include "odbc/quorvane/quorvane.h"
#include "odbc/quorvane/quorvaneview.h"
#include "odbc/quorvane/resource.h"
#include "odbc/quorvane/ruleitem.h"

namespace {

// Every text the document shows.
const char kEmptyDirectory[] = "[Empty]";
const char kUntitled[] = "Untitled";
const char kAppTitle[] = "Quorvane";
const char kSaveChangesPrompt[] = "Save changes to %1?";
const char kSaveAsCaption[] = "Save As";
const char kSaveFailed[] =
    "%1 of the modified rules could not be written to %2. They stay marked as modified.";
const char kFileChanged[] = "The rule file %1 was changed on disk after the viewer read it.";
const char kFileAppeared[] = "The rules folder already holds the rule file %1, which the viewer has not read.";
const char kConflictQuestion[] =
    "%1\n\nRule: %2\n\nReload the rule from the file and drop your changes to it, overwrite the file "
    "with your version, or cancel the save?";
const char kReloadButton[] = "Reload";
const char kOverwriteButton[] = "Overwrite";
const char kReloadFailed[] = "The rule file %1 could not be read. The rule stays marked as modified.";
const char kDeleteConflictQuestion[] =
    "%1\n\nRule: %2\n\nDelete the rule from the file as well, or only from the viewer and leave the file "
    "as it is?";
const char kDeleteFromFileButton[] = "Delete from File";
const char kViewerOnlyButton[] = "Viewer Only";

}  // namespace

CQuorvaneDoc::CQuorvaneDoc() : m_currentItem(nullptr), m_currentVariable(-1) {}

CQuorvaneDoc::~CQuorvaneDoc() = default;

bool CQuorvaneDoc::OnNewDocument() {
  m_fileStamps.Clear();
  m_strPathName.clear();
  SetTitle(kUntitled);
  RuleItem::DeleteAll();
  m_currentItem = nullptr;
  m_currentVariable = -1;
  m_rulesDir = kEmptyDirectory;
  UpdateAllViews(nullptr, HINT_REFRESH);
  return true;
}

bool CQuorvaneDoc::OnOpenDocument(const QString& pathName) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::directory_iterator entry(fs::path(QFile::encodeName(pathName).toStdString()), error);
  if (error) return false;  // nothing of the open document is touched before this

  RuleItem::DeleteAll();
  m_fileStamps.Clear();
  m_rulesDir = pathName;
  // Templates whose item came from the file named by its rule's id.
  std::set<std::string> fromOwnFile;
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    // Only regular files: subfolders are not rule files, and opening a FIFO
    // for reading would block the viewer.
    std::error_code typeError;
    if (!entry->is_regular_file(typeError)) continue;
    // A name with a leading dot is a temporary file that a save cut short
    // left behind, not a rule file.
    const std::string name = entry->path().filename().native();
    if (name.front() == '.') continue;
    // A damaged rule file that a store kept aside is no rule: the driver
    // never reads it, and shown here it would bring a deleted rule back.
    if (isKeptDamagedName(name)) continue;
    // The stamp is taken before the file is read: a change while it is read
    // then shows as a change when the rule is saved. A file that could not
    // be read stays unseen.
    RuleList* list = nullptr;
    const FileStamp stamp = FileStamp::Of(entry->path().native(), &list);
    if (list == nullptr) continue;
    m_fileStamps.Remember(name, stamp);
    for (SQLRule* rule : *list) {
      // A second rule of a known template (a copied rule file) would take
      // the first one's registry entry and leave it unreachable. The copy in
      // the file named by the rule's id wins: the driver reads only that
      // one, and saving and deleting change only that one.
      const bool ownFile = rule->id == name;
      const auto known = g_ruleRegistry.find(rule->templateText);
      if (known != g_ruleRegistry.end() && (!ownFile || fromOwnFile.count(rule->templateText) != 0)) {
        delete rule;
        continue;
      }
      if (known != g_ruleRegistry.end()) delete known->second;
      new RuleItem(rule);  // registers itself
      if (ownFile) fromOwnFile.insert(rule->templateText);
    }
    delete list;  // the rules now belong to the items
  }
  m_currentItem = nullptr;
  UpdateAllViews(nullptr, HINT_REFRESH);
  return true;
}

bool CQuorvaneDoc::OnSaveDocument(const QString& rulesDir) {
  int written = 0;
  return SaveModifiedItems(rulesDir, &written) == SaveOutcome::kSaved;
}

CQuorvaneDoc::SaveOutcome CQuorvaneDoc::SaveModifiedItems(const QString& rulesDir, int* written) {
  // A reload changes the registry: the items are taken first. A reload
  // removes or re-registers only the item it is asked for.
  std::vector<RuleItem*> modified;
  for (const auto& entry : g_ruleRegistry) {
    if (entry.second->m_modified) modified.push_back(entry.second);
  }
  int failed = 0;
  for (RuleItem* item : modified) {
    const SaveOutcome outcome = SaveRuleItem(item, rulesDir);
    if (outcome == SaveOutcome::kCancelled) return outcome;
    if (outcome == SaveOutcome::kFailed) {
      ++failed;
    } else {
      ++*written;
    }
  }
  if (failed == 0) return SaveOutcome::kSaved;
  QMessageBox::warning(AfxGetMainWnd(), kAppTitle, QString(kSaveFailed).arg(failed).arg(rulesDir));
  return SaveOutcome::kFailed;
}

CQuorvaneDoc::SaveOutcome CQuorvaneDoc::SaveRuleItem(RuleItem* item, const QString& rulesDir) {
  if (!item->m_modified) return SaveOutcome::kSaved;
  const QByteArray dir = QFile::encodeName(rulesDir);
  const std::vector<std::string> ids = item->FilesToSave();
  const std::string ownPath = ruleFilePath(dir.constData(), ids.front());
  // What the rule's own file must still hold when the store has it locked:
  // what the viewer read, or what it held when the user chose to overwrite.
  RuleFileContent expected = m_fileStamps.ContentSeen(ids.front());
  for (const std::string& id : ids) {
    const std::string path = ruleFilePath(dir.constData(), id);
    RuleFileContent now;
    const RuleFileStamps::State state = m_fileStamps.Compare(id, path, &now);
    if (state == RuleFileStamps::State::kAsSeen) continue;
    const int answer = AskAboutChangedFile(item, path, state);
    if (answer == QMessageBox::Save) {  // one answer covers every file of the rule
      if (id == ids.front()) expected = now;
      break;
    }
    return answer == QMessageBox::Discard ? ReloadAfterQuestion(item, dir, id) : SaveOutcome::kCancelled;
  }
  for (;;) {
    RuleFileContent found;
    const StoreAsSeen stored = item->SaveIfAsSeen(dir.constData(), expected, &found);
    if (stored == StoreAsSeen::kFailed) return SaveOutcome::kFailed;
    if (stored == StoreAsSeen::kStored) {
      // What the viewer wrote, not what a look after the write might find.
      if (found.read) m_fileStamps.Remember(ids.front(), FileStamp::Written(ownPath, found));
      for (const std::string& id : ids) {
        if (id != ids.front() || !found.read) RememberRuleFile(rulesDir, id);
      }
      return SaveOutcome::kSaved;
    }
    // Changed while the store waited for the file's lock: the same question
    // as before the save, and nothing written until it is answered.
    const RuleFileStamps::State state = m_fileStamps.ContentSeen(ids.front()).read
                                            ? RuleFileStamps::State::kChanged
                                            : RuleFileStamps::State::kAppeared;
    const int answer = AskAboutChangedFile(item, ownPath, state);
    if (answer == QMessageBox::Save) {
      expected = found;
      continue;
    }
    return answer == QMessageBox::Discard ? ReloadAfterQuestion(item, dir, ids.front()) : SaveOutcome::kCancelled;
  }
}

int CQuorvaneDoc::AskAboutChangedFile(RuleItem* item, const std::string& path, RuleFileStamps::State state) {
  const QString file = QString::fromLocal8Bit(path.c_str());
  const QString what = QString(state == RuleFileStamps::State::kChanged ? kFileChanged : kFileAppeared).arg(file);
  QMessageBox box(QMessageBox::Warning, kAppTitle,
                  QString(kConflictQuestion).arg(what, QString::fromStdString(item->m_rule->templateText)),
                  QMessageBox::Discard | QMessageBox::Save | QMessageBox::Cancel, AfxGetMainWnd());
  box.button(QMessageBox::Discard)->setText(kReloadButton);
  box.button(QMessageBox::Save)->setText(kOverwriteButton);
  box.setDefaultButton(QMessageBox::Cancel);
  return box.exec();
}

CQuorvaneDoc::SaveOutcome CQuorvaneDoc::ReloadAfterQuestion(RuleItem* item, const QByteArray& rulesDir,
                                                            const std::string& id) {
  std::string unreadable;
  if (!ReloadRuleItem(item, rulesDir, id, &unreadable)) {
    const QString stored = QString::fromLocal8Bit(ruleFilePath(rulesDir.constData(), unreadable).c_str());
    QMessageBox::warning(AfxGetMainWnd(), kAppTitle, QString(kReloadFailed).arg(stored));
    return SaveOutcome::kCancelled;  // told already; the user decides again
  }
  UpdateAllViews(nullptr, HINT_REFRESH);
  return SaveOutcome::kReloaded;
}

bool CQuorvaneDoc::ReloadRuleItem(RuleItem* item, const QByteArray& rulesDir, const std::string& id,
                                  std::string* unreadable) {
  const SQLRule* stored = item->Stored();
  if (!item->m_inRulesDir || id == stored->id) {
    // The item's own file; an added rule's is the one its edited rule
    // would go to.
    const std::string templateText = item->m_inRulesDir ? stored->templateText : item->m_rule->templateText;
    if (TakeFileVersion(item, rulesDir, id, templateText)) return true;
    *unreadable = id;
    return false;
  }
  // The file of the template the item was edited to: its rules are shown
  // as rules of their own, and the item drops the edit by taking its own
  // file's version of the rule it was read as. Nothing changes unless both
  // files could be read.
  const std::string path = ruleFilePath(rulesDir.constData(), id);
  bool whole = true;
  RuleList* list = nullptr;
  const FileStamp seen = FileStamp::Of(path, &list, &whole);
  if ((list == nullptr && seen.exists) || !whole) {
    freeRuleList(list);
    *unreadable = id;
    return false;
  }
  const std::string ownId = stored->id;
  const std::string ownTemplate = stored->templateText;
  if (!TakeFileVersion(item, rulesDir, ownId, ownTemplate)) {
    freeRuleList(list);
    *unreadable = ownId;
    return false;
  }
  m_fileStamps.Remember(id, seen);
  if (list == nullptr) return true;
  for (SQLRule* rule : *list) {
    if (g_ruleRegistry.count(rule->templateText) != 0) {
      delete rule;
    } else {
      new RuleItem(rule);  // registers itself
    }
  }
  delete list;  // the rules now belong to the items
  return true;
}

bool CQuorvaneDoc::TakeFileVersion(RuleItem* item, const QByteArray& rulesDir, const std::string& id,
                                   const std::string& templateText) {
  const std::string path = ruleFilePath(rulesDir.constData(), id);
  bool whole = true;
  RuleList* list = nullptr;
  const FileStamp seen = FileStamp::Of(path, &list, &whole);
  if (list == nullptr && seen.exists) return false;  // locked, say: the rule may well be in it
  SQLRule* stored = nullptr;
  if (list != nullptr) {
    const auto same = std::find_if(list->begin(), list->end(),
                                   [&templateText](const SQLRule* rule) { return rule->templateText == templateText; });
    if (same != list->end()) {
      stored = *same;
      list->erase(same);
    }
    freeRuleList(list);
    // A damaged file yields only the rules before the damage: a rule missing
    // from it may well be in the part that was lost.
    if (stored == nullptr && !whole) return false;
  }
  m_fileStamps.Remember(id, seen);
  const auto registered = g_ruleRegistry.find(templateText);
  if (stored == nullptr || (registered != g_ruleRegistry.end() && registered->second != item)) {
    // The folder no longer holds the rule, or another item shows it now:
    // the item goes as the rule did.
    delete stored;
    if (m_currentItem == item) m_currentItem = nullptr;
    delete item;
    return true;
  }
  item->Reload(stored);
  return true;
}

void CQuorvaneDoc::RememberRuleFile(const QString& rulesDir, const std::string& id) {
  m_fileStamps.Remember(id, FileStamp::Of(ruleFilePath(QFile::encodeName(rulesDir).constData(), id)));
}

CQuorvaneDoc::RemoveOutcome CQuorvaneDoc::RemoveRuleItem(RuleItem* item) {
  const SQLRule* stored = item->RuleToRemove();
  if (stored == nullptr) return RemoveOutcome::kKept;
  const QByteArray dir = QFile::encodeName(m_rulesDir);
  const std::string id = stored->id;
  const std::string path = ruleFilePath(dir.constData(), id);
  const RuleFileStamps::State state = m_fileStamps.Compare(id, path);
  if (state != RuleFileStamps::State::kAsSeen) {
    // What is in the file now is not what the user saw and chose to delete.
    const QString file = QString::fromLocal8Bit(path.c_str());
    const QString what = QString(state == RuleFileStamps::State::kChanged ? kFileChanged : kFileAppeared).arg(file);
    QMessageBox box(QMessageBox::Warning, kAppTitle,
                    QString(kDeleteConflictQuestion).arg(what, QString::fromStdString(item->m_rule->templateText)),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, AfxGetMainWnd());
    box.button(QMessageBox::Yes)->setText(kDeleteFromFileButton);
    box.button(QMessageBox::No)->setText(kViewerOnlyButton);
    box.setDefaultButton(QMessageBox::Cancel);
    const int answer = box.exec();
    if (answer == QMessageBox::No) return RemoveOutcome::kKept;
    if (answer != QMessageBox::Yes) return RemoveOutcome::kCancelled;
  }
  if (!item->Remove(dir.constData())) return RemoveOutcome::kFailed;
  RememberRuleFile(m_rulesDir, id);
  return RemoveOutcome::kRemoved;
}

bool CQuorvaneDoc::IsModified() const { return g_modifiedRuleCount != 0; }

void CQuorvaneDoc::OnSaveAllRules() {
  if (m_strPathName.isEmpty() && IsModified()) {
    DoSave();  // sends the hint itself
    return;
  }
  OnSaveDocument(m_rulesDir);
  UpdateAllViews(nullptr, HINT_RULES_SAVED);
}

bool CQuorvaneDoc::SaveModified() {
  if (!IsModified()) return true;
  QMessageBox box(QMessageBox::Warning, kAppTitle, QString(kSaveChangesPrompt).arg(m_strTitle),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, AfxGetMainWnd());
  box.setDefaultButton(QMessageBox::Yes);
  switch (box.exec()) {
    case QMessageBox::Yes:
      return DoFileSave();
    case QMessageBox::No:
      return true;
    default:
      return false;
  }
}

bool CQuorvaneDoc::DoFileSave() {
  if (m_strPathName.isEmpty()) return !IsModified() || DoSave();
  return OnSaveDocument(m_strPathName);
}

CQuorvaneDoc::SaveOutcome CQuorvaneDoc::SaveAs(RuleItem* item) {
  const QString picked = QFileDialog::getExistingDirectory(AfxGetMainWnd(), kSaveAsCaption);
  if (picked.isEmpty()) return SaveOutcome::kCancelled;
  const QString folder = CQuorvaneApp::FullPath(picked);
  // Nothing of the chosen folder has been read: every rule file in it is
  // one the viewer has not seen. A document without a folder has seen no
  // file, so the stamps need no restoring when nothing is saved.
  m_fileStamps.Clear();
  int written = 0;
  SaveOutcome outcome;
  if (item != nullptr) {
    outcome = SaveRuleItem(item, folder);
    if (outcome == SaveOutcome::kSaved || outcome == SaveOutcome::kReloaded) written = 1;
  } else {
    outcome = SaveModifiedItems(folder, &written);
  }
  // A cancel before any rule reached the folder leaves the document as it
  // was; else the folder is the document's, and its next save goes there.
  if (outcome != SaveOutcome::kCancelled || written > 0) {
    m_rulesDir = folder;
    SetPathName(folder);
  }
  return outcome;
}

bool CQuorvaneDoc::DoSave() {
  const bool saved = SaveAs(nullptr) == SaveOutcome::kSaved;
  // The views show the directory's new name and the saved marks.
  UpdateAllViews(nullptr, HINT_RULES_SAVED);
  return saved;
}

void CQuorvaneDoc::SetPathName(const QString& pathName) {
  m_strPathName = pathName;
  const QString name = QFileInfo(pathName).fileName();
  SetTitle(name.isEmpty() ? pathName : name);
  if (CQuorvaneApp* app = AfxGetApp()) app->AddToRecentFileList(pathName);
}

void CQuorvaneDoc::SetTitle(const QString& title) {
  m_strTitle = title;
  emit titleChanged();
}

void CQuorvaneDoc::UpdateAllViews(CQuorvaneView* sender, int hint) {
  const std::vector<CQuorvaneView*> views = m_views;
  for (CQuorvaneView* view : views) {
    if (view != sender) view->OnUpdate(sender, hint);
  }
  emit viewsUpdated();
}

void CQuorvaneDoc::AddView(CQuorvaneView* view) { m_views.push_back(view); }

void CQuorvaneDoc::RemoveView(CQuorvaneView* view) {
  m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
}

bool CQuorvaneDoc::OnCmdMsg(int id) {
  switch (id) {
    case ID_FILE_SAVE:
      DoFileSave();
      return true;
    case ID_FILE_SAVEALLRULES:
      OnSaveAllRules();
      return true;
    default:
      return false;
  }
}

bool CQuorvaneDoc::OnUpdateCmdUI(int id, CCmdUI* ui) {
  if (id != ID_FILE_SAVE && id != ID_FILE_SAVEALLRULES) return false;
  ui->enabled = true;
  return true;
}
