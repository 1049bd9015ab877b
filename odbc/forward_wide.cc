// The Unicode forms of the pass-through functions: the same forwarder as
// their ANSI forms, onto the real Driver Manager's W function of the same
// name, so that names, attribute values and descriptions travel as the
// application's UTF-16, with lengths as the application gave them. The
// statement texts (SQLExecDirectW, SQLPrepareW) are checked in forward.cc,
// the diagnostics and SQLGetInfoW answered in diag.cc, the connects made in
// connect.cc.
#include "odbc/forwarding.h"

// --- statement calls ---

KESTRUNE_EXPORT SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT h, SQLUSMALLINT column,
                                                   SQLUSMALLINT field, SQLPOINTER text,
                                                   SQLSMALLINT bufferLength,
                                                   SQLSMALLINT* textLength,
                                                   SQLLEN* number) {
  // Lengths go on exactly as the application gave them. Nothing here converts between bytes and
  // characters; the real W function deals with that.
  return FORWARD_STMT(SQLColAttributeW, h, column, field, text, bufferLength,
                      textLength, number);
}

// This is the ODBC 2 form, sent to the real W function of the same name rather than mapped to
// SQLColAttributeW.
KESTRUNE_EXPORT SQLRETURN SQL_API SQLColAttributesW(SQLHSTMT h, SQLUSMALLINT column,
                                                    SQLUSMALLINT field, SQLPOINTER text,
                                                    SQLSMALLINT bufferLength,
                                                    SQLSMALLINT* textLength,
                                                    SQLLEN* number) {
  return FORWARD_STMT(SQLColAttributesW, h, column, field, text, bufferLength,
                      textLength, number);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLColumnPrivilegesW(
    SQLHSTMT h, SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
    SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
    SQLWCHAR* column, SQLSMALLINT columnLength) {
  // Each UTF-16 name and its length go on unchanged.
  return FORWARD_STMT(SQLColumnPrivilegesW, h, catalog, catalogLength, schema,
                      schemaLength, table, tableLength, column, columnLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLColumnsW(SQLHSTMT h, SQLWCHAR* catalog,
                                              SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                              SQLSMALLINT schemaLength, SQLWCHAR* table,
                                              SQLSMALLINT tableLength, SQLWCHAR* column,
                                              SQLSMALLINT columnLength) {
  // The call goes to SQLColumnsW, not SQLColumns, so the strings stay UTF-16 all the way to the
  // real Driver Manager.
  return FORWARD_STMT(SQLColumnsW, h, catalog, catalogLength, schema, schemaLength,
                      table, tableLength, column, columnLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT h, SQLUSMALLINT column,
                                                  SQLWCHAR* name, SQLSMALLINT bufferLength,
                                                  SQLSMALLINT* nameLength,
                                                  SQLSMALLINT* dataType,
                                                  SQLULEN* columnSize, SQLSMALLINT* digits,
                                                  SQLSMALLINT* nullable) {
  // The real function fills name in UTF-16 and writes nameLength and the other outputs.
  return FORWARD_STMT(SQLDescribeColW, h, column, name, bufferLength, nameLength,
                      dataType, columnSize, digits, nullable);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLForeignKeysW(
    SQLHSTMT h, SQLWCHAR* pkCatalog, SQLSMALLINT pkCatalogLength, SQLWCHAR* pkSchema,
    SQLSMALLINT pkSchemaLength, SQLWCHAR* pkTable, SQLSMALLINT pkTableLength,
    SQLWCHAR* fkCatalog, SQLSMALLINT fkCatalogLength, SQLWCHAR* fkSchema,
    SQLSMALLINT fkSchemaLength, SQLWCHAR* fkTable, SQLSMALLINT fkTableLength) {
  // Six UTF-16 strings, each with its own length, go on in the order given.
  return FORWARD_STMT(SQLForeignKeysW, h, pkCatalog, pkCatalogLength, pkSchema,
                      pkSchemaLength, pkTable, pkTableLength, fkCatalog,
                      fkCatalogLength, fkSchema, fkSchemaLength, fkTable,
                      fkTableLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLGetCursorNameW(SQLHSTMT h, SQLWCHAR* name,
                                                    SQLSMALLINT bufferLength,
                                                    SQLSMALLINT* nameLength) {
  // The real function writes the cursor name back in UTF-16.
  return FORWARD_STMT(SQLGetCursorNameW, h, name, bufferLength, nameLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT h, SQLINTEGER attribute,
                                                  SQLPOINTER value,
                                                  SQLINTEGER bufferLength,
                                                  SQLINTEGER* stringLength) {
  // For string-valued attributes, value holds UTF-16 text. Integer attributes still go to the real
  // W function, not the ANSI one.
  return FORWARD_STMT(SQLGetStmtAttrW, h, attribute, value, bufferLength, stringLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT h, SQLSMALLINT dataType) {
  // This call takes no string argument, yet the W function is still the one called, so the real
  // Driver Manager sees the call as Unicode.
  return FORWARD_STMT(SQLGetTypeInfoW, h, dataType);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLPrimaryKeysW(SQLHSTMT h, SQLWCHAR* catalog,
                                                  SQLSMALLINT catalogLength,
                                                  SQLWCHAR* schema,
                                                  SQLSMALLINT schemaLength,
                                                  SQLWCHAR* table, SQLSMALLINT tableLength) {
  // The catalog, schema and table names stay UTF-16, each with its length as given.
  return FORWARD_STMT(SQLPrimaryKeysW, h, catalog, catalogLength, schema,
                      schemaLength, table, tableLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLProcedureColumnsW(
    SQLHSTMT h, SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
    SQLSMALLINT schemaLength, SQLWCHAR* procedure, SQLSMALLINT procedureLength,
    SQLWCHAR* column, SQLSMALLINT columnLength) {
  // The procedure and column names go on as UTF-16 with their lengths unchanged.
  return FORWARD_STMT(SQLProcedureColumnsW, h, catalog, catalogLength, schema,
                      schemaLength, procedure, procedureLength, column, columnLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLProceduresW(SQLHSTMT h, SQLWCHAR* catalog,
                                                 SQLSMALLINT catalogLength,
                                                 SQLWCHAR* schema, SQLSMALLINT schemaLength,
                                                 SQLWCHAR* procedure,
                                                 SQLSMALLINT procedureLength) {
  // The strings go on in UTF-16, with lengths as given.
  return FORWARD_STMT(SQLProceduresW, h, catalog, catalogLength, schema,
                      schemaLength, procedure, procedureLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLSetCursorNameW(SQLHSTMT h, SQLWCHAR* name,
                                                    SQLSMALLINT nameLength) {
  // The UTF-16 name is not put through the statement check, as in SQLSetCursorName.
  return FORWARD_STMT(SQLSetCursorNameW, h, name, nameLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT h, SQLINTEGER attribute,
                                                  SQLPOINTER value,
                                                  SQLINTEGER stringLength) {
  // For string-valued attributes the text goes on as UTF-16; stringLength is passed unchanged.
  return FORWARD_STMT(SQLSetStmtAttrW, h, attribute, value, stringLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLSpecialColumnsW(
    SQLHSTMT h, SQLUSMALLINT identifierType, SQLWCHAR* catalog,
    SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
    SQLWCHAR* table, SQLSMALLINT tableLength, SQLUSMALLINT scope,
    SQLUSMALLINT nullable) {
  // identifierType, scope and nullable go on with the UTF-16 names, as in the ANSI form.
  return FORWARD_STMT(SQLSpecialColumnsW, h, identifierType, catalog, catalogLength,
                      schema, schemaLength, table, tableLength, scope, nullable);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLStatisticsW(SQLHSTMT h, SQLWCHAR* catalog,
                                                 SQLSMALLINT catalogLength,
                                                 SQLWCHAR* schema, SQLSMALLINT schemaLength,
                                                 SQLWCHAR* table, SQLSMALLINT tableLength,
                                                 SQLUSMALLINT unique,
                                                 SQLUSMALLINT reserved) {
  // The last two values go on unchanged, as in SQLStatistics.
  return FORWARD_STMT(SQLStatisticsW, h, catalog, catalogLength, schema,
                      schemaLength, table, tableLength, unique, reserved);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLTablePrivilegesW(SQLHSTMT h, SQLWCHAR* catalog,
                                                      SQLSMALLINT catalogLength,
                                                      SQLWCHAR* schema,
                                                      SQLSMALLINT schemaLength,
                                                      SQLWCHAR* table,
                                                      SQLSMALLINT tableLength) {
  return FORWARD_STMT(SQLTablePrivilegesW, h, catalog, catalogLength, schema,
                      schemaLength, table, tableLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLTablesW(SQLHSTMT h, SQLWCHAR* catalog,
                                             SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                             SQLSMALLINT schemaLength, SQLWCHAR* table,
                                             SQLSMALLINT tableLength, SQLWCHAR* tableType,
                                             SQLSMALLINT tableTypeLength) {
  // tableType stays a single UTF-16 string with its length.
  return FORWARD_STMT(SQLTablesW, h, catalog, catalogLength, schema, schemaLength,
                      table, tableLength, tableType, tableTypeLength);
}

// --- connection calls ---

KESTRUNE_EXPORT SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC h, SQLINTEGER attribute,
                                                     SQLPOINTER value,
                                                     SQLINTEGER bufferLength,
                                                     SQLINTEGER* stringLength) {
  // String-valued connection attributes come back in UTF-16 from the real W function.
  return FORWARD_CONN(SQLGetConnectAttrW, h, attribute, value, bufferLength,
                      stringLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLGetConnectOptionW(SQLHDBC h, SQLUSMALLINT option,
                                                       SQLPOINTER value) {
  // This is the ODBC 2 form, forwarded to the real W function of the same name.
  return FORWARD_CONN(SQLGetConnectOptionW, h, option, value);
}

// Translating SQL is not executing it: the text is not checked.
KESTRUNE_EXPORT SQLRETURN SQL_API SQLNativeSqlW(SQLHDBC h, SQLWCHAR* in,
                                                SQLINTEGER inLength, SQLWCHAR* out,
                                                SQLINTEGER outMax, SQLINTEGER* outLength) {
  // out receives UTF-16 text. Running it still takes SQLPrepareW or SQLExecDirectW, where it is
  // checked.
  return FORWARD_CONN(SQLNativeSqlW, h, in, inLength, out, outMax, outLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC h, SQLINTEGER attribute,
                                                     SQLPOINTER value,
                                                     SQLINTEGER stringLength) {
  // Attribute values go on as given, with string-valued ones in UTF-16.
  return FORWARD_CONN(SQLSetConnectAttrW, h, attribute, value, stringLength);
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLSetConnectOptionW(SQLHDBC h, SQLUSMALLINT option,
                                                       SQLULEN value) {
  // This is the ODBC 2 form, forwarded to the real W function of the same name.
  return FORWARD_CONN(SQLSetConnectOptionW, h, option, value);
}

// --- descriptors: real handles, straight through ---

KESTRUNE_EXPORT SQLRETURN SQL_API SQLGetDescFieldW(SQLHDESC h, SQLSMALLINT record,
                                                   SQLSMALLINT field, SQLPOINTER value,
                                                   SQLINTEGER bufferLength,
                                                   SQLINTEGER* stringLength) {
  // Like their ANSI forms, the descriptor W calls take real descriptor handles with no wrapper. A
  // missing real function gives SQL_ERROR with no diagnostic.
  auto getDescField = realFunction(SQLGetDescFieldW);
  return getDescField != nullptr
             ? getDescField(h, record, field, value, bufferLength, stringLength)
             : SQL_ERROR;
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLGetDescRecW(SQLHDESC h, SQLSMALLINT record,
                                                 SQLWCHAR* name, SQLSMALLINT bufferLength,
                                                 SQLSMALLINT* nameLength, SQLSMALLINT* type,
                                                 SQLSMALLINT* subType, SQLLEN* length,
                                                 SQLSMALLINT* precision, SQLSMALLINT* scale,
                                                 SQLSMALLINT* nullable) {
  // name is the only UTF-16 argument; the numeric outputs are the same as in SQLGetDescRec.
  auto getDescRec = realFunction(SQLGetDescRecW);
  return getDescRec != nullptr
             ? getDescRec(h, record, name, bufferLength, nameLength, type, subType,
                          length, precision, scale, nullable)
             : SQL_ERROR;
}

KESTRUNE_EXPORT SQLRETURN SQL_API SQLSetDescFieldW(SQLHDESC h, SQLSMALLINT record,
                                                   SQLSMALLINT field, SQLPOINTER value,
                                                   SQLINTEGER bufferLength) {
  // Only string-valued fields carry UTF-16 in value, and bufferLength goes on as given.
  auto setDescField = realFunction(SQLSetDescFieldW);
  return setDescField != nullptr ? setDescField(h, record, field, value, bufferLength)
                                 : SQL_ERROR;
}
