// Stand-ins for code that other parts of the driver bring: each definition
// here goes when the real one lands in its own file.
#include <odbcinst.h>

#include "odbc/odbc_api.h"

// Setup: no dialog yet.
KESTRUNE_EXPORT BOOL INSTAPI ConfigDSN(HWND, WORD, LPCSTR, LPCSTR) { return FALSE; }
