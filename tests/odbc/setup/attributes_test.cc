// The installer's attribute lists as the setup reads them.
#include "odbc/setup/attributes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Lists are written with explicit NULs; sizeof keeps the terminating pair.
#define LIST(text) std::string(text, sizeof(text))

TEST(FindAttribute, FindsTheKeyWithoutRegardToCaseAndOnlyWhole) {
  struct Case {
    std::string list;
    const char* found;  // null: not found
  };
  const Case cases[] = {
      {LIST("DSN=Test\0"), "Test"},
      {LIST("dsn=Test\0"), "Test"},
      {LIST("UID=me\0Dsn=Two\0DSN=Three\0"), "Two"},
      {LIST("DSNX=Test\0UID=me\0"), nullptr},
      {LIST("DS=Test\0"), nullptr},
      {LIST("DSN\0"), nullptr},
      {LIST("DSN=\0"), ""},
      // The list ends at the first empty string.
      {LIST("\0DSN=Test\0"), nullptr},
  };
  for (const Case& c : cases) {
    const char* value = findAttribute(c.list.data(), "DSN");
    if (c.found == nullptr) {
      EXPECT_EQ(value, nullptr) << c.list.c_str();
    } else {
      ASSERT_NE(value, nullptr) << c.list.c_str();
      EXPECT_STREQ(value, c.found);
    }
  }
  EXPECT_EQ(findAttribute(nullptr, "DSN"), nullptr);
}

}  // namespace
