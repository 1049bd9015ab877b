// The texts of a data source's mode keys ("mode", "err_mode" and the flags).
#ifndef KESTRUNE_ODBC_SETTINGS_MODE_DIGITS_H_
#define KESTRUNE_ODBC_SETTINGS_MODE_DIGITS_H_

// 0, 1 or 2 when `text` is exactly "0", "1" or "2"; `defaultIndex` for a
// null pointer and for every other text ("", " 1", "01", "+1", "3", "yes").
int digitToIndex(const char* text, int defaultIndex);

#endif  // KESTRUNE_ODBC_SETTINGS_MODE_DIGITS_H_
