// The upper pane: the open rules directory as a tree, one root item for the
// directory and one child per rule item, labelled with the rule's template
// and an image telling a saved rule (1) from a modified one (2). It owns the
// rule commands Add, Edit, Delete and Save Selected Rule, the right-click
// menu, and the rule counts in the status bar.
#ifndef KESTRUNE_ODBC_QUORVANE_QUORVANETREEVIEW_H_
#define KESTRUNE_ODBC_QUORVANE_QUORVANETREEVIEW_H_

#include <QTreeWidget>
#include <string>

#include "odbc/quorvane/quorvaneview.h"

class RuleItem;
class SQLRule;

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

  // Add Rule, Edit Rule, Delete Rule and Save Selected Rule; Edit and Delete
  // are enabled only with a current rule.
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
  // Asks for a new statement for the current rule and replaces it.
  void OnEditRule();
  // After the user confirms, takes the current rule out of its rule file and
  // out of the viewer.
  void OnDeleteRule();
  // Writes the current rule into the rules directory.
  void OnSaveSelectedRule();

  // The selected item shows the current rule's template and image 2
  // (`modified`) or 1; nothing without a selection or a current rule.
  void RefreshSelectedItem(bool modified);
  // "Ready", "Total: %d" or "Total: %d, Modified: %d" into the status bar.
  void ShowRuleCounts();

  QTreeWidgetItem* GetRootItem() const;
  // The rule item of a tree item, null for the root or none.
  static RuleItem* GetItemData(const QTreeWidgetItem* item);
  // The image index a tree item shows.
  static int GetItemImage(const QTreeWidgetItem* item);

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
