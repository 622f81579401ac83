// The saver's parts: shot settings, name patterns, folders, and frames written and read back.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "frame_fixture.h"
#include "gentl_datastream/ds_saver.h"
#include "log_capture.h"
#include "test_support.h"

using namespace zentrova;
using ds_test::temp_dir;
using ds_test::wait_for;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t ms = 1'000'000, s = 1'000'000'000;

}  // namespace

struct setting_case {
  const char* text;
  bool parsed;
  shot_setting expected;
  const char* warning;
};

class ShotSetting : public ::testing::TestWithParam<setting_case> {};

TEST_P(ShotSetting, Parses) {
  const auto& c = GetParam();
  test_log::clear();
  auto got = to_setting(c.text);
  ASSERT_EQ(got.has_value(), c.parsed);
  if (got) {
    EXPECT_EQ(got->is_range, c.expected.is_range);
    EXPECT_EQ(got->interval, c.expected.interval);
    EXPECT_EQ(got->interval_is_time, c.expected.interval_is_time);
    EXPECT_EQ(got->limit, c.expected.limit);
    EXPECT_EQ(got->limit_is_time, c.expected.limit_is_time);
    EXPECT_EQ(got->first, c.expected.first);
    EXPECT_EQ(got->last, c.expected.last);
  }
  if (c.warning[0]) {
    EXPECT_EQ(test_log::count("WARNING", c.warning), 1);
  }
  // The strict reading takes what is read without doubt (a reversed range is clear) and logs nothing.
  test_log::clear();
  const bool doubtful = std::string(c.warning).find("revert") == std::string::npos && c.warning[0];
  const auto strict = parse_shot_setting(c.text);
  EXPECT_EQ(strict.has_value(), c.parsed && !doubtful);
  if (strict) {
    EXPECT_EQ(strict->limit, got->limit);
    EXPECT_EQ(strict->first, got->first);
  }
  EXPECT_TRUE(test_log::records().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShotSetting,
    ::testing::Values(setting_case{"Y1fY1f", true, {false, 1, false, 1, false, 0, 0}, ""},
                      setting_case{"Y1fY100f", true, {false, 1, false, 100, false, 0, 0}, ""},
                      setting_case{"Y5fN0f", true, {false, 5, false, 0, false, 0, 0}, ""},
                      setting_case{"Y100msY2s", true, {false, 100 * ms, true, 2 * s, true, 0, 0}, ""},
                      setting_case{"Y1minY1h", true, {false, 60 * s, true, 3600 * s, true, 0, 0}, ""},
                      setting_case{"N1fN1f", true, {}, ""}, setting_case{"Y0fY0f", true, {}, ""},
                      setting_case{"Y1xY1f", true, {false, 1, false, 1, false, 0, 0}, "unknown unit: x"},
                      setting_case{
                          "9,3", true, {true, 0, false, 0, false, 3, 9}, "shot setting range need revert: 9,3"},
                      setting_case{"0,99", true, {true, 0, false, 0, false, 0, 99}, ""},
                      setting_case{"", true, {}, "invalid shot setting: "},
                      setting_case{"y1fy1f", true, {}, "invalid shot setting: y1fy1f"},
                      setting_case{"0,-1", true, {}, "invalid shot setting: 0,-1"},
                      setting_case{"Y99999999999999999999fY1f", false, {}, ""},
                      setting_case{"0,99999999999999999999", false, {}, ""},
                      setting_case{"Y1fY300000d", false, {}, ""}));

TEST(SaverNames, PatternsFillTimeInUtcWithNineFractionDigits) {
  const uint64_t ts = 1777642556ull * s + 123456789;  // 2026-05-01 13:35:56.123456789 UTC
  EXPECT_EQ(format_save_dir("{picturelocation}/{starttime:%Y-%m-%d_%H-%M-%S}", "/pics", ts),
            "/pics/2026-05-01_13-35-56.123456789");
  const uint64_t device = 2 * s + 5;  // a device's own clock, counted from its start
  EXPECT_EQ(format_file_name("{timestamp:%Y-%m-%d_%H-%M-%S}_{sequence:09d}.jpg", ts, device, 42),
            "2026-05-01_13-35-56.123456789_000000042.jpg");
  EXPECT_EQ(format_file_name("{seq:06d}.png", ts, device, 7), "000007.png");
  EXPECT_EQ(format_file_name("{timestamp}", ts, device, 7), "2026-05-01 13:35:56.123456789");
  EXPECT_EQ(format_file_name("{device_timestamp}_{device_timestamp:012d}", ts, device, 7), "2000000005_002000000005");
  EXPECT_EQ(format_file_name("{{x}}{sequence}", ts, device, 7), "{x}7");
  EXPECT_THROW(format_file_name("{nosuch}.png", ts, device, 1), fmt::format_error);
  EXPECT_THROW(format_file_name("{sequence:s}.png", ts, device, 1), fmt::format_error);
  EXPECT_THROW(format_file_name("{sequence", ts, device, 1), fmt::format_error);
  EXPECT_THROW(format_file_name("{device_timestamp:%Y}", ts, device, 1), fmt::format_error);
}

// A pattern is judged before a run: the fault in words, or "" for one that names files.
TEST(SaverNames, PatternFaultsAreFoundBeforeARun) {
  struct row {
    const char* pattern;
    const char* fault;  // "" when good; else a part of the fault's text
  };
  const row file_names[] = {
      {"{sequence:06d}.png", ""},
      {"{timestamp:%Y%m%d_%H%M%S}_{seq}.mrd", ""},
      {"{{x}}{device_timestamp:012d}.bmp", ""},
      {"{nosuch}.png", "unknown placeholder {nosuch}"},
      {"{}.png", "unknown placeholder {}"},
      {"{sequence", "missing '}'"},
      {"a}b.png", "unmatched '}'"},
      {"{device_timestamp:%Y}.png", "invalid type specifier"},
      {"{timestamp:08d}.png", "a time format needs strftime conversions"},
      {"{timestamp:%Q}.png", "%Q is no time conversion"},
      {"{timestamp:%D}.png", "%D puts a / into the name"},
      {"{timestamp:%Y%}.png", "time format ends in %"},
      {"{sequence:06d}", "no extension names the image format"},
      {"{sequence}.nosuch", "no image writer for .nosuch files"},
      {"", "it names no file"},
      // Names that cannot be made: refused before a run instead of failing every shot.
      {"{timestamp:%Y%n}.png", "%n puts a newline into the name"},
      {"{timestamp:%H%t%M}.png", "%t puts a tab into the name"},
      {"{sequence:c}.png", "{sequence:c} writes the number as a character"},
      {"{timestamp:%Y/%m}.png", "a / in a time format makes folders of the name"},
      {"{sequence:0300d}.png", "longer than a file name may be (255 bytes)"},
      {"a\nb{seq}.png", "control character (byte 0x0A at offset 1)"},
      {"/abs/{seq}.png", "the name begins with a /"},
      {"a//{seq}.png", "empty folder part"},
      {"{seq}.exr", "no image writer for .exr files"},
      {"sub/{seq}.png", ""},  // a sub-folder is the save folder's business (shot_target_fault)
  };
  for (const auto& r : file_names) {
    const std::string fault = file_name_pattern_fault(r.pattern);
    if (std::string(r.fault).empty())
      EXPECT_EQ(fault, "") << r.pattern;
    else
      EXPECT_NE(fault.find(r.fault), std::string::npos) << r.pattern << ": " << fault;
  }
  EXPECT_EQ(save_dir_pattern_fault("{picturelocation}/{starttime:%Y-%m-%d}"), "");
  EXPECT_EQ(save_dir_pattern_fault("shots"), "");
  EXPECT_EQ(save_dir_pattern_fault("{timestamp}"), "unknown placeholder {timestamp}");
  EXPECT_NE(save_dir_pattern_fault("{starttime:08d}"), "");
  EXPECT_NE(save_dir_pattern_fault("a{"), "");
}

TEST(SaverNames, ImageWriterQuality) {
  auto q = [](int quality) {
    auto p = image_write_params(quality);
    return std::pair{p[1], p[9]};  // JPEG, GIF
  };
  EXPECT_EQ(q(95), (std::pair{95, 7}));
  EXPECT_EQ(q(150), (std::pair{100, 8}));
  EXPECT_EQ(q(-5), (std::pair{0, 1}));
  EXPECT_EQ(image_write_params(50).size(), 10u);
}

TEST(SaverFolders, FilesAndLinksToNothingAreNotFolders) {
  temp_dir d;
  EXPECT_TRUE(ensureDirectory(d / "a/b/c"));
  EXPECT_TRUE(fs::is_directory(d / "a/b/c"));
  EXPECT_TRUE(ensureDirectory(d / "a"));
  std::ofstream(d / "file").put('x');
  EXPECT_FALSE(ensureDirectory(d / "file"));
  EXPECT_FALSE(ensureDirectory(d / "file/sub"));
  fs::create_symlink(d / "nowhere", d / "dangling");
  EXPECT_FALSE(ensureDirectory(d / "dangling"));
  EXPECT_FALSE(fs::exists(d / "nowhere"));  // a link's target is never made

  EXPECT_EQ(folder_fault(d / "a"), "");
  EXPECT_EQ(folder_fault(d / "new/deeper"), "");  // made when the run starts
  EXPECT_NE(folder_fault(d / "file").find("is a file, not a folder"), std::string::npos);
  EXPECT_NE(folder_fault(d / "file/sub").find("is not a folder"), std::string::npos);
  EXPECT_EQ(folder_fault(d / "dangling"), d / "dangling" + " is a symbolic link to nothing");
}

namespace {

// A frame written raw (".mrd"): its bytes are the file, so what is on the disk can be compared.
struct raw_frame {
  test_frame f{0x01080001, 8, 4, 1};
  raw_frame() {
    for (size_t i = 0; i < f.memory.size(); ++i) f.memory[i] = static_cast<uint8_t>(i + 1);
  }
  std::string bytes() const { return std::string(f.memory.begin(), f.memory.end()); }
};

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names in `dir` that begin with a dot: temporary files left behind.
int hidden_files(const fs::path& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().filename().string().front() == '.';
  return n;
}

}  // namespace

// A shot never replaces or writes through anything at its name: a taken name moves on to the
// next numbered one, and a name that cannot be made is refused with the reason, at once.
TEST(SaveShots, TakenNamesAreNumberedNothingIsOverwrittenOrFollowed) {
  temp_dir d;
  raw_frame r;
  EXPECT_EQ(save_shot(d / "x.mrd", &r.f.buf, {}), d / "x.mrd");
  EXPECT_EQ(save_shot(d / "x.mrd", &r.f.buf, {}), d / "x_1.mrd");
  std::ofstream(d / "x_2.mrd") << "keep";
  EXPECT_EQ(save_shot(d / "x.mrd", &r.f.buf, {}), d / "x_3.mrd");
  EXPECT_EQ(contents(d / "x_2.mrd"), "keep");
  EXPECT_EQ(contents(d / "x_3.mrd"), r.bytes());
  std::ofstream(d / "noext") << "keep";
  std::string why;
  EXPECT_FALSE(save_shot(d / "noext", &r.f.buf, {}, &why));  // no writer for a name without extension
  EXPECT_EQ(contents(d / "noext"), "keep");

  // Links at the name, to nothing and to a file: neither is followed.
  fs::create_symlink(d / "nowhere.mrd", d / "dangling.mrd");
  EXPECT_EQ(save_shot(d / "dangling.mrd", &r.f.buf, {}), d / "dangling_1.mrd");
  EXPECT_FALSE(fs::exists(d / "nowhere.mrd"));
  std::ofstream(d / "target.mrd") << "keep";
  fs::create_symlink(d / "target.mrd", d / "live.mrd");
  EXPECT_EQ(save_shot(d / "live.mrd", &r.f.buf, {}), d / "live_1.mrd");
  EXPECT_EQ(contents(d / "target.mrd"), "keep");
  EXPECT_FALSE(save(d / "live.mrd", &r.f.buf, {}));  // exactly that name: refused, not followed
  EXPECT_EQ(contents(d / "target.mrd"), "keep");

  // The longest name the folder takes is written once; its numbered name would be longer.
  const std::string longest = std::string(251, 'a') + ".mrd";
  EXPECT_EQ(save_shot(d / longest, &r.f.buf, {}), d / longest);
  why.clear();
  EXPECT_FALSE(save_shot(d / longest, &r.f.buf, {}, &why));
  EXPECT_NE(why.find("and the next free name " + std::string(251, 'a') +
                     "_1.mrd is longer than the folder takes (255 bytes)"),
            std::string::npos)
      << why;
  why.clear();
  EXPECT_FALSE(save_shot(d / (std::string(300, 'b') + ".mrd"), &r.f.buf, {}, &why));
  EXPECT_NE(why.find("is longer than the folder takes (255 bytes)"), std::string::npos) << why;
  why.clear();
  EXPECT_FALSE(save_shot(d / "none/x.mrd", &r.f.buf, {}, &why));
  EXPECT_NE(why.find("cannot be written: its folder does not exist (" + d / "none" + ")"), std::string::npos) << why;
  EXPECT_FALSE(fs::exists(d / "none"));
  EXPECT_EQ(hidden_files(d.path), 0);
}

// Checked where the shots go, before a run: the folder, the sub-folders of the name, and a name
// that is the same for every frame.
TEST(SaveShots, TargetsAreCheckedBeforeARun) {
  temp_dir d;
  fs::create_directories(d / "pics/sub");
  std::ofstream(d / "file") << "x";
  fs::create_symlink(d / "nowhere", d / "dangling");
  fs::create_symlink(d / "nowhere.png", d / "pics/shot.png");
  const std::string longest = std::string(251, 'a') + ".png";
  std::ofstream(d / ("pics/" + longest)) << "x";
  std::ofstream(d / "pics/taken.png") << "x";
  struct row {
    std::string dir, pattern, fault;  // "" when fine; else a part of the fault
  } rows[] = {
      {d / "pics", "{sequence:06d}.png", ""},
      {d / "pics", "sub/{sequence:06d}.png", ""},
      {d / "pics", "taken.png", ""},  // numbered: taken_1.png
      {d / "new/folder", "{sequence}.png", ""},
      {d / "pics", "nodir/{sequence}.png", "the folder nodir of the file name does not exist in"},
      {d / "new", "sub/{sequence}.png", "the folder sub of the file name does not exist"},
      {d / "file", "{sequence}.png", "is a file, not a folder"},
      {d / "dangling", "{sequence}.png", "is a symbolic link to nothing"},
      {d / "pics", "shot.png", "a symbolic link to nothing has the name"},
      {d / "pics", longest, "exists, and the next free name " + std::string(251, 'a') + "_1.png would be longer"},
  };
  for (const auto& r : rows) {
    const std::string fault = shot_target_fault(r.dir, r.pattern);
    if (r.fault.empty())
      EXPECT_EQ(fault, "") << r.dir << " " << r.pattern;
    else
      EXPECT_NE(fault.find(r.fault), std::string::npos) << r.dir << " " << r.pattern << ": " << fault;
  }
  EXPECT_FALSE(fs::exists(d / "new"));  // checking makes nothing
}

// {picturelocation} is the pictures folder with HOME's own bytes; without HOME there is none.
TEST(SaveShots, PicturesFolderKeepsHomesBytes) {
  const char* was = std::getenv("HOME");
  const std::string saved = was ? was : "";
  const std::string home = "/tmp/h\xff\xfeme";  // not UTF-8
  ::setenv("HOME", home.c_str(), 1);
  std::string why;
  auto found = pictures_folder(why);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, home + "/Pictures");
  ::unsetenv("HOME");
  found = pictures_folder(why);
  EXPECT_FALSE(found);
  EXPECT_EQ(why, "HOME is not set, so there is no pictures folder for {picturelocation}");
  EXPECT_TRUE(uses_pictures_folder("{picturelocation}/{starttime}"));
  EXPECT_FALSE(uses_pictures_folder("{starttime}"));
  if (was) ::setenv("HOME", saved.c_str(), 1);
}

namespace {

// The frame as OpenCV would read a correct BGR or grey file of it.
struct pixel_case {
  const char* name;
  uint32_t fmt;
  uint32_t bpp;
  int cv_type;
  int code;      // conversion the reader should see, -1 none
  double scale;  // 0: none
};

test_frame pattern_frame(const pixel_case& c, uint32_t w, uint32_t h, uint32_t padding) {
  test_frame f(c.fmt, w, h, c.bpp, padding);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w * c.bpp; ++x) f.row(y)[x] = static_cast<uint8_t>((x * 7 + y * 13) & 0xFF);
  if (c.bpp == 2)  // 16-bit samples within the format's range
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) f.row16(y)[x] = static_cast<uint16_t>((x * 37 + y * 101) & 0x0FFF);
  return f;
}

cv::Mat expected_image(const pixel_case& c, test_frame& f) {
  cv::Mat m(static_cast<int>(f.buf.height), static_cast<int>(f.buf.width), c.cv_type, f.memory.data(), f.buf.stride);
  cv::Mat out = m.clone();
  if (c.scale != 0) m.convertTo(out, CV_8U, c.scale);
  if (c.code >= 0) cv::cvtColor(out.clone(), out, c.code);
  return out;
}

}  // namespace

class SavePixels : public ::testing::TestWithParam<std::tuple<pixel_case, std::string>> {};

TEST_P(SavePixels, ReadBackExactly) {
  const auto& [c, ext] = GetParam();
  temp_dir d;
  test_frame f = pattern_frame(c, 32, 16, 8);
  const std::string path = d / ("f" + ext);
  ASSERT_TRUE(save(path, &f.buf, image_write_params(95)));
  cv::Mat got = cv::imread(path, cv::IMREAD_UNCHANGED);
  ASSERT_FALSE(got.empty());
  cv::Mat want = expected_image(c, f);
  ASSERT_EQ(got.type(), want.type());
  EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SavePixels,
    ::testing::Combine(::testing::Values(pixel_case{"Mono8", 0x01080001, 1, CV_8UC1, -1, 0},
                                         pixel_case{"RGB8", 0x02180014, 3, CV_8UC3, cv::COLOR_RGB2BGR, 0},
                                         pixel_case{"BGRa8", 0x02200017, 4, CV_8UC4, cv::COLOR_BGRA2BGR, 0},
                                         pixel_case{"Mono12", 0x01100005, 2, CV_16UC1, -1, 1.0 / 16}),
                       ::testing::Values(std::string(".png"), std::string(".bmp"), std::string(".tiff"))),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).substr(1);
    });

struct bayer_case {
  const char* name;
  uint32_t fmt;
  int red_x, red_y;  // where red sits in the 2 x 2 cell
};

class SaveBayer : public ::testing::TestWithParam<bayer_case> {};

// A flat colour laid out by the format's cell must come back as that colour.
TEST_P(SaveBayer, DemosaicsToTheSceneColour) {
  const auto& c = GetParam();
  const uint8_t R = 200, G = 100, B = 40;
  test_frame f(c.fmt, 16, 16, 1);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) {
      const bool red_row = static_cast<int>(y % 2) == c.red_y, red_col = static_cast<int>(x % 2) == c.red_x;
      f.row(y)[x] = red_row && red_col ? R : (!red_row && !red_col ? B : G);
    }
  temp_dir d;
  ASSERT_TRUE(save(d / "b.png", &f.buf, {}));
  cv::Mat got = cv::imread(d / "b.png", cv::IMREAD_UNCHANGED);
  ASSERT_EQ(got.type(), CV_8UC3);
  const cv::Vec3b px = got.at<cv::Vec3b>(8, 8);
  EXPECT_EQ(px, cv::Vec3b(B, G, R)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Codes, SaveBayer,
                         ::testing::Values(bayer_case{"BayerRG8", 0x01080009, 0, 0},
                                           bayer_case{"BayerGR8", 0x01080008, 1, 0},
                                           bayer_case{"BayerBG8", 0x0108000B, 1, 1},
                                           bayer_case{"BayerGB8", 0x0108000A, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A frame the camera ended early is saved as the lines it delivered, never with the lines below
// them (the buffer's older content): as the capture tools save one.
TEST(SaveIncomplete, OnlyTheDeliveredLinesAreThePicture) {
  temp_dir d;
  test_frame f(0x01080001, 32, 16, 1);  // Mono8
  for (uint32_t y = 0; y < 16; ++y) std::memset(f.row(y), y < 10 ? 100 : 250, 32);
  f.buf.incomplete = true;
  f.buf.lines = 10;
  ASSERT_TRUE(save(d / "cut.png", &f.buf, {}));
  cv::Mat got = cv::imread(d / "cut.png", cv::IMREAD_UNCHANGED);
  ASSERT_EQ(got.rows, 10);
  ASSERT_EQ(got.cols, 32);
  double low = 0, high = 0;
  cv::minMaxLoc(got, &low, &high);
  EXPECT_EQ(low, 100.0);
  EXPECT_EQ(high, 100.0) << "a line below the delivered ones was saved";
  // A whole frame (the flag down) keeps every line, whatever `lines` holds.
  f.buf.incomplete = false;
  ASSERT_TRUE(save(d / "whole.png", &f.buf, {}));
  EXPECT_EQ(cv::imread(d / "whole.png", cv::IMREAD_UNCHANGED).rows, 16);
}

TEST(SaveRaw, MrdIsTheWholeBufferByteExact) {
  temp_dir d;
  test_frame f(0x010C0004, 10, 3, 2, 4);  // Mono10Packed: no image writer, but raw works
  for (size_t i = 0; i < f.memory.size(); ++i) f.memory[i] = static_cast<uint8_t>(i * 3);
  // The extension in any case, whatever the locale.
  for (const char* name : {"r.mrd", "R.MRD"}) {
    ASSERT_TRUE(save(d / name, &f.buf, {})) << name;
    std::ifstream in(d / name, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, f.memory) << name;
  }
  EXPECT_FALSE(save(d / "missing/r.mrd", &f.buf, {}));
}

TEST(SaveErrors, RefusedFramesAndFilesAreNotCountedAsSaved) {
  temp_dir d;
  test_log::clear();
  test_frame packed(0x010A0046, 8, 8, 2);  // Mono10p
  EXPECT_FALSE(save(d / "p.png", &packed.buf, {}));
  EXPECT_EQ(test_log::count("ERROR", "save: unkown image format Mono10p?"), 1);
  test_frame mono(0x01080001, 8, 8, 1);
  EXPECT_FALSE(save(d / "x.xyz", &mono.buf, {}));  // no writer for it
  EXPECT_EQ(test_log::count("ERROR", "save error: "), 1);
  EXPECT_FALSE(fs::exists(d / "x.xyz"));
  EXPECT_FALSE(save(d / "noext", &mono.buf, {}));
  EXPECT_FALSE(save(d / "nofolder/x.png", &mono.buf, {}));
  EXPECT_FALSE(fs::exists(d / "nofolder/x.png"));
  mono.buf.stride = 4;  // shorter than a line: never read past the buffer
  EXPECT_FALSE(save(d / "short.png", &mono.buf, {}));
  mono.buf.stride = 8;
  mono.buf.height = 9;  // taller than the buffer
  EXPECT_FALSE(save(d / "tall.png", &mono.buf, {}));
}
