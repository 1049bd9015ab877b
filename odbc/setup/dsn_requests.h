// The setup requests that need no window: a data source added, configured or
// removed as an attribute list says. Each answers true when done; otherwise
// it has changed nothing and has posted the reason as an installer error
// (SQLPostInstallerError), which the caller of SQLConfigDataSource reads with
// SQLInstallerError. They may throw std::bad_alloc.
#ifndef KESTRUNE_ODBC_SETUP_DSN_REQUESTS_H_
#define KESTRUNE_ODBC_SETUP_DSN_REQUESTS_H_

// Enters the data source named by the attribute "DSN" for the driver
// "Kestrune" and writes every other attribute as its key. Refused when the
// name is missing or invalid, when a data source of that name exists already
// (configure it instead: adding would empty it), and when any attribute is not
// one of the driver's keys or has a value the driver cannot read back: longer
// than 259 characters, a control character such as a line break, or for the
// mode and flag keys anything but "0", "1", "2". Nothing is written then.
bool addDataSource(const char* attributes);

// Writes the attributes other than "DSN" as keys of the existing data source
// named by "DSN"; its other keys stay as they are. Refused, with nothing
// written, when there is no such data source or an attribute is refused as
// for addDataSource.
bool configureDataSource(const char* attributes);

// Removes the data source named by the attribute "DSN". Refused when the
// attribute is missing or no such data source exists; fails when the section
// is still there afterwards (a system data source asked to go from the user
// file, for one).
bool removeDataSource(const char* attributes);

#endif  // KESTRUNE_ODBC_SETUP_DSN_REQUESTS_H_
