/*
 * Tracks cable power and the error and packet counts of up to 16 links without a timer of its own.
 * Power states follow from the time since switch-on, and advance() turns the time since its last
 * call into fractional errors, which readers hand out as whole numbers. Methods that change power
 * or read errors therefore call advance() first. One mutex guards all links, and state_locked()
 * and advance() expect it to be held.
 */
#include "cxp_link_health.hpp"

#include <algorithm>
#include <cmath>

namespace emu::cxp {

// Sixteen links at two bits each fill the 32-bit control and state words, so more could not be
// represented.
link_health::link_health(uint32_t card_links) : m_links(std::min<uint32_t>(card_links, 16)) {}

void link_health::set_cabled(uint32_t i, bool cabled) {
  std::lock_guard lock(m_mutex);
  if (i >= m_links.size()) return;
  m_links[i].cabled = cabled;
  // Automatic links with a camera are powered from the start.
  if (((m_control >> 2 * i) & 3) == 0) m_links[i].on = cabled;
}

void link_health::set_current_ma(uint32_t i, int16_t ma) {
  std::lock_guard lock(m_mutex);
  if (i < m_links.size()) m_links[i].current_ma = ma;
}

void link_health::set_error_rates(uint32_t i, const link_error_rates& r) {
  std::lock_guard lock(m_mutex);
  if (i < m_links.size()) {
    m_links[i].rates = r;
    // Errors at the new rates start from now, not from an earlier count time.
    m_links[i].counted = clock::now();
  }
}

void link_health::set_initial_control(uint32_t word) {
  std::lock_guard lock(m_mutex);
  m_control = word;
  for (uint32_t i = 0; i < m_links.size(); ++i) {
    const uint32_t code = (word >> 2 * i) & 3;
    m_links[i].on = code == 3 || (code == 0 && m_links[i].cabled);
    // The epoch value makes state_locked() report full power immediately instead of running
    // through the power-up steps.
    m_links[i].since = {};
  }
}

void link_health::write_control(uint32_t word, clock::time_point now) {
  std::lock_guard lock(m_mutex);
  m_control = word;
  for (uint32_t i = 0; i < m_links.size(); ++i) {
    link& l = m_links[i];
    // Elapsed time is added up while l.on still holds the old setting; doing this after the change
    // would judge it by the new one.
    advance(l, now);
    // Link 3 uses bits 6 and 7, so the word 0xC0 gives it code 3 and every other link code 0.
    const uint32_t code = (word >> 2 * i) & 3;
    // 0 automatic: power where a camera is cabled; 3 on; 2 (and the unused 1) off.
    const bool on = code == 3 || (code == 0 && l.cabled);
    if (on && !l.on) l.since = now;  // a link already powered keeps its power
    l.on = on;
  }
}

uint32_t link_health::control() const {
  std::lock_guard lock(m_mutex);
  return m_control;
}

// With 100 ms steps, a link switched on 150 ms ago is in state 2 and reaches state 3 at 200 ms.
uint32_t link_health::state_locked(const link& l, clock::time_point now) const {
  if (!l.on) return 0;
  if (l.since == clock::time_point{}) return 3;
  const auto t = now - l.since;
  if (t < kPowerStep) return 1;
  if (t < 2 * kPowerStep) return 2;
  return 3;
}

uint32_t link_health::state(uint32_t i, clock::time_point now) const {
  std::lock_guard lock(m_mutex);
  return i < m_links.size() ? state_locked(m_links[i], now) : 0;
}

uint32_t link_health::state_word(clock::time_point now) const {
  std::lock_guard lock(m_mutex);
  uint32_t w = 0;
  for (uint32_t i = 0; i < m_links.size(); ++i) w |= state_locked(m_links[i], now) << 2 * i;
  return w;
}

uint32_t link_health::voltage_counts(uint32_t i, clock::time_point now) const {
  std::lock_guard lock(m_mutex);
  return i < m_links.size() && state_locked(m_links[i], now) == 3 ? kVoltsCounts : 0;
}

uint32_t link_health::current_word(uint32_t i, clock::time_point now) const {
  std::lock_guard lock(m_mutex);
  if (i >= m_links.size() || state_locked(m_links[i], now) != 3 || !m_links[i].cabled) return 0;
  // The unsigned 16-bit cast keeps a negative current out of the upper half: -5 reads as 0xFFFB.
  return static_cast<uint16_t>(m_links[i].current_ma);
}

void link_health::advance(link& l, clock::time_point now) {
  // The first call only starts the clock, and a time that is not later adds nothing and never
  // moves the count time back.
  if (l.counted == clock::time_point{} || now <= l.counted) {
    l.counted = std::max(l.counted, now);
    return;
  }
  // A link makes errors only while its camera has power and a cable.
  if (l.cabled && state_locked(l, now) == 3) {
    const double s = std::chrono::duration<double>(now - l.counted).count();
    l.crc += l.rates.crc * s;
    l.fec_c += l.rates.fec_corrected * s;
    l.fec_u += l.rates.fec_uncorrected * s;
    l.size += l.rates.size * s;
    l.idle += l.rates.idle * s;
  }
  // The time moves on even for an unpowered link, so its dark period is not charged later.
  l.counted = now;
}

// Returns the whole part and keeps the rest: 2.7 gives 2 and leaves 0.7, so slow error rates are
// not lost between frequent reads. Anything above the 32-bit limit also stays for the next read.
uint32_t link_health::take_whole(double& v) {
  const double whole = std::floor(std::min(v, 4294967295.0));
  v -= whole;
  return static_cast<uint32_t>(whole);
}

void link_health::count_packets(uint32_t i, uint64_t n) {
  std::lock_guard lock(m_mutex);
  if (i < m_links.size()) m_links[i].packets += n;
}

void link_health::count_crc(uint32_t i, uint64_t n) {
  std::lock_guard lock(m_mutex);
  if (i < m_links.size()) m_links[i].crc_events += n;
}

uint32_t link_health::take(uint32_t i, uint32_t reg, clock::time_point now) {
  std::lock_guard lock(m_mutex);
  if (i >= m_links.size()) return 0;
  link& l = m_links[i];
  advance(l, now);
  switch (reg) {
    case 48: return take_whole(l.fec_u);
    case 49: {
      const uint64_t n = std::min<uint64_t>(l.packets, 0xFFFFFFFFu);
      l.packets -= n;
      return static_cast<uint32_t>(n);
    }
    case 50: {
      const uint64_t n = std::min<uint64_t>(l.crc_events, 0xFFFFFFFFu);
      l.crc_events -= n;
      // Counted CRC failures join the rate-based errors before the read: 3 events and 1.4 errors
      // make 4.4, which returns 4 and keeps 0.4.
      l.crc += double(n);
      return take_whole(l.crc);
    }
    case 51: return take_whole(l.fec_c);
    default: return 0;
  }
}

void link_health::clear(clock::time_point now) {
  std::lock_guard lock(m_mutex);
  for (link& l : m_links) {
    // Moving the count time to now first keeps errors from before the clear out of the new totals.
    advance(l, now);
    l.crc = l.fec_c = l.fec_u = l.size = l.idle = 0;
    l.packets = l.crc_events = 0;
  }
}

void link_health::select(uint32_t i) {
  std::lock_guard lock(m_mutex);
  // Any index is stored; the two readers below answer 0 when it is out of range.
  m_selected = i;
}

uint32_t link_health::size_errors(clock::time_point now) {
  std::lock_guard lock(m_mutex);
  if (m_selected >= m_links.size()) return 0;
  advance(m_links[m_selected], now);
  // Unlike take(), this leaves the total in place, so repeated reads keep growing until clear().
  return static_cast<uint32_t>(std::min(m_links[m_selected].size, 4294967295.0));
}

uint32_t link_health::idle_errors(clock::time_point now) {
  std::lock_guard lock(m_mutex);
  if (m_selected >= m_links.size()) return 0;
  advance(m_links[m_selected], now);
  return static_cast<uint32_t>(std::min(m_links[m_selected].idle, 4294967295.0));
}

}  // namespace emu::cxp
