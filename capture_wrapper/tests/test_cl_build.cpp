// The Camera Link build: the same library with cl_producer.cti as its default.
#include <filesystem>

#include <gtest/gtest.h>

#include "gentl_cap.h"
#include "kcap_api.h"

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
