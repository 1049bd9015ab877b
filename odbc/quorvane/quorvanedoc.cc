#include "odbc/quorvane/quorvanedoc.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <algorithm>
#include <filesystem>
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

}  // namespace

CQuorvaneDoc::CQuorvaneDoc() : m_currentItem(nullptr), m_currentVariable(-1) {}

CQuorvaneDoc::~CQuorvaneDoc() = default;

bool CQuorvaneDoc::OnNewDocument() {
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
  m_rulesDir = pathName;
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    // Only regular files: subfolders are not rule files, and opening a FIFO
    // for reading would block the viewer.
    std::error_code typeError;
    if (!entry->is_regular_file(typeError)) continue;
    // A name with a leading dot is a temporary file that a save cut short
    // left behind, not a rule file.
    if (entry->path().filename().native().front() == '.') continue;
    RuleList* list = loadRuleFile(entry->path().c_str());
    if (list == nullptr) continue;
    for (SQLRule* rule : *list) {
      // A second rule of a known template (a copied rule file) would take
      // the first one's registry entry and leave it unreachable.
      if (g_ruleRegistry.count(rule->templateText) != 0) {
        delete rule;
      } else {
        new RuleItem(rule);  // registers itself
      }
    }
    delete list;  // the rules now belong to the items
  }
  m_currentItem = nullptr;
  UpdateAllViews(nullptr, HINT_REFRESH);
  return true;
}

bool CQuorvaneDoc::OnSaveDocument(const QString& rulesDir) {
  const QByteArray dir = QFile::encodeName(rulesDir);
  int failed = 0;
  for (const auto& entry : g_ruleRegistry) {
    RuleItem* item = entry.second;
    if (item->m_modified && !item->Save(dir.constData())) ++failed;
  }
  if (failed == 0) return true;
  QMessageBox::warning(AfxGetMainWnd(), kAppTitle, QString(kSaveFailed).arg(failed).arg(rulesDir));
  return false;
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

bool CQuorvaneDoc::ChooseRulesDir() {
  const QString folder = QFileDialog::getExistingDirectory(AfxGetMainWnd(), kSaveAsCaption);
  if (folder.isEmpty()) return false;
  m_rulesDir = CQuorvaneApp::FullPath(folder);
  SetPathName(m_rulesDir);
  return true;
}

bool CQuorvaneDoc::DoSave() {
  if (!ChooseRulesDir()) return false;
  const bool saved = OnSaveDocument(m_rulesDir);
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
