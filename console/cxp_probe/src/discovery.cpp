// CoaXPress discovery of one card on a thread of its own; the outcome is one log line.
#include "dev_info.hpp"

#include <console/user_sink.hpp>

#include <fmt/format.h>

#include <bit>

// Indexes 0 to 5 pick from the table; a negative index or one past its end gives 0x58, so the
// seventh entry of the screen's speed list (index 6) lands there.
std::uint32_t bit_rate_code(std::int32_t speed_index) {
  static const std::uint32_t kCodes[] = {0x28, 0x30, 0x38, 0x40, 0x48, 0x50};
  return speed_index >= 0 && speed_index < 6 ? kCodes[speed_index] : 0x58;
}

std::string discovery_outcome(int result) {
  static const char* const kNames[] = {
      "ERROR_ONE_DEVICE_ONLY",   "ERROR_NO_DEVICE_FOUND",     "ERROR_WR_REMOTE_DEVICE",   "ERROR_VERSION_COMPATIBLE",
      "ERROR_SETTING_PARAMETER", "ERROR_DISCOVERY_NEGOTIATE", "ERROR_OVER_MAX_CTRL_SIZE", "ERROR_MULTI_DEVICE_FOUND",
      "ERROR_RT_DEV_CONFLICT",   "WARNING_CXP_DOWNGRADE"};
  if (result == 0) return "CXP Discovery Success";
  // Codes count down from -1, so the order of kNames is fixed: -1 reads kNames[0], -10 reads
  // kNames[9].
  if (result <= -1 && result >= -10) return fmt::format("CXP Discovery Failed, CXP {}", kNames[-result - 1]);
  return fmt::format("CXP Discovery Failed, Unkown Error {}!", result);
}

// More than a query: once the thread has set discovery_done, this joins it and clears the flag,
// leaving the card ready for another start.
bool discovery_busy(dev_info& d) {
  if (!d.discovery_done.load()) return d.discovery_thread.joinable();
  d.discovery_thread.join();
  d.discovery_done = false;
  return false;
}

void start_discovery(dev_info& d) {
  if (d.discovery_done.load()) {
    // Joined before control_hold is asked for, since the finished thread's closure may still own
    // the previous hold.
    d.discovery_thread.join();
    d.discovery_done = false;
  } else if (d.discovery_thread.joinable()) {
    return;
  }
  // A discovery writes the card's links for its whole length.
  cardlock::lock hold = control_hold(d, "discovery not started");
  if (!hold.held()) return;
  card_access& io = card_api();
  if (!d.cxp) {
    pdd_rtd_t rtd{d.dev, 0, 0};
    cxp_device* device = nullptr;
    io.create_device(&device, rtd, 4, 15);
    if (!device) return;  // the next request tries again
    d.cxp = device;
    io.get_argv(d.cxp, &d.argv);
  }
  d.argv.connection_num = 0;
  // The highest ticked link sets the count, not how many are ticked: mask 0b0100 gives 3.
  if (d.link_mask != 0) {
    d.argv.connection_num = static_cast<std::uint32_t>(std::bit_width(d.link_mask));
    d.link_mask = 0;
  }
  d.argv.use_default_bit_rate = d.speed_auto ? 1 : 0;
  d.argv.use_default_connections = d.links_auto ? 1 : 0;
  d.argv.bit_rate = bit_rate_code(d.speed_index);
  d.argv.gth_reset_delay_ms = static_cast<std::uint32_t>(d.serdes_lock_ms);
  d.argv.init_stage = (d.stage1 ? 1u : 0u) | (d.stage2 ? 2u : 0u);
  // The library keeps what it reports as invalid; the discovery then reports its own result.
  io.set_argv(d.cxp, d.argv);
  // The closure owns the hold, so the card stays held until the thread ends. It refers to d, which
  // must neither move nor be destroyed before the join.
  d.discovery_thread = std::thread([&d, hold = std::move(hold)] { exe_discovery(d); });
}

void exe_discovery(dev_info& d) {
  const int r = card_api().discover(d.cxp);
  const std::string line = discovery_outcome(r);
  if (r == 0)
    LOG_INFO(g_logger, "{}", line);
  else if (r == -10)
    LOG_WARNING(g_logger, "{}", line);
  else
    LOG_ERROR(g_logger, "{}", line);
  // Set last, after the result is logged, so a join prompted by the flag hardly waits.
  d.discovery_done = true;
}

void join_discovery(dev_info& d) {
  if (d.discovery_thread.joinable()) d.discovery_thread.join();
  d.discovery_done = false;
}

void join_all_discoveries(std::vector<dev_info>& devices) {
  for (auto& d : devices) join_discovery(d);
}

// Call only after join_all_discoveries: a running discovery still uses d.cxp.
void release_link_devices(std::vector<dev_info>& devices) {
  for (auto& d : devices) {
    if (!d.cxp) continue;
    card_api().destroy_device(d.cxp);
    d.cxp = nullptr;
  }
}
