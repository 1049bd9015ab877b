/*
 * Computes the rule-naming CRC-32 with zlib, starting from seed 0.
 */
#include "rules/checksum.h"

#include <zlib.h>

uint32_t crc32Of(const char* data, size_t length) {
  return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data), length));
}
