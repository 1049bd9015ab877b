// Binding the Driver Manager and the library's load and unload entry, in a
// program of its own: the driver's load-time constructor has already run
// here when main starts.
#include "odbc/core/driver_manager.h"

#include <gtest/gtest.h>

namespace {

int boundCount(const DriverManager& manager) {
  int count = 0;
#define KESTRUNE_COUNT(name) count += manager.name != nullptr ? 1 : 0;
  KESTRUNE_DM_FUNCTIONS(KESTRUNE_COUNT)
#undef KESTRUNE_COUNT
  return count;
}

int boundWideCount(const DriverManager& manager) {
  int count = 0;
#define KESTRUNE_COUNT(name) count += manager.name != nullptr ? 1 : 0;
  KESTRUNE_DM_WIDE_FUNCTIONS(KESTRUNE_COUNT)
#undef KESTRUNE_COUNT
  return count;
}

TEST(DriverManagerTest, LoadBindsEveryEntryPoint) {
  ASSERT_NE(driverManager, nullptr);
  EXPECT_NE(driverManager->module, nullptr);
  EXPECT_EQ(boundCount(*driverManager), 75);
  EXPECT_EQ(boundWideCount(*driverManager), 34);
  EXPECT_NE(driverManager->SQLDataSources, nullptr);
  EXPECT_NE(std::string(modulePath()), "");
}

TEST(DriverManagerTest, MissingLibraryBindsNothing) {
  DriverManager manager("libno_such_driver_manager.so.9");
  EXPECT_EQ(manager.module, nullptr);
  EXPECT_EQ(boundCount(manager), 0);
  EXPECT_EQ(boundWideCount(manager), 0);
}

TEST(DriverManagerTest, LibraryWithoutTheNamesLeavesThemNull) {
  DriverManager manager("libm.so.6");
  EXPECT_NE(manager.module, nullptr);
  EXPECT_EQ(boundCount(manager), 0);
}

TEST(DriverManagerTest, AttachDetachAndThreadEvents) {
  DriverManager* bound = driverManager;
  HINSTANCE marker = reinterpret_cast<HINSTANCE>(0x1234);
  // A second attach keeps the binding and only takes the new instance.
  EXPECT_EQ(DllMain(marker, 1, nullptr), TRUE);
  EXPECT_EQ(driverManager, bound);
  EXPECT_EQ(moduleInstance, marker);
  // Thread start and end change nothing.
  EXPECT_EQ(DllMain(marker, 2, nullptr), TRUE);
  EXPECT_EQ(DllMain(marker, 3, nullptr), TRUE);
  EXPECT_EQ(driverManager, bound);
  // Detach releases the binding; a second detach has nothing to release.
  EXPECT_EQ(DllMain(marker, 0, nullptr), TRUE);
  EXPECT_EQ(driverManager, nullptr);
  EXPECT_EQ(DllMain(marker, 0, nullptr), TRUE);
  EXPECT_EQ(driverManager, nullptr);
  // And a new attach binds again.
  EXPECT_EQ(DllMain(marker, 1, nullptr), TRUE);
  ASSERT_NE(driverManager, nullptr);
  EXPECT_EQ(boundCount(*driverManager), 75);
}

}  // namespace
