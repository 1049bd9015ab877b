/*
 * The rule tree pane. It shows one root item for the document's rules directory and one child per
 * entry of g_ruleRegistry; each child keeps its RuleItem pointer and its image index as item data.
 * Selecting a child makes its rule the document's current item and sends HINT_REFRESH, which the
 * other panes use to show that rule. Add, Edit, Delete and Save act on the document's
 * m_currentItem and keep the tree items, the document and the status-bar counts in step. OnUpdate
 * rebuilds the tree or marks its items again, depending on the hint. The right-click menu goes
 * through this view's own OnUpdateCmdUI and OnCmdMsg.
 */
#include "odbc/quorvane/quorvanetreeview.h"

#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QStyleOptionViewItem>
#include <cstdio>

#include "odbc/quorvane/editruledlg.h"
#include "odbc/quorvane/images.h"
#include "odbc/quorvane/mainfrm.h"
#include "odbc/quorvane/quorvane.h"
#include "odbc/quorvane/quorvanedoc.h"
#include "odbc/quorvane/resource.h"
#include "odbc/quorvane/ruleitem.h"
#include "odbc/quorvane/ruletext.h"

namespace {

// Every text of the tree view.
const char kReady[] = "Ready";
// printf formats: the first takes the total, the second the total and then the modified count.
const char kTotal[] = "Total: %d";
const char kTotalModified[] = "Total: %d, Modified: %d";
const char kDeleteQuestion[] = "Are you sure you want to delete this rule?";
const char kWarning[] = "Warning";
const char kAppTitle[] = "Quorvane";
const char kDuplicateTemplate[] = "A rule with this template already exists";
// The %1 is filled with QString::arg with the rules directory or the rule file path.
const char kSaveFailed[] = "The rule could not be written to %1. It stays marked as modified.";
const char kDeleteFailed[] = "The rule file %1 could not be changed. The rule was not deleted.";

// Image indices passed to RuleImage: the root shows the folder, and each rule shows saved or
// modified.
enum RuleImageIndex { kFolderImage = 0, kSavedImage = 1, kModifiedImage = 2 };

}  // namespace

CQuorvaneTreeView::CQuorvaneTreeView(CQuorvaneDoc* document, QWidget* parent)
    : QTreeWidget(parent), CQuorvaneView(document) {
  setObjectName("treeView");
  setColumnCount(1);
  setHeaderHidden(true);
  setRootIsDecorated(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setContextMenuPolicy(Qt::CustomContextMenu);
  setIconSize(QSize(16, 16));
}

CQuorvaneTreeView::~CQuorvaneTreeView() {
  // Clearing the items as the widget goes must not reach the document.
  blockSignals(true);
}

void CQuorvaneTreeView::OnInitialUpdate() { CQuorvaneView::OnInitialUpdate(); }

void CQuorvaneTreeView::OnUpdate(CQuorvaneView*, int hint) {
  switch (hint) {
    case HINT_VARIABLE_SELECTED:
      return;
    case HINT_VARIABLE_CHANGED:
      // An edited variable relabels the selected rule and gives it the modified image.
      RefreshSelectedItem(true);
      break;
    case HINT_RULES_SAVED:
      // Without a root item the tree is empty, and only the counts are shown.
      if (QTreeWidgetItem* root = GetRootItem()) {
        // The directory text changes when a new document's rules were
        // saved; a rule whose store failed keeps its modified image.
        root->setText(0, GetDocument()->m_rulesDir);
        for (int i = 0; i < root->childCount(); ++i) {
          const RuleItem* ruleItem = GetItemData(root->child(i));
          // Each rule's image follows its own modified flag; a rule whose store failed keeps
          // kModifiedImage.
          SetItemImage(root->child(i), ruleItem != nullptr && ruleItem->m_modified ? kModifiedImage : kSavedImage);
        }
      }
      break;
    default: {
      // The document's current item stays current through a rebuild (a
      // reloaded rule); one that is gone leaves none. Clearing the tree
      // takes the selection, and with it the current item, first.
      RuleItem* current = GetDocument()->m_currentItem;
      Rebuild();
      if (current != nullptr) {
        // FindItem compares pointers, so a RuleItem object that survived the rebuild is found
        // again, while a deleted one is not.
        QTreeWidgetItem* shown = FindItem(current);
        if (shown != nullptr) {
          setCurrentItem(shown);
        } else {
          GetDocument()->m_currentItem = nullptr;
        }
      }
      break;
    }
  }
  // Every hint except HINT_VARIABLE_SELECTED, which returned early, refreshes the status-bar
  // counts.
  ShowRuleCounts();
}

QTreeWidgetItem* CQuorvaneTreeView::FindItem(const RuleItem* ruleItem) const {
  QTreeWidgetItem* root = GetRootItem();
  // A linear search over the root's children; with no root the result is null.
  for (int i = 0; root != nullptr && i < root->childCount(); ++i) {
    if (GetItemData(root->child(i)) == ruleItem) return root->child(i);
  }
  return nullptr;
}

void CQuorvaneTreeView::Rebuild() {
  clear();
  auto* root = new QTreeWidgetItem(QStringList(GetDocument()->m_rulesDir));
  SetItemImage(root, kFolderImage);
  addTopLevelItem(root);
  // Children follow the registry's order; the registry is keyed by template text, as
  // CheckTemplate's find shows.
  for (const auto& entry : g_ruleRegistry) {
    // Right after New or Open no rule is modified, so this is the saved
    // image; the mark is read anyway so that the tree never hides one.
    AppendRuleItem(entry.second, entry.second->m_modified ? kModifiedImage : kSavedImage);
  }
  root->setExpanded(true);
  // Another folder's tree starts at its root, wherever the last one was.
  scrollToTop();
  viewport()->update();
}

QTreeWidgetItem* CQuorvaneTreeView::AppendRuleItem(RuleItem* ruleItem, int image) {
  auto* child = new QTreeWidgetItem(GetRootItem(), QStringList(RuleLabel(ruleItem->m_rule->templateText)));
  // The tree item stores only the pointer; OnDeleteRule deletes the RuleItem separately, after
  // deleting the tree item.
  child->setData(0, kRuleItemRole, QVariant::fromValue(reinterpret_cast<quintptr>(ruleItem)));
  SetItemImage(child, image);
  return child;
}

void CQuorvaneTreeView::SetItemImage(QTreeWidgetItem* item, int image) {
  // The index is stored next to the icon so that GetItemImage can read back which image is shown.
  item->setData(0, kImageRole, image);
  item->setIcon(0, RuleImage(image));
}

// Null when the tree has no items, for example before the first Rebuild.
QTreeWidgetItem* CQuorvaneTreeView::GetRootItem() const { return topLevelItem(0); }

RuleItem* CQuorvaneTreeView::GetItemData(const QTreeWidgetItem* item) {
  if (item == nullptr) return nullptr;
  // The root has no kRuleItemRole data. Its invalid QVariant yields 0, so the result is null.
  return reinterpret_cast<RuleItem*>(item->data(0, kRuleItemRole).value<quintptr>());
}

int CQuorvaneTreeView::GetItemImage(const QTreeWidgetItem* item) { return item->data(0, kImageRole).toInt(); }

void CQuorvaneTreeView::OnSelChanged() {
  QTreeWidgetItem* selected = currentItem();
  // The current item is the selected one: a deleted item's neighbour
  // becomes current, and is selected with it.
  if (selected != nullptr && !selected->isSelected()) selected->setSelected(true);
  CQuorvaneDoc* document = GetDocument();
  // Selecting the root gives a null current item.
  document->m_currentItem = GetItemData(selected);
  // Variable offsets belong to the previous rule, so no variable stays current.
  document->m_currentVariable = -1;
  document->UpdateAllViews(this, HINT_REFRESH);
}

QItemSelectionModel::SelectionFlags CQuorvaneTreeView::selectionCommand(const QModelIndex& index,
                                                                         const QEvent* event) const {
  QItemSelectionModel::SelectionFlags flags = QTreeWidget::selectionCommand(index, event);
  // For example, Ctrl+click on the selected item would deselect it; it is turned into a plain
  // select of that row, so one item always stays selected.
  if (flags & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle)) {
    flags = QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
  }
  return flags;
}

bool CQuorvaneTreeView::IsOnItem(QTreeWidgetItem* item, const QPoint& clientPoint) {
  const QModelIndex index = indexFromItem(item);
  const QRect cell = visualRect(index);  // starts after the indent and the button
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  // The delegate's size hint covers the icon and the label. With a cell starting at x 40 and a
  // hint 120 wide, only x from 40 to 159 counts.
  const int contentWidth = itemDelegateForIndex(index)->sizeHint(option, index).width();
  return clientPoint.x() >= cell.left() && clientPoint.x() < cell.left() + contentWidth &&
         clientPoint.y() >= cell.top() && clientPoint.y() <= cell.bottom();
}

void CQuorvaneTreeView::OnRClick(const QPoint& clientPoint) {
  const QPoint screenPoint = viewport()->mapToGlobal(clientPoint);
  QTreeWidgetItem* hit = itemAt(clientPoint);
  // Clicks on the indent, the expand button or the blank space right of a label do nothing.
  if (hit == nullptr || !IsOnItem(hit, clientPoint)) return;
  setCurrentItem(hit);
  // No menu appears when the item did not become current or when it is the root.
  if (currentItem() != hit || hit == GetRootItem()) return;

  QMenu mnuMain(this);
  // The menu is built from the main menu's Edit popup, and each action carries its command id.
  for (const MenuItemResource& item : MainMenuResource()[kEditPopupIndex].items) {
    QAction* action = mnuMain.addAction(item.text);
    action->setData(item.id);
    CCmdUI ui;
    // Commands this view does not handle stay enabled; handled ones follow ui.enabled.
    action->setEnabled(!OnUpdateCmdUI(item.id, &ui) || ui.enabled);
  }
  // exec returns null when the menu is dismissed, and then no command runs.
  if (QAction* chosen = mnuMain.exec(screenPoint)) OnCmdMsg(chosen->data().toInt());
}

SQLRule* CQuorvaneTreeView::BuildRule(const std::string& statement) {
  try {
    // A statement the SQLRule constructor rejects is reported by the std::string it throws; only
    // that type is caught.
    return new SQLRule(statement);
  } catch (const std::string& message) {
    QMessageBox::warning(window(), kAppTitle, QString::fromStdString(message));
    return nullptr;
  }
}

std::string CQuorvaneTreeView::CheckTemplate(const SQLRule& rule, const RuleItem* editing) {
  const auto found = g_ruleRegistry.find(rule.templateText);
  // An empty string accepts the template. A template held by the rule being edited is no
  // duplicate, so an unchanged edit passes.
  return found != g_ruleRegistry.end() && found->second != editing ? kDuplicateTemplate : "";
}

void CQuorvaneTreeView::OnAddRule() {
  CEditRuleDlg editDlg(window());
  editDlg.SetStatement("");
  // A new rule has no item of its own, so any template already in the registry is refused.
  editDlg.SetTemplateCheck([](const SQLRule& rule) { return CheckTemplate(rule, nullptr); });
  if (editDlg.DoModal() != QDialog::Accepted) return;
  SQLRule* rule = BuildRule(editDlg.GetStatement());
  if (rule == nullptr) return;

  auto* ruleItem = new RuleItem(rule);
  ruleItem->m_inRulesDir = false;  // until it is saved
  GetDocument()->m_currentItem = ruleItem;
  // The rule is marked modified so that its image and the modified count show it until it is
  // saved.
  ruleItem->SetModified();
  // A tree not yet built gets its root first, so that AppendRuleItem has a parent.
  if (GetRootItem() == nullptr) Rebuild();
  setCurrentItem(AppendRuleItem(ruleItem, kModifiedImage));
  ShowRuleCounts();
}

void CQuorvaneTreeView::OnEditRule() {
  CQuorvaneDoc* document = GetDocument();
  RuleItem* ruleItem = document->m_currentItem;
  if (ruleItem == nullptr) return;
  CEditRuleDlg editDlg(window());
  editDlg.SetStatement(ruleItem->m_rule->templateText);
  editDlg.SetTemplateCheck([ruleItem](const SQLRule& rule) { return CheckTemplate(rule, ruleItem); });
  if (editDlg.DoModal() != QDialog::Accepted) return;
  SQLRule* rule = BuildRule(editDlg.GetStatement());
  if (rule == nullptr) return;

  // Replace keeps the same RuleItem object, so the pointer stored in the tree item stays valid.
  ruleItem->Replace(rule);
  RefreshSelectedItem(true);
  // The new rule's variables replace the old ones, so no variable stays current before the other
  // views refresh.
  document->m_currentVariable = -1;
  document->UpdateAllViews(this, HINT_REFRESH);
  ShowRuleCounts();
}

void CQuorvaneTreeView::OnDeleteRule() {
  CQuorvaneDoc* document = GetDocument();
  RuleItem* ruleItem = document->m_currentItem;
  if (ruleItem == nullptr) return;
  QMessageBox box(QMessageBox::Warning, kWarning, kDeleteQuestion, QMessageBox::Ok | QMessageBox::Cancel, this);
  if (box.exec() != QMessageBox::Ok) return;

  // The file goes first: a rule that stays in a locked file must not vanish
  // from the viewer as if it were deleted.
  const QByteArray rulesDir = QFile::encodeName(document->m_rulesDir);
  // Both values are read before the removal, so the failure message names the file the rule was
  // stored in.
  const std::string storedId = ruleItem->Stored()->id;
  switch (document->RemoveRuleItem(ruleItem)) {
    // A cancelled removal leaves the tree and the document as they were.
    case CQuorvaneDoc::RemoveOutcome::kCancelled:
      return;
    case CQuorvaneDoc::RemoveOutcome::kFailed:
      QMessageBox::warning(
          window(), kAppTitle,
          QString(kDeleteFailed).arg(QString::fromStdString(ruleFilePath(rulesDir.constData(), storedId))));
      return;
    default:
      break;
  }
  QTreeWidgetItem* selected = currentItem();
  // The root is never deleted; deleting the child removes it from the tree.
  if (selected != nullptr && selected != GetRootItem()) delete selected;  // the tree selects another
  delete ruleItem;
  // The current rule follows the tree's new current item, a neighbour or none.
  document->m_currentItem = GetItemData(currentItem());
  ShowRuleCounts();
}

void CQuorvaneTreeView::OnSaveSelectedRule() {
  CQuorvaneDoc* document = GetDocument();
  RuleItem* ruleItem = document->m_currentItem;
  if (ruleItem == nullptr) return;
  // A new document has no rules directory yet: the rule would be written
  // into a folder named "[Empty]".
  const bool saveAs = document->GetPathName().isEmpty() && ruleItem->m_modified;
  switch (saveAs ? document->SaveAs(ruleItem) : document->SaveRuleItem(ruleItem, document->m_rulesDir)) {
    case CQuorvaneDoc::SaveOutcome::kFailed:
      QMessageBox::warning(window(), kAppTitle, QString(kSaveFailed).arg(document->m_rulesDir));
      break;
    case CQuorvaneDoc::SaveOutcome::kReloaded:
      return;  // the views were rebuilt; the item may be gone
    default:
      break;
  }
  // The image follows the rule's flag after the save, so a failed save keeps the modified image.
  RefreshSelectedItem(ruleItem->m_modified);
  // SaveAs may have set a rules directory, and the root's label shows it.
  if (QTreeWidgetItem* root = GetRootItem()) root->setText(0, document->m_rulesDir);
  ShowRuleCounts();
}

void CQuorvaneTreeView::RefreshSelectedItem(bool modified) {
  QTreeWidgetItem* selected = currentItem();
  RuleItem* ruleItem = GetDocument()->m_currentItem;
  if (selected == nullptr || ruleItem == nullptr) return;
  selected->setText(0, RuleLabel(ruleItem->m_rule->templateText));
  SetItemImage(selected, modified ? kModifiedImage : kSavedImage);
  selected->setData(0, kRuleItemRole, QVariant::fromValue(reinterpret_cast<quintptr>(ruleItem)));
}

void CQuorvaneTreeView::ShowRuleCounts() {
  const int total = static_cast<int>(g_ruleRegistry.size());
  const int modified = g_modifiedRuleCount;
  char buffer[256] = {};
  // Example: no rules give "Ready", 5 unmodified rules give "Total: 5", and 5 rules with 2
  // modified give "Total: 5, Modified: 2".
  if (total < 1) {
    std::snprintf(buffer, sizeof buffer, "%s", kReady);
  } else if (modified < 1) {
    std::snprintf(buffer, sizeof buffer, kTotal, total);
  } else {
    std::snprintf(buffer, sizeof buffer, kTotalModified, total, modified);
  }
  // While the command line's folder is opened there is no main window yet;
  // the initial update that follows shows the counts.
  if (CMainFrame* frame = AfxGetMainWnd()) frame->SetStatusText("%s", buffer);
}

// Returns false for ids this view does not handle, leaving them to other handlers.
bool CQuorvaneTreeView::OnCmdMsg(int id) {
  switch (id) {
    case ID_EDIT_ADDRULE:
      OnAddRule();
      return true;
    case ID_EDIT_EDITRULE:
      OnEditRule();
      return true;
    case ID_EDIT_DELETERULE:
      OnDeleteRule();
      return true;
    case ID_FILE_SAVE:
      OnSaveSelectedRule();
      return true;
    case ID_FILE_EXPORTHTML:
      OnExportHtml();
      return true;
    default:
      return false;
  }
}

bool CQuorvaneTreeView::OnUpdateCmdUI(int id, CCmdUI* ui) {
  switch (id) {
    case ID_EDIT_ADDRULE:
    case ID_FILE_SAVE:
      // Add and Save are always enabled; Save without a current rule returns at once in
      // OnSaveSelectedRule.
      ui->enabled = true;
      return true;
    case ID_EDIT_EDITRULE:
    case ID_EDIT_DELETERULE:
      // Edit and Delete need a current rule, which is none while the root is selected.
      ui->enabled = GetDocument() != nullptr && GetDocument()->m_currentItem != nullptr;
      return true;
    case ID_FILE_EXPORTHTML:
      OnUpdateExportHtml(ui);
      return true;
    default:
      return false;
  }
}
