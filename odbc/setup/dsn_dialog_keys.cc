#include "odbc/setup/dsn_dialog_keys.h"

#include <strings.h>

#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QVariant>

#include <odbcinst.h>

#include "odbc/config.h"
#include "odbc/installer.h"
#include "odbc/setup/attributes.h"
#include "odbc/setup/data_sources.h"
#include "odbc/setup/dsn_dialog.h"
#include "odbc/setup/dsn_keys.h"
#include "odbc/setup/dsn_tab_page.h"

namespace {

// What the user is told when Save cannot go on.
const char* const kNameTaken = "A data source named \"%1\" exists already. Choose another name.";
const char* const kNotOneLine = "\"%1\" must be one line of text.";
const char* const kTooLong = "\"%1\" is longer than 259 bytes, more than the driver reads back.";
const char* const kNotWritten = "The data source \"%1\" could not be written: %2";
const char* const kKeyNotWritten = "The key \"%1\" of the data source \"%2\" could not be written: %3";
const char* const kKeysNotKept =
    "The data source \"%1\" was not saved: the installer does not read its keys back.";
const char* const kOldNotRemoved =
    "The data source was saved as \"%1\", but the old data source \"%2\" could not be removed: %3";
const char* const kNoReason = "the installer gave no reason";

enum class Kind { Text, Combo, Check };

// A control on a page, the key it shows and how its text is taken.
struct KeyControl {
  const char* key;
  int tab;
  Kind kind;
  const char* label;        // the text beside it, for messages
  const char* loadDefault;  // default text when loading
  int defaultIndex;         // digitToIndex default for a loaded text
  const char* saveDefault;  // indexToDigit default when saving
};

// In the order in which the keys are written.
constexpr KeyControl kControls[] = {
    {"mode", 0, Kind::Combo, "Operation Mode", "2", 2, "2"},
    {"rules_dir", 0, Kind::Text, "Rule Dir", "", 0, nullptr},
    {"log", 1, Kind::Text, "Log to File", "", 0, nullptr},
    {"exec", 1, Kind::Text, "Execute Cmd", "", 0, nullptr},
    {"smtp", 1, Kind::Text, "SMTP Server", "", 0, nullptr},
    {"mail_from", 1, Kind::Text, "Mail From", "", 0, nullptr},
    {"mail_to", 1, Kind::Text, "Send To", "", 0, nullptr},
    {"blacklist_file", 2, Kind::Text, "Black List File", "", 0, nullptr},
    {"whitelist_file", 2, Kind::Text, "White List File", "", 0, nullptr},
    {"threaded_delivery", 3, Kind::Check, "Multi-thread Delivery", "", 1, "0"},
    {"check_sqlvariable", 3, Kind::Check, "Check SQL Variables", "", 1, "0"},
    {"alert_err_to_log_only", 3, Kind::Check, "Alert ODBC Error To Log File Only", "", 0, "0"},
    // Any other text shows "Block", which Save then writes; the driver reads
    // such a text as 0.
    {"err_mode", 3, Kind::Combo, "Error Mode", "", 2, "0"},
};

template <typename Widget>
Widget* control(const DsnDialog& dialog, const KeyControl& entry) {
  DsnTabPage* page = dialog.page(entry.tab);
  return page != nullptr ? page->findChild<Widget*>(entry.key) : nullptr;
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
  if (text.size() < static_cast<std::size_t>(kProfileValueSize - 1)) return text;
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

void showLoaded(QLineEdit* edit, const char* value) {
  const std::string bytes = wholeCharacters(value);
  const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  edit->setText(text);
  edit->setProperty(kLoadedBytes, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  edit->setProperty(kLoadedText, text);
}

// The edit's text; for a loaded value that was not edited, the bytes it was
// loaded from, which need not be UTF-8.
std::string editValue(const QLineEdit* edit) {
  const QVariant loaded = edit->property(kLoadedText);
  if (loaded.isValid() && loaded.toString() == edit->text()) {
    return edit->property(kLoadedBytes).toByteArray().toStdString();
  }
  return toText(edit->text());
}

struct KeyValue {
  std::string key;
  std::string value;
  const char* label;
};

// The dialog's keys and values in writing order; a page without its control
// contributes nothing.
std::vector<KeyValue> dialogValues(const DsnDialog& dialog) {
  std::vector<KeyValue> values;
  if (!dialog.urlEdit()->text().isEmpty()) {
    values.push_back({"url", editValue(dialog.urlEdit()), "Redirect to"});
  }
  for (const KeyControl& entry : kControls) {
    std::string value;
    if (entry.kind == Kind::Text) {
      auto* edit = control<QLineEdit>(dialog, entry);
      if (edit == nullptr) continue;
      value = editValue(edit);
    } else if (entry.kind == Kind::Combo) {
      auto* combo = control<QComboBox>(dialog, entry);
      if (combo == nullptr) continue;
      value = indexToDigit(combo->currentIndex(), entry.saveDefault);
    } else {
      auto* box = control<QCheckBox>(dialog, entry);
      if (box == nullptr) continue;
      value = indexToDigit(box->isChecked() ? 1 : 0, entry.saveDefault);
    }
    values.push_back({entry.key, std::move(value), entry.label});
  }
  return values;
}

QString valueProblem(const KeyValue& value) {
  if (hasControlCharacter(value.value)) return QString(kNotOneLine).arg(value.label);
  if (value.value.size() > kMaxValueLength) return QString(kTooLong).arg(value.label);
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
  if (readProfileValue(name.c_str(), "url", "", szBuffer) > 0) {
    showLoaded(dialog.urlEdit(), szBuffer);
  }
  for (const KeyControl& entry : kControls) {
    const bool notEmpty =
        readProfileValue(name.c_str(), entry.key, entry.loadDefault, szBuffer) > 0;
    if (entry.kind == Kind::Text) {
      auto* edit = control<QLineEdit>(dialog, entry);
      if (edit != nullptr && notEmpty) showLoaded(edit, szBuffer);
    } else if (entry.kind == Kind::Combo) {
      // "mode" has a non-empty default, so it always selects; "err_mode" only
      // for a stored text.
      auto* combo = control<QComboBox>(dialog, entry);
      if (combo != nullptr && notEmpty) {
        combo->setCurrentIndex(digitToIndex(szBuffer, entry.defaultIndex));
      }
    } else {
      auto* box = control<QCheckBox>(dialog, entry);
      if (box != nullptr && notEmpty) {
        box->setChecked(digitToIndex(szBuffer, entry.defaultIndex) != 0);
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
