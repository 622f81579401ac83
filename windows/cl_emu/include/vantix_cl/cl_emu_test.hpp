// The test interface of vantix_cl_emu: what the driver printed, the requests
// and register writes it saw, the DMA requests it served, the emulated cards
// behind it and their faults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emu/bar0_card.hpp"
#include "wdfplat/wdf.hpp"
#include "vantix_cl/cl_emu.h"

namespace vcl::test {

struct request_record {
  std::uint32_t instance;
  std::uint32_t code;
  std::uint32_t input_length, output_length;
  std::int32_t status;
  std::uint64_t information;
};

struct register_write {
  std::uint32_t card;  // the card's node index
  std::uint32_t word;
  std::uint32_t value;
};

// Cards of the scenario (Camera Link cards only) and whether their device started.
struct card_state {
  std::uint32_t node;
  bool started;
  std::int32_t start_status;
};

// One DMA request as the interface served it, in the order served.
enum class dma_kind : std::uint32_t {
  start,
  add,
  get,
  stop
};
struct dma_record {
  dma_kind kind = dma_kind::start;
  std::uint32_t instance = 0;
  std::uint32_t channel = 0;
  bool ok = false;        // what the client was told
  bool injected = false;  // refused, or its index replaced, by the test's wish
  // start: buffer size, count and the buffer addresses in list order.
  std::uint32_t buffer_size = 0, count = 0;
  std::vector<std::uint64_t> addresses;
  // add: the index queued; get: the index answered and the pending count.
  std::uint32_t index = 0, pending = 0;
};

VCL_API std::vector<card_state> cards();

// The logs (debug texts, requests, register writes, DMA requests) are kept
// from the process's first call of a function below that clears or reads one,
// switches register writes on, or refuses or replaces a DMA answer; bounded,
// the oldest dropped. A process that makes none of these calls, such as a
// user's program on the emulated card, keeps none.
VCL_API std::vector<std::string> debug_texts();
VCL_API std::vector<request_record> requests();
VCL_API std::vector<register_write> register_writes();
// Register writes are logged only while switched on (they cost time per frame).
VCL_API void log_register_writes(bool on);
VCL_API void clear_logs();

// DMA requests (start, add, get, stop) served on any handle, malformed ones
// included (with the fields that could be read). Cleared by clear_logs.
VCL_API std::vector<dma_record> dma_log();
// Refuses one DMA request of `kind`: the one after `skip` more of that kind
// have been served. The refused request never reaches the driver and fails
// with ERROR_GEN_FAILURE (31). One wish per kind; a new one replaces it.
VCL_API void refuse_dma(dma_kind kind, std::uint32_t skip = 0);
// The next get-buffer request the driver answers with a buffer reports
// `index` instead of the card's (the card's buffer is taken all the same).
VCL_API void report_index(std::uint32_t index);
// Drops (true) or restores (false) Camera Link link `link` of the n-th
// instance's card: its link-status word goes non-zero, the serial line and
// the frames stop. False when the instance or link does not exist.
VCL_API bool drop_link(std::uint32_t instance, std::uint32_t link, bool dropped);

// The emulated card behind the n-th instance (null when there is none).
VCL_API emu::bar0::front_end* card(std::uint32_t instance);
// Frames for a channel straight from its camera (the link set-up is not emulated here).
VCL_API void camera_feed(std::uint32_t instance, std::uint32_t channel, bool on);
// The framework device of the n-th instance.
VCL_API WDFDEVICE device(std::uint32_t instance);
// A request the framework cannot tie to a handle (no file object); returns the status.
VCL_API std::int32_t io_control_no_file(std::uint32_t instance, std::uint32_t code, const void* input,
                                        std::size_t input_length, void* output, std::size_t output_length,
                                        std::uint64_t* information);
// A sleep and resume of the card's device.
VCL_API bool power_cycle(std::uint32_t instance);
// Removes every device and forgets the cards (all handles must be closed);
// the next open loads the scenario named by PCIE_DMA_EMULATION again.
VCL_API void reset();

}  // namespace vcl::test
