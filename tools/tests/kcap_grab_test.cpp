// The kcap_grab program on the capture library's fake producer, and the tools' PNG writer read
// back with zlib.
#include <zlib.h>

#include <array>
#include <cstring>
#include <sys/wait.h>
#include <cstdio>
#include <fstream>
#include <vector>

#include "image_writer.h"
#include "kcap_test_support.h"

using namespace kcap_test;

namespace {

// Runs the grab program as a child process, checks its exit status and printed text, and decodes
// the PNG it saved. read_png undoes the compression but not the row filters, so rows keeps one
// filter byte before each row and the tests count it in their offsets. The last test calls the
// writer directly, with samples chosen to show the byte order. Files go to a temp_folder that each
// test makes for itself.
struct png_image {
  uint32_t width = 0, height = 0;
  int depth = 0, colour = 0;
  std::vector<uint8_t> rows;  // with the filter byte of every row
};

// PNG stores its integers with the high byte first: 00 00 00 40 gives 64. The casts come before
// the shifts because a byte promotes to a signed int, where a shift by 24 could reach the sign
// bit.
uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Reads a PNG as this writer makes it; checks signature and chunk CRCs.
bool read_png(const std::string& path, png_image& img) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), {});
  const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // A file that could not be opened leaves f empty and fails here on its size.
  if (f.size() < 8 || std::memcmp(f.data(), sig, 8) != 0) return false;
  std::vector<uint8_t> idat;
  size_t pos = 8;
  // A chunk is 4 bytes of length, 4 of type, the data and 4 of CRC, so even one without data takes
  // 12.
  while (pos + 12 <= f.size()) {
    uint32_t len = be32(&f[pos]);
    // The length comes from the file, so it is checked against the end before the CRC or the data
    // is read.
    if (pos + 12 + len > f.size()) return false;
    const uint8_t* type = &f[pos + 4];
    // The CRC covers type and data but not the length field, hence len + 4 bytes starting at type.
    if (be32(&f[pos + 8 + len]) != crc32(0, type, len + 4)) return false;
    if (std::memcmp(type, "IHDR", 4) == 0) {
      img.width = be32(type + 4);
      img.height = be32(type + 8);
      img.depth = type[12];
      img.colour = type[13];
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      // The image data may be split over several IDAT chunks that form one zlib stream, so they
      // are joined before inflating.
      idat.insert(idat.end(), type + 4, type + 4 + len);
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      break;
    }
    pos += 12 + len;
  }
  size_t channels = img.colour == 2 ? 3 : 1;
  // Each row is its filter byte plus its samples: 64x48 grey with 8 bits gives (64 + 1) * 48 =
  // 3120 bytes, RGB gives (192 + 1) * 48 = 9264.
  uLongf size = static_cast<uLongf>((img.width * channels * (img.depth / 8) + 1) * img.height);
  img.rows.resize(size);
  // uncompress puts the real length into size. Too much data fails the call, too little fails the
  // comparison after it.
  return uncompress(img.rows.data(), &size, idat.data(), static_cast<uLong>(idat.size())) == Z_OK &&
         size == img.rows.size();
}

// status stays -1 when the program could not be started or did not exit normally.
struct run_result {
  int status = -1;
  std::string out;
};

// env stands before the command as shell assignments, so it holds for this one run. Standard error
// is merged into out, which lets the tests look for error texts there too.
run_result run(const std::string& args, const std::string& env = "") {
  std::string cmd = env + " " + KCAP_GRAB_PATH + " " + args + " 2>&1";
  run_result r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 256> chunk{};
  while (fgets(chunk.data(), chunk.size(), p)) r.out += chunk.data();
  int rc = pclose(p);
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return r;
}

}  // namespace

TEST(grab, GrabsFramesAndSavesTheFirstAsGreyPng) {
  temp_folder dir;
  std::string png = (dir.path() / "frame.png").string();
  run_result r = run(std::string("--cti ") + KCAP_FAKE_CTI + " --frames 12 --save " + png);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "camera: Test Camera Maker TC-64, serial SN1000")) << r.out;
  EXPECT_TRUE(contains(r.out, "image: 64x48 Mono8")) << r.out;
  EXPECT_TRUE(contains(r.out, "frames: 12 of 12")) << r.out;
  EXPECT_TRUE(contains(r.out, "lost frames: ")) << r.out;
  png_image img;
  ASSERT_TRUE(read_png(png, img));
  EXPECT_EQ(img.width, 64u);
  EXPECT_EQ(img.height, 48u);
  EXPECT_EQ(img.depth, 8);
  EXPECT_EQ(img.colour, 0);
  // The counting pattern runs on across rows: pixel k+1 is pixel k plus one.
  std::vector<uint8_t> pixels;
  // A row takes 65 bytes, so row 1 has its filter byte at 65 and its pixels at 66 to 129. Filter 0
  // means the bytes are the pixel values themselves; with another filter they would be
  // differences.
  for (uint32_t y = 0; y < img.height; ++y) {
    EXPECT_EQ(img.rows[y * 65], 0);
    pixels.insert(pixels.end(), img.rows.begin() + y * 65 + 1, img.rows.begin() + (y + 1) * 65);
  }
  // The cast makes the expected value wrap from 255 to 0, as the 3072 pixels pass the 8-bit range
  // several times.
  for (size_t k = 1; k < pixels.size(); ++k) ASSERT_EQ(pixels[k], static_cast<uint8_t>(pixels[k - 1] + 1)) << k;
}

// Frames the camera ends early are counted and said with the lines they hold, the grab ends 1, and
// the saved image holds only the delivered lines; whole frames end 0 with "incomplete frames: 0".
TEST(grab, IncompleteFramesAreSaidAndSavedAsDelivered) {
  struct cut_case {
    const char* env;
    int status;
    uint32_t height;
    const char* said;
  };
  const cut_case cases[] = {
      {"", 0, 48, "incomplete frames: 0\n"},
      {"KCAP_FAKE_DELIVERED_LINES=20", 1, 20, "incomplete frames: 3, holding 20 of 48 lines\n"},
  };
  for (const cut_case& c : cases) {
    SCOPED_TRACE(c.env);
    temp_folder dir;
    std::string png = (dir.path() / "frame.png").string();
    run_result r = run(std::string("--cti ") + KCAP_FAKE_CTI + " --frames 3 --save " + png, c.env);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(contains(r.out, "frames: 3 of 3")) << r.out;
    EXPECT_TRUE(contains(r.out, c.said)) << r.out;
    // Comparing two truth values checks both ways: the warning must appear for the cut frames and
    // must be absent for the whole ones.
    EXPECT_EQ(contains(r.out,
                       "kcap_grab: 3 of 3 frames were incomplete, holding 20 of 48 lines; the saved image "
                       "holds only those lines"),
              c.status == 1)
        << r.out;
    png_image img;
    ASSERT_TRUE(read_png(png, img));
    EXPECT_EQ(img.width, 64u);
    EXPECT_EQ(img.height, c.height);
  }
}

TEST(grab, ShortCountExitsNonZero) {
  // The run delivers 2 of the 5 frames asked for. The count reached is still printed, and the
  // status alone marks the grab as short.
  run_result r = run(std::string("--cti ") + KCAP_FAKE_CTI + " --frames 5 --timeout 200", "KCAP_FAKE_FRAME_GATE=2");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "frames: 2 of 5")) << r.out;
}

TEST(grab, ColourFramesAreSavedAsRgb) {
  temp_folder dir;
  std::string png = (dir.path() / "rgb.png").string();
  run_result r =
      run(std::string("--cti ") + KCAP_FAKE_CTI + " --frames 2 --save " + png, "KCAP_FAKE_PIXEL_FORMAT=0x02180014");
  ASSERT_EQ(r.status, 0) << r.out;
  png_image img;
  ASSERT_TRUE(read_png(png, img));
  EXPECT_EQ(img.colour, 2);
  EXPECT_EQ(img.depth, 8);
  EXPECT_EQ(img.rows.size(), (64u * 3 + 1) * 48u);
}

// A producer that cannot be loaded ends with 2 like a bad argument, whereas a grab that ran but
// fell short ends with 1.
TEST(grab, BadArgumentsAndMissingProducer) {
  EXPECT_EQ(run("--frames 0").status, 2);
  EXPECT_EQ(run("--frames x").status, 2);
  EXPECT_EQ(run("--bogus").status, 2);
  run_result r = run("--cti /nonexistent/none.cti --frames 1");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.out, "cannot load and open the producer /nonexistent/none.cti")) << r.out;
}

TEST(png_writer, SixteenBitGreyIsWrittenBigEndian) {
  temp_folder dir;
  std::string path = (dir.path() / "g16.png").string();
  std::vector<uint16_t> samples = {0x0102, 0xA0B0, 0xFFFF, 0x0000, 0x1234, 0x8000};
  tools::image_view view;
  // The view only points into samples, which must outlive the write.
  view.data = reinterpret_cast<const uint8_t*>(samples.data());
  view.width = 3;
  view.height = 2;
  view.bit_depth = 16;
  std::string error;
  ASSERT_TRUE(tools::write_image(path, view, error)) << error;
  png_image img;
  ASSERT_TRUE(read_png(path, img));
  EXPECT_EQ(img.depth, 16);
  // Three samples of 2 bytes and a filter byte make 7 bytes a row. Index 0 is the first filter
  // byte, 7 the second, so the second row's samples start at 8.
  ASSERT_EQ(img.rows.size(), 2u * 7u);
  EXPECT_EQ(img.rows[1], 0x01);
  EXPECT_EQ(img.rows[2], 0x02);
  EXPECT_EQ(img.rows[3], 0xA0);
  EXPECT_EQ(img.rows[8], 0x00);  // second row, first sample 0x0000
  view.channels = 3;
  EXPECT_FALSE(tools::write_image(path, view, error));  // 16-bit colour is not written
  EXPECT_FALSE(tools::write_image((dir.path() / "no" / "x.png").string(), tools::image_view{}, error));
}
