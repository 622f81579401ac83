// Producer loader: missing files and entry points, optional entry points,
// the per-instance loader and the link-map namespace choice.
#include "kcap_test_support.h"

using namespace kcap_test;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

class loader : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(fake().handle, nullptr); }
  void TearDown() override { l.unload_sdk(); }
  CStdLoadCti l;
};

}  // namespace

TEST_F(loader, MissingFileFailsWithMessageAndBindsNothing) {
  CaptureStdout();
  EXPECT_FALSE(l.load_sdk("/nonexistent/folder/none.cti"));
  std::string out = GetCapturedStdout();
  EXPECT_TRUE(contains(out, "[KCAP ERROR] [kcap] open /nonexistent/folder/none.cti failed: ")) << out;
  EXPECT_FALSE(l.is_loaded());
  EXPECT_EQ(CStdLoadCti::m_GCInitLib, nullptr);
}

TEST_F(loader, MissingRequiredEntryPointLeavesNothingHalfBound) {
  EXPECT_FALSE(l.load_sdk(KCAP_FAKE_NO_CFG_CTI));
  EXPECT_FALSE(l.is_loaded());
  // Entry points found before the missing one are not left bound.
  EXPECT_EQ(CStdLoadCti::m_GCInitLib, nullptr);
  EXPECT_EQ(CStdLoadCti::m_zt_genapi_get_string, nullptr);
  // The next load starts clean and binds a complete producer.
  EXPECT_TRUE(l.load_sdk(KCAP_FAKE_CTI));
  EXPECT_NE(CStdLoadCti::m_zt_genapi_load_ini, nullptr);
  EXPECT_NE(CStdLoadCti::m_GCInitLib, nullptr);
}

TEST_F(loader, OptionalEntryPointsMayBeMissing) {
  ASSERT_TRUE(l.load_sdk(KCAP_FAKE_NO_XML_CTI));
  EXPECT_EQ(CStdLoadCti::m_zt_get_xml, nullptr);
  EXPECT_NE(CStdLoadCti::m_zt_get_node_info, nullptr);
  // The fake, like the shipped producers, has no log entry points.
  EXPECT_EQ(CStdLoadCti::m_zt_init_log, nullptr);
  EXPECT_EQ(CStdLoadCti::m_zt_uninit_log, nullptr);
}

TEST_F(loader, SecondLoadKeepsTheFirstProducer) {
  ASSERT_TRUE(l.load_sdk(KCAP_FAKE_CTI));
  auto first = CStdLoadCti::m_zt_get_xml;
  EXPECT_TRUE(l.load_sdk(KCAP_FAKE_NO_XML_CTI));
  EXPECT_EQ(CStdLoadCti::m_zt_get_xml, first);
  EXPECT_NE(first, nullptr);
}

TEST_F(loader, UnloadClearsEveryPointer) {
  ASSERT_TRUE(l.load_sdk(KCAP_FAKE_CTI));
  l.unload_sdk();
  EXPECT_FALSE(l.is_loaded());
  EXPECT_EQ(CStdLoadCti::m_GCInitLib, nullptr);
  EXPECT_EQ(CStdLoadCti::m_zt_set_language, nullptr);
  EXPECT_EQ(CStdLoadCti::m_DSGetBufferInfo, nullptr);
}

TEST(loader_ex, EveryBoundNameIsRequired) {
  CStdLoadCtiEx full;
  EXPECT_TRUE(full.load_sdk(KCAP_FAKE_CTI));
  EXPECT_NE(full.m_zt_get_xml, nullptr);
  CStdLoadCtiEx no_xml;
  EXPECT_FALSE(no_xml.load_sdk(KCAP_FAKE_NO_XML_CTI));
  EXPECT_FALSE(no_xml.is_loaded());
  EXPECT_EQ(no_xml.m_GCInitLib, nullptr);
  CStdLoadCtiEx no_cfg;
  EXPECT_FALSE(no_cfg.load_sdk(KCAP_FAKE_NO_CFG_CTI));
}

namespace {

struct open_mode_case {
  const char* value;  // null: variable unset
  bool new_namespace;
};

class open_mode : public ::testing::TestWithParam<open_mode_case> {};

std::string open_mode_name(const ::testing::TestParamInfo<open_mode_case>& info) {
  static const char* const names[] = {"NEW", "lower_case_new", "NEW_and_blank", "OLD", "unset"};
  return names[info.index];
}

}  // namespace

// The test holds the fake in the default namespace: a load into the default
// namespace binds the same functions, a new namespace binds its own copy.
TEST_P(open_mode, OnlyExactNewSelectsANewNamespace) {
  ASSERT_NE(fake().handle, nullptr);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer runtime aborts the process when a second link-map
  // namespace loads instrumented code.
  if (GetParam().new_namespace)
    GTEST_SKIP() << "dlmopen(LM_ID_NEWLM) is not supported under the sanitizer runtime; covered by the default lane";
#endif
  scoped_env env("CTI_OPEN_MODE", GetParam().value);
  CStdLoadCti l;
  ASSERT_TRUE(l.load_sdk(KCAP_FAKE_CTI));
  auto own = reinterpret_cast<PGCInitLib>(dlsym(fake().handle, "GCInitLib"));
  if (GetParam().new_namespace)
    EXPECT_NE(CStdLoadCti::m_GCInitLib, own);
  else
    EXPECT_EQ(CStdLoadCti::m_GCInitLib, own);
  l.unload_sdk();
}

INSTANTIATE_TEST_SUITE_P(values, open_mode,
                         ::testing::Values(open_mode_case{"NEW", true}, open_mode_case{"new", false},
                                           open_mode_case{"NEW ", false}, open_mode_case{"OLD", false},
                                           open_mode_case{nullptr, false}),
                         open_mode_name);
