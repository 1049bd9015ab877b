// The mode digits on their own, so that the setup dialog's module, which has
// none of the connection code, can share them with the driver.
#include <cstring>

#include "odbc/settings/mode_digits.h"

int digitToIndex(const char* text, int defaultIndex) {
  if (text == nullptr) return defaultIndex;
  if (strcmp(text, "0") == 0) return 0;
  if (strcmp(text, "1") == 0) return 1;
  if (strcmp(text, "2") == 0) return 2;
  return defaultIndex;
}
