// Whether a connection string's DRIVER attribute names this driver library.
#ifndef KESTRUNE_ODBC_DRIVER_IDENTITY_H_
#define KESTRUNE_ODBC_DRIVER_IDENTITY_H_

#include <string>

// True when `driverValue`, read as the Driver Manager reads a DRIVER value (the
// name of an odbcinst.ini entry whose "Driver" or "Driver64" key is a library,
// or else a library path), leads to the library this code runs in. Nothing is
// loaded to find out.
bool namesThisDriver(const std::string& driverValue);

#endif  // KESTRUNE_ODBC_DRIVER_IDENTITY_H_
