// The Camera Link build: the same library with cl_producer.cti as its default.
#include <filesystem>

#include <gtest/gtest.h>

#include "gentl_cap.h"
#include "kcap_api.h"

// Checks which producer file name this build falls back to, that an explicit path to the fake
// producer is used instead, and that an init without the default file fails and leaves nothing
// loaded. The library keeps its state in statics, so each test that gets it started ends with
// kcap_done.
TEST(cl_build, DefaultProducerIsTheCameraLinkOne) {
  std::string path = CGentlCap::default_producer_path();
  EXPECT_EQ(std::filesystem::path(path).filename(), "cl_producer.cti") << path;
}

TEST(cl_build, RunsOnAnyProducerGivenByPath) {
  ASSERT_TRUE(CGentlCap::init_sdk(KCAP_FAKE_CTI));
  ASSERT_TRUE(kcap_init());
  EXPECT_EQ(kcap_get_card_num(), 2u);
  void* cap = kcap_create_by_card(1);
  ASSERT_NE(cap, nullptr);
  int64_t width = 0;
  EXPECT_TRUE(kcap_get_integer(cap, 2, "Width", &width));
  EXPECT_EQ(width, 64);
  EXPECT_TRUE(kcap_close_by_card(cap));
  kcap_done();
}

TEST(cl_build, MissingDefaultProducerFailsTheInit) {
  std::string path = CGentlCap::default_producer_path();
  // The failure can only be provoked where the default file is absent; with a producer there,
  // kcap_init could succeed.
  if (std::filesystem::exists(path)) GTEST_SKIP() << "a Camera Link producer is present at " << path;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(kcap_init());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[KCAP]load \"" + path + "\" error"), std::string::npos) << out;
  EXPECT_NE(out.find("[KCAP ERROR] init sdk failed"), std::string::npos) << out;
  EXPECT_FALSE(CGentlCap::m_gentl_api.is_loaded());
  EXPECT_FALSE(CGentlCap::m_api_is_init);
  // Nothing was left behind: a producer given by path still starts cleanly.
  ASSERT_TRUE(CGentlCap::init_sdk(KCAP_FAKE_CTI));
  EXPECT_TRUE(kcap_init());
  kcap_done();
}
