// The card access, back end and serial channel on the emulated cards.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "capture_stdout.hpp"
#include "cl_producer/backend.hpp"
#include "cl_producer/base.hpp"
#include "emu_hooks.hpp"
#include "gentl_common/cl_roles.h"
#include "vantix_cl/pcie_ioctl.h"

namespace fs = std::filesystem;
using namespace clwin;

namespace {

// Tests that need other cards call this again after SetUp has chosen the two-card scenario. The
// emulator is reset first, so that no state or logged request of the former cards remains when the
// new path is set.
void use_scenario(const std::string& path) {
  clw_test::emu_reset();
  _putenv(("PCIE_DMA_EMULATION=" + path).c_str());
}

std::string scenario(const char* name) { return std::string(CLW_SCENARIOS) + "/" + name; }

// Counts over the whole request log, so a test calls emu_clear_logs just before the calls it wants
// to measure.
int count_code(std::uint32_t code) {
  int n = 0;
  for (const auto& r : clw_test::emu_requests()) n += r.code == code;
  return n;
}

// The language is fixed and the console is off for each test; those that read console output
// switch it on themselves.
class Backend : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_log_state();
    g_log().language = kLangEnglish;
    g_log().console = false;
    use_scenario(CLW_TWO_CARDS);
  }
  void TearDown() override { reset_log_state(); }
};

}  // namespace

TEST_F(Backend, ScanAndInterfaceRecords) {
  ASSERT_TRUE(init_gentl_driver());
  EXPECT_EQ(g_cards().count, 2);
  static interface_info records[kMaxInterfaces];
  // Only the address matters: it is handed through as an opaque owner and must come back unchanged
  // in the record.
  int owner = 0;
  ASSERT_EQ(init_interface_info(&owner, records), 2);
  EXPECT_EQ(records[0].owner, &owner);
  // The name is put together from the model, the serial in parentheses and a suffix for the link
  // layout.
  EXPECT_EQ(records[0].interface_name, "Vantix Juniper(ZJ2403A01)[2d2s]");
  EXPECT_EQ(records[0].vendor_name, "Larchwood Imaging");  // valid block
  EXPECT_EQ(records[0].model_name, "Juniper");
  EXPECT_EQ(records[1].vendor_name, "Zentrova");  // no block: built-in names
  EXPECT_EQ(records[1].model_name, "Juniper");
  EXPECT_EQ(records[1].card_index, 1);
  EXPECT_EQ(records[1].card_type_text, "400");
  EXPECT_EQ(records[1].link_count, 2);
  EXPECT_EQ(records[1].link_mode, 0);
}

// The scan ends at the first index that fails to open instead of skipping it, so the count is also
// the number of consecutive cards from index 0.
TEST_F(Backend, ScanStopsAtACardThatDoesNotOpen) {
  use_scenario(scenario("gap.json"));
  ASSERT_TRUE(init_gentl_driver());
  EXPECT_EQ(g_cards().count, 1);
}

TEST_F(Backend, NinthCardIsLeftOutAndNothingPassesTheTables) {
  use_scenario(scenario("nine_cards.json"));
  g_log().console = true;
  ASSERT_TRUE(init_gentl_driver());
  EXPECT_EQ(g_cards().count, kMaxCards);
  // Static storage starts out empty and this array belongs to this test alone, so an empty name at
  // kMaxCards shows that nothing was written behind the last allowed card.
  static interface_info records[kMaxInterfaces];
  EXPECT_EQ(init_interface_info(nullptr, records), kMaxCards);
  EXPECT_TRUE(records[kMaxCards].interface_name.empty());
}

TEST_F(Backend, InterfaceSuffixesAndSerialCut) {
  ASSERT_TRUE(init_gentl_driver());
  // A full copy, because the lambda below edits the global card tables in place; it is put back
  // after the loop.
  card_tables saved = g_cards();
  // Plants one card's type, firmware word, link count and serial directly in the tables, so the
  // naming can be checked without a scenario for each combination. The serial is copied without a
  // terminator and must not be longer than its field.
  auto set = [](int card, std::uint16_t type, std::uint32_t word8, std::uint32_t links, const char* serial) {
    g_cards().channel[card].card_type = type;
    g_cards().channel[card].firmware_version = word8;
    // The link count sits at byte 24 of the raw device block; memcpy writes it there without any
    // demand on alignment.
    std::memcpy(g_cards().device[card] + 24, &links, 4);
    std::memset(g_cards().channel[card].serial, 0, sizeof g_cards().channel[card].serial);
    std::memcpy(g_cards().channel[card].serial, serial, std::strlen(serial));
  };
  // For type 388 the upper half of word8 selects the role, and the link mode joins a role number
  // with the type: 0x00020000 gives 0x20184, where 0x184 is 388. Upper halves 1 and 9 both give
  // 0x10184 and a suffix taken from the link count. Type 400 has mode 0 and goes by the link count
  // alone, with 0 links shown like 1.
  const struct {
    std::uint16_t type;
    std::uint32_t word8, links;
    const char* suffix;
    int mode;
  } rows[] = {{388, 0x00020000, 4, "[SLAVE]", 0x20184}, {388, 0x00010000, 4, "[4d4s]", 0x10184},
              {388, 0x00090000, 2, "[2d2s]", 0x10184},  {388, 0x00040000, 4, "[MASTERX]", 0x40184},
              {400, 0x00010008, 1, "[1d1s]", 0},        {400, 0x00010008, 0, "[1d1s]", 0},
              {400, 0x00010008, 4, "[4d4s]", 0}};
  static interface_info records[kMaxInterfaces];
  for (const auto& r : rows) {
    set(0, r.type, r.word8, r.links, "SER16CHARSxxxxxx");  // fills the whole 16-byte field
    ASSERT_EQ(init_interface_info(nullptr, records), 2);
    // With all 16 bytes used the field holds no terminator, so a read that relied on one would run
    // into the bytes behind it.
    EXPECT_EQ(records[0].interface_name, "Vantix Juniper(SER16CHARSxxxxxx)" + std::string(r.suffix));
    EXPECT_EQ(records[0].link_mode, r.mode);
    EXPECT_EQ(records[0].serial.size(), 16u);
  }
  g_cards() = saved;
  EXPECT_EQ(std::string(cl_role_name(0x30184)), "MULTI");
  EXPECT_EQ(std::string(cl_role_name(5)), "Unknown");
  EXPECT_EQ(std::string(card_model_name(391)), "Hazel");
  EXPECT_EQ(std::string(card_model_name(401)), "Kapok");
}

TEST_F(Backend, UartEventsClaimsAndBaudZero) {
  pcie_cl_device card;
  ASSERT_TRUE(pcie_device_open(&card, 0));
  // The link index is set before the port is set up, and matches the channel that is passed to
  // pcie_uart_init.
  card.link_index = 1;
  clwin::pcie_uart port;
  pcie_uart_init(&port, &card, 1, 9600, 0);
  clw_test::emu_clear_logs();
  ASSERT_EQ(pcie_uart_open(&port), 0);
  EXPECT_NE(port.rx_event, INVALID_HANDLE_VALUE);
  EXPECT_NE(port.tx_event, INVALID_HANDLE_VALUE);
  // One event for receive and one for transmit; closing the port removes both again, as checked
  // further down.
  EXPECT_EQ(count_code(IOCTL_PCIE_ADD_USER_EVENT), 2);
  // A second claim of the same channel on another handle is refused: -5, nothing else sent.
  pcie_cl_device other;
  ASSERT_TRUE(pcie_device_open(&other, 0));
  other.link_index = 1;
  clwin::pcie_uart second;
  pcie_uart_init(&second, &other, 1, 9600, 0);
  clw_test::emu_clear_logs();
  EXPECT_EQ(pcie_uart_open(&second), -5);
  // The claim comes before any register transfer, so the refused handle cannot disturb the port
  // that is already open.
  EXPECT_EQ(count_code(IOCTL_PCIE_MCB_XFER), 0);
  // A baud of 0 never reaches the divisor.
  clwin::pcie_uart zero;
  pcie_uart_init(&zero, &other, 0, 0, 0);
  clw_test::emu_clear_logs();
  EXPECT_EQ(pcie_uart_open(&zero), -5);
  // Refused on an open port as well, and the port keeps its working rate of 9600. The log was
  // cleared before the open of `zero`, so the next check covers both refusals.
  EXPECT_EQ(pcie_uart_set_buad_rate(&port, 0), -1);
  EXPECT_TRUE(clw_test::emu_requests().empty());
  EXPECT_EQ(port.baud, 9600u);
  // Event indexes past 31 are refused without a request.
  HANDLE ev = nullptr;
  EXPECT_FALSE(pcie_register_user_event(&card, 32, &ev));
  // On refusal the output is set to INVALID_HANDLE_VALUE, not left at null, so a caller has to
  // compare with that value.
  EXPECT_EQ(ev, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(clw_test::emu_requests().empty());
  pcie_uart_close(&port);
  // The request log was empty just before the close, so both removals come from it.
  EXPECT_EQ(count_code(IOCTL_PCIE_REMOVE_USER_EVENT), 2);
  // Released: the other handle can claim it now.
  EXPECT_EQ(pcie_uart_open(&second), 0);
  pcie_uart_close(&second);
  pcie_device_close(&other);
  pcie_device_close(&card);
  // Closing clears the device pointer, which marks the card as closed.
  EXPECT_EQ(card.device, nullptr);
}

TEST_F(Backend, UartWriteWithTimeoutZeroMakesOnePass) {
  pcie_cl_device card;
  ASSERT_TRUE(pcie_device_open(&card, 0));
  clwin::pcie_uart port;
  pcie_uart_init(&port, &card, 0, 9600, 0);
  ASSERT_EQ(pcie_uart_open(&port), 0);
  // More than a single pass can send, so the write has to stop part way.
  std::vector<std::uint8_t> big(100000, 0x55);
  clw_test::emu_clear_logs();
  std::uint32_t done = 0;
  // A partial write still returns 0. The caller learns how much went out only from `done`, and has
  // to send the rest itself.
  EXPECT_EQ(pcie_uart_write(&port, big.data(), static_cast<std::uint32_t>(big.size()), 0, &done), 0);
  EXPECT_LT(done, big.size());
  EXPECT_LE(count_code(IOCTL_PCIE_MCB_XFER), 2);  // one count read, at most one burst
  pcie_uart_close(&port);
  pcie_device_close(&card);
}

TEST_F(Backend, CardInfoDmaAndPortRegisters) {
  cl_link_ctx ctx;
  EXPECT_EQ(zt_create_card_info(nullptr, 0, nullptr), -1006);
  EXPECT_EQ(zt_create_cl_dma(&ctx, 8), -1);
  EXPECT_EQ(ctx.card.device, nullptr);
  // The same kind of failure has different codes by entry point: an absent card is -1017 here,
  // while zt_create_cl_dma above reports -1.
  EXPECT_EQ(zt_create_card_info(&ctx, 5, nullptr), -1017);
  g_log().console = true;  // the card library's settings blocks below follow the console (OpenPrintf)
  ASSERT_EQ(zt_create_cl_dma(&ctx, 0), 0);
  ASSERT_NE(ctx.link, nullptr);
  ASSERT_NE(ctx.control, nullptr);
  // Five bytes is a size the register write does not take; it is refused with -2 before a request
  // goes out.
  std::uint8_t five[5] = {1, 2, 3, 4, 5};
  std::size_t n = 5;
  clw_test::emu_clear_logs();
  EXPECT_EQ(cl_port_reg_write(&ctx, 0x1300, five, &n), -2);
  EXPECT_TRUE(clw_test::emu_requests().empty());
  n = 2;
  // Little-endian bytes of 0x1234. The word read back starts as 0xAAAAAAAA, so the zeros in its
  // upper half must come from the read.
  const std::uint8_t two[2] = {0x34, 0x12};
  EXPECT_EQ(cl_port_reg_write(&ctx, 0x1300, two, &n), 0);
  std::uint32_t word = 0xAAAAAAAA;
  n = 4;
  EXPECT_EQ(cl_port_reg_read(&ctx, 0x1300, &word, &n), 0);
  EXPECT_EQ(word, 0x1234u);
  std::uint8_t eight[8];
  std::memset(eight, 0xCC, sizeof eight);
  n = 8;
  // An 8-byte read returns 0 yet leaves the buffer as it was, which the 0xCC fill makes visible. A
  // result of 0 alone does not prove that data arrived.
  EXPECT_EQ(cl_port_reg_read(&ctx, 0x1300, eight, &n), 0);
  for (std::uint8_t b : eight) EXPECT_EQ(b, 0xCC);
  // Tap geometry and link clock through libtapwire's objects on the card.
  _cl_ds_ctrl_config tap{0, 0x01010801, 0x01110110, 8, 640, 480};
  const std::string block = stdout_of([&] { EXPECT_EQ(cl_set_tap_geometry(&ctx, &tap), 0); });
  EXPECT_NE(block.find("* TapGeometry PC Driver Config\n"), std::string::npos) << block;
  EXPECT_NE(block.find("CL DS Setting - xsize           640\n"), std::string::npos) << block;
  EXPECT_NE(block.find("CL DS Setting - tap_format  0x00000000\n"), std::string::npos) << block;
  EXPECT_NE(block.find("test_xsize          is 640 \n"), std::string::npos) << block;
  // Same settings with a depth of 0, which gets its own code, -2, apart from the -1 for a null
  // pointer.
  _cl_ds_ctrl_config no_depth{0, 0x01010801, 0x01110110, 0, 640, 480};
  EXPECT_EQ(cl_set_tap_geometry(&ctx, &no_depth), -2);
  EXPECT_EQ(cl_set_tap_geometry(&ctx, nullptr), -1);
  const std::uint32_t clock[2] = {0, 40};
  // Starts at -1, which is neither accepted result, so the check also fails if the call never
  // stored one. The rate is expected in the output for 0 and for 7 alike.
  int clocked = -1;
  const std::string lines = stdout_of([&] { clocked = cl_set_link_clock(&ctx, clock); });
  EXPECT_TRUE(clocked == 0 || clocked == 7) << clocked;
  EXPECT_NE(lines.find("Link Clock Config is 40.00 MHz\n"), std::string::npos) << lines;
  EXPECT_EQ(cl_set_link_clock(&ctx, nullptr), -1);
  // A null address list and a count of 0 are both refused while the DMA objects exist, so these
  // two errors come from the arguments.
  EXPECT_EQ(dma_start(&ctx, nullptr, 1, 4096), -1);
  const std::uint64_t address = 0;
  EXPECT_EQ(dma_start(&ctx, &address, 0, 4096), -1);
  // Destroying clears ctx.link. The second destroy, the stop and the buffer call after it must
  // then find nothing to work on and return -1.
  EXPECT_EQ(zt_destroy_cl_dma(&ctx), 0);
  EXPECT_EQ(ctx.link, nullptr);
  EXPECT_EQ(zt_destroy_cl_dma(&ctx), -1);
  EXPECT_EQ(dma_stop(&ctx), -1);
  EXPECT_EQ(capture_add_buf(&ctx, 0), -1);
}

TEST_F(Backend, CameraOverGenCP) {
  cl_link_ctx ctx;
  ASSERT_EQ(zt_create_card_info(&ctx, 0, nullptr), 0);
  // A successful probe leaves the port open, which is why the explicit create and the second probe
  // below both report GENCP_ERR_PORT_OPEN.
  ASSERT_EQ(cl_probe_baud(&ctx), 0);
  EXPECT_EQ(ctx.gencp.baud_mask, 1u);  // the scenario's camera starts at 9600
  EXPECT_EQ(cl_create_port(&ctx), GENCP_ERR_PORT_OPEN);
  EXPECT_EQ(cl_probe_baud(&ctx), GENCP_ERR_PORT_OPEN);
  std::uint8_t v[4] = {};
  const std::uint64_t four = 4;
  ASSERT_EQ(cl_remote_port_read(&ctx, 0, v, &four, 3), 0);
  // The register holds two big-endian 16-bit numbers: the bytes 00 01 00 02 read as 1 and 2.
  EXPECT_EQ(v[0] << 8 | v[1], 1);
  EXPECT_EQ(v[2] << 8 | v[3], 2);
  EXPECT_GT(std::strlen(ctx.gencp.model), 0u);
  xml_location url{};
  EXPECT_EQ(cl_get_genapi_url(&ctx, &url), 0);
  EXPECT_GT(url.size, 0u);
  EXPECT_NE(ctx.gencp.req_id, 0);
  EXPECT_EQ(cl_destory_port(&ctx), 0);
  // Closing the port sets the request id back to 0, so ids count per open port.
  EXPECT_EQ(ctx.gencp.req_id, 0);
  // The same code serves both wrong states: opening a port that is open and closing one that is
  // closed.
  EXPECT_EQ(cl_destory_port(&ctx), GENCP_ERR_PORT_OPEN);
  EXPECT_EQ(cl_remote_port_read(&ctx, 0, v, &four, 1), -1);
  std::uint32_t avail = 0;
  EXPECT_EQ(cl_get_byte_avail(&ctx, &avail), GENCP_ERR_NO_PORT);
  close_pcie_device(&ctx);
}

TEST_F(Backend, OneLinkOfTwoThreadsAndAnotherLinkStayInStep) {
  use_scenario(scenario("faulty_two_links.json"));
  cl_link_ctx a, b;
  ASSERT_EQ(zt_create_card_info(&a, 0, nullptr), 0);
  ASSERT_EQ(zt_create_card_info(&b, 0, nullptr), 0);
  // Both contexts start on card 0 alike; the second is moved to link 1 and DMA channel 1 before
  // its probe, so its port opens on the other link.
  b.card.link_index = 1;
  b.card.dma_channel = 1;
  ASSERT_EQ(cl_probe_baud(&a), 0);
  ASSERT_EQ(cl_probe_baud(&b), 0);
  std::atomic<int> failures{0};
  // Each thread reads into its own buffer and looks at the low byte of the first number, so an
  // answer that belongs to another request would be counted as a failure.
  auto reader = [&](cl_link_ctx* ctx) {
    for (int i = 0; i < 6; ++i) {
      std::uint8_t v[4];
      const std::uint64_t four = 4;
      if (cl_remote_port_read(ctx, 0, v, &four, 3) != 0 || v[1] != 1) ++failures;
    }
  };
  // Taken after the probe, which uses up ids of its own. Two threads with six reads each should
  // then advance it by 12, and the 16-bit cast keeps that true across a wrap: from 65530 to 6 is
  // still 12.
  const std::uint16_t start_a = a.gencp.req_id;
  std::thread t1(reader, &a), t2(reader, &a), t3(reader, &b);
  t1.join();
  t2.join();
  t3.join();
  EXPECT_EQ(failures.load(), 0);
  // Each transfer took exactly one request id: no two ran interleaved on link 0.
  EXPECT_EQ(static_cast<std::uint16_t>(a.gencp.req_id - start_a), 12);
  cl_destory_port(&a);
  cl_destory_port(&b);
  close_pcie_device(&a);
  close_pcie_device(&b);
}

TEST_F(Backend, BaudDefaultFromTheSettingsFile) {
  const fs::path dir = fs::temp_directory_path() / ("clw_baud_" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The folder text must end in a backslash, because file names are appended to it directly.
  std::strcpy(g_log().settings_folder, (dir.string() + "\\").c_str());
  cl_link_ctx ctx;
  // A value no settings file supplies here, so an unchanged 1 shows that a missing file leaves the
  // caller's rate alone.
  std::uint32_t baud = 1;
  EXPECT_EQ(zt_create_card_info(&ctx, 0, &baud), 0);  // no file: untouched
  EXPECT_EQ(baud, 1u);
  close_pcie_device(&ctx);
  std::ofstream(dir / "zarevar_gentl_ini.dll") << "[CLInfo]\nBaud_Default=115200\n";
  EXPECT_EQ(zt_create_card_info(&ctx, 0, &baud), 0);
  EXPECT_EQ(baud, 115200u);
  close_pcie_device(&ctx);
  // The stream truncates the old file and closes at the end of the statement, so the next call
  // reads just this body. A file without Baud_Default gives 9600, unlike no file at all.
  std::ofstream(dir / "zarevar_gentl_ini.dll") << "[SystemInfo]\nOpenLog=0\n";
  EXPECT_EQ(zt_create_card_info(&ctx, 7, &baud), -1017);  // read whether the card opened or not
  EXPECT_EQ(baud, 9600u);
  fs::remove_all(dir);
}

TEST_F(Backend, CameraDescriptionCache) {
  const fs::path dir = fs::temp_directory_path() / ("clw_cache_" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(dir);
  fs::create_directories(dir / "xml/camera_xml/Maker/Cam");
  std::strcpy(g_log().settings_folder, (dir.string() + "\\").c_str());
  EXPECT_FALSE(cl_get_camera_xml_path("Maker", "Cam", "cam.zip"));  // no index
  // The index has a section per maker and a key per model, with the file name as value. The ".."
  // section is there so that this maker is refused for its name and not merely because it is
  // unlisted.
  std::ofstream(dir / "xml/camera_xml/camera_xml.ini") << "[Maker]\nCam=cam.zip\nOther=other.zip\n[..]\nCam=cam.zip\n";
  EXPECT_FALSE(cl_get_camera_xml_path("Maker", "Cam", "cam.zip"));  // listed, file absent
  std::ofstream(dir / "xml/camera_xml/Maker/Cam/cam.zip") << "z";
  EXPECT_TRUE(cl_get_camera_xml_path("Maker", "Cam", "cam.zip"));
  EXPECT_FALSE(cl_get_camera_xml_path("Maker", "Cam", "other.zip"));  // the index names another file
  // From here on each name carries something that could change the path: a parent folder, a slash,
  // a colon, a control character or nothing at all.
  EXPECT_FALSE(cl_get_camera_xml_path("..", "Cam", "cam.zip"));
  EXPECT_FALSE(cl_get_camera_xml_path("Maker", "C/am", "cam.zip"));
  EXPECT_FALSE(cl_get_camera_xml_path("Ma:ker", "Cam", "cam.zip"));
  EXPECT_FALSE(cl_get_camera_xml_path("Maker\x01", "Cam", "cam.zip"));
  EXPECT_FALSE(cl_get_camera_xml_path("", "Cam", "cam.zip"));
  // 64 bytes without a terminator: read as 64 bytes, never past them.
  char unterminated[80];
  // All 80 bytes are filled, so the first 64 contain no terminator and there is none behind them
  // either.
  std::memset(unterminated, 'M', sizeof unterminated);
  EXPECT_FALSE(cl_get_camera_xml_path(unterminated, "Cam", "cam.zip"));
  fs::remove_all(dir);
}
