// The ODBC headers as the driver sees them. Include this instead of <sql.h>
// and <sqlext.h> in the driver: the driver defines the ODBC functions that
// these headers declare, and the library is built with hidden visibility, so
// the declarations are made default-visible here and the definitions keep the
// visibility the version script (kestrune.map) can export.
#ifndef KESTRUNE_ODBC_CORE_ODBC_API_H_
#define KESTRUNE_ODBC_CORE_ODBC_API_H_

#pragma GCC visibility push(default)
#include <sql.h>
#include <sqlext.h>
#pragma GCC visibility pop

// The Win32 truth values the driver's BOOL results use.
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Marks a definition that kestrune.map exports.
#define KESTRUNE_EXPORT extern "C" __attribute__((visibility("default")))

#endif  // KESTRUNE_ODBC_CORE_ODBC_API_H_
