/*
 * Turns a combo box or check box index into the digit written to odbc.ini.
 */
#include "odbc/setup/dsn_keys.h"

const char* indexToDigit(int index, const char* defaultText) {
  switch (index) {
    case 0: return "0";
    case 1: return "1";
    case 2: return "2";
    default: return defaultText;
  }
}
