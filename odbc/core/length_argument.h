// Lengths that the driver computes and hands to the real Driver Manager,
// whose length arguments are SQLINTEGER or SQLSMALLINT.
#ifndef KESTRUNE_ODBC_CORE_LENGTH_ARGUMENT_H_
#define KESTRUNE_ODBC_CORE_LENGTH_ARGUMENT_H_

#include <cstddef>
#include <limits>

// Whether `length` can be passed as a length of type `Length`. A length that
// does not fit must not go on: cast, it is cut (2^32 + 27 reads as 27, and
// the real driver runs the first 27 bytes of a text that was checked whole)
// or turns negative.
template <typename Length>
constexpr bool fitsLengthArgument(std::size_t length) {
  return length <= static_cast<std::size_t>(std::numeric_limits<Length>::max());
}

#endif  // KESTRUNE_ODBC_CORE_LENGTH_ARGUMENT_H_
