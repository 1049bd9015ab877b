// The checksum that names rules: their ids and rule file names derive from it.
#ifndef KESTRUNE_RULES_CHECKSUM_H_
#define KESTRUNE_RULES_CHECKSUM_H_

#include <cstddef>
#include <cstdint>

// The standard CRC-32 (reflected polynomial 0xEDB88320, initial value and
// final XOR 0xFFFFFFFF) of `length` bytes at `data`, which may have any
// alignment; 0 for no bytes. A changed result would rename every rule file.
uint32_t crc32Of(const char* data, size_t length);

#endif  // KESTRUNE_RULES_CHECKSUM_H_
