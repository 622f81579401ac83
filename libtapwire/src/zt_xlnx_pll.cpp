// Divider calculator and configuration writer of a Xilinx 7-series MMCM/PLL.
#include <cstdint>
#include <cstdlib>

#include "tapwire/zt_xlnx.h"

namespace {

// Both ends of the multiplier range are inclusive. The first three words go to the lock registers
// and the last two to the filter registers, in the order zt_xlnx_pll_config writes them.
struct lock_row {
  std::uint8_t m_lo, m_hi;
  zt_xlnx_lock_words words;
};

// Lock and loop-filter words by integer multiplier (optimised bandwidth).
constexpr lock_row lock_table[] = {
    {61, 64, {{0x00FA, 0x7C01, 0x7FE9, 0x0800, 0x1000}}}, {54, 60, {{0x00FA, 0x7C01, 0x7FE9, 0x1000, 0x9000}}},
    {41, 53, {{0x00FA, 0x7C01, 0x7FE9, 0x0800, 0x8000}}}, {40, 40, {{0x00FA, 0x7C01, 0x7FE9, 0x0900, 0x1000}}},
    {37, 39, {{0x00FA, 0x7C01, 0x7FE9, 0x0800, 0x8000}}}, {34, 36, {{0x0113, 0x7C01, 0x7FE9, 0x1000, 0x0800}}},
    {31, 33, {{0x012C, 0x7C01, 0x7FE9, 0x9000, 0x0100}}}, {29, 30, {{0x0145, 0x7C01, 0x7FE9, 0x9000, 0x0100}}},
    {27, 28, {{0x015E, 0x7C01, 0x7FE9, 0x9000, 0x0100}}}, {26, 26, {{0x0177, 0x7C01, 0x7FE9, 0x9000, 0x0100}}},
    {24, 25, {{0x0190, 0x7C01, 0x7FE9, 0x1100, 0x9000}}}, {23, 23, {{0x01A9, 0x7C01, 0x7FE9, 0x1100, 0x9000}}},
    {22, 22, {{0x01C2, 0x7C01, 0x7FE9, 0x1900, 0x1800}}}, {21, 21, {{0x01DB, 0x7C01, 0x7FE9, 0x1900, 0x1800}}},
    {20, 20, {{0x01F4, 0x7C01, 0x7FE9, 0x1900, 0x1800}}}, {19, 19, {{0x020D, 0x7C01, 0x7FE9, 0x1900, 0x1800}}},
    {18, 18, {{0x0226, 0x7C01, 0x7FE9, 0x9900, 0x1100}}}, {17, 17, {{0x023F, 0x7C01, 0x7FE9, 0x9900, 0x1100}}},
    {16, 16, {{0x0271, 0x7C01, 0x7FE9, 0x9900, 0x1100}}}, {15, 15, {{0x028A, 0x7C01, 0x7FE9, 0x9900, 0x1100}}},
    {14, 14, {{0x02BC, 0x7C01, 0x7FE9, 0x9800, 0x1100}}}, {13, 13, {{0x02EE, 0x7C01, 0x7FE9, 0x9900, 0x0900}}},
    {12, 12, {{0x0339, 0x7C01, 0x7FE9, 0x9900, 0x9100}}}, {11, 11, {{0x0384, 0x7C01, 0x7FE9, 0x9900, 0x8900}}},
    {10, 10, {{0x03E8, 0x7001, 0x73E9, 0x9900, 0x1900}}}, {9, 9, {{0x03E8, 0x6401, 0x67E9, 0x9900, 0x9100}}},
    {8, 8, {{0x03E8, 0x5801, 0x5BE9, 0x9800, 0x9100}}},   {7, 7, {{0x03E8, 0x4C01, 0x4FE9, 0x9800, 0x8900}}},
    {6, 6, {{0x03E8, 0x4401, 0x47E9, 0x9100, 0x1900}}},   {5, 5, {{0x03E8, 0x3801, 0x3BE9, 0x1900, 0x8900}}},
    {4, 4, {{0x03E8, 0x2C01, 0x2FE9, 0x1900, 0x9900}}},   {3, 3, {{0x03E8, 0x2001, 0x23E9, 0x1100, 0x9900}}},
    {1, 2, {{0x03E8, 0x1801, 0x1BE9, 0x0900, 0x1900}}},
};

// Splits a divider into high and low counts that add up to it; an odd one gives the extra count to
// the low part, so 9 becomes 4 and 5.
std::uint16_t hi_of(std::uint32_t n) { return static_cast<std::uint16_t>(n / 2); }
std::uint16_t lo_of(std::uint32_t n) { return static_cast<std::uint16_t>(n - n / 2); }

}  // namespace

// The rows cover 1 to 64 without gaps or overlap, so at most one row matches and their order
// matters just for the two ends used as fallback.
zt_xlnx_lock_words zt_xlnx_lock_filter(std::uint8_t m) {
  for (const lock_row& r : lock_table)
    if (m >= r.m_lo && m <= r.m_hi) return r.words;
  // Out of the table (0 or above 64): the nearest end of it.
  return m == 0 ? lock_table[sizeof lock_table / sizeof lock_table[0] - 1].words : lock_table[0].words;
}

extern "C" {

int zt_xlnx_pll_get_limits(_zt_xlnx_pll_limits* l, bool mmcm) {
  if (!l) return ZT_XLNX_ERR;
  l->m_min = 2;
  l->m_max = 64;
  l->d_min = 1;
  l->d_max = mmcm ? 106 : 56;
  l->o_min = 1;
  l->o_max = 128;
  l->fin_min = mmcm ? 10000000u : 19000000u;
  l->fin_max = 800000000u;
  l->fpfd_min = mmcm ? 10000000u : 19000000u;
  l->fpfd_max = 550000000u;
  l->fvco_min = mmcm ? 600000000u : 800000000u;
  l->fvco_max = mmcm ? 1600000000u : 2133000000u;
  return 0;
}

// Searches input divider, multiplier and output divider for a set within s->error of fout. The
// first hit wins, even if a later one would be closer. On failure c is left as it was.
int zt_xlnx_pll_calc_config(const _zt_xlnx_pll_limits* l, const _zt_xlnx_pll_settings* s, _zt_xlnx_pll_config* c) {
  if (!l || !s || !c) return ZT_XLNX_ERR;
  // The multiplier is counted in eighths. Starting from a multiple of 8, a step of 8 visits whole
  // multipliers alone.
  const std::uint32_t step = s->fractional ? 1 : 8;
  const std::uint64_t fin = s->fin;
  std::uint32_t best_d = 0, best_m8 = 0, best_o = 0;
  bool hit = false;
  // Starts from the largest divider, hence the lowest phase detector frequency; the reduction
  // after the search may raise it again.
  for (std::uint32_t d = l->d_max; d >= l->d_min && d > 0 && !hit; --d) {
    std::uint64_t pfd = fin / d;
    if (pfd < l->fpfd_min || pfd > l->fpfd_max) continue;
    // Dropping to 0 ends the loop where the unsigned subtraction would otherwise wrap round.
    for (std::uint32_t m8 = 8u * l->m_max; m8 >= 8u * l->m_min && m8 > 0; m8 = m8 >= step ? m8 - step : 0) {
      // The product needs 64 bits: 100 MHz times 512 eighths is already 51200000000.
      std::uint64_t vco = fin * m8 / (8u * d);
      if (vco < l->fvco_min || vco > l->fvco_max) continue;
      std::uint64_t o = 0;
      if (s->fout == 0) {
        o = l->o_max;
      } else {
        // Adding half of fout rounds to the nearest output divider: a VCO of 742.5 MHz for 148.5
        // MHz gives 5.
        o = (vco + s->fout / 2) / s->fout;
        if (o == 0 || o < l->o_min || o > l->o_max) continue;
        std::int64_t diff = static_cast<std::int64_t>(vco / o) - static_cast<std::int64_t>(s->fout);
        if (static_cast<std::uint64_t>(std::llabs(diff)) > s->error) continue;
      }
      best_d = d;
      best_m8 = m8;
      best_o = static_cast<std::uint32_t>(o);
      hit = true;
      break;
    }
    if (d == 1) break;
  }
  if (!hit) return ZT_XLNX_ERR;
  if (best_d > 1) {
    // Cancels the largest permitted common factor, which leaves the VCO frequency unchanged. With
    // d = 8 and m8 = 480, w = 8 is refused and w = 4 gives d = 2 and m8 = 120, so 60/8 becomes
    // 15/2.
    for (std::uint32_t w = best_d; w >= 2; --w) {
      if (best_d % w || best_m8 % w) continue;
      // The phase detector frequency grows by the factor w and must stay within its upper limit.
      if (static_cast<std::uint64_t>(w) * (fin / best_d) > l->fpfd_max) continue;
      // A whole multiplier must stay whole, or an integer-only request would end up with a
      // fraction.
      if (best_m8 % 8 == 0 && best_m8 % (8 * w) != 0) continue;
      best_d /= w;
      best_m8 /= w;
      break;
    }
  }
  c->m = static_cast<std::uint8_t>(best_m8 / 8);
  c->m_frac = static_cast<std::uint8_t>(best_m8 % 8);
  c->d = static_cast<std::uint8_t>(best_d);
  c->o = static_cast<std::uint8_t>(best_o);
  return 0;
}

// Writes the registers one by one and stops at the first error, so a failure can leave some of
// them with new values and the rest with old ones.
int zt_xlnx_pll_config(zt_xlnx_drp* h, std::uint8_t port, const _zt_xlnx_pll_config* c) {
  if (!h || !c) return ZT_XLNX_ERR;
  const std::uint32_t m = c->m, f = c->m_frac & 7, d = c->d, o = c->o;
  int r = zt_xlnx_drp_write(h, port, DRP_POWER, 0xFFFF);
  if (r) return r;
  // The high count sits from bit 6 up and the low count below it: o = 2 gives 0x41, o = 9 gives
  // 0x105.
  r = zt_xlnx_drp_masked_write(h, port, DRP_CLKOUT0_1, 0x1000,
                               static_cast<std::uint16_t>((hi_of(o) << 6 | lo_of(o)) & 0x1FFF));
  if (r) return r;
  // A divider of 1 sets bit 6 and other odd dividers set bit 7; even ones set neither.
  r = zt_xlnx_drp_masked_write(h, port, DRP_CLKOUT0_2, 0x8000,
                               static_cast<std::uint16_t>(o == 1 ? 0x40 : (o & 1) << 7));
  if (r) return r;

  std::uint16_t b13 = 0, b14 = 0, b15 = 0;
  if (f == 0) {
    b14 = static_cast<std::uint16_t>(hi_of(m) << 6 | lo_of(m));
    b15 = static_cast<std::uint16_t>(m == 1 ? 0x40 : (m & 1) << 7);
  } else {
    // Here e is what remains of the multiplier, in eighths, above the even part 2 * h2. For
    // 37.125, h2 is 18 and e is 9, so high is 18 and low 17; for 11.875, e is 15 and both are 5.
    std::uint32_t h2 = m / 2, e = f + 8 * (m & 1), high = 0, low = 0;
    if (e <= 9) {
      low = h2 - 1;
      high = e == 9 ? h2 : h2 - 1;
    } else {
      high = low = h2;
    }
    b14 = static_cast<std::uint16_t>((high << 6 | low) & 0xFFF);
    b15 = static_cast<std::uint16_t>(f << 12 | 0x800 | ((e >= 1 && e <= 8) ? 1u << 10 : 0));
    b13 = static_cast<std::uint16_t>(((((f >> 1) + 4 * (m & 1)) << 11) & 0x3800) | ((e >= 2 && e <= 9) ? 1u << 10 : 0));
  }
  // A whole multiplier writes b13 = 0, which clears the bits an earlier fractional setting left
  // here.
  if ((r = zt_xlnx_drp_masked_write(h, port, DRP_CLKOUT5_2, 0xC3FF, b13))) return r;
  if ((r = zt_xlnx_drp_masked_write(h, port, DRP_CLKFBOUT_1, 0x1000, b14))) return r;
  if ((r = zt_xlnx_drp_masked_write(h, port, DRP_CLKFBOUT_2, 0x8000, b15))) return r;
  // A divider of 1 has its own word; 5 gives 0x2000 for the odd flag, 2 as high and 3 as low
  // count, together 0x2083.
  std::uint16_t b16 = d == 1 ? 0x1041 : static_cast<std::uint16_t>((d & 1) << 13 | hi_of(d) << 6 | lo_of(d));
  if ((r = zt_xlnx_drp_masked_write(h, port, DRP_DIVCLK, 0xC000, b16))) return r;
  // The lock words follow the whole part of the multiplier; the fraction plays no part in the
  // choice.
  zt_xlnx_lock_words lw = zt_xlnx_lock_filter(static_cast<std::uint8_t>(m));
  if ((r = zt_xlnx_drp_masked_write(h, port, DRP_LOCK_1, 0xFC00, lw.w[0]))) return r;
  if ((r = zt_xlnx_drp_masked_write(h, port, DRP_LOCK_2, 0x8000, lw.w[1]))) return r;
  if ((r = zt_xlnx_drp_masked_write(h, port, DRP_LOCK_3, 0x8000, lw.w[2]))) return r;
  if ((r = zt_xlnx_drp_masked_write(h, port, DRP_FILTER_1, 0x66FF, lw.w[3]))) return r;
  return zt_xlnx_drp_masked_write(h, port, DRP_FILTER_2, 0x666F, lw.w[4]);
}

}  // extern "C"
