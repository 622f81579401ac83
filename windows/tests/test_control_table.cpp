// Every control code with inputs and outputs of no, short, exact and long
// length, with and without a file object: status, bytes returned, the debug
// text, and nothing written past the caller's output buffer.
#include <functional>

#ifndef _WIN32
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "cl_test_util.hpp"

using namespace cltest;

namespace {

// Drives the control codes from a table whose rows hold an input maker, an exact output length and
// sixteen expected result letters. The first test turns each row into sixteen length pairs and
// sends each pair on a handle of its own, after starting channel 0 on that handle if the row asks
// for `channel`. The tests after it use exact lengths, so that the thing at fault is the missing
// file object, a bad address, a closed handle or a record that runs off the stack.
enum class setup {
  none,
  channel
};

// One row of the table. The input is a callable, so records that depend on the test's buffer or
// event are built when the row runs. It must yield at least one byte, because the short length is
// its size minus one.
struct code_case {
  const char* name;
  std::uint32_t code;
  std::function<std::vector<std::uint8_t>()> exact_input;
  std::size_t exact_output;
  setup before;
  // Results by input (none, short, exact, long) then output (none, short,
  // exact, long): S success, P invalid parameter, B buffer too small (the
  // framework's answer to a missing buffer), R invalid request, D invalid
  // device state.
  const char* results;
  bool file_bound;
  // Looked for only with no input and an exact output length, so the output cannot be the cause of
  // the message.
  const char* no_input_text;  // debug text for an empty input, or null
};

// Copies the object as it lies in memory, padding included, so T must be trivially copyable.
template <class T>
std::vector<std::uint8_t> bytes(const T& v) {
  std::vector<std::uint8_t> out(sizeof v);
  std::memcpy(out.data(), &v, sizeof v);
  return out;
}

std::vector<std::uint8_t> zeros4() { return std::vector<std::uint8_t>(4, 0); }

// Success has no letter of its own here and falls to 0; the caller asks only when the expected
// letter is not S.
std::uint32_t expected_error(char c) {
  switch (c) {
    case 'P': return kInvalidParameter;
    case 'B': return kTooSmall;
    case 'R': return kInvalidFunction;
    case 'D': return kBadCommand;
    default: return 0;
  }
}

// Holds the memory and the event that started channels use. It must outlive the handles that start
// them, and must not be copied, since each copy would close the same event.
struct fixture_buffers {
  std::vector<std::uint8_t> dma = std::vector<std::uint8_t>(64 * 64);
  std::uint64_t event = vcl_event_create(0, 0);
  ~fixture_buffers() { vcl_event_close(event); }
};

}  // namespace

TEST(ControlTable, EveryCodeByInputAndOutputLength) {
  scenario sc("cl_one.json");
  fixture_buffers fb;
  // Rows that start a channel wait for a frame before their request, and that wait fails if none
  // comes.
  vcl::test::camera_feed(0, 0, true);
  const std::uint64_t buffer_address = reinterpret_cast<std::uintptr_t>(fb.dma.data());

  // Builds a start record for channel 0 with one buffer: 24 header bytes, then the 8-byte buffer
  // address at offset 24. It serves both as the input of the "dma start" row and as the setup of
  // the channel rows.
  auto start_record = [&] {
    std::vector<std::uint8_t> rec(PCIE_DMA_START_SIZE(1));
    PCIE_DMA_START s{0, std::uint32_t(fb.dma.size()), 1, 1, fb.event, {0}};
    std::memcpy(rec.data(), &s, 24);
    std::memcpy(rec.data() + 24, &buffer_address, 8);
    return rec;
  };
  // An 8-byte request for 4 bytes at 0x1000, followed by its 4 data bytes of 0x5A. The short input
  // of 11 bytes therefore cuts into the data, not the request.
  auto flash_write = [] {
    std::vector<std::uint8_t> rec(12, 0x5A);
    PCIE_FLASH_REQ r{0x1000, 4};
    std::memcpy(rec.data(), &r, 8);
    return rec;
  };
  auto burst_read = [] {
    pcie_mcb_xfer_header h{0, 1, 4, 0, 0x300, 4};
    return bytes(h);
  };

  // Read each result string in groups of four, one group per input length. "PPSSPPSSPPSSPPSS"
  // repeats one group, so the input does not matter and the output must have at least the exact
  // length. "PPPPPPPPSSSSPPPP" succeeds only in the third group: the input must be exact, and even
  // a longer one is refused.
  const std::vector<code_case> table = {
      {"channel info", IOCTL_PCIE_GET_CHANNEL_INFO, zeros4, 228, setup::none, "PPSSPPSSPPSSPPSS", false, nullptr},
      {"device info", IOCTL_PCIE_GET_DEVICE_INFO, zeros4, 40, setup::none, "PPSSPPSSPPSSPPSS", false, nullptr},
      {"link info", IOCTL_PCIE_GET_LINK_INFO, zeros4, 8, setup::none, "PPSSPPSSPPSSPPSS", false, nullptr},
      {"dma start", IOCTL_PCIE_DMA_START, start_record, 0, setup::none, "PPPPPPPPSSSSPPPP", true,
       "ioctl send zero length input buffer"},
      {"dma stop", IOCTL_PCIE_DMA_STOP, [] { return bytes(std::uint32_t(0)); }, 0, setup::channel, "BBBBPPPPSSSSSSSS",
       true, nullptr},
      {"dma wait", IOCTL_PCIE_DMA_WAIT,
       [] {
         return bytes(PCIE_DMA_WAIT{0, 2000});
       },
       4, setup::channel, "PPPPPPPPPPSSPPSS", true, "ioctl list zero length input buffer"},
      {"pio write", IOCTL_PCIE_PIO_MCB_WRITE,
       [] {
         return bytes(PCIE_PIO_MCB_IN{0x300, 7});
       },
       0, setup::none, "PPPPPPPPSSSSSSSS", false, "pcie_pio: fpga:03:00:0, ioctl send zero length input buffer"},
      {"pio read", IOCTL_PCIE_PIO_MCB_READ,
       [] {
         return bytes(PCIE_PIO_MCB_IN{0x300, 0});
       },
       4, setup::none, "PPPPPPPPBPSSBPSS", false, "pcie_pio: fpga:03:00:0, ioctl send zero length input buffer"},
      {"add buf", IOCTL_PCIE_DMA_ADD_BUF,
       [] {
         return bytes(PCIE_DMA_BUF_REF{0, 0});
       },
       12, setup::channel, "PPPPPPPPPPSSPPSS", false,
       "pcie_add_buf: fpga:03:00:0, ioctl send zero length input buffer"},
      {"get buf", IOCTL_PCIE_DMA_GET_BUF, [] { return bytes(std::uint32_t(0)); }, 12, setup::channel,
       "PPPPPPPPPPSSPPSS", false, "pcie_get_buf: fpga:03:00:0, ioctl send zero length input buffer"},
      {"format", IOCTL_PCIE_DMA_FORMAT,
       [] {
         return bytes(PCIE_DMA_FORMAT{0, 0, 0, 0, 0, 0});
       },
       0, setup::none, "BBBBPPPPSSSSSSSS", false, nullptr},
      {"burst", IOCTL_PCIE_MCB_XFER, burst_read, 4, setup::none, "BBBBPPPPBPSSBPSS", false, nullptr},
      {"fan manual", IOCTL_PCIE_FAN_MANUAL, [] { return bytes(std::uint32_t(50)); }, 0, setup::none, "PPPPPPPPSSSSSSSS",
       false, nullptr},
      {"fan auto", IOCTL_PCIE_FAN_AUTO, zeros4, 0, setup::none, "SSSSSSSSSSSSSSSS", false, nullptr},
      {"fan state", IOCTL_PCIE_GET_FAN_STATE, zeros4, 32, setup::none, "PPSSPPSSPPSSPPSS", false, nullptr},
      {"add user event", IOCTL_PCIE_ADD_USER_EVENT,
       [&] {
         return bytes(PCIE_USER_EVENT{5, 0, fb.event});
       },
       0, setup::none, "PPPPPPPPSSSSSSSS", true, nullptr},
      {"remove user event", IOCTL_PCIE_REMOVE_USER_EVENT, [] { return bytes(std::uint32_t(5)); }, 0, setup::none,
       "PPPPPPPPSSSSSSSS", true, nullptr},
      {"serial claim", IOCTL_PCIE_RTDEV_CREATE,
       [] {
         return bytes(PCIE_RTDEV{0, 1});
       },
       0, setup::none, "PPPPPPPPSSSSSSSS", true, nullptr},
      {"serial release", IOCTL_PCIE_RTDEV_DESTROY, zeros4, 0, setup::none, "SSSSSSSSSSSSSSSS", true, nullptr},
      {"flash write", IOCTL_PCIE_FLASH_WRITE, flash_write, 0, setup::none, "BBBBPPPPSSSSSSSS", false, nullptr},
      {"flash read", IOCTL_PCIE_FLASH_READ,
       [] {
         // The request asks for 16 bytes, the same as the row's exact output, so 15 bytes of
         // output are too few.
         return bytes(PCIE_FLASH_REQ{0, 16});
       },
       16, setup::none, "BBBBBPPPBPSSBPSS", false, nullptr},
      {"firmware write", IOCTL_PCIE_FIRMWARE_WRITE, flash_write, 0, setup::none, "BBBBPPPPSSSSSSSS", false, nullptr},
      {"firmware read", IOCTL_PCIE_FIRMWARE_READ,
       [] {
         return bytes(PCIE_FLASH_REQ{0, 16});
       },
       16, setup::none, "BBBBBPPPBPSSBPSS", false, nullptr},
      {"flash id write", IOCTL_PCIE_FLASH_ID_WRITE,
       [] {
         // Refused at every length, so the request type is rejected whatever the buffers look
         // like.
         return bytes(PCIE_FLASH_REQ{0, 4});
       },
       0, setup::none, "RRRRRRRRRRRRRRRR", false, "pcie_dma: fpga:03:00:0, invalid ioctl request type\n"},
  };

  for (const code_case& c : table) {
    const std::vector<std::uint8_t> exact = c.exact_input();
    // A 4-byte input gives lengths 0, 3, 4 and 12.
    const std::size_t in_sizes[4] = {0, exact.size() - 1, exact.size(), exact.size() + 8};
    const std::size_t ex = c.exact_output;
    // An exact length of 228 gives 0, 227, 228 and 236. An exact length of 0 has no shorter one
    // and gives 0, 0, 0 and 8, so the first three letters of each group then describe the same
    // call.
    const std::size_t out_sizes[4] = {0, ex ? ex - 1 : 0, ex, ex + 8};
    for (int i = 0; i < 4; ++i) {
      for (int o = 0; o < 4; ++o) {
        SCOPED_TRACE(std::string(c.name) + ": input " + std::to_string(in_sizes[i]) + ", output " +
                     std::to_string(out_sizes[o]));
        // A new handle for each pair lets go of what the last pair claimed. With one handle for
        // all, the second successful "dma start" would find the channel busy.
        handle h;
        ASSERT_TRUE(h.ok());
        // The start goes through the handle under test because stop and wait are refused to a
        // handle that does not own the channel.
        if (c.before == setup::channel) {
          auto rec = start_record();
          ASSERT_TRUE(io(h, IOCTL_PCIE_DMA_START, rec.data(), rec.size(), nullptr, 0).ok);
          ASSERT_EQ(vcl_event_wait(fb.event, 5000), 0u) << "no frame arrived";
        }
        // Clears what the setup logged, so that a text found below comes from the request under
        // test.
        vcl::test::clear_logs();
        std::vector<std::uint8_t> in(exact);
        // Only the stated length makes the input short: with 4 bytes cut to 3, the vector still
        // holds the whole record and zeros after it. The long input sends 8 of these zeros behind
        // the record.
        in.resize(in_sizes[i] + 8, 0);
        // The 64 bytes of 0xA5 behind the stated length show any write past it.
        std::vector<std::uint8_t> out(out_sizes[o] + 64, 0xA5);
        // A length of 0 goes with a null pointer, which is the case of a missing buffer.
        const result r = io(h, c.code, in_sizes[i] ? in.data() : nullptr, in_sizes[i],
                            out_sizes[o] ? out.data() : nullptr, out_sizes[o]);
        // For "dma start", exact input (i = 2) with short output (o = 1) reads letter 9, an S;
        // long input with no output reads letter 12, a P.
        const char want = c.results[4 * i + o];
        EXPECT_EQ(r.ok, want == 'S');
        if (want != 'S') {
          EXPECT_EQ(r.error, expected_error(want));
        }
        // Only a successful wait reports a byte count, 4. The other codes report 0 even when they
        // succeed with an output buffer.
        const bool four = c.code == IOCTL_PCIE_DMA_WAIT && r.ok;
        EXPECT_EQ(r.bytes, four ? 4u : 0u);
        for (std::size_t k = out_sizes[o]; k < out.size(); ++k)
          ASSERT_EQ(out[k], 0xA5) << "written past the output buffer at " << k;
        if (i == 0 && o == 2 && c.no_input_text) {
          EXPECT_TRUE(has_text(c.no_input_text)) << c.no_input_text;
        }
      }
    }
  }
}

TEST(ControlTable, RequestsWithoutFileObjectAreRefusedWhereOwnershipCounts) {
  scenario sc("cl_one.json");
  handle h;  // loads the card
  ASSERT_TRUE(h.ok());
  const std::uint64_t event = vcl_event_create(0, 0);
  std::vector<std::uint8_t> buffer(4096);
  std::vector<std::uint8_t> start(PCIE_DMA_START_SIZE(1));
  // The same layout as the start record above: 24 bytes of header, then one address.
  PCIE_DMA_START s{0, 4096, 1, 0, event, {0}};
  std::memcpy(start.data(), &s, 24);
  const std::uint64_t a = reinterpret_cast<std::uintptr_t>(buffer.data());
  std::memcpy(start.data() + 24, &a, 8);
  struct row {
    std::uint32_t code;
    std::vector<std::uint8_t> in;
    std::size_t out;
    NTSTATUS want;
  };
  const PCIE_DMA_WAIT wait{0, 10};
  const PCIE_USER_EVENT ue{3, 0, event};
  const PCIE_RTDEV rt{0, 1};
  const PCIE_PIO_MCB_IN pio{0x300, 0};
  const std::uint32_t zero = 0, three = 3;
  // Inputs and outputs have their exact lengths, so a refusal cannot come from a length. The first
  // seven codes need a file object to tie a claim to; the last two do not and succeed.
  const std::vector<row> rows = {
      {IOCTL_PCIE_DMA_START, start, 0, STATUS_INVALID_PARAMETER},
      {IOCTL_PCIE_DMA_STOP, bytes(zero), 0, STATUS_INVALID_PARAMETER},
      {IOCTL_PCIE_DMA_WAIT, bytes(wait), 4, STATUS_INVALID_PARAMETER},
      {IOCTL_PCIE_ADD_USER_EVENT, bytes(ue), 0, STATUS_INVALID_PARAMETER},
      {IOCTL_PCIE_REMOVE_USER_EVENT, bytes(three), 0, STATUS_INVALID_PARAMETER},
      {IOCTL_PCIE_RTDEV_CREATE, bytes(rt), 0, STATUS_INVALID_PARAMETER},
      {IOCTL_PCIE_RTDEV_DESTROY, {}, 0, STATUS_INVALID_PARAMETER},
      {IOCTL_PCIE_PIO_MCB_READ, bytes(pio), 4, STATUS_SUCCESS},
      {IOCTL_PCIE_GET_CHANNEL_INFO, {}, 228, STATUS_SUCCESS},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.code);
    vcl::test::clear_logs();
    std::vector<std::uint8_t> out(r.out + 8);
    // Starts at 1 so that the 0 expected below must have been written by the call.
    std::uint64_t info = 1;
    const NTSTATUS st = vcl::test::io_control_no_file(0, r.code, r.in.empty() ? nullptr : r.in.data(), r.in.size(),
                                                      r.out ? out.data() : nullptr, r.out, &info);
    EXPECT_EQ(st, r.want);
    EXPECT_EQ(info, 0u);
    // A wrong length gives the same status, so the text is what ties the refusal to the missing
    // file object.
    if (r.want == STATUS_INVALID_PARAMETER) {
      EXPECT_TRUE(has_text("WdfRequestGetFileObject failed"));
    }
  }
  // Nothing was claimed on the way: a handle can take the channel, the index and the slot.
  dma_session d(0, 4096, 1);
  // Would fail as busy if the refused start had kept channel 0.
  EXPECT_TRUE(d.start(h, false).ok);
  EXPECT_TRUE(io_in(h, IOCTL_PCIE_ADD_USER_EVENT, ue).ok);
  EXPECT_TRUE(io_in(h, IOCTL_PCIE_RTDEV_CREATE, rt).ok);
  vcl_event_close(event);
}

TEST(ControlTable, BadCallerBuffersFailWithoutTouchingAnything) {
  scenario sc("cl_one.json");
  handle h;
  ASSERT_TRUE(h.ok());
  // An address in the lowest page, where no buffer of the process lies. The length passed with it
  // is right, so only the address can be refused.
  pcie_channel_info* bad = reinterpret_cast<pcie_channel_info*>(std::uintptr_t(16));
  result r = io(h, IOCTL_PCIE_GET_CHANNEL_INFO, nullptr, 0, bad, sizeof(pcie_channel_info));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, kNoAccess);
  r = io(h, IOCTL_PCIE_PIO_MCB_WRITE, reinterpret_cast<void*>(std::uintptr_t(32)), 8, nullptr, 0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, kNoAccess);
  // A closed handle is no handle.
  vcl_handle raw = h.h;
  // The raw value was copied first, so the call below still names the handle that was open.
  h.close();
  std::uint32_t v = 0;
  // Fan auto succeeds at every length in the table above, which leaves the closed handle as the
  // only reason to fail.
  EXPECT_FALSE(vcl_device_io_control(raw, IOCTL_PCIE_FAN_AUTO, nullptr, 0, &v, 4, nullptr));
  EXPECT_EQ(vcl_get_last_error(), kInvalidHandle);
}

#ifndef _WIN32
// A caller's record on its own stack needs no look-up of the process's mappings; one that starts
// there and runs past the stack's top is refused all the same, not written into what lies above.
TEST(ControlTable, AnOutputRunningPastTheTopOfTheCallersStackIsRefused) {
  scenario sc("cl_one.json");
  handle h;
  ASSERT_TRUE(h.ok());
  // With 4096-byte pages this is a stack of 1 MiB; the mapping below adds one more page above it.
  const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE)), stack_size = 256 * page;
  void* region = ::mmap(nullptr, stack_size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  auto* top = static_cast<std::uint8_t*>(region) + stack_size;
  // Makes the page above the stack inaccessible, so the part of a record that runs over the top
  // has nowhere to go.
  ASSERT_EQ(::mprotect(top, page, PROT_NONE), 0);
  // Carries the inputs to the thread and both results back. The thread only records them; the
  // checks run after the join.
  struct job {
    const handle* h;
    std::uint8_t* top;
    result on_stack, past_top;
  } j{&h, top, {}, {}};
  pthread_attr_t attr;
  ASSERT_EQ(::pthread_attr_init(&attr), 0);
  // Takes the lowest address and the size, so the stack ends exactly at `top` and the closed page
  // is not part of it.
  ASSERT_EQ(::pthread_attr_setstack(&attr, region, stack_size), 0);
  pthread_t t;
  auto run = [](void* p) -> void* {
    auto* j = static_cast<job*>(p);
    // A local of the thread, so it lies wholly on the stack set up above and gives the case that
    // must succeed.
    pcie_channel_info info{};
    j->on_stack = io(*j->h, IOCTL_PCIE_GET_CHANNEL_INFO, nullptr, 0, &info, sizeof info);
    // The last 8 bytes below the top are the thread's own; the rest of the record would lie above.
    j->past_top = io(*j->h, IOCTL_PCIE_GET_CHANNEL_INFO, nullptr, 0, j->top - 8, sizeof(pcie_channel_info));
    return nullptr;
  };
  // The thread uses both `j` and the mapping, so the join has to come before the unmapping and
  // before the results are read.
  ASSERT_EQ(::pthread_create(&t, &attr, run, &j), 0);
  ::pthread_join(t, nullptr);
  ::pthread_attr_destroy(&attr);
  ::munmap(region, stack_size + page);
  // Shows that the same request works from this stack, so the refusal below is due to the overrun
  // alone.
  EXPECT_TRUE(j.on_stack.ok);
  EXPECT_FALSE(j.past_top.ok);
  EXPECT_EQ(j.past_top.error, kNoAccess);
}
#endif
