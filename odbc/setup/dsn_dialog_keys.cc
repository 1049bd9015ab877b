#include "odbc/setup/dsn_dialog_keys.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QVariant>

#include <odbcinst.h>

#include "odbc/settings/mode_digits.h"
#include "odbc/settings/data_source_keys.h"
#include "odbc/settings/installer.h"
#include "odbc/setup/attributes.h"
#include "odbc/setup/data_sources.h"
#include "odbc/setup/dsn_dialog.h"
#include "odbc/setup/dsn_keys.h"
#include "odbc/setup/dsn_tab_page.h"

namespace {

// What the user is told when Save cannot go on.
const char* const kNameTaken = "A data source named \"%1\" exists already. Choose another name.";
const char* const kNotOneLine = "\"%1\" must be one line of text.";
const char* const kTooLong = "\"%1\" is longer than %2 bytes, more than the driver reads back.";
const char* const kNotWritten = "The data source \"%1\" could not be written: %2";
const char* const kKeyNotWritten = "The key \"%1\" of the data source \"%2\" could not be written: %3";
const char* const kKeysNotKept =
    "The data source \"%1\" was not saved: the installer does not read its keys back.";
const char* const kOldNotRemoved =
    "The data source was saved as \"%1\", but the old data source \"%2\" could not be removed: %3";
const char* const kNoReason = "the installer gave no reason";

enum class Kind { Text, Combo, Check };

// A control on a page and the key it shows.
struct KeyControl {
  KeyId key;
  int tab;
  Kind kind;
  int otherTextIndex;  // what a loaded text other than "0", "1", "2" selects
};

// In the order in which the keys are written.
constexpr KeyControl kControls[] = {
    {KeyId::kMode, 0, Kind::Combo, defaultIndex(KeyId::kMode)},
    {KeyId::kRulesDir, 0, Kind::Text, 0},
    {KeyId::kLog, 1, Kind::Text, 0},
    {KeyId::kExec, 1, Kind::Text, 0},
    {KeyId::kSmtp, 1, Kind::Text, 0},
    {KeyId::kMailFrom, 1, Kind::Text, 0},
    {KeyId::kMailTo, 1, Kind::Text, 0},
    {KeyId::kBlacklistFile, 2, Kind::Text, 0},
    {KeyId::kWhitelistFile, 2, Kind::Text, 0},
    {KeyId::kThreadedDelivery, 3, Kind::Check, defaultIndex(KeyId::kThreadedDelivery)},
    {KeyId::kCheckSqlVariable, 3, Kind::Check, defaultIndex(KeyId::kCheckSqlVariable)},
    {KeyId::kAlertErrToLogOnly, 3, Kind::Check, defaultIndex(KeyId::kAlertErrToLogOnly)},
    // Any other text shows "Block", which Save then writes; the driver reads
    // such a text as its default, 0.
    {KeyId::kErrMode, 3, Kind::Combo, 2},
};

const char* keyName(const KeyControl& entry) { return dataSourceKey(entry.key).name; }

template <typename Widget>
Widget* control(const DsnDialog& dialog, const KeyControl& entry) {
  DsnTabPage* page = dialog.page(entry.tab);
  return page != nullptr ? page->findChild<Widget*>(keyName(entry)) : nullptr;
}

std::string toText(const QString& text) { return text.toUtf8().toStdString(); }

QString q(const std::string& text) { return QString::fromUtf8(text.c_str()); }

// An edit's value as it was loaded, bytes and text, kept on the edit.
constexpr const char* kLoadedBytes = "loadedBytes";
constexpr const char* kLoadedText = "loadedText";

// `value` as read into the installer's buffer, less a UTF-8 character that
// the buffer's end cut short.
std::string wholeCharacters(const char* value) {
  std::string text = value;
  if (text.size() < kMaxValueLength) return text;
  std::size_t lead = text.size();
  int continuations = 0;
  auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  while (lead > 0 && continuations < 3 && continuation(text[lead - 1])) {
    --lead;
    ++continuations;
  }
  if (lead == 0) return text;
  const auto first = static_cast<unsigned char>(text[lead - 1]);
  const int length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
  if (length > 1 && continuations + 1 < length) text.resize(lead - 1);
  return text;
}

// Shows `shown` (the value as the driver reads it, cut to its buffer) and
// keeps `whole`, the value as the file holds it, for a save that leaves the
// edit alone.
void showLoaded(QLineEdit* edit, const char* shown, const std::string& whole) {
  const std::string bytes = wholeCharacters(shown);
  const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  edit->setText(text);
  edit->setProperty(kLoadedBytes, QByteArray(whole.data(), static_cast<qsizetype>(whole.size())));
  edit->setProperty(kLoadedText, edit->text());
}

struct EditValue {
  std::string bytes;
  bool asLoaded;  // the edit was not changed: `bytes` are the file's own
};

// The edit's text; for a loaded value that was not edited, the whole value
// it was loaded from, which need not be UTF-8 nor fit the edit.
EditValue editValue(const QLineEdit* edit) {
  const QVariant loaded = edit->property(kLoadedText);
  if (loaded.isValid() && loaded.toString() == edit->text()) {
    return {edit->property(kLoadedBytes).toByteArray().toStdString(), true};
  }
  return {toText(edit->text()), false};
}

// The text of the label that names `edit`, for messages.
QString labelOf(const QLineEdit* edit) {
  for (const QLabel* label : edit->parentWidget()->findChildren<QLabel*>()) {
    if (label->buddy() == edit) return label->text();
  }
  return edit->objectName();
}

struct KeyValue {
  std::string key;
  std::string value;
  QString label;
  bool asLoaded = false;  // written back as the file held it, unchecked
};

// The dialog's keys and values in writing order; a page without its control
// contributes nothing.
std::vector<KeyValue> dialogValues(const DsnDialog& dialog) {
  std::vector<KeyValue> values;
  if (!dialog.urlEdit()->text().isEmpty()) {
    EditValue url = editValue(dialog.urlEdit());
    values.push_back({dataSourceKey(KeyId::kUrl).name, std::move(url.bytes),
                      labelOf(dialog.urlEdit()), url.asLoaded});
  }
  for (const KeyControl& entry : kControls) {
    std::string value;
    QString label;
    bool asLoaded = false;
    if (entry.kind == Kind::Text) {
      auto* edit = control<QLineEdit>(dialog, entry);
      if (edit == nullptr) continue;
      EditValue text = editValue(edit);
      value = std::move(text.bytes);
      asLoaded = text.asLoaded;
      label = labelOf(edit);
    } else if (entry.kind == Kind::Combo) {
      // No selection writes the key's default.
      auto* combo = control<QComboBox>(dialog, entry);
      if (combo == nullptr) continue;
      value = indexToDigit(combo->currentIndex(), dataSourceKey(entry.key).defaultText);
    } else {
      auto* box = control<QCheckBox>(dialog, entry);
      if (box == nullptr) continue;
      value = indexToDigit(box->isChecked() ? 1 : 0, "0");
    }
    values.push_back({keyName(entry), std::move(value), label, asLoaded});
  }
  return values;
}

// Why `value` cannot be written; a value written back as it was loaded is
// the file's own and is never refused.
QString valueProblem(const KeyValue& value) {
  if (value.asLoaded) return {};
  if (hasControlCharacter(value.value)) return QString(kNotOneLine).arg(value.label);
  if (value.value.size() > kMaxValueLength) {
    return QString(kTooLong).arg(value.label).arg(kMaxValueLength);
  }
  return {};
}

using Section = std::vector<std::pair<std::string, std::string>>;

bool sameKey(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The section to write: the keys of `stored` in their order, each with the
// dialog's value when the dialog has the key, then the dialog's keys that
// `stored` lacks, in the dialog's order. "Driver" is SQLWriteDSNToIni's.
Section sectionToWrite(Section stored, const std::vector<KeyValue>& values) {
  Section section;
  std::vector<bool> placed(values.size(), false);
  for (auto& [key, value] : stored) {
    if (sameKey(key, "Driver")) continue;
    std::size_t i = 0;
    while (i < values.size() && !sameKey(values[i].key, key)) ++i;
    if (i < values.size()) {
      placed[i] = true;
      section.emplace_back(values[i].key, values[i].value);
    } else {
      section.emplace_back(std::move(key), std::move(value));
    }
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!placed[i]) section.emplace_back(values[i].key, values[i].value);
  }
  return section;
}

// True when the installer reads every key of `section` back from `name`.
bool holdsKeys(const std::string& name, const Section& section) {
  const Section stored = dataSourceKeys(name);
  for (const auto& written : section) {
    bool found = false;
    for (const auto& key : stored) found = found || sameKey(key.first, written.first);
    if (!found) return false;
  }
  return !stored.empty();
}

}  // namespace

void loadDsnDialog(DsnDialog& dialog, const char* attributes) {
  const char* attribute = findAttribute(attributes, "DSN");
  if (attribute == nullptr) return;
  const std::string name = installerName(attribute);
  dialog.setOriginalName(q(name));
  dialog.nameEdit()->setText(q(name));

  char szBuffer[kProfileValueSize];
  // A key's default gives its control the state its page starts with.
  auto read = [&name, &szBuffer](KeyId id) {
    const DataSourceKey& key = dataSourceKey(id);
    return readProfileValue(name.c_str(), key.name, key.defaultText, szBuffer) > 0;
  };
  // A value that fills the buffer may go on beyond it: the whole of it is
  // kept for a save that leaves the edit alone.
  auto whole = [&name, &szBuffer](KeyId id) {
    return std::strlen(szBuffer) < kMaxValueLength ? std::string(szBuffer)
                                                   : dataSourceValue(name, dataSourceKey(id).name);
  };
  if (read(KeyId::kUrl)) showLoaded(dialog.urlEdit(), szBuffer, whole(KeyId::kUrl));
  for (const KeyControl& entry : kControls) {
    const bool notEmpty = read(entry.key);
    if (entry.kind == Kind::Text) {
      auto* edit = control<QLineEdit>(dialog, entry);
      if (edit != nullptr && notEmpty) showLoaded(edit, szBuffer, whole(entry.key));
    } else if (entry.kind == Kind::Combo) {
      auto* combo = control<QComboBox>(dialog, entry);
      if (combo != nullptr && notEmpty) {
        combo->setCurrentIndex(digitToIndex(szBuffer, entry.otherTextIndex));
      }
    } else {
      auto* box = control<QCheckBox>(dialog, entry);
      if (box != nullptr && notEmpty) {
        box->setChecked(digitToIndex(szBuffer, entry.otherTextIndex) != 0);
      }
    }
  }
}

QString saveDsnDialog(DsnDialog& dialog) {
  const std::string szDSN = installerName(toText(dialog.nameEdit()->text()));
  const std::string problem = dataSourceNameProblem(szDSN);
  if (!problem.empty()) return q(problem);

  const std::string szORIG = toText(dialog.originalName());
  const bool renamed = !szORIG.empty() && strcasecmp(szORIG.c_str(), szDSN.c_str()) != 0;
  // Saving over another data source would replace it.
  if ((szORIG.empty() || renamed) && dataSourceExists(szDSN)) {
    return QString(kNameTaken).arg(q(szDSN));
  }

  const std::vector<KeyValue> values = dialogValues(dialog);
  for (const KeyValue& value : values) {
    QString valueError = valueProblem(value);
    if (!valueError.isEmpty()) return valueError;
  }

  // SQLWriteDSNToIni empties the section it writes: the keys the dialog does
  // not write are taken first and written back with it.
  const Section section = sectionToWrite(
      szORIG.empty() ? Section{} : dataSourceKeys(szORIG), values);

  if (!SQLWriteDSNToIni(szDSN.c_str(), kDriverName)) {
    return QString(kNotWritten).arg(q(szDSN), q(installerErrorText(kNoReason)));
  }
  auto write = [&szDSN](const std::string& key, const std::string& value) {
    return SQLWritePrivateProfileString(szDSN.c_str(), key.c_str(), value.c_str(),
                                        "odbc.ini") != 0;
  };
  for (const auto& [key, value] : section) {
    if (!write(key, value)) {
      return QString(kKeyNotWritten).arg(q(key), q(szDSN), q(installerErrorText(kNoReason)));
    }
  }
  // Only a section that holds its keys is saved, and only then does the old
  // one go.
  if (!holdsKeys(szDSN, section)) return QString(kKeysNotKept).arg(q(szDSN));

  // From here on the data source has its new name, even if the old one
  // cannot be removed.
  dialog.nameEdit()->setText(q(szDSN));
  dialog.setOriginalName(q(szDSN));
  // The installer reports success for a name it did not find: whether the old
  // section went is looked up.
  if (renamed && (!SQLRemoveDSNFromIni(szORIG.c_str()) || dataSourceExists(szORIG))) {
    return QString(kOldNotRemoved)
        .arg(q(szDSN), q(szORIG), q(installerErrorText("it is still there")));
  }
  return {};
}
