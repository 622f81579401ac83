// Byte streams, path conversion and the error mapping.
#include <gtest/gtest.h>

#include "BaseIO.h"
#include "mp4_test_support.h"
#include "os_file.h"
#include "utf.h"

using namespace zt_mp4;
using namespace mp4test;

// Exercises the memory and file streams, the UTF conversions and the operating-system calls with
// small inputs whose exact results are known. A stream is bound, prepared or initialised before
// use; a failed read or seek throws IoError, and MapIoError turns such a code into a library
// result, which Init returns directly. File tests work in a temporary folder and convert its path
// to UTF-16 first. In the growth case one byte needs 2 * 1 + 1023 = 1025, which rounds down to
// 1024.
TEST(BufferIO, GrowsToDoubleTheNeedRoundedToKiB) {
  CBufferIO b;
  b.bind(nullptr);
  const uint8_t one = 7;
  b.Write(&one, 1);
  EXPECT_EQ(b.capacity(), 1024u);
  std::vector<uint8_t> more(1499, 1);
  b.Write(more.data(), static_cast<uint32_t>(more.size()));
  EXPECT_EQ(b.capacity(), 3072u);  // 2 * 1500 + 1023 with the low ten bits cleared
  EXPECT_EQ(b.size(), 1500u);
  EXPECT_EQ(b.data()[0], 7);
}

TEST(BufferIO, SeekBoundsAndReads) {
  CBufferIO b;
  b.bind(nullptr);
  b.W32(0x01020304);
  struct Case {
    int64_t offset;
    int origin;
    bool ok;
  };
  // With four bytes stored, positions 0 to 4 are valid: the end itself may be sought, one past it
  // may not. From SEEK_END, -4 lands on 0 and -5 on -1, which is refused.
  const Case cases[] = {{0, SEEK_SET, true}, {4, SEEK_SET, true},  {5, SEEK_SET, false}, {-1, SEEK_SET, false},
                        {0, SEEK_END, true}, {1, SEEK_END, false}, {-4, SEEK_END, true}, {-5, SEEK_END, false}};
  for (const Case& c : cases) {
    // Each case gets a fresh buffer because a refused seek leaves its stream in kFailed, which
    // must not reach the next case.
    CBufferIO t;
    t.bind(nullptr);
    t.W32(0x01020304);
    if (c.ok) {
      EXPECT_NO_THROW(t.Seek(c.offset, c.origin)) << c.offset << "/" << c.origin;
    } else {
      EXPECT_THROW(t.Seek(c.offset, c.origin), IoError) << c.offset << "/" << c.origin;
      EXPECT_EQ(t.state(), IBaseIO::kFailed);
    }
  }
  b.Seek(1, SEEK_SET);
  // Values are stored big-endian, so offset 1 of 01 02 03 04 reads as 0x0203 and leaves the
  // position at 3.
  EXPECT_EQ(b.R16(), 0x0203);
  EXPECT_THROW(b.R16(), IoError);  // one byte left
}

TEST(BufferIO, FlushWritesIntoTheBoundTarget) {
  CBufferIO target;
  target.bind(nullptr);
  CBufferIO b;
  b.prepare(&target, 16);
  b.W32(0xAABBCCDD);
  b.Flush();
  // A flush hands the bytes to the target and empties the buffer, so a later flush cannot write
  // them twice.
  EXPECT_EQ(b.size(), 0u);
  ASSERT_EQ(target.size(), 4u);
  EXPECT_EQ(BE32(target.data()), 0xAABBCCDDu);
}

TEST(FastFileReader, SmallFileWindowAndEndOfData) {
  TempDir dir;
  const std::string p = dir / "ten";
  const uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  WriteFile(p, ten, sizeof ten);
  std::u16string wp;
  ASSERT_TRUE(Utf8ToUtf16(p, wp));
  CFastFileReader r(25165824);
  ASSERT_EQ(r.Init(wp), MP4_OK);
  uint8_t buf[4];
  r.Read(buf, 4);
  r.Read(buf, 4);
  EXPECT_EQ(buf[3], 7);
  try {
    // Eight of ten bytes are consumed, so a four-byte read finds only two and throws instead of
    // returning a short count.
    r.Read(buf, 4);
    FAIL() << "read past the end";
  } catch (const IoError& e) {
    EXPECT_EQ(e.code(), kNoMoreData);
    // Running out of data is an ordinary end for a reader, so its code maps to success.
    EXPECT_EQ(MapIoError(e.code()), MP4_OK);
  }
}

TEST(FastFileReader, RefillsAcrossWindowBoundaries) {
  TempDir dir;
  const std::string p = dir / "big";
  std::vector<uint8_t> data(100000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  WriteFile(p, data);
  std::u16string wp;
  ASSERT_TRUE(Utf8ToUtf16(p, wp));
  CFastFileReader r(1000);  // small window: every few reads move it
  ASSERT_EQ(r.Init(wp), MP4_OK);
  std::vector<uint8_t> got(data.size());
  size_t at = 0;
  // Sizes climb by 97 (1, 98, 195, up to 1553) and then wrap to 150, so reads start at shifting
  // places in the window and some are larger than its 1000 bytes.
  for (uint32_t step = 1; at < data.size(); step = step % 1500 + 97) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(step, data.size() - at));
    r.Read(got.data() + at, n);
    at += n;
  }
  EXPECT_EQ(got, data);
}

TEST(FileStreams, OpenFailuresMapToCodes) {
  TempDir dir;
  struct Case {
    std::string path;
    uint32_t code;
  };
  std::vector<Case> cases = {{dir / "missing/dir/a.mp4", MP4_E_NOENT}};
#ifndef _WIN32
  // A folder's mode bits do not keep Windows from writing into it.
  if (geteuid() != 0) {
    const std::string ro = dir / "ro";
    fs::create_directory(ro);
    chmod(ro.c_str(), 0500);
    cases.push_back({ro + "/a.mp4", MP4_E_ACCESS});
  }
#endif
  for (const Case& c : cases) {
    std::u16string wp;
    ASSERT_TRUE(Utf8ToUtf16(c.path, wp));
    CFileWriter w;
    EXPECT_EQ(w.Init(wp, 4096, 32), c.code) << c.path;
  }
}

// The operating-system seam: a name outside ASCII (and outside the BMP) is created, cut and removed.
TEST(FileStreams, NonAsciiNameCreatedCutAndRemoved) {
  TempDir dir;
  std::u16string wp;
  ASSERT_TRUE(Utf8ToUtf16(dir.path().string(), wp));
  wp += u"/r\u00E9c \u20AC\U0001F3A5.mp4";
  const fs::path native(wp);
  // Starts at a value that is not success, so the check for 0 proves that OpenFile sets it.
  int err = -1;
  FILE* f = zt_mp4::os::OpenFile(wp, "wb", err);
  ASSERT_NE(f, nullptr) << zt_mp4::os::ErrorText(err);
  EXPECT_EQ(err, 0);
  const char data[] = "0123456789";
  ASSERT_EQ(std::fwrite(data, 1, 10, f), 10u);
  ASSERT_EQ(zt_mp4::os::Seek(f, 4, SEEK_SET), 0);
  EXPECT_EQ(zt_mp4::os::Tell(f), 4);
  std::fclose(f);
  ASSERT_TRUE(fs::exists(native));
  EXPECT_TRUE(zt_mp4::os::FileExists(wp));
  // The cut works on the path, so the file is closed first to get its buffered bytes to disk.
  ASSERT_TRUE(zt_mp4::os::Truncate(wp, 3));
  EXPECT_EQ(fs::file_size(native), 3u);
  EXPECT_TRUE(zt_mp4::os::RemoveFile(wp));
  EXPECT_FALSE(fs::exists(native));
  EXPECT_FALSE(zt_mp4::os::FileExists(wp));
  EXPECT_FALSE(zt_mp4::os::RemoveFile(wp));
  EXPECT_FALSE(zt_mp4::os::Truncate(wp, 0));
  EXPECT_EQ(zt_mp4::os::OpenFile(wp, "rb", err), nullptr);
  EXPECT_EQ(err, ENOENT);
}

TEST(ErrorMapping, CRunTimeNumbersToLibraryCodes) {
  const std::pair<int, uint32_t> table[] = {{EPERM, 11},  {ENOENT, 12}, {EACCES, 13}, {EBUSY, 14}, {EMFILE, 15},
                                            {ENOSPC, 16}, {EROFS, 17},  {1000, 0},    {EIO, 1},    {EINVAL, 1}};
  // The error number is printed on a mismatch, since the loop shares one line for all pairs.
  for (auto [err, code] : table) EXPECT_EQ(MapIoError(err), code) << err;
}

TEST(Utf, ConvertsAndRefusesMalformedInput) {
  std::u16string w;
  ASSERT_TRUE(Utf8ToUtf16("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA5", w));
  EXPECT_EQ(w, u"a\u00E9\u20AC\U0001F3A5");
  std::string back;
  ASSERT_TRUE(Utf16ToUtf8(w, back));
  EXPECT_EQ(back, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA5");
  // In order: a byte that cannot start a character, a cut sequence, two overlong forms of a slash,
  // an encoded surrogate, a value above U+10FFFF and a stray continuation byte.
  const char* bad[] = {"\xFF", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80"};
  for (const char* b : bad) EXPECT_FALSE(Utf8ToUtf16(b, w)) << b;
  // A high surrogate without its low half has no UTF-8 form.
  EXPECT_FALSE(Utf16ToUtf8(std::u16string(1, u'\xD800'), back));
}
