// The card areas' store folder (kept across machines, sparse, written through)
// and the flash faults: read-back corruption at offsets, failing writes, power loss.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "busmaster/pcie_dma.h"
#include "emu/scenario.hpp"
#include "store_write_limit.hpp"
#include "test_util.hpp"

namespace fs = std::filesystem;
using testing::HasSubstr;

namespace {

// A scenario file in `folder` whose one card has these faults; "store" is the folder "store" beside it.
std::string scenario_in(const std::string& folder, const std::string& name, const std::string& faults) {
  const std::string path = folder + "/" + name;
  std::ofstream(path) << R"({"store": "store", "cards": [{"type": 384, "stage2": {"name": "s", "prefix": "p"},
                              "firmware": {"size": 4194304}, "faults": )"
                      << faults << "}]}";
  return path;
}

pdd_hdl open_card() {
  pdd_hdl h = nullptr;
  EXPECT_TRUE(pcie_dma_create_with_index(&h, 0, false));
  return h;
}

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t(i * 7 + seed);
  return v;
}

}  // namespace

TEST(FlashStore, AreasOutliveTheMachineAndStaySparse) {
  const std::string dir = temp_dir();
  const auto image = pattern(100000, 1);
  use_scenario(scenario_in(dir, "a.json", "{}"));
  pdd_hdl h = open_card();
  ASSERT_TRUE(pcie_firmware_write(h, 3 << 20, std::uint32_t(image.size()), image.data()));
  const std::uint8_t name[4] = {'n', 'e', 'w', 0};
  ASSERT_TRUE(pcie_boot_write(h, 4, 4, name));  // the stage-two name, in place
  pcie_dma_destroy(h);

  use_scenario(scenario_in(dir, "b.json", "{}"));  // a new machine on the same store
  h = open_card();
  std::vector<std::uint8_t> back(image.size()), erased(16), boot(8);
  ASSERT_TRUE(pcie_firmware_read(h, 3 << 20, std::uint32_t(back.size()), back.data()));
  EXPECT_EQ(back, image);
  ASSERT_TRUE(pcie_firmware_read(h, 0, 16, erased.data()));
  EXPECT_EQ(erased, std::vector<std::uint8_t>(16, 0xFF));
  ASSERT_TRUE(pcie_boot_read(h, 0, 8, boot.data()));  // the scenario's block did not replace the stored one
  EXPECT_EQ(boot, (std::vector<std::uint8_t>{0x27, 0x95, 0xCF, 0x1A, 'n', 'e', 'w', 0}));
  pcie_dma_destroy(h);

  const std::string file = dir + "/store/pcie_dma0/firmware.bin";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4194304);
  EXPECT_LT(std::uint64_t(st.st_blocks) * 512, 1u << 20);  // only the pages written take room
}

// A scenario named through a link in another folder is the same machine: its store is the one
// beside the file, so what one spelling wrote the other reads, and no store appears by the link.
TEST(FlashStore, ALinkFromAnotherFolderNamesTheSameStore) {
  const std::string dir = temp_dir(), other = temp_dir();
  const std::string real = scenario_in(dir, "a.json", "{}"), link = other + "/l.json";
  fs::create_symlink(real, link);
  const auto image = pattern(4096, 9);
  use_scenario(link);
  pdd_hdl h = open_card();
  ASSERT_TRUE(pcie_firmware_write(h, 0, 4096, image.data()));
  pcie_dma_destroy(h);
  EXPECT_FALSE(fs::exists(other + "/store"));
  EXPECT_EQ(emu::load_scenario(link)[0].store, fs::canonical(dir).string() + "/store/pcie_dma0");

  use_scenario(real);
  h = open_card();
  std::vector<std::uint8_t> back(4096);
  ASSERT_TRUE(pcie_firmware_read(h, 0, 4096, back.data()));
  EXPECT_EQ(back, image);
  pcie_dma_destroy(h);
}

TEST(FlashFaults, ReadBackCorruptAtOffsets) {
  use_scenario(write_scenario(
      R"({"cards": [{"type": 384, "faults": {"readback_corrupt_at": {"firmware": [16, 300, 70000]}}}]})"));
  pdd_hdl h = open_card();
  const auto image = pattern(65536, 3);
  ASSERT_TRUE(pcie_firmware_write(h, 0, 65536, image.data()));
  std::vector<std::uint8_t> back(65536);
  for (int i = 0; i < 2; ++i) {  // every read
    ASSERT_TRUE(pcie_firmware_read(h, 0, 65536, back.data()));
    std::vector<std::size_t> differ;
    for (std::size_t j = 0; j < back.size(); ++j)
      if (back[j] != image[j]) differ.push_back(j);
    EXPECT_EQ(differ, (std::vector<std::size_t>{16, 300}));
  }
  std::uint8_t one = 0;
  ASSERT_TRUE(pcie_firmware_read(h, 300, 1, &one));
  EXPECT_NE(one, image[300]);
  pcie_dma_destroy(h);
}

TEST(FlashFaults, WriteFailsAtOffsetWritesNothing) {
  use_scenario(write_scenario(R"({"cards": [{"type": 384, "faults": {"write_fails_at": {"boot": 600}}}]})"));
  pdd_hdl h = open_card();
  const auto data = pattern(1024, 5);
  EXPECT_FALSE(pcie_boot_write(h, 512, 1024, data.data()));
  std::vector<std::uint8_t> back(1024);
  ASSERT_TRUE(pcie_boot_read(h, 512, 1024, back.data()));
  EXPECT_EQ(back, std::vector<std::uint8_t>(1024, 0xFF));
  EXPECT_TRUE(pcie_boot_write(h, 0, 512, data.data()));  // a write that does not cover it
  pcie_dma_destroy(h);
}

// A store whose disk stops taking writes part-way fails the card's write on both families, as a
// write fault does: the part the store refused is not kept, not in this machine and not in the next
// one on the same store; what the store took stays.
TEST(FlashFaults, AStoreWriteThatFailsFailsTheCardWrite) {
  for (const char* type : {"384", "400"}) {
    SCOPED_TRACE(type);
    const std::string dir = temp_dir();
    auto scenario = [&](const std::string& name) {
      const std::string path = dir + "/" + name;
      std::ofstream(path) << R"({"store": "store", "cards": [{"type": )" << type
                          << R"(, "firmware": {"size": 4194304}}]})";
      return path;
    };
    use_scenario(scenario("a.json"));
    pdd_hdl h = open_card();
    const auto image = pattern(0x20000, 3);
    {
      const store_write_limit disk(1u << 20);  // the store files take nothing from 1 MiB on
      EXPECT_TRUE(pcie_firmware_write(h, 0x10000, std::uint32_t(image.size()), image.data()));
      EXPECT_FALSE(pcie_firmware_write(h, 0xF0000, std::uint32_t(image.size()), image.data()));
    }
    std::vector<std::uint8_t> back(image.size());
    ASSERT_TRUE(pcie_firmware_read(h, 0xF0000, std::uint32_t(back.size()), back.data()));
    // The part below 1 MiB landed; the refused part reads as it was (erased).
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 0x10000, image.begin()));
    EXPECT_EQ(std::vector<std::uint8_t>(back.begin() + 0x10000, back.end()), std::vector<std::uint8_t>(0x10000, 0xFF));
    pcie_dma_destroy(h);

    use_scenario(scenario("b.json"));  // a new machine on the same store
    h = open_card();
    std::vector<std::uint8_t> kept(image.size()), again(image.size());
    ASSERT_TRUE(pcie_firmware_read(h, 0x10000, std::uint32_t(kept.size()), kept.data()));
    EXPECT_EQ(kept, image);
    ASSERT_TRUE(pcie_firmware_read(h, 0xF0000, std::uint32_t(again.size()), again.data()));
    EXPECT_EQ(again, back);
    pcie_dma_destroy(h);
  }
}

TEST(FlashFaults, PowerLossKeepsTheBytesBeforeThenTheCardIsGone) {
  const std::string dir = temp_dir();
  use_scenario(scenario_in(dir, "a.json", R"({"power_loss": {"area": "firmware", "byte": 70000}})"));
  pdd_hdl h = open_card();
  const auto image = pattern(131072, 7);
  EXPECT_TRUE(pcie_firmware_write(h, 0, 65536, image.data()));
  EXPECT_FALSE(pcie_firmware_write(h, 65536, 65536, image.data() + 65536));
  std::vector<std::uint8_t> back(16);
  EXPECT_FALSE(pcie_firmware_read(h, 0, 16, back.data()));
  pdd_device_info_t info{};
  EXPECT_FALSE(pcie_get_device_info(h, &info));
  pcie_dma_destroy(h);
  pdd_hdl again = nullptr;
  EXPECT_FALSE(pcie_dma_create_with_index(&again, 0, false));  // the same machine: opens fail too

  use_scenario(scenario_in(dir, "b.json", "{}"));
  h = open_card();
  std::vector<std::uint8_t> area(131072);
  ASSERT_TRUE(pcie_firmware_read(h, 0, 131072, area.data()));
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 70000, area.begin()));
  EXPECT_EQ(std::count(area.begin() + 70000, area.end(), 0xFF), 131072 - 70000);
  pcie_dma_destroy(h);
}

// "write": n lets the first n - 1 writes that cover the byte through: the cut can fall on a later
// write of the same bytes (a mark written again at the end of a job).
TEST(FlashFaults, PowerLossOnALaterWriteOfTheSameBytes) {
  const std::string dir = temp_dir();
  use_scenario(scenario_in(dir, "a.json", R"({"power_loss": {"area": "boot", "byte": 2, "write": 2}})"));
  pdd_hdl h = open_card();
  const std::vector<std::uint8_t> zeros(4, 0x00), mark = {0x27, 0x95, 0xCF, 0x1A};
  EXPECT_TRUE(pcie_boot_write(h, 0, 4, zeros.data()));
  EXPECT_TRUE(pcie_boot_write(h, 4, 4, mark.data()));  // does not cover byte 2
  EXPECT_FALSE(pcie_boot_write(h, 0, 4, mark.data()));
  pcie_dma_destroy(h);

  use_scenario(scenario_in(dir, "b.json", "{}"));
  h = open_card();
  std::vector<std::uint8_t> back(8);
  ASSERT_TRUE(pcie_boot_read(h, 0, 8, back.data()));
  EXPECT_EQ(back, (std::vector<std::uint8_t>{0x27, 0x95, 0x00, 0x00, 0x27, 0x95, 0xCF, 0x1A}));
  pcie_dma_destroy(h);
}

// A write waits while the hold file exists, says so with "<hold>.waiting", and goes through once
// the file is gone; with no hold file, writes do not wait.
TEST(FlashFaults, WriteHoldKeepsAWriteWaitingUntilTheFileGoes) {
  const std::string dir = temp_dir();
  use_scenario(scenario_in(dir, "a.json", R"({"write_hold": "hold"})"));
  pdd_hdl h = open_card();
  const auto image = pattern(4096, 3);
  ASSERT_TRUE(pcie_firmware_write(h, 0, 4096, image.data()));  // no hold file: at once
  EXPECT_FALSE(fs::exists(dir + "/hold.waiting"));

  std::ofstream(dir + "/hold").put('\n');
  std::atomic<bool> done{false};
  std::thread writer([&] {
    EXPECT_TRUE(pcie_firmware_write(h, 4096, 4096, image.data()));
    done = true;
  });
  for (int i = 0; i < 3000 && !fs::exists(dir + "/hold.waiting"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(dir + "/hold.waiting"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done);  // still held
  std::vector<std::uint8_t> back(4096);
  ASSERT_TRUE(pcie_firmware_read(h, 4096, 4096, back.data()));
  EXPECT_EQ(back, std::vector<std::uint8_t>(4096, 0xFF));  // nothing written yet
  fs::remove(dir + "/hold");
  writer.join();
  EXPECT_TRUE(done);
  ASSERT_TRUE(pcie_firmware_read(h, 4096, 4096, back.data()));
  EXPECT_EQ(back, image);
  pcie_dma_destroy(h);
}

TEST(FlashFaults, KeysAreChecked) {
  struct bad {
    const char* faults;
    const char* message;
  };
  for (const auto& b : {
           bad{R"({"readback_corrupt_at": {"rom": [1]}})", "expected \"flash\", \"boot\" or \"firmware\""},
           bad{R"({"readback_corrupt_at": {"boot": 5}})", "expected an array of offsets"},
           bad{R"({"readback_corrupt_at": [1]})", "readback_corrupt_at"},
           bad{R"({"write_fails_at": {"firmware": -1}})", "write_fails_at.firmware"},
           bad{R"({"power_loss": {"area": "firmware"}})", "expected \"area\" and \"byte\""},
           bad{R"({"power_loss": {"area": "boot", "byte": 1, "when": 2}})", "unknown field \"when\""},
           bad{R"({"power_loss": {"area": "boot", "byte": 1, "write": 0}})", "power_loss.write"},
           bad{R"({"write_delay_ms": 60001})", "write_delay_ms"},
           bad{R"({"write_hold": ""})", "write_hold"},
           bad{R"({"write_hold": 3})", "write_hold"},
       }) {
    try {
      emu::parse_scenario(std::string(R"({"cards": [{"faults": )") + b.faults + "}]}", "bad.json");
      ADD_FAILURE() << b.faults << " accepted";
    } catch (const emu::scenario_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(b.message)) << b.faults;
    }
  }
  EXPECT_THROW(emu::parse_scenario(R"({"store": "", "cards": []})", "bad.json"), emu::scenario_error);
  const auto ok = emu::parse_scenario(
      R"({"store": "s", "cards": [{"index": 3, "faults": {"write_delay_ms": 5, "write_hold": "h", "power_loss": {"area": "boot", "byte": 9}}}]})",
      "/x/y.json");
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(ok[0].store, "/x/s/pcie_dma3");
  EXPECT_EQ(ok[0].write_delay_ms, 5u);
  EXPECT_EQ(ok[0].write_hold, "/x/h");
  EXPECT_EQ(ok[0].boot_faults.power_loss_at, 9u);
}
