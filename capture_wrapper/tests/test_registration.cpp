// Caller-owned buffers: the three registration kinds, their arithmetic and
// the checks of every element against the payload.
#include <cstring>
#include <vector>

#include "kcap_test_support.h"

using namespace kcap_test;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Reads one field of the library's 80-byte system-memory record.
template <typename T>
T record_field(const CGentlCap& c, int index, size_t offset) {
  T value{};
  // The record is opaque here, so the field is found by arithmetic: index 2 and offset 12 give
  // byte 172. Copying the bytes avoids alignment and aliasing trouble; T must have the width of
  // the field, such as a pointer at 0 or 32 bits at 8 and 12.
  std::memcpy(&value, static_cast<const uint8_t*>(c.m_buf_array) + 80 * index + offset, sizeof value);
  return value;
}

}  // namespace

// 100 / 3 gives elements of 33 bytes at offsets 0, 33 and 66; the remaining byte, at offset 99,
// belongs to no element.
TEST_F(capture, SystemMemoryRecordsSplitTheTotalEvenly) {
  std::vector<char> memory(100);
  ASSERT_TRUE(kcap_register_vi_buffer(cap, memory.data(), 100, 3));
  EXPECT_EQ(object().m_buf_kind, 1);
  EXPECT_EQ(object().m_buf_count, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(record_field<char*>(object(), i, 0), memory.data() + 33 * i);
    EXPECT_EQ(record_field<uint32_t>(object(), i, 8), 33u);
    EXPECT_EQ(record_field<uint32_t>(object(), i, 12), static_cast<uint32_t>(i));
  }
  EXPECT_TRUE(kcap_unregister_vi_buffer(cap));
  EXPECT_EQ(object().m_buf_kind, 0);
  EXPECT_EQ(object().m_buf_array, nullptr);
}

// The oversized total of 2^33 + 4 over 2 elements gives 2^32 + 2 bytes each, which a 32-bit field
// would store as 2, so the length must be checked before it is narrowed.
TEST_F(capture, RegistrationArgumentsAreChecked) {
  std::vector<char> memory(64);
  EXPECT_FALSE(kcap_register_vi_buffer(cap, nullptr, 64, 2));
  EXPECT_FALSE(kcap_register_vi_buffer(cap, memory.data(), 0, 2));
  EXPECT_FALSE(kcap_register_vi_buffer(cap, memory.data(), 64, 0));
  EXPECT_FALSE(kcap_register_vi_buffer(cap, memory.data(), 64, -3));
  EXPECT_FALSE(kcap_register_vi_buffer(cap, memory.data(), 1, 2));  // elements of 0 bytes
  // An element longer than its 32-bit record field can say is refused (the memory is never touched).
  EXPECT_FALSE(kcap_register_vi_buffer(cap, memory.data(), (size_t{1} << 33) + 4, 2));
  // A refused call must leave no registration behind, not even a partial one.
  EXPECT_EQ(object().m_buf_kind, 0);
  EXPECT_FALSE(kcap_register_cuda_buffer(cap, nullptr, 2));
  _sim_cuda_data_ cuda[1] = {};
  EXPECT_FALSE(kcap_register_cuda_buffer(cap, cuda, 0));
  EXPECT_FALSE(kcap_register_cuda_buffer(cap, cuda, -1));
  EXPECT_FALSE(kcap_register_user_buffer(cap, nullptr, 1));
}

TEST_F(capture, SystemMemoryBuffersArePolledByIndex) {
  // The 2 extra bytes are lost in the division: 9218 / 3 gives 3072, exactly one payload, so the
  // elements still lie one payload apart.
  std::vector<char> memory(3 * kPayload + 2);
  ASSERT_TRUE(kcap_register_vi_buffer(cap, memory.data(), memory.size(), 3));
  ASSERT_TRUE(kcap_start(cap, 99));  // the registration decides the count
  EXPECT_EQ(fake().state("announced"), 3);
  EXPECT_EQ(fake().get("last_announce_size"), static_cast<int64_t>(kPayload));
  // Six frames over three buffers need each buffer again, so the loop depends on handing every one
  // back.
  for (int i = 0; i < 6; ++i) {
    void* buffer = nullptr;
    // Preset to a value outside 0 to 2, so the range check below fails if the call does not write
    // the index.
    unsigned index = 99;
    ASSERT_TRUE(kcap_get_vi_one_buffer(cap, 2000, &buffer, &index));
    ASSERT_LT(index, 3u);
    _cxp_buf_info_ info{};
    ASSERT_TRUE(kcap_get_buf_info(cap, buffer, &info, true));
    EXPECT_EQ(info.base, memory.data() + index * kPayload);
    EXPECT_TRUE(frame_matches(info.base, kPayload, info.frame_id));
    EXPECT_TRUE(kcap_back_buffer(cap, buffer));
  }
  EXPECT_TRUE(kcap_stop(cap));
}

TEST_F(capture, SystemMemoryThreadNeverCallsTheCallback) {
  std::vector<char> memory(2 * kPayload);
  ASSERT_TRUE(kcap_register_vi_buffer(cap, memory.data(), memory.size(), 2));
  // Static, because a lambda without captures can still reach it, and only such a lambda converts
  // to a plain function pointer.
  static std::atomic<int> calls{0};
  // The static outlives the test body, so a repeated run in the same process would otherwise start
  // from the old count.
  calls = 0;
  auto cb = [](void*, void*, void*, uint64_t) { ++calls; };
  ASSERT_TRUE(kcap_start_capture(cap, cb, this, 2, 5, false));
  // The count is read only after the thread has ended by itself, so no late call can follow the
  // check.
  ASSERT_TRUE(eventually([&] { return !object().thread_active(); }));
  EXPECT_EQ(calls.load(), 0);
  // Shows that frames did arrive; without it, zero calls could just mean an idle producer.
  EXPECT_GE(fake().get("events_delivered"), 5);
  EXPECT_TRUE(kcap_stop_capture(cap));
}

TEST_F(capture, PollingWithoutSystemMemoryRegistrationIsRefused) {
  void* buffer = nullptr;
  unsigned index = 0;
  CaptureStdout();
  EXPECT_FALSE(kcap_get_vi_one_buffer(cap, 10, &buffer, &index));
  EXPECT_TRUE(contains(GetCapturedStdout(), "[get_vi_one_buffer] Not register_vi_buffer"));
  EXPECT_FALSE(kcap_get_vi_one_buffer(cap, 10, &buffer, nullptr));
}

struct short_case {
  // Becomes the suffix of the test name, so it must be unique in the list and consist of letters,
  // digits and underscores.
  const char* name;
  int kind;      // 1 system memory, 2 CUDA, 3 user
  // Not read for kind 1, whose elements share one length and are therefore all short.
  int short_at;  // index of the element that is too short
  const char* message;
};

class short_elements : public capture, public ::testing::WithParamInterface<short_case> {};

// Every element is compared with the payload, not only the first one.
TEST_P(short_elements, FailTheStartWithInvalidParameter) {
  const short_case& c = GetParam();
  std::vector<std::vector<char>> memory(3, std::vector<char>(kPayload));
  _sim_cuda_data_ cuda[3] = {};
  _sim_user_data_ user[3] = {};
  std::vector<char> joined(3 * kPayload);
  if (c.kind == 1) {
    // Three elements of payload - 1 bytes each.
    ASSERT_TRUE(kcap_register_vi_buffer(cap, joined.data(), 3 * (kPayload - 1), 3));
  } else {
    for (int i = 0; i < 3; ++i) {
      void* base = memory[i].data();
      // Only the stated length shrinks, from 3072 to 3071; the memory behind it stays a full
      // payload.
      uint64_t length = i == c.short_at ? kPayload - 1 : kPayload;
      cuda[i].base = base;
      cuda[i].length = length;
      // Copying bytes depends on the size of the fields and not on their declared types.
      std::memcpy(&user[i].base, &base, sizeof base);
      std::memcpy(&user[i].length, &length, sizeof length);
    }
    if (c.kind == 2)
      ASSERT_TRUE(kcap_register_cuda_buffer(cap, cuda, 3));
    else
      ASSERT_TRUE(kcap_register_user_buffer(cap, user, 3));
  }
  // Registration accepted the short element; the comparison with the payload comes at the start,
  // so only that output is captured.
  CaptureStdout();
  EXPECT_FALSE(kcap_start(cap, 3));
  std::string out = GetCapturedStdout();
  EXPECT_TRUE(contains(out, c.message)) << out;
  // -1009 is GenTL's GC_ERR_INVALID_PARAMETER.
  EXPECT_TRUE(contains(out, "[KCAP ERROR] Check param error:-1009")) << out;
  // The whole array is checked before the first announcement: in the cuda_last case two good
  // elements come before the short one, and still nothing is announced.
  EXPECT_EQ(fake().get("announced"), 0);
  EXPECT_EQ(fake().get("ds_start_calls"), 0);
}

// The system-memory case comes to 3 * 3071 = 9213 bytes, which divides back into 3071 each. The
// CUDA message is the same for first and last element, while the user message names the index.
INSTANTIATE_TEST_SUITE_P(kinds, short_elements,
                         ::testing::Values(short_case{"vi", 1, 0, "register_vi_buffer MaxLength(3071) is not enough"},
                                           short_case{"cuda_first", 2, 0, "register_cuda_buffer MaxLength(3071)"},
                                           short_case{"cuda_last", 2, 2, "register_cuda_buffer MaxLength(3071)"},
                                           short_case{"user_middle", 3, 1, "register_user_buffer element 1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(capture, UserElementsAreAnnouncedWithTheirOwnAddress) {
  // 16 bytes above the payload, so a size of 3088 can only come from the element's own length and
  // not from the payload.
  std::vector<std::vector<char>> memory(2, std::vector<char>(kPayload + 16));
  _sim_user_data_ user[2] = {};
  for (int i = 0; i < 2; ++i) {
    void* base = memory[i].data();
    uint64_t length = memory[i].size();
    std::memcpy(&user[i].base, &base, sizeof base);
    std::memcpy(&user[i].length, &length, sizeof length);
  }
  ASSERT_TRUE(kcap_register_user_buffer(cap, user, 2));
  ASSERT_TRUE(kcap_start(cap, 5));
  EXPECT_EQ(fake().get("last_announce_size"), static_cast<int64_t>(kPayload + 16));
  void* buffer = nullptr;
  void* base = nullptr;
  size_t size = 0;
  ASSERT_TRUE(kcap_get_buf(cap, 2000, &buffer, &base, &size));
  EXPECT_EQ(size, kPayload + 16);
  _cxp_buf_info_ info{};
  ASSERT_TRUE(kcap_get_buf_info(cap, buffer, &info, false));
  // Either element may be filled first, so the returned user pointer tells which one it was. A
  // pointer to neither selects 1 and fails the next check.
  int i = info.user_pointer == &user[0] ? 0 : 1;
  EXPECT_EQ(info.user_pointer, &user[i]);
  EXPECT_EQ(base, memory[i].data());
  EXPECT_TRUE(kcap_back_buffer(cap, buffer));
  EXPECT_TRUE(kcap_stop(cap));
}

TEST_F(capture, RegistrationChangesAreRefusedWhileRunning) {
  std::vector<char> memory(2 * kPayload);
  ASSERT_TRUE(kcap_register_vi_buffer(cap, memory.data(), memory.size(), 2));
  ASSERT_TRUE(kcap_start(cap, 2));
  _sim_cuda_data_ cuda[1] = {{memory.data(), kPayload, 0}};
  // One capture spans all three refusals, so the message is proved for at least one of them, not
  // for each.
  CaptureStdout();
  EXPECT_FALSE(kcap_register_cuda_buffer(cap, cuda, 1));
  EXPECT_FALSE(kcap_register_vi_buffer(cap, memory.data(), memory.size(), 1));
  EXPECT_FALSE(kcap_unregister_vi_buffer(cap));
  EXPECT_TRUE(contains(GetCapturedStdout(), "[KCAP: -1004] Snapcor is running, You need stop capture first!"));
  // The refused calls leave the running registration as it was, kind and count alike.
  EXPECT_EQ(object().m_buf_kind, 1);
  EXPECT_EQ(object().m_buf_count, 2);
  EXPECT_TRUE(kcap_stop(cap));
  // Switching kinds releases the library's records; forgetting a caller's
  // array never releases it (both would show under the leak checker).
  EXPECT_TRUE(kcap_register_cuda_buffer(cap, cuda, 1));
  // One kind replaces another directly, with no unregister call in between.
  EXPECT_EQ(object().m_buf_kind, 2);
  _sim_user_data_ user[1] = {};
  EXPECT_TRUE(kcap_register_user_buffer(cap, user, 1));
  // Despite its name, this call also drops a user registration: the kind goes back to 0 from
  // there.
  EXPECT_TRUE(kcap_unregister_vi_buffer(cap));
  EXPECT_EQ(object().m_buf_kind, 0);
}

TEST(plain_memory, CreateAndDestroyBuffers) {
  void* p = nullptr;
  EXPECT_FALSE(kcap_create_buffer(16, nullptr));
  ASSERT_TRUE(kcap_create_buffer(4096, &p));
  ASSERT_NE(p, nullptr);
  // Writes the whole block, so a shorter allocation would show under a memory checker.
  std::memset(p, 1, 4096);
  EXPECT_TRUE(kcap_destroy_buffer(p));
  // Null is accepted as nothing to release, in the manner of free().
  EXPECT_TRUE(kcap_destroy_buffer(nullptr));
  EXPECT_TRUE(kcap_user_malloc());
  kcap_user_free();
}
