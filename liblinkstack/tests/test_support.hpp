// Shared helpers of the link library tests: log capture and command inspection.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "fake_bus.hpp"
#include "linkstack/cxp_discovery.hpp"
#include "linkstack/log.hpp"

namespace test {

struct log_capture {
  std::vector<std::pair<linkstack::log_level, std::string>> records;
  log_capture() {
    linkstack::set_log_handler([](linkstack::log_level l, std::string_view t,
                                  void* u) { static_cast<log_capture*>(u)->records.emplace_back(l, std::string(t)); },
                               this);
  }
  ~log_capture() { linkstack::set_log_handler(nullptr, nullptr); }
  bool has(const std::string& text) const {
    for (auto& r : records)
      if (r.second == text) return true;
    return false;
  }
  size_t count(const std::string& text) const {
    size_t n = 0;
    for (auto& r : records) n += r.second == text;
    return n;
  }
};

// Commands sent on a link window, decoded from the write log: {is_write, size, address}.
struct sent_command {
  bool is_write;
  uint32_t size;
  uint32_t address;
};

inline std::vector<sent_command> commands_on(uint32_t window) {
  std::vector<sent_command> out;
  const uint32_t base = 0x1000 + window * 0x100;
  int expect = -1;  // words of the FIFO since the last command start
  uint32_t header = 0;
  for (auto& [a, v] : fake::card().writes) {
    if (a == base + 21) expect = 0;
    if (a != base + 24 || expect < 0) continue;
    if (expect == 0) header = __builtin_bswap32(v);
    if (expect == 1) out.push_back({(header >> 24) == 1, header & 0xFFFFFF, __builtin_bswap32(v)});
    ++expect;
  }
  return out;
}

inline pdd_rtd_t rtd(uint32_t group = 0) { return pdd_rtd_t{fake::handle(), group, group}; }

}  // namespace test
