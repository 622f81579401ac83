/*
 * Checks the card information block test and the small system helpers for sleeping, thread names,
 * module paths and start-up. The block tests start from valid_block, which lays out a 216-byte
 * block with a matching sum, and then spoil one property each. The remaining tests call one helper
 * and compare with what the system reports.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#include "backend/card_scan.h"
#include "gentl_base.h"

#include <busmaster/card_flash_info.h>

namespace {

void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The sum covers length / 4 - 2 words: 216 gives 52 words, bytes 0 to 207, ending where the sum is
// stored. The sum sits at byte 208 whatever length is stated.
std::array<unsigned char, 216> valid_block(uint32_t offset = 0, uint32_t length = 216) {
  std::array<unsigned char, 216> b{};
  put32(b.data(), card_flash_info_magic);
  put32(b.data() + 4, offset);
  put32(b.data() + 8, length);
  std::strcpy(reinterpret_cast<char*>(b.data()) + 12, "Vendor");
  std::strcpy(reinterpret_cast<char*>(b.data()) + 76, "Model");
  uint64_t sum = 0;
  // Signed on purpose: a length of 4 gives -1 and the loop is skipped, where an unsigned count
  // would wrap.
  const int64_t words = static_cast<int64_t>(length / 4) - 2;
  for (int64_t i = 0; i < words; ++i) {
    uint32_t w;
    std::memcpy(&w, b.data() + 4 * i, 4);
    sum += w;
  }
  for (int i = 0; i < 8; ++i) b[208 + i] = static_cast<unsigned char>(sum >> (8 * i));
  return b;
}

TEST(Base, CheckCardInfoAcceptsValidBlock) { EXPECT_TRUE(check_card_info(valid_block().data())); }

TEST(Base, CheckCardInfoRefusals) {
  auto bad_magic = valid_block();
  bad_magic[0] ^= 1;
  EXPECT_FALSE(check_card_info(bad_magic.data()));

  // Region overflow even with a correct checksum.
  EXPECT_FALSE(check_card_info(valid_block(0x100000).data()));

  auto bad_sum = valid_block();
  // Byte 100 is padding behind "Model", so the sum alone gives the change away.
  bad_sum[100] ^= 0x40;
  EXPECT_FALSE(check_card_info(bad_sum.data()));
  EXPECT_FALSE(check_card_info(nullptr));
}

// A flash holding a huge length must not make the check read past the
// 216-byte block: the block is placed against an inaccessible page.
TEST(Base, CheckCardInfoNeverReadsPastTheBlock) {
  const long page = sysconf(_SC_PAGESIZE);
  auto* region = static_cast<unsigned char*>(
      mmap(nullptr, static_cast<size_t>(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(region, MAP_FAILED);
  ASSERT_EQ(mprotect(region + page, static_cast<size_t>(page), PROT_NONE), 0);
  // The block ends on the last readable byte, so touching byte 216 faults.
  unsigned char* block = region + page - 216;
  for (uint32_t length : {220u, 4096u, 0xFFFF0u}) {
    auto b = valid_block(0, 216);
    // Patched in afterwards because valid_block would itself run past its array when summing for
    // 4096.
    put32(b.data() + 8, length);
    std::memcpy(block, b.data(), b.size());
    EXPECT_FALSE(check_card_info(block)) << length;
  }
  munmap(region, static_cast<size_t>(2 * page));
}

// The producer keeps the card library's rule: a block stating a length below the
// smallest block (12 bytes) is refused, even with a matching sum.
TEST(Base, CheckCardInfoStatedLengthBounds) {
  struct row {
    uint32_t length;
    bool accepted;
  };
  // 11 sums no words and 12 just the magic; 217 sums the same 52 words as 216, leaving the length
  // bound to refuse it.
  for (const row r : {row{0, false}, row{4, false}, row{8, false}, row{11, false}, row{12, true}, row{100, true},
                      row{216, true}, row{217, false}}) {
    const auto b = valid_block(0, r.length);
    EXPECT_EQ(check_card_info(b.data()), r.accepted) << r.length;
    card_flash_info info;
    std::memcpy(&info, b.data(), sizeof info);
    EXPECT_EQ(card_flash_info_valid(&info), r.accepted) << r.length;
  }
}

TEST(Base, SleepNs) {
  sleep_ns(0);
  sleep_ns(-5);
  const auto t0 = std::chrono::steady_clock::now();
  sleep_ns(2'000'000);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2));
}

// Linux holds 16 bytes per thread name, terminator included. A separate thread keeps the test
// runner's own name unchanged.
TEST(Base, SetThreadNameCutsTo15) {
  std::string seen;
  std::thread t([&] {
    set_thread_name("twenty-characters-xx");
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen = name;
  });
  t.join();
  EXPECT_EQ(seen, "twenty-characte");
}

TEST(Base, ModulePathOfTestProgram) {
  const std::string path = get_module_path();
  ASSERT_FALSE(path.empty());
  const std::string name = get_module_file_name();
  EXPECT_EQ(name, path.substr(path.rfind('/')));
  EXPECT_EQ(name.front(), '/');
}

TEST(Base, PlatformHooks) {
  EXPECT_TRUE(platform_startup());
  platform_shutdown();
}

}  // namespace
