// The rule file format: a small reader and writer of exactly the
// layout of a boost.serialization binary archive, library version 3, of a
// vector of SQLRule*. boost.serialization itself is not used: on this
// platform it writes a later archive version, and its reader is not safe on
// damaged files.
#ifndef KESTRUNE_RULES_RULE_ARCHIVE_H_
#define KESTRUNE_RULES_RULE_ARCHIVE_H_

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "rules/sql_rule.h"

// Size of the header (signature, version, sizes, probe): 35 bytes.
constexpr size_t kRuleArchiveHeaderSize = 35;

// The archive of `list`, rules in list order, variables by increasing key.
// As the reader does, sets each rule's created and id again from its stamp and
// crc, and compiles the pattern of each fixed Regex variable (an invalid one
// turns the variable into Text in memory; the bytes keep type 3). Throws
// std::bad_alloc only.
std::string encodeRuleArchive(const RuleList& list);

// Writes encodeRuleArchive(list) to `out`. False when the encoding or any
// write fails (the stream is not flushed here).
bool writeRuleArchive(std::ostream& out, const RuleList& list);

// Reads the archive held in data[0, size) and appends its rules, each created
// with new, to `list` in file order. A header that does not match reads no
// rule. Any other departure from the layout (the data ends inside an item, a
// count or length that the rest cannot meet, a wrong class id, tracking byte
// or object id, a null pointer, an allocation failure) ends the reading
// there: the rules read whole before it stay in `list`, the rule being read
// is freed. Returns true when the whole list was read. Never throws, never
// allocates more than the remaining bytes can justify.
bool readRuleArchive(const char* data, size_t size, RuleList& list) noexcept;

// Reads the archive from the rest of `in` as above, taking from it only the
// bytes of the items read (nothing after the last rule) and holding no more
// than the rules need. `size` bounds what `in` can yield (a file's size): a
// count or length beyond it ends the reading before anything is allocated.
bool readRuleArchive(std::istream& in, RuleList& list, uint64_t size = UINT64_MAX) noexcept;

#endif  // KESTRUNE_RULES_RULE_ARCHIVE_H_
