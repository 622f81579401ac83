// A consumer linked through the 1.2 import library, as the Windows producer is.
#include "logkit/logkit.h"
#include "logkit_test_util.hpp"
#include "pe_tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace logkit_test;

// Reads this executable's own import table and checks it both ways: an imported name must be in
// the export list, and the names listed at the end must have been imported.
TEST(LogkitConsumer, ImportTableNamesTheDecoratedExports) {
  // Use every kind of import so each is bound through the import library.
  EXPECT_EQ(fnLogkit(), 42);
  EXPECT_EQ(nLogkit, 0);
  CLogkit a, b;
  // Both assignments must return the left operand. Using each form once is what puts the copy and
  // the move operator into the import table.
  EXPECT_EQ(&(a = b), &a);
  EXPECT_EQ(&(a = std::move(b)), &a);

  const auto imported = imports_of(GetModuleHandleA(nullptr), "logkit_1_2_x64.dll");
  ASSERT_FALSE(imported.empty()) << "nothing imported from logkit_1_2_x64.dll";
  const auto& known = logkit_export_names();
  for (const auto& name : imported) EXPECT_NE(std::find(known.begin(), known.end(), name), known.end()) << name;
  // In this file, log_init, logDebug and log_relase are called only by the next test; without
  // those calls their names could be missing here.
  for (const char* used :
       {"?fnLogkit@@YAHXZ", "?nLogkit@@3HA", "??4CLogkit@@QEAAAEAV0@AEBV0@@Z", "??4CLogkit@@QEAAAEAV0@$$QEAV0@@Z",
        "?log_init@@YAHPEBDW4EnumLogLevel@@_N@Z", "?logDebug@@YAXPEBD0H@Z", "?log_relase@@YAXXZ"})
    EXPECT_NE(std::find(imported.begin(), imported.end(), used), imported.end()) << used;
}

TEST(LogkitConsumer, LogsThroughTheImportedFunctions) {
  temp_dir dir;
  EXPECT_EQ(log_init(dir.path().c_str(), LogLevelDebug, false), 0);
  logDebug("from the consumer\n", __FILE__, __LINE__);
  logInfo("info\n", __FILE__, __LINE__);
  logWarn("warn\n", __FILE__, __LINE__);
  logError("error\n", __FILE__, __LINE__);
  log_relase();
  const auto files = log_files(dir.path());
  ASSERT_EQ(files.size(), 1u);
  const auto lines = split_lines(read_text(dir / files[0]));
  // Four messages and the end banner; 1.2 writes no opening banner. The newline of "error\n" gives
  // the banner its own line.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(lines[0].ends_with(" from the consumer")) << lines[0];
  EXPECT_TRUE(lines[3].ends_with(" error")) << lines[3];
  EXPECT_EQ(lines[4], "***************log end********************");
}
