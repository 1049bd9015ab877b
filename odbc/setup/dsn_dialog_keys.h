// The data source dialog's controls and the keys of the data source's
// odbc.ini section: filling the dialog from the section, and writing it back.
#ifndef KESTRUNE_ODBC_SETUP_DSN_DIALOG_KEYS_H_
#define KESTRUNE_ODBC_SETUP_DSN_DIALOG_KEYS_H_

#include <QString>

class DsnDialog;

// Fills `dialog` from the data source that the attribute "DSN" of
// `attributes` names (without the blanks around it, as the installer reads
// names): the name edits, "url" when it is not empty, and every key that has
// a control. Without a "DSN" attribute the dialog keeps its defaults, as for a
// new data source. A key that is absent or empty leaves its control at its
// page's default; "mode" and "err_mode" select the index of their digit
// (another text selects "Block"); a check box is unchecked only by "0" (for
// "alert_err_to_log_only", checked only by "1" or "2"). A text is shown as the
// driver reads it, at most kMaxValueLength bytes, less a character cut short
// there; the whole value is kept for a save that leaves its edit alone.
void loadDsnDialog(DsnDialog& dialog, const char* attributes);

// Writes `dialog` into odbc.ini: enters the data source under its name
// (without the blanks around it) for the driver "Kestrune", writes "url" when
// its edit is not empty and every other control's key even when empty, and
// renames the data source when the name differs, without regard to case, from
// the loaded one (the old section is removed). Keys of the data source that no
// control shows, and "url" when its edit is empty, are kept (and carried to
// the new name on a rename); the section keeps its order of keys, and keys it
// lacked follow. An edit whose loaded text was not changed writes the whole
// value it was loaded from, exactly as the file held it, and is not checked.
// Returns an empty text when all was written and is read
// back; otherwise the reason, for the user: an empty or invalid name, a name
// that another data source has, a value the driver could not read back (a line
// break, more than kMaxValueLength bytes), or the installer's own error.
// Nothing is written for a reason found before writing, and the old section of
// a rename is removed only once the new one holds its keys.
QString saveDsnDialog(DsnDialog& dialog);

#endif  // KESTRUNE_ODBC_SETUP_DSN_DIALOG_KEYS_H_
