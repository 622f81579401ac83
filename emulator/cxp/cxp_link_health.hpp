// Power over the cable and the error and packet counters of a card's CoaXPress links.
#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace emu::cxp {

// Errors a link makes per second (the camera fault `link_errors`).
struct link_error_rates {
  double crc = 0, fec_corrected = 0, fec_uncorrected = 0, size = 0, idle = 0;
};

class link_health {
 public:
  using clock = std::chrono::steady_clock;
  // Each step of the power-up (Sensing, PoInit) lasts this long before Power24V.
  static constexpr std::chrono::milliseconds kPowerStep{100};
  static constexpr uint32_t kVoltsCounts = 19200;  // 24 V at 1.25 mV per count

  explicit link_health(uint32_t card_links);

  // Set up before use: a cabled link is powered in automatic mode (from the start).
  void set_cabled(uint32_t link, bool cabled);
  void set_current_ma(uint32_t link, int16_t ma);
  void set_error_rates(uint32_t link, const link_error_rates& r);
  // The control word as the card starts (two bits per link: 0 automatic, 2 off, 3 on), settled.
  void set_initial_control(uint32_t word);

  // Power: register 0x300 (control), 0x320 (state), 0x330 + i, 0x340 + i.
  void write_control(uint32_t word, clock::time_point now);
  uint32_t control() const;
  uint32_t state(uint32_t link, clock::time_point now) const;  // 0 PowerOff .. 3 Power24V
  uint32_t state_word(clock::time_point now) const;
  uint32_t voltage_counts(uint32_t link, clock::time_point now) const;
  uint32_t current_word(uint32_t link, clock::time_point now) const;  // signed 16 bits

  // Counters. `reg` is the link window register: 48 FEC uncorrected, 49 packets, 50 CRC,
  // 51 FEC corrected; each read answers what was counted since the last read.
  void count_packets(uint32_t link, uint64_t n);
  void count_crc(uint32_t link, uint64_t n);
  uint32_t take(uint32_t link, uint32_t reg, clock::time_point now);
  // 0xAA0..0xAA3: clear all (255), select a link, its size and idle error counts.
  void clear(clock::time_point now);
  void select(uint32_t link);
  uint32_t size_errors(clock::time_point now);
  uint32_t idle_errors(clock::time_point now);

 private:
  struct link {
    bool cabled = false;
    bool on = false;            // power wanted
    clock::time_point since{};  // when power was switched on (epoch: long settled)
    int16_t current_ma = 0;
    link_error_rates rates;
    clock::time_point counted{};                               // errors are added up to here
    double crc = 0, fec_c = 0, fec_u = 0, size = 0, idle = 0;  // since the last read or clear
    uint64_t packets = 0, crc_events = 0;
  };
  uint32_t state_locked(const link& l, clock::time_point now) const;
  void advance(link& l, clock::time_point now);
  static uint32_t take_whole(double& v);

  mutable std::mutex m_mutex;
  std::vector<link> m_links;
  uint32_t m_control = 0;
  uint32_t m_selected = 0;
};

}  // namespace emu::cxp
