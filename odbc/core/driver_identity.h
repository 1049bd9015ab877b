// Whether a connection string's DRIVER attribute names this driver library.
#ifndef KESTRUNE_ODBC_CORE_DRIVER_IDENTITY_H_
#define KESTRUNE_ODBC_CORE_DRIVER_IDENTITY_H_

#include <string>

// True when `driverValue`, read as the Driver Manager reads a DRIVER value (the
// name of an odbcinst.ini entry whose "Driver" or "Driver64" key is a library,
// or else a library path), leads to the library this code runs in. Nothing is
// loaded to find out.
bool namesThisDriver(const std::string& driverValue);

// The name of a driver entry of odbcinst.ini that leads to this library and
// has Threading=3, or "" when there is none. Under that setting the Driver
// Manager holds one lock across every call into the driver, and the driver's
// own calls into it would wait for ever. The Driver Manager does not say
// which entry it loaded the driver through, and the first such call comes
// before a data source is named, so every entry that leads here counts.
// Reads the installer's files only. Throws std::bad_alloc only.
std::string serialisingDriverEntry();

#endif  // KESTRUNE_ODBC_CORE_DRIVER_IDENTITY_H_
