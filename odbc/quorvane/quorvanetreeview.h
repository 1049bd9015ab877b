// The upper pane: the open rules directory as a tree, one root item for the
// directory and one child per rule item, labelled with the rule's template
// on one line (the rule text pane shows its line breaks) and an image
// telling a saved rule (1) from a modified one (2). It owns the rule
// commands Add, Edit, Delete and Save Selected Rule, the export of all
// rules as one HTML page, the right-click menu, and the rule counts in the
// status bar.
#ifndef KESTRUNE_ODBC_QUORVANE_QUORVANETREEVIEW_H_
#define KESTRUNE_ODBC_QUORVANE_QUORVANETREEVIEW_H_

#include <QTreeWidget>
#include <ostream>
#include <string>

#include "odbc/quorvane/quorvaneview.h"

class RuleItem;
class SQLRule;
class SQLVariable;

class CQuorvaneTreeView : public QTreeWidget, public CQuorvaneView {
  Q_OBJECT

 public:
  // Item data roles: the RuleItem* of a child, and the image index.
  static constexpr int kRuleItemRole = Qt::UserRole;
  static constexpr int kImageRole = Qt::UserRole + 1;

  CQuorvaneTreeView(CQuorvaneDoc* document, QWidget* parent);
  ~CQuorvaneTreeView() override;

  QWidget* GetWidget() override { return this; }

  // Builds the tree for the document just made new or opened.
  void OnInitialUpdate() override;
  // HINT_REFRESH (and any unknown hint) rebuilds the tree;
  // HINT_VARIABLE_SELECTED changes nothing; HINT_VARIABLE_CHANGED marks the
  // selected rule modified; HINT_RULES_SAVED shows every rule's mark anew.
  // All but HINT_VARIABLE_SELECTED end with the rule counts.
  void OnUpdate(CQuorvaneView* sender, int hint) override;

  // Add Rule, Edit Rule, Delete Rule, Save Selected Rule and Export to HTML;
  // Edit and Delete are enabled only with a current rule.
  bool OnCmdMsg(int id) override;
  bool OnUpdateCmdUI(int id, CCmdUI* ui) override;

  // The selection changed, by the user or the program: the selected item's
  // rule becomes the document's current rule (none for the root), no
  // variable is current, and the other views show it.
  void OnSelChanged();
  // A right click at `clientPoint` (viewport coordinates): on an item's
  // image or label it selects the item, and on a rule it shows the "&Edit"
  // menu, whose commands come to this view whichever view is active.
  void OnRClick(const QPoint& clientPoint);

  // Asks for a statement and adds its rule as a modified rule at the end.
  void OnAddRule();
  // Asks for a new statement for the current rule and replaces it; the
  // template handed back unchanged leaves the rule as it is.
  void OnEditRule();
  // After the user confirms, takes the current rule out of the viewer and,
  // when the viewer read it from its rule file, out of that file
  // (CQuorvaneDoc::RemoveRuleItem).
  void OnDeleteRule();
  // Writes the current rule into the rules directory.
  void OnSaveSelectedRule();

  // Asks for a file ("rules.html" offered; a name without an extension gets
  // ".html") and writes every rule into it as one HTML page; a file that
  // cannot be written is reported.
  void OnExportHtml();
  // Always enabled.
  void OnUpdateExportHtml(CCmdUI* ui);
  // Writes the page of every registered rule, in registry order, to `path`,
  // replacing the file. False when it could not be opened or written whole.
  static bool ExportRulesHtml(const char* path);
  // One rule's table: the escaped template with each variable's character
  // in red, a header row, then one row per variable by ascending offset.
  static void WriteRuleTable(std::ostream& out, const SQLRule* rule);
  // One variable's row: offset, type name, and escaped pattern ("[N/A]"
  // when there is none).
  static void WriteVariableRow(std::ostream& out, int offset, const SQLVariable& variable);
  // `text` with &, <, >, " as entities and each line feed as "<br/>".
  static std::string EscapeHtml(std::string text);

  // The selected item shows the current rule's template and image 2
  // (`modified`) or 1; nothing without a selection or a current rule.
  void RefreshSelectedItem(bool modified);
  // "Ready", "Total: %d" or "Total: %d, Modified: %d" into the status bar.
  void ShowRuleCounts();

  QTreeWidgetItem* GetRootItem() const;
  // The tree item of `ruleItem`, or null.
  QTreeWidgetItem* FindItem(const RuleItem* ruleItem) const;
  // The rule item of a tree item, null for the root or none.
  static RuleItem* GetItemData(const QTreeWidgetItem* item);
  // The image index a tree item shows.
  static int GetItemImage(const QTreeWidgetItem* item);

 protected:
  // Ctrl with a click or Space would take the selection off the current
  // item and leave it current; here they select it, as a plain click does.
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event = nullptr) const override;

 private:
  void Rebuild();
  QTreeWidgetItem* AppendRuleItem(RuleItem* ruleItem, int image);
  void SetItemImage(QTreeWidgetItem* item, int image);
  // Whether `clientPoint` lies on the image or label of `item`.
  bool IsOnItem(QTreeWidgetItem* item, const QPoint& clientPoint);
  // A rule built from the dialog's accepted statement, or null (told).
  SQLRule* BuildRule(const std::string& statement);
  // Refuses a template that a rule item other than `editing` already has.
  static std::string CheckTemplate(const SQLRule& rule, const RuleItem* editing);
};

#endif  // KESTRUNE_ODBC_QUORVANE_QUORVANETREEVIEW_H_
