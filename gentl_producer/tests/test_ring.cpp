/*
 * Exercises CRingAutoMem as a bounded queue of memory blocks and as an indexed list of strings.
 * Blocks go in through push, which copies them, and come back by index through get_item_id or from
 * the front through get_front and next_front. Refused calls are checked by their error code, and
 * often by the count or size they leave behind. Memory of released blocks is kept for reuse, so
 * the number of items and the number of blocks can differ.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ring_auto_mem.h"

namespace {

// The block borrows the string's memory, so a temporary passed in lives only until the push
// statement ends. The length counts the terminator, which lets items be read back as C strings.
mem_block text_block(const std::string& s) { return mem_block{const_cast<char*>(s.c_str()), s.size() + 1, 0}; }

std::vector<std::string> listed(CRingAutoMem& ring) {
  std::vector<std::string> out;
  for (int i = 0; i < ring.get_count(); ++i) {
    char buf[256] = {};
    // Set on every pass because get_item_id overwrites it with the item's length; "a" would leave
    // a capacity of 2 for the next item.
    size_t size = sizeof buf;
    EXPECT_EQ(ring.get_item_id(i, buf, &size), 0);
    out.emplace_back(buf);
  }
  return out;
}

TEST(Ring, CapacityRefusesThenAcceptsAfterClear) {
  CRingAutoMem ring(1);
  EXPECT_TRUE(ring.Init_Ring());
  EXPECT_EQ(ring.push(text_block("a")), 0);
  EXPECT_TRUE(ring.is_full());
  EXPECT_EQ(ring.push(text_block("b")), GC_ERR_BUSY);
  ring.clear();
  EXPECT_TRUE(ring.is_empty());
  EXPECT_EQ(ring.push(text_block("b")), 0);
  EXPECT_EQ(listed(ring), std::vector<std::string>{"b"});
}

TEST(Ring, PushRefusesEmptyBlocks) {
  CRingAutoMem ring(4);
  EXPECT_EQ(ring.push(mem_block{nullptr, 3, 0}), GC_ERR_NO_DATA);
  char c = 'x';
  EXPECT_EQ(ring.push(mem_block{&c, 0, 0}), GC_ERR_NO_DATA);
  EXPECT_EQ(ring.get_count(), 0);
}

TEST(Ring, BlockSizeGrowsWithLongestBlock) {
  CRingAutoMem ring(8);
  std::string ten(9, 'a');  // 10 bytes with terminator
  ASSERT_EQ(ring.push(text_block(ten)), 0);
  // The reported size is the longest block plus 4096: 10 gives 4106, and 5000 below gives 9096.
  EXPECT_EQ(ring.get_block_size(), 4106);
  std::vector<char> big(5000, 'b');
  ASSERT_EQ(ring.push(mem_block{big.data(), big.size(), 0}), 0);
  EXPECT_EQ(ring.get_block_size(), 9096);
}

TEST(Ring, OversizedBlockIsRefusedNotTruncated) {
  CRingAutoMem ring(2);
  char c = 'x';
  // One more than the largest signed 32-bit value. Only one byte lies behind the pointer, so the
  // refusal must come before any copy.
  EXPECT_EQ(ring.push(mem_block{&c, 0x80000000ull, 0}), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ring.get_count(), 0);
}

TEST(Ring, GetItemIdSizeRules) {
  CRingAutoMem ring(4);
  ASSERT_EQ(ring.push(text_block("dev0")), 0);
  size_t size = 0;
  EXPECT_EQ(ring.get_item_id(0, nullptr, &size), 0);
  EXPECT_EQ(size, 5u);

  char exact[5];
  std::memset(exact, 'z', sizeof exact);
  size = 5;
  EXPECT_EQ(ring.get_item_id(0, exact, &size), 0);
  EXPECT_STREQ(exact, "dev0");

  char small[4];
  size = 4;
  EXPECT_EQ(ring.get_item_id(0, small, &size), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 5u);  // the size needed

  char large[10];
  std::memset(large, 'z', sizeof large);
  size = sizeof large;
  EXPECT_EQ(ring.get_item_id(0, large, &size), 0);
  EXPECT_EQ(size, 5u);
  for (size_t i = 5; i < sizeof large; ++i) EXPECT_EQ(large[i], 0);  // zero-filled

  EXPECT_EQ(ring.get_item_id(1, large, &size), GC_ERR_INVALID_INDEX);
  EXPECT_EQ(ring.get_item_id(-1, large, &size), GC_ERR_INVALID_INDEX);
  EXPECT_EQ(ring.get_item_id(0, large, nullptr), GC_ERR_INVALID_PARAMETER);
}

TEST(Ring, FindItem) {
  CRingAutoMem ring(4);
  ring.push(text_block("a"));
  ring.push(text_block("b"));
  EXPECT_EQ(ring.find_item("b"), 1);
  EXPECT_EQ(ring.find_item("c"), -1);
  EXPECT_EQ(ring.find_item(nullptr), -1);
}

// Order counts in the comparison: "a","b" against "b","a" is a difference. The source keeps its
// items after being adopted.
TEST(Ring, UpdateFromAdoptsOnlyWhenDifferent) {
  CRingAutoMem mine(8), same(8), other(8);
  mine.push(text_block("a"));
  mine.push(text_block("b"));
  same.push(text_block("a"));
  same.push(text_block("b"));
  EXPECT_FALSE(mine.update_from(same));
  EXPECT_EQ(listed(mine), (std::vector<std::string>{"a", "b"}));

  other.push(text_block("b"));
  other.push(text_block("a"));
  EXPECT_TRUE(mine.update_from(other));
  EXPECT_EQ(listed(mine), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(listed(other), (std::vector<std::string>{"b", "a"}));

  CRingAutoMem empty1(2), empty2(2);
  EXPECT_FALSE(empty1.update_from(empty2));
}

TEST(Ring, FrontOperationsReuseFreedBlocks) {
  CRingAutoMem ring(2);
  // Starts with junk values so that the checks below prove a failed get_front clears the data
  // pointer and length.
  mem_block out{reinterpret_cast<void*>(1), 7, 7};
  EXPECT_EQ(ring.get_front(&out), GC_ERR_NO_DATA);
  EXPECT_EQ(out.data, nullptr);
  EXPECT_EQ(out.len, 0u);

  ring.push(text_block("first"));
  ring.push(text_block("second"));
  ASSERT_EQ(ring.get_front(&out), 0);
  EXPECT_STREQ(static_cast<char*>(out.data), "first");
  // Kept only to compare addresses later, since next_front releases this block for reuse.
  void* first_memory = out.data;
  ASSERT_EQ(ring.next_front(&out), 0);
  EXPECT_STREQ(static_cast<char*>(out.data), "second");
  EXPECT_EQ(ring.get_count(), 1);
  EXPECT_EQ(ring.get_total(), 2);
  EXPECT_FALSE(ring.is_full());  // a free block is available

  // A block no longer than the released one reuses its memory; the capacity
  // test does not apply since the ring does not grow.
  ASSERT_EQ(ring.push(text_block("fir")), 0);
  // Drops "second", so the front becomes "fir", whose 4 bytes went into the 6-byte block that held
  // "first".
  ring.pop_front();
  ASSERT_EQ(ring.get_front(&out), 0);
  EXPECT_EQ(out.data, first_memory);
  EXPECT_STREQ(static_cast<char*>(out.data), "fir");
}

}  // namespace
