// The card engine on the emulator: static information, progress lines, the
// two programming jobs, their refusals and faults, and power loss.
#include "card.hpp"
#include "fwflash_test_util.hpp"
#include "sha256.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

using namespace fwtest;

namespace {

// A scenario with these cards (JSON array members) and optional scenario-level extra members.
fs::path scenario(const temp_folder& t, const std::string& name, const std::string& cards,
                  const std::string& extra = "") {
  const fs::path p = t / name;
  write_file(p, "{" + extra + "\"cards\": [" + cards + "]}");
  return p;
}

struct cards {
  std::vector<dev_info> devs;
  explicit cards(const fs::path& scenario, const fs::path& root = "/nonexistent") {
    use_scenario(scenario);
    ll_init(devs, root);
  }
  ~cards() { ll_deinit(devs); }
  pcie_dma_device* dev() { return devs.at(0).dev; }
};

std::vector<std::uint8_t> firmware(pcie_dma_device* dev, std::uint32_t n) {
  std::vector<std::uint8_t> out(n);
  EXPECT_TRUE(pcie_firmware_read(dev, 0, n, out.data()));
  return out;
}

std::vector<std::uint8_t> boot(pcie_dma_device* dev) {
  std::vector<std::uint8_t> out(512);
  EXPECT_TRUE(pcie_boot_read(dev, 0, 512, out.data()));
  return out;
}

std::vector<std::uint8_t> as_bytes(const std::string& s) { return {s.begin(), s.end()}; }

const char* kIncomplete = "the firmware area holds an incomplete image: Config Boot must succeed before power-off!";

}  // namespace

TEST(StaticInfo, VersionTextsAndLabel) {
  temp_folder t;
  cards c(scenario(t, "s.json",
                   R"({"name": "X", "serial": "Y", "device_id": 128, "stage1_version": 105},
                        {"device_id": 128, "stage1_version": 150},
                        {"device_id": 129, "stage1_version": 7},
                        {"device_id": 130, "stage1_version": 16908291})"));
  ASSERT_EQ(c.devs.size(), 4u);
  EXPECT_EQ(c.devs[0].label, "0: X, Y");
  EXPECT_EQ(c.devs[0].stage1_version, "1.5");
  EXPECT_EQ(c.devs[1].stage1_version, "1.50");
  EXPECT_EQ(c.devs[2].stage1_version, "0.7");
  EXPECT_EQ(c.devs[3].stage1_version, "1.2.3");
  EXPECT_EQ(c.devs[3].index, 3u);
}

TEST(StaticInfo, GapEndsTheListAndNoCardStillInits) {
  temp_folder t;
  {
    cards c(scenario(t, "gap.json", R"({"index": 0}, {"index": 2})"));
    EXPECT_EQ(c.devs.size(), 1u);
  }
  take_log();
  cards none(scenario(t, "none.json", ""));
  EXPECT_TRUE(none.devs.empty());
  EXPECT_TRUE(in_order(
      take_log(),
      {"no card found (no /dev/pcie_dma0 in the emulated machine " + (t / "none.json").native() + ")", "init done"}));
}

TEST(StaticInfo, StageTwoBlockOrErasedBoot) {
  temp_folder t;
  take_log();
  cards c(scenario(t, "s.json", R"({"stage2": {"name": "s2_fw", "prefix": "ard_"}}, {})"));
  ASSERT_EQ(c.devs.size(), 2u);
  EXPECT_TRUE(c.devs[0].stage2_valid);
  EXPECT_EQ(field_text(c.devs[0].stage2.name, 64), "s2_fw");
  EXPECT_EQ(field_text(c.devs[0].stage2.prefix, 64), "ard_");
  EXPECT_FALSE(c.devs[1].stage2_valid);  // all 0xFF
  const auto log = take_log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "stage2 info empty! (card 1: Arden, ZT384-1001)"), 1);
}

TEST(StaticInfo, RefusedReadsKeepTheCard) {
  temp_folder t;
  take_log();
  cards c(scenario(t, "s.json", R"({"name": "Q", "faults": {"refuse": [9, 10, 24]}})"));
  ASSERT_EQ(c.devs.size(), 1u);
  EXPECT_EQ(c.devs[0].label, "0: , ");
  EXPECT_FALSE(c.devs[0].stage2_valid);
  EXPECT_TRUE(in_order(take_log(), {"get channel info failed! (card 0)", "get device info failed! (card 0: , )",
                                    "read flash failed! (card 0: , )"}));
}

struct progress_case {
  std::uint64_t size;
  std::vector<std::string> first, last;  // the first and the last lines
  std::size_t count;
};

void PrintTo(const progress_case& c, std::ostream* os) { *os << c.size << " bytes"; }

class Progress : public testing::TestWithParam<progress_case> {};

TEST_P(Progress, Lines) {
  const auto& c = GetParam();
  take_log();
  std::uint64_t covered = 0;
  const bool ok = partition_operation("writing static", c.size, [&](std::uint32_t offset, std::uint32_t length) {
    EXPECT_EQ(offset, covered);
    covered += length;
    return true;
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(covered, c.size);
  const auto log = take_log();
  ASSERT_EQ(log.size(), c.count);
  for (std::size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(log[i], c.first[i]);
  for (std::size_t i = 0; i < c.last.size(); ++i) EXPECT_EQ(log[log.size() - c.last.size() + i], c.last[i]);
  for (std::size_t i = 0; i + 1 < log.size(); ++i) EXPECT_EQ(log[i].find("(100%)"), std::string::npos) << log[i];
}

INSTANTIATE_TEST_SUITE_P(Chunks, Progress,
                         testing::Values(progress_case{200000,
                                                       {"writing static addr 0X00000000, len 65536 bytes ( 33%)",
                                                        "writing static addr 0X00010000, len 65536 bytes ( 66%)",
                                                        "writing static addr 0X00020000, len 65536 bytes ( 99%)",
                                                        "writing static addr 0X00030000, len 3392 bytes (100%)"},
                                                       {},
                                                       4},
                                         progress_case{
                                             65536, {"writing static addr 0X00000000, len 65536 bytes (100%)"}, {}, 1},
                                         progress_case{70000,
                                                       {"writing static addr 0X00000000, len 65536 bytes ( 94%)",
                                                        "writing static addr 0X00010000, len 4464 bytes (100%)"},
                                                       {},
                                                       2},
                                         // Near 2^32 the product remaining * 100 would overflow 32 bits.
                                         progress_case{0xFFFFFFFFu,
                                                       {"writing static addr 0X00000000, len 65536 bytes (  1%)"},
                                                       {"writing static addr 0XFFFE0000, len 65536 bytes ( 99%)",
                                                        "writing static addr 0XFFFF0000, len 65535 bytes (100%)"},
                                                       65536}));

TEST(Progress, FailedChunkEndsWithoutItsLine) {
  take_log();
  int calls = 0;
  EXPECT_FALSE(partition_operation("x", 200000, [&](std::uint32_t, std::uint32_t) { return ++calls < 3; }));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(take_log().size(), 2u);
}

class Programming : public testing::Test {
 protected:
  temp_folder t;
  // One card with a 1 MiB firmware area; `faults` is the card's faults object.
  fs::path card(const std::string& faults = "{}", const std::string& name = "s.json") {
    return scenario(t, name, R"({"firmware": {"size": 1048576}, "faults": )" + faults + "}");
  }
  fs::path image(const std::string& name, std::size_t n, unsigned seed = 1) {
    write_file(t / name, image_bytes(n, seed));
    return t / name;
  }
};

TEST_F(Programming, ImageWrittenVerifiedAndReported) {
  cards c(card());
  const fs::path file = image("img.bin", 200000);
  take_log();
  ll_burn_static(c.dev(), file);
  const auto log = take_log();
  EXPECT_TRUE(in_order(
      log,
      {"* Start Downloading Boot Firmware...", "read file: " + file.native(), "file size: 200000 bytes",
       "start programming...", "writing static addr 0X00030000, len 3392 bytes (100%)", "verifying 200000 bytes...",
       "* Current Boot file is " + file.native() + ".", "* Success! Please poweroff and reboot!"}));
  EXPECT_EQ(firmware(c.dev(), 200000), read_bytes(file));
  std::vector<std::uint8_t> after(16);
  ASSERT_TRUE(pcie_firmware_read(c.dev(), 200000, 16, after.data()));
  EXPECT_EQ(after, std::vector<std::uint8_t>(16, 0xFF));  // nothing past the image
}

// What a caller does around the writes (the note of a job under way) runs before the first write
// and after the whole image read back equal: not at all for an image refused, only the first for a
// job that fails after writing.
TEST_F(Programming, StepsAroundTheWritesAndWhatEachOutcomeLeaves) {
  struct steps_case {
    const char* faults;
    std::size_t size;
    burn_outcome outcome;
    std::vector<std::string> steps;  // the steps, between the log lines they follow
  };
  for (const steps_case& c :
       {steps_case{"{}",
                   200000,
                   burn_outcome::done,
                   {"before", "start programming...", "verified", "* Success! Please poweroff and reboot!"}},
        steps_case{R"({"refuse": [22]})", 200000, burn_outcome::refused, {}},
        steps_case{"{}", 0, burn_outcome::refused, {}},
        steps_case{R"({"write_fails_at": {"firmware": 131072}})",
                   200000,
                   burn_outcome::failed,
                   {"before", "start programming...", "write firmware failed."}}}) {
    SCOPED_TRACE(c.faults);
    static int machine = 0;  // a scenario file of its own: a new emulated machine with these faults
    cards card_of(card(c.faults, "steps" + std::to_string(machine++) + ".json"));
    const fs::path file = c.size ? image("img.bin", c.size) : t / "missing.bin";
    take_log();
    const burn_outcome outcome = ll_burn_static(
        card_of.dev(), file, {[&] { LOG_INFO(g_logger, "before"); }, [&] { LOG_INFO(g_logger, "verified"); }});
    EXPECT_EQ(outcome, c.outcome);
    const auto log = take_log();
    EXPECT_TRUE(in_order(log, c.steps)) << ::testing::PrintToString(log);
    if (c.steps.empty()) {
      EXPECT_FALSE(contains(log, "before"));
    }
    if (c.outcome != burn_outcome::done) {
      EXPECT_FALSE(contains(log, "verified"));
    }
  }
}

TEST_F(Programming, ChecksumBesideTheImageThatMatches) {
  cards c(card());
  const fs::path file = image("img.bin", 70000);
  write_file(t / "img.bin.sha256", sha256::hex(read_bytes(file).data(), 70000) + "  img.bin\n");
  take_log();
  ll_burn_static(c.dev(), file);
  const auto log = take_log();
  EXPECT_TRUE(contains(log, "checksum ok: " + (t / "img.bin.sha256").native()));
  EXPECT_TRUE(contains(log, "* Success! Please poweroff and reboot!"));
}

TEST_F(Programming, ReadBackDifferentAtBytes16And300) {
  cards c(card(R"({"readback_corrupt_at": {"firmware": [16, 300]}})"));
  take_log();
  ll_burn_static(c.dev(), image("img.bin", 200000));
  const auto log = take_log();
  EXPECT_TRUE(in_order(log, {"readback different!", "error range: 16-300", "verify at 0X00000000 failed!",
                             "write firmware failed.", kIncomplete}));
  EXPECT_FALSE(contains(log, "* Success! Please poweroff and reboot!"));
}

TEST_F(Programming, ReadRefusedNothingWritten) {
  cards c(card(R"({"refuse": [22]})"));
  take_log();
  ll_burn_static(c.dev(), image("img.bin", 200000));
  const auto log = take_log();
  EXPECT_TRUE(contains(log, "read back failed!"));
  EXPECT_FALSE(contains(log, "start programming..."));
}

TEST_F(Programming, WriteFailingAtTheThirdChunk) {
  cards c(card(R"({"write_fails_at": {"firmware": 131072}})"));
  const fs::path file = image("img.bin", 200000);
  take_log();
  ll_burn_static(c.dev(), file);
  const auto log = take_log();
  EXPECT_TRUE(
      in_order(log, {"writing static addr 0X00010000, len 65536 bytes ( 66%)", "write firmware failed.", kIncomplete}));
  EXPECT_FALSE(contains(log, "writing static addr 0X00020000, len 65536 bytes ( 99%)"));
  // The first two chunks are the new image, the rest is what was there.
  const auto area = firmware(c.dev(), 200000);
  const auto img = read_bytes(file);
  EXPECT_TRUE(std::equal(img.begin(), img.begin() + 131072, area.begin()));
  EXPECT_EQ(std::count(area.begin() + 131072, area.end(), 0xFF), 200000 - 131072);
}

// Every refusal comes before the first write: the area keeps the image it held.
struct refusal_case {
  const char* name;
  std::function<fs::path(const fs::path& folder)> make;  // the file to program
  const char* logged;                                    // start of the error line; from ":", a part of it
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class Refusal : public testing::TestWithParam<refusal_case> {};

TEST_P(Refusal, AreaUnchanged) {
  const auto& c = GetParam();
  temp_folder t;
  const fs::path s = scenario(t, "s.json", R"({"firmware": {"size": 1048576}})");
  cards card(s);
  const std::string old = image_bytes(1048576, 9);
  ASSERT_TRUE(pcie_firmware_write(card.dev(), 0, 1048576, old.data()));
  const fs::path file = c.make(t.path);
  take_log();
  ll_burn_static(card.dev(), file);
  const auto log = take_log();
  bool found = false;
  for (const auto& l : log)
    found = found || l.rfind(c.logged, 0) == 0 || (c.logged[0] == ':' && l.find(c.logged) != std::string::npos);
  EXPECT_TRUE(found) << c.name;
  EXPECT_FALSE(contains(log, "start programming..."));
  EXPECT_EQ(firmware(card.dev(), 1048576), as_bytes(old));
}

fs::path sparse(const fs::path& file, std::uint64_t size) {
  const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, off_t(size)), 0);
  ::close(fd);
  return file;
}

INSTANTIATE_TEST_SUITE_P(
    BeforeTheFirstWrite, Refusal,
    testing::Values(
        refusal_case{"missing", [](const fs::path& d) { return d / "none.bin"; }, "can't find file: "},
        refusal_case{"empty",
                     [](const fs::path& d) {
                       write_file(d / "e.bin", "");
                       return d / "e.bin";
                     },
                     ": the file is empty; nothing written"},
        refusal_case{"empty_path", [](const fs::path&) { return fs::path(); }, "can't find file: "},
        refusal_case{"folder", [](const fs::path& d) { return d; }, ": it is a folder, not an image file"},
        refusal_case{"fifo",
                     [](const fs::path& d) {
                       EXPECT_EQ(::mkfifo((d / "f.bin").c_str(), 0600), 0);
                       return d / "f.bin";
                     },
                     ": it is a FIFO, not an image file"},
        refusal_case{"link_to_a_device",
                     [](const fs::path& d) {
                       fs::create_symlink("/dev/zero", d / "z.bin");
                       return d / "z.bin";
                     },
                     ": it is a device, not an image file"},
        refusal_case{"four_gib_plus_one", [](const fs::path& d) { return sparse(d / "big.bin", (1ull << 32) + 1); },
                     "can't program "},
        refusal_case{"four_gib", [](const fs::path& d) { return sparse(d / "big.bin", 1ull << 32); }, "can't program "},
        refusal_case{"longer_than_the_area",
                     [](const fs::path& d) {
                       write_file(d / "l.bin", image_bytes(1048577, 2));
                       return d / "l.bin";
                     },
                     "can't program "},
        refusal_case{"checksum_mismatch",
                     [](const fs::path& d) {
                       write_file(d / "i.bin", image_bytes(1000, 2));
                       write_file(d / "i.bin.sha256", sha256::hex("other", 5) + "  i.bin\n");
                       return d / "i.bin";
                     },
                     "checksum mismatch: "},
        refusal_case{"checksum_file_without_digest",
                     [](const fs::path& d) {
                       write_file(d / "i.bin", image_bytes(1000, 2));
                       write_file(d / "i.bin.sha256", "not a digest\n");
                       return d / "i.bin";
                     },
                     "can't use checksum file "}),
    [](const testing::TestParamInfo<refusal_case>& i) { return std::string(i.param.name); });

TEST_F(Programming, StageTwoBlockBytes) {
  cards c(card());
  const std::string name(63, 'n'), prefix = "abc";
  take_log();
  ll_burn_stage2(c.dev(), name, prefix);
  EXPECT_TRUE(in_order(take_log(), {"Stage2 Name: " + name, "Stage2 Prefix: abc",
                                    "Current Stage2 Name is " + name + ".", "* Need PowerOFF PC and Reboot."}));
  const auto b = boot(c.dev());
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 4), (std::vector<std::uint8_t>{0x27, 0x95, 0xCF, 0x1A}));
  EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 67), name);
  EXPECT_EQ(b[67], 0);
  EXPECT_EQ(std::string(b.begin() + 68, b.begin() + 71), prefix);
  EXPECT_TRUE(std::all_of(b.begin() + 71, b.begin() + 508, [](std::uint8_t x) { return x == 0; }));
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 508, b.end()), (std::vector<std::uint8_t>{0x55, 0x55, 0xAA, 0xAA}));
}

TEST_F(Programming, StageTwoNamesOf64BytesWriteNothingAndSayTooLong) {
  cards c(card());
  const auto before = boot(c.dev());
  std::string cjk;  // 22 characters of 3 bytes each: 66 bytes
  for (int i = 0; i < 22; ++i) cjk += "固";
  struct row {
    std::string name, prefix, why;
  };
  for (const auto& [name, prefix, why] : std::vector<row>{
           {std::string(64, 'n'), "abc", "stage2 name too long (64 bytes, at most 63): nothing written"},
           {"beta", std::string(64, 'p'), "stage2 prefix too long (64 bytes, at most 63): nothing written"},
           {cjk, "abc", "stage2 name too long (66 bytes, at most 63): nothing written"}}) {
    take_log();
    ll_burn_stage2(c.dev(), name, prefix);
    const auto log = take_log();
    EXPECT_TRUE(in_order(log, {"stage2 info: " + name + ", " + prefix, why})) << why;
    EXPECT_EQ(boot(c.dev()), before);
  }
}

TEST_F(Programming, StageTwoWriteFailureSaysTheBlockIsIncomplete) {
  cards c(card(R"({"write_fails_at": {"boot": 100}})"));
  take_log();
  ll_burn_stage2(c.dev(), "beta", "abc");
  EXPECT_TRUE(in_order(take_log(), {"stage2 write eror!",
                                    "the boot area may hold an incomplete stage2 block: "
                                    "Config Stage2 must succeed before power-off!"}));
}

// Power goes in the middle of a write; a new machine on the same store still lists the card and
// programming it again succeeds.  FWFLASH_LONG_TESTS=1 tries 20 offsets per area.
class PowerLoss : public testing::Test {
 protected:
  temp_folder t;
  int round = 0;
  fs::path with_store(const std::string& card_json) {
    return scenario(t, "s" + std::to_string(round++) + ".json", card_json, R"("store": "store", )");
  }
  static int offsets() { return std::getenv("FWFLASH_LONG_TESTS") ? 20 : 3; }
};

TEST_F(PowerLoss, FirmwareAreaThenConfigBoot) {
  const std::string img = image_bytes(200000, 5);
  write_file(t / "img.bin", img);
  std::mt19937 seeded(20261214);
  for (int i = 0; i < offsets(); ++i) {
    const std::uint32_t at = std::uniform_int_distribution<std::uint32_t>(0, 199999)(seeded);
    SCOPED_TRACE(fmt::format("power lost at firmware byte {}", at));
    {
      cards c(with_store(fmt::format(R"({{"faults": {{"power_loss": {{"area": "firmware", "byte": {}}}}}}})", at)));
      take_log();
      ll_burn_static(c.dev(), t / "img.bin");
      EXPECT_TRUE(contains(take_log(), "write firmware failed."));
      EXPECT_FALSE(pcie_firmware_read(c.dev(), 0, 1, std::vector<std::uint8_t>(1).data()));
    }
    {
      cards c(with_store("{}"));
      ASSERT_EQ(c.devs.size(), 1u);
      // What the write stored before the power went is there.
      const auto area = firmware(c.dev(), 200000);
      const std::uint32_t chunk_start = at / 65536 * 65536;
      EXPECT_TRUE(std::equal(img.begin(), img.begin() + at, area.begin(),
                             [](char a, std::uint8_t b) { return std::uint8_t(a) == b; }));
      EXPECT_LE(chunk_start, at);
      take_log();
      ll_burn_static(c.dev(), t / "img.bin");
      EXPECT_TRUE(contains(take_log(), "* Success! Please poweroff and reboot!"));
      EXPECT_EQ(firmware(c.dev(), 200000), as_bytes(img));
    }
    EXPECT_EQ(read_bytes(t / "store/pcie_dma0/firmware.bin", 200000), as_bytes(img));
    fs::remove_all(t / "store");
  }
}

TEST_F(PowerLoss, BootAreaThenConfigStage2AfterEmpty) {
  std::mt19937 seeded(1214);
  for (int i = 0; i < offsets(); ++i) {
    const std::uint32_t at = std::uniform_int_distribution<std::uint32_t>(0, 511)(seeded);
    SCOPED_TRACE(fmt::format("power lost at boot byte {}", at));
    {
      cards c(with_store(fmt::format(R"({{"faults": {{"power_loss": {{"area": "boot", "byte": {}}}}}}})", at)));
      take_log();
      ll_burn_stage2(c.dev(), "beta", "abc");
      EXPECT_TRUE(contains(take_log(), "stage2 write eror!"));
    }
    {
      cards c(with_store("{}"));
      ASSERT_EQ(c.devs.size(), 1u);
      EXPECT_FALSE(c.devs[0].stage2_valid);  // shown "EMPTY!"
      take_log();
      ll_burn_stage2(c.dev(), "beta", "abc");
      EXPECT_TRUE(contains(take_log(), "* Need PowerOFF PC and Reboot."));
    }
    {
      cards c(with_store("{}"));
      ASSERT_TRUE(c.devs[0].stage2_valid);
      EXPECT_EQ(field_text(c.devs[0].stage2.name, 64), "beta");
    }
    fs::remove_all(t / "store");
  }
}

// Power goes while s2_color is written over a valid s2_mono block.  The next start shows the old
// block (the cut came before the first byte changed), the new one, or none: never a name that is
// neither.  The cut falls on each of the job's writes: the clearing of the start mark, the body
// with the end mark, and the start mark written last.
TEST_F(PowerLoss, OverAValidBlockNeverShowsAMixedName) {
  struct cut {
    std::uint32_t byte, write;
    const char* shown;  // the name the next start shows, "" when no block is valid
  };
  for (const cut& c : {cut{0, 1, "s2_mono"}, cut{1, 1, ""}, cut{3, 1, ""}, cut{4, 1, ""}, cut{8, 1, ""}, cut{9, 1, ""},
                       cut{67, 1, ""}, cut{68, 1, ""}, cut{200, 1, ""}, cut{508, 1, ""}, cut{511, 1, ""}, cut{0, 2, ""},
                       cut{2, 2, ""}, cut{3, 2, ""}}) {
    SCOPED_TRACE(fmt::format("power lost at boot byte {}, write {}", c.byte, c.write));
    const std::string old_block = R"("stage2": {"name": "s2_mono", "prefix": "arden_"})";
    {
      cards first(with_store("{" + old_block + "}"));
      ASSERT_TRUE(first.devs[0].stage2_valid);
      EXPECT_EQ(field_text(first.devs[0].stage2.name, 64), "s2_mono");
    }
    {
      cards c2(
          with_store(fmt::format(R"({{{}, "faults": {{"power_loss": {{"area": "boot", "byte": {}, "write": {}}}}}}})",
                                 old_block, c.byte, c.write)));
      take_log();
      ll_burn_stage2(c2.dev(), "s2_color", "arden_");
      EXPECT_TRUE(contains(take_log(), "stage2 write eror!"));
    }
    {
      cards next(with_store("{}"));
      ASSERT_EQ(next.devs.size(), 1u);
      const std::string shown = next.devs[0].stage2_valid ? field_text(next.devs[0].stage2.name, 64) : "";
      EXPECT_EQ(shown, c.shown);
      // A start that finds the block cut says so; one that finds the old block whole does not.
      // It names the card, after the start-up lines, where the log window (following its end) shows it.
      const auto log = take_log();
      const std::string warning =
          "card " + next.devs[0].label + ": the last stage-two write did not finish: Config Stage2 again";
      EXPECT_EQ(contains(log, warning), shown.empty());
      if (shown.empty()) {
        EXPECT_TRUE(in_order(log, {"init done", warning}));
      }
      ll_burn_stage2(next.dev(), "s2_color", "arden_");
      EXPECT_TRUE(contains(take_log(), "* Need PowerOFF PC and Reboot."));
    }
    {
      cards again(with_store("{}"));
      ASSERT_TRUE(again.devs[0].stage2_valid);
      EXPECT_EQ(field_text(again.devs[0].stage2.name, 64), "s2_color");
      EXPECT_EQ(field_text(again.devs[0].stage2.prefix, 64), "arden_");
    }
    fs::remove_all(t / "store");
  }
}
