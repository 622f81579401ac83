#include <gtest/gtest.h>

#include "temp_dir.h"
#include "tl_config.h"
#include "zt_log.h"

namespace {

// The log folder of the producer is fixed; these tests only check that the
// logger never ends the process, whatever the folder and the configuration.
class Logger : public ::testing::Test {
 protected:
  void TearDown() override {
    tlbase::logger::stop();
    tlbase::config::release();
  }
  temp_env env;
};

TEST_F(Logger, RefusedSizesDoNotEndTheProcess) {
  for (const char* text : {R"({"log": {"file_size": 0}})", R"({"log": {"file_size": -3}})",
                           R"({"log": {"file_size": "big", "file_num": "x"}})", R"({"log": {"file_num": -1}})"}) {
    temp_env::write(env.user_file(), text);
    tlbase::config::init();
    EXPECT_NO_THROW(tlbase::logger::start()) << text;
    if (tlbase::logger::running()) {
      EXPECT_GE(tlbase::logger::file_size_mib() * 1048576.0, 512.0) << text;
    }
    ZT_LOG_INFO("record {}", 1);
    tlbase::logger::stop();
    EXPECT_FALSE(tlbase::logger::running());
  }
}

// The producer's log path is fixed ("/var/log/nonbrand/gentl_cti.log"). When
// the folder is missing this test creates it for its run and removes it
// again; an existing folder (an installation) is used as it is.
TEST_F(Logger, HalfMebibyteIsKeptAndRecordsReachTheFile) {
  const std::filesystem::path folder = "/var/log/nonbrand";
  std::error_code ec;
  const bool created = !std::filesystem::exists(folder, ec) && std::filesystem::create_directory(folder, ec);
  temp_env::write(env.user_file(), R"({"log": {"file_size": 0.5, "file_num": 3}})");
  tlbase::config::init();
  tlbase::logger::start();
  if (tlbase::logger::running()) {
    EXPECT_EQ(tlbase::logger::file_size_mib(), 0.5);
    EXPECT_EQ(tlbase::logger::file_count(), 3u);
    ZT_LOG_WARNING("logger test record {}", 7);
    tlbase::logger::stop();
    EXPECT_NE(temp_env::read(folder / "gentl_cti.log").find("logger test record 7"), std::string::npos);
  }
  if (created) std::filesystem::remove_all(folder, ec);
  if (!created && !std::filesystem::exists(folder)) GTEST_SKIP() << "log folder cannot be created here";
}

TEST_F(Logger, RecordsWithoutLoggerAreDropped) {
  tlbase::logger::stop();
  EXPECT_EQ(tlbase::logger::handle(), nullptr);
  ZT_LOG_ERROR("dropped {}", 42);
}

}  // namespace
