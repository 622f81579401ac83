// Library-wide initialisation and shutdown, the default producer, language,
// last error and the exception type.
#include <cstring>
#include <fstream>

#include "kcap_test_support.h"

using namespace kcap_test;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Takes the library through its start and stop states on a fake producer: init_sdk loads the
// producer, kcap_init opens its system, and kcap_done closes the system and lets the producer go.
// That state is static and shared by all tests in the process. The library fixture hands a test an
// initialised library, while the plain tests load and release it themselves; one that stayed
// initialised would make the next kcap_init fail. The default_producer tests steer the search for
// the file through the path variable.
TEST(exception_type, MessageJoinsCodeAndText) {
  kcap_gentl_error e(-1004, "[KCAP]:connect_system error");
  EXPECT_STREQ(e.what(), "GenTL error -1004[KCAP]:connect_system error");
  EXPECT_EQ(e.code(), -1004);
  // Code that catches the standard exception type must see the same full text, code included.
  const std::runtime_error& base = e;
  EXPECT_STREQ(base.what(), e.what());
}

// Callers exchange these records as raw memory, so a changed size or offset would break programs
// already built against them.
TEST(records, LayoutsAreThoseOfTheInterface) {
  EXPECT_EQ(sizeof(_cap_cti_info_), 1168u);
  EXPECT_EQ(offsetof(_cap_cti_info_, tl_type_size), 1160u);
  EXPECT_EQ(sizeof(_cxp_std_features_), 552u);
  EXPECT_EQ(offsetof(_cxp_std_features_, pixel_format_name), 408u);
  EXPECT_EQ(offsetof(_cxp_std_features_, offset_y), 544u);
  EXPECT_EQ(sizeof(_cxp_ds_info_), 40u);
  EXPECT_EQ(offsetof(_cxp_ds_info_, defines_payload_size), 25u);
  EXPECT_EQ(offsetof(_cxp_ds_info_, buf_announce_min), 32u);
  EXPECT_EQ(sizeof(_cxp_buf_info_), 112u);
  EXPECT_EQ(offsetof(_cxp_buf_info_, tl_type), 80u);
  EXPECT_EQ(sizeof(_cap_start_stream_param_), 8u);
  EXPECT_EQ(sizeof(_sim_cuda_data_), 24u);
  EXPECT_EQ(sizeof(_sim_user_data_), 148u);
  // The record is packed: base follows directly after 2 bytes, and length after the 8-byte
  // pointer, at 2 + 8 = 10. With normal alignment base would move to 8.
  EXPECT_EQ(offsetof(_sim_user_data_, base), 2u);
  EXPECT_EQ(offsetof(_sim_user_data_, length), 10u);
  EXPECT_EQ(sizeof(kcap_node_info), 48u);
}

TEST(library_state, DoneWithoutInitChangesNothing) {
  CaptureStdout();
  kcap_done();
  EXPECT_TRUE(contains(GetCapturedStdout(), "[KCAP ERROR] not initialized"));
  EXPECT_FALSE(CGentlCap::m_api_is_init);
}

TEST(library_state, LastErrorOfNullHandleIsRefusedWithoutProducer) {
  // Null is checked before the producer: it gives -1001 even with nothing loaded, where another
  // handle gives -1002.
  EXPECT_EQ(kcap_get_last_error(nullptr), -1001);
  // Nothing loaded: no producer to ask.
  int dummy = 0;
  EXPECT_EQ(kcap_get_last_error(&dummy), -1002);
}

TEST_F(library, InitTwiceKeepsTheFirstInitialisation) {
  void* system = CGentlCap::m_h_system;
  CaptureStdout();
  EXPECT_FALSE(kcap_init());
  EXPECT_TRUE(contains(GetCapturedStdout(), "[KCAP ERROR] initialized already"));
  EXPECT_EQ(CGentlCap::m_h_system, system);
  EXPECT_EQ(kcap_get_card_num(), 2u);
  // Still 1: the second init stopped before it reached the producer.
  EXPECT_EQ(fake().get("init_calls"), 1);
}

TEST_F(library, DoneClosesTheSystemAndTheProducer) {
  kcap_done();
  EXPECT_FALSE(CGentlCap::m_api_is_init);
  EXPECT_EQ(CGentlCap::m_h_system, nullptr);
  EXPECT_EQ(fake().get("tl_close"), 1);
  EXPECT_EQ(fake().get("close_calls"), 1);
  // The entry points are cleared with the unload, so no pointer into the closed producer remains.
  EXPECT_EQ(CStdLoadCti::m_GCInitLib, nullptr);
  // And it can start again.
  ASSERT_TRUE(CGentlCap::init_sdk(KCAP_FAKE_CTI));
  EXPECT_TRUE(kcap_init());
}

TEST_F(library, LanguageIsHandedToTheProducer) {
  EXPECT_EQ(fake().get("language"), 0);  // kcap_init sets 0
  kcap_set_language(1);
  EXPECT_EQ(fake().get("language"), 1);
  // 0 and 1 pass through unchanged, but 7 reaches the producer as 4096, while the global keeps the
  // caller's 7.
  kcap_set_language(7);
  EXPECT_EQ(fake().get("language"), 4096);
  EXPECT_EQ(g_gentl_lanugage, 7);
}

TEST_F(library, LogEntryPointsAbsentFromTheProducer) {
  // The fake has no log functions. One call reports this as false, the other as the GenTL code
  // -1002.
  EXPECT_FALSE(kcap_init_log("/tmp/none.log", 3));
  EXPECT_EQ(kcap_uninit_log(), -1002);
}

TEST_F(library, CtiInfoReadsPathAndType) {
  _cap_cti_info_ info{};
  EXPECT_TRUE(kcap_get_cti_info(&info));
  EXPECT_STREQ(info.tl_path, "/fake/fake_producer.cti");
  // The size counts the terminating zero: 23 characters give 24.
  EXPECT_EQ(info.tl_path_size, std::strlen("/fake/fake_producer.cti") + 1);
  EXPECT_STREQ(info.tl_type, "CXP");
  EXPECT_FALSE(kcap_get_cti_info(nullptr));
}

TEST_F(library, LastErrorAsksTheProducer) {
  EXPECT_EQ(kcap_create_card(1000), nullptr);  // refused by the library: the producer saw nothing
  // An unknown feature makes the producer itself fail, and this is the error that the queries
  // below must return.
  EXPECT_EQ(kcap_set_integer(kcap_create_card(0), 0, "NoSuchFeature", 1), false);
  int handle = 0;
  // Any non-null address will do here. The code lies below -10000, the range GenTL leaves to
  // producers for their own errors, and it must arrive unchanged.
  EXPECT_EQ(kcap_get_last_error(&handle), -10011);
  char text[64] = {};
  size_t size = sizeof text;
  EXPECT_EQ(kcap_get_last_error_info(text, &size), -10011);
  EXPECT_TRUE(contains(text, "-10011"));
}

TEST(library_state, InitExUsesTheModeAndNoFlag) {
  ASSERT_NE(fake().handle, nullptr);
  fake().reset();
  ASSERT_TRUE(CGentlCap::init_sdk(KCAP_FAKE_CTI));
  // Opens the system without setting the init flag. That is why kcap_done answers "not
  // initialized" below and kcap_done_ex is the call that ends the session.
  EXPECT_TRUE(kcap_init_ex(5));
  EXPECT_EQ(CGentlCap::m_sdk_mode, 5);
  EXPECT_NE(CGentlCap::m_h_system, nullptr);
  CaptureStdout();
  kcap_done();
  EXPECT_TRUE(contains(GetCapturedStdout(), "[KCAP ERROR] not initialized"));
  EXPECT_TRUE(CGentlCap::m_api_is_init);
  EXPECT_TRUE(kcap_done_ex(0));
  EXPECT_FALSE(CGentlCap::m_api_is_init);
}

TEST(library_state, FailedInitLibKeepsTheProducerForARetry) {
  ASSERT_NE(fake().handle, nullptr);
  fake().reset();
  // Makes the producer's init function fail although its file loads, which separates the two steps
  // of init_sdk.
  fake().set("fail_init", 1);
  CaptureStdout();
  EXPECT_FALSE(CGentlCap::init_sdk(KCAP_FAKE_CTI));
  EXPECT_FALSE(kcap_init());
  EXPECT_TRUE(contains(GetCapturedStdout(), "[KCAP ERROR] init sdk failed"));
  fake().set("fail_init", 0);
  EXPECT_TRUE(kcap_init());  // the producer is still held: init_sdk retries GCInitLib
  kcap_done();
}

TEST(library_state, FailedInitLibThrowsWithExceptionsAndReleasesTheMutex) {
  ASSERT_NE(fake().handle, nullptr);
  fake().reset();
  // Only loads the file, so that the init failure set next is met inside kcap_init.
  ASSERT_TRUE(CGentlCap::m_gentl_api.load_sdk(KCAP_FAKE_CTI));
  fake().set("fail_init", 1);
  kcap_enable_seh_exception(true);
  try {
    kcap_init();
    ADD_FAILURE() << "no exception";
  } catch (const kcap_gentl_error& e) {
    EXPECT_EQ(e.code(), GC_ERR_IO);
    EXPECT_STREQ(e.what(), "GenTL error -1010[KCAP]:init_sdk error");
  }
  // Switched off for the whole library again, since the retry and later tests expect plain return
  // values.
  kcap_enable_seh_exception(false);
  fake().set("fail_init", 0);
  EXPECT_TRUE(kcap_init());  // would block if the mutex were still held
  kcap_done();
}

TEST(default_producer, FoundThroughTheGenTLPathVariable) {
  ASSERT_NE(fake().handle, nullptr);
  fake().reset();
  temp_folder dir;
  // The link gives the fake the name the search looks for.
  std::filesystem::create_symlink(KCAP_FAKE_CTI, dir.path() / "cxp_producer.cti");
  // The first folder does not exist, so the search has to go on to the second entry of the
  // colon-separated list.
  std::string list = "/nonexistent/one:" + dir.path().string();
  scoped_env env("GENICAM_GENTL64_PATH", list.c_str());
  EXPECT_EQ(CGentlCap::default_producer_path(), (dir.path() / "cxp_producer.cti").string());
  CaptureStdout();
  ASSERT_TRUE(kcap_init());
  EXPECT_TRUE(contains(GetCapturedStdout(), "[KCAP]load cti ok"));
  EXPECT_EQ(fake().get("tl_open"), 1);
  kcap_done();
}

// A file of the producer's name that is no library (an empty file, as a failed copy leaves) comes
// first on the path: it is skipped with its reason and the next one loads. When it is the one
// loaded, the last-error words say which file did not load and why.
TEST(default_producer, AFileThatDoesNotLoadIsSkippedAndNamed) {
  ASSERT_NE(fake().handle, nullptr);
  fake().reset();
  temp_folder empty, good;
  // Opening and closing the stream leaves a file of zero bytes.
  std::ofstream(empty.path() / "cxp_producer.cti").close();
  std::filesystem::create_symlink(KCAP_FAKE_CTI, good.path() / "cxp_producer.cti");
  const std::string empty_file = (empty.path() / "cxp_producer.cti").string();
  {
    const std::string list = empty.path().string() + ":" + good.path().string();
    scoped_env env("GENICAM_GENTL64_PATH", list.c_str());
    CaptureStdout();
    ASSERT_TRUE(kcap_init());
    const std::string out = GetCapturedStdout();
    EXPECT_TRUE(contains(out, "[KCAP ERROR] skipped \"" + empty_file + "\": ")) << out;
    EXPECT_TRUE(contains(out, "[KCAP]load cti ok")) << out;
    EXPECT_EQ(fake().get("tl_open"), 1);
    kcap_done();
  }
  // The file alone (the library's own folder holds a producer here, so it is named by path).
  CaptureStdout();
  EXPECT_FALSE(CGentlCap::init_sdk(empty_file.c_str()));
  // Ends the capture; the printed text is not checked here because the last-error words are.
  GetCapturedStdout();
  char words[1024] = {};
  size_t size = sizeof words;
  EXPECT_EQ(kcap_get_last_error_info(words, &size), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(size, std::strlen(words) + 1);
  EXPECT_TRUE(contains(words, "no producer loaded: ")) << words;
  EXPECT_TRUE(contains(words, empty_file)) << words;
  // This is the dynamic loader's own reason for an empty file, passed on in the library's words.
  EXPECT_TRUE(contains(words, "file too short")) << words;
  // A size query, and a buffer one byte short.
  size_t needed = 0;
  // A null buffer only asks for the size, yet the return value is still the error being described,
  // not success.
  EXPECT_EQ(kcap_get_last_error_info(nullptr, &needed), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(needed, size);
  char short_buffer[8] = {};
  size_t short_size = sizeof short_buffer;
  // When the words do not fit, the too-small code takes the place of the error itself.
  EXPECT_EQ(kcap_get_last_error_info(short_buffer, &short_size), GC_ERR_BUFFER_TOO_SMALL);
}

TEST(default_producer, MissingProducerFailsTheInit) {
  temp_folder dir;
  scoped_env env("GENICAM_GENTL64_PATH", dir.path().c_str());
  std::string path = CGentlCap::default_producer_path();
  // An empty folder on the path does not rule out a producer elsewhere in the search, and with one
  // there the init would not fail.
  if (std::filesystem::exists(path)) GTEST_SKIP() << "a producer is installed at " << path;
  CaptureStdout();
  EXPECT_FALSE(kcap_init());
  std::string out = GetCapturedStdout();
  EXPECT_TRUE(contains(out, "[KCAP]load \"" + path + "\" error")) << out;
  EXPECT_TRUE(contains(out, "[KCAP ERROR] init sdk failed"));
  EXPECT_FALSE(CGentlCap::m_gentl_api.is_loaded());
}
