// Rule items against real rule files: the modified count, replacement and
// the stored version, saving, removal, and failures of the file store.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "odbc/quorvane/ruleitem.h"
#include "tests/odbc/quorvane/test_support.h"

using quorvane_test::FileLock;
using quorvane_test::RegistryKeys;
using quorvane_test::RulesDir;

namespace {

const char kSelect[] = "select * from users where id = 42";
const char kSelectTwo[] = "select name from users where id = 7";
const char kSelectThree[] = "select name, mail from users where id = 9";

SQLRule* Rule(const std::string& statement) { return new SQLRule(statement); }

}  // namespace

class RuleItemTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { RuleItem::DeleteAll(); }

  void setModifiedCountsOnce() {
    RuleItem item(Rule(kSelect));
    QCOMPARE(g_modifiedRuleCount, 0);
    item.SetModified();
    item.SetModified();
    QCOMPARE(g_modifiedRuleCount, 1);
    QVERIFY(item.m_modified);
  }

  void replaceKeepsTheFirstStoredVersionAndReRegisters() {
    SQLRule* loaded = Rule(kSelect);
    auto* item = new RuleItem(loaded);
    item->Replace(Rule(kSelectTwo));
    item->Replace(Rule(kSelectThree));
    QCOMPARE(item->m_original, loaded);
    QCOMPARE(g_modifiedRuleCount, 1);
    QCOMPARE(RegistryKeys(), std::vector<std::string>{quorvane_test::TemplateOf(kSelectThree)});
    QCOMPARE(g_ruleRegistry.begin()->second, item);
  }

  void replaceBySameTemplateKeepsTheKey() {
    auto* first = new RuleItem(Rule("select 1"));
    auto* item = new RuleItem(Rule("select 'x'"));
    item->Replace(Rule("select 'other text'"));
    QCOMPARE(RegistryKeys(), (std::vector<std::string>{"select 'a'", "select 0"}));
    QCOMPARE(g_ruleRegistry["select 'a'"], item);
    QCOMPARE(g_ruleRegistry["select 0"], first);
  }

  void saveOfUnmodifiedItemTouchesNoFile() {
    RulesDir dir;
    RuleItem item(Rule(kSelect));
    QVERIFY(item.Save(dir.nativePath().constData()));
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    QCOMPARE(g_modifiedRuleCount, 0);
  }

  void saveOfAddedItemStoresItsRule() {
    RulesDir dir;
    RuleItem item(Rule(kSelect));
    item.SetModified();
    QVERIFY(item.Save(dir.nativePath().constData()));
    QCOMPARE(dir.StoredTemplates(), std::vector<std::string>{quorvane_test::TemplateOf(kSelect)});
    QCOMPARE(g_modifiedRuleCount, 0);
    QVERIFY(item.m_original == nullptr);
  }

  void editSaveEditSaveLeavesOnlyTheLastVersion() {
    RulesDir dir;
    dir.Store(kSelect);
    RuleItem item(Rule(kSelect));
    item.Replace(Rule(kSelectTwo));
    QVERIFY(item.Save(dir.nativePath().constData()));
    item.Replace(Rule(kSelectThree));
    QVERIFY(item.Save(dir.nativePath().constData()));
    QCOMPARE(dir.StoredTemplates(), std::vector<std::string>{quorvane_test::TemplateOf(kSelectThree)});
    QVERIFY(item.m_original == nullptr);

    // A removal after the save takes out the saved rule itself.
    QVERIFY(item.Remove(dir.nativePath().constData()));
    QVERIFY(dir.StoredTemplates().empty());
  }

  void failedStoreKeepsTheItemModified() {
    RulesDir dir;
    dir.Store(kSelect);
    const QByteArray missing = QFile::encodeName(QDir(dir.path()).filePath("no-such-folder"));
    RuleItem item(Rule(kSelect));
    SQLRule* stored = item.m_rule;
    item.Replace(Rule(kSelectTwo));
    QVERIFY(!item.Save(missing.constData()));
    QVERIFY(item.m_modified);
    QCOMPARE(g_modifiedRuleCount, 1);
    QCOMPARE(item.m_original, stored);

    // The same item saves once the folder is the right one.
    QVERIFY(item.Save(dir.nativePath().constData()));
    QCOMPARE(dir.StoredTemplates(), std::vector<std::string>{quorvane_test::TemplateOf(kSelectTwo)});
  }

  void failedRemovalOfTheStoredVersionKeepsTheItemModified() {
    RulesDir dir;
    dir.Store(kSelect);
    RuleItem item(Rule(kSelect));
    item.Replace(Rule(kSelectTwo));
    {
      FileLock lock(dir.RuleFile(kSelect));
      QVERIFY(lock.locked());
      QVERIFY(!item.Save(dir.nativePath().constData()));
    }
    QVERIFY(item.m_modified);
    QVERIFY(item.m_original != nullptr);
    QVERIFY(item.Save(dir.nativePath().constData()));
    QCOMPARE(dir.StoredTemplates(), std::vector<std::string>{quorvane_test::TemplateOf(kSelectTwo)});
  }

  void removeTakesTheStoredVersionOut() {
    RulesDir dir;
    dir.Store(kSelect);
    dir.Store(kSelectTwo);
    RuleItem item(Rule(kSelect));
    item.Replace(Rule(kSelectThree));  // never saved
    QVERIFY(item.Remove(dir.nativePath().constData()));
    QVERIFY(!item.m_modified);
    QCOMPARE(g_modifiedRuleCount, 0);
    QCOMPARE(dir.StoredTemplates(), std::vector<std::string>{quorvane_test::TemplateOf(kSelectTwo)});
  }

  // An added rule edited before its first save: its first template never
  // came from the folder, so a rule of that template learnt there meanwhile
  // is not the item's to take out, by the save or by a removal.
  void addedItemLeavesTheFolderAlone() {
    RulesDir dir;
    RuleItem item(Rule(kSelect));
    item.m_inRulesDir = false;  // as Add Rule makes it
    item.SetModified();
    QVERIFY(item.RuleToRemove() == nullptr);
    QVERIFY(item.Remove(dir.nativePath().constData()));
    const std::string learnt = dir.Store(kSelect);
    item.Replace(Rule(kSelectTwo));
    QCOMPARE(item.FilesToSave(), std::vector<std::string>{item.m_rule->id});
    QVERIFY(item.Save(dir.nativePath().constData()));
    QCOMPARE(dir.StoredTemplates(), (std::vector<std::string>{learnt, quorvane_test::TemplateOf(kSelectTwo)}));

    // Saved, it is the rule in the folder: a removal takes it out.
    QVERIFY(item.m_inRulesDir);
    QVERIFY(item.Remove(dir.nativePath().constData()));
    QCOMPARE(dir.StoredTemplates(), std::vector<std::string>{learnt});
  }

  void removeOfARuleWithoutFileSucceeds() {
    RulesDir dir;
    RuleItem item(Rule(kSelect));
    item.SetModified();
    QVERIFY(item.Remove(dir.nativePath().constData()));
    QCOMPARE(g_modifiedRuleCount, 0);
  }

  void removeFromALockedFileChangesNothing() {
    RulesDir dir;
    dir.Store(kSelect);
    RuleItem item(Rule(kSelect));
    item.SetModified();
    FileLock lock(dir.RuleFile(kSelect));
    QVERIFY(lock.locked());
    QVERIFY(!item.Remove(dir.nativePath().constData()));
    QVERIFY(item.m_modified);
    QCOMPARE(g_modifiedRuleCount, 1);
    QVERIFY(QFileInfo::exists(dir.RuleFile(kSelect)));
  }

  // An item edited away from its stored template, and a second item given
  // that template. Once the second one is saved, the rule file entry is its
  // own, not the first's to take out, whether the first is saved or
  // deleted; until then the file holds what the first read, and both take
  // it out.
  void storedTemplateGivenToAnotherItem_data() {
    QTest::addColumn<bool>("deleteFirst");
    QTest::addColumn<bool>("secondSaved");
    QTest::addColumn<bool>("selectStays");
    QTest::newRow("save, other saved") << false << true << true;
    QTest::newRow("delete, other saved") << true << true << true;
    QTest::newRow("save, other not saved") << false << false << false;
    QTest::newRow("delete, other not saved") << true << false << false;
  }

  void storedTemplateGivenToAnotherItem() {
    QFETCH(bool, deleteFirst);
    QFETCH(bool, secondSaved);
    QFETCH(bool, selectStays);
    RulesDir dir;
    const std::string select = dir.Store(kSelect);
    auto* first = new RuleItem(Rule(kSelect));
    first->Replace(Rule(kSelectTwo));
    auto* second = new RuleItem(Rule("select * from users where id = 5"));
    second->m_inRulesDir = false;  // as Add Rule makes it
    second->SetModified();
    if (secondSaved) QVERIFY(second->Save(dir.nativePath().constData()));
    std::vector<std::string> expected;
    if (selectStays) expected.push_back(select);
    if (deleteFirst) {
      QVERIFY(first->Remove(dir.nativePath().constData()));
    } else {
      QVERIFY(first->Save(dir.nativePath().constData()));
      expected.push_back(quorvane_test::TemplateOf(kSelectTwo));
    }
    QCOMPARE(dir.StoredTemplates(), expected);
  }

  void destroyingAndDeleteAllLowerTheCount() {
    auto* modified = new RuleItem(Rule(kSelect));
    modified->SetModified();
    (new RuleItem(Rule(kSelectTwo)))->SetModified();
    new RuleItem(Rule(kSelectThree));
    QCOMPARE(g_modifiedRuleCount, 2);
    delete modified;
    QCOMPARE(g_modifiedRuleCount, 1);
    QCOMPARE(g_ruleRegistry.size(), std::size_t(2));
    RuleItem::DeleteAll();
    QVERIFY(g_ruleRegistry.empty());
    QCOMPARE(g_modifiedRuleCount, 0);
  }

  void emptyTemplateComesFirst() {
    new RuleItem(Rule("select 1"));
    new RuleItem(Rule(""));
    QCOMPARE(RegistryKeys(), (std::vector<std::string>{"", "select 0"}));
  }
};

QUORVANE_TEST_MAIN(RuleItemTest)
#include "ruleitem_test.moc"
