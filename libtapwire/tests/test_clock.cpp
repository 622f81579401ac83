// Link clock generator: calculators, DRP writes and the link set-up.
#include <gtest/gtest.h>

#include <map>

#include "fake_bus.hpp"
#include "tapwire/cl_ds_link.hpp"
#include "tapwire/cl_mmcm.hpp"

// Each test starts with a fresh fake bus, so logs and DRP contents do not carry over.
class Clock : public ::testing::Test {
 protected:
  void SetUp() override { fake::reset(); }
  fake::bus& bus() { return fake::current(); }
  // Final value of each DRP register of a link.
  std::map<std::uint32_t, std::uint16_t> drp(unsigned link) { return {bus().drp[link].begin(), bus().drp[link].end()}; }
};

TEST_F(Clock, CameraLinkCalculatorPicksLargestMultipleOfSeven) {
  cl_mmcm m;
  struct c {
    std::uint32_t fin;
    std::uint8_t mult, out;
  } cases[] = {{85000000, 14, 2}, {66000000, 21, 3}, {40000000, 35, 5},
               {30000000, 49, 7}, {20000000, 63, 9}, {10000000, 63, 9}};
  // The output is seven times the input, so the multiplier must be 7 times the output divider. At
  // 85 MHz, 14 gives a VCO of 1190 MHz, while the next step, 21, would give 1785 MHz, above the
  // 1600 MHz limit. At 20 and 10 MHz the multiplier limit of 64 stops it at 63.
  for (const auto& t : cases) {
    _zt_xlnx_pll_settings s{1, t.fin, 7 * t.fin, 0};
    _zt_xlnx_pll_config cfg{};
    ASSERT_EQ(m.cl_mmcm_calc_config(&m.limits(), &s, &cfg), 0) << t.fin;
    EXPECT_EQ(cfg.m, t.mult) << t.fin;
    EXPECT_EQ(cfg.m_frac, 0);
    EXPECT_EQ(cfg.d, 1);
    EXPECT_EQ(cfg.o, t.out) << t.fin;
  }
}

TEST_F(Clock, CalculatorRefusesOutOfRangeAndZeroRatio) {
  cl_mmcm m;
  // Filled with nines so that a refused calculation writing to it would be noticed.
  _zt_xlnx_pll_config cfg{9, 9, 9, 9};
  _zt_xlnx_pll_settings s{1, 9000000, 63000000, 0};
  EXPECT_EQ(m.cl_mmcm_calc_config(&m.limits(), &s, &cfg), 7);
  s = {1, 87000000, 7 * 87000000u, 0};
  EXPECT_EQ(m.cl_mmcm_calc_config(&m.limits(), &s, &cfg), 7);
  EXPECT_EQ(cfg.m, 9);             // untouched
  s = {1, 50000000, 10000000, 0};  // fout below fin: ratio 0
  EXPECT_EQ(m.cl_mmcm_calc_config(&m.limits(), &s, &cfg), 7);
}

// The fake reads unset DRP registers as 0xFFFF, so each expected value is the keep mask ORed with
// the new bits. The dividers are 14 and 2, hence 7 and 7 packed as 0x1C7 and 1 and 1 as 0x41.
TEST_F(Clock, SetWritesTheDividersOf85MHz) {
  cl_mmcm m(fake::handle(), 0, 0);
  ASSERT_EQ(m.cl_mmcm_set(0, 85000000), 0);
  auto r = drp(0);
  EXPECT_EQ(r[0x28], 0xFFFF);
  EXPECT_EQ(r[0x08], 0x1000 | 0x41);  // keep 0x1000 of the 0xFFFF read back
  EXPECT_EQ(r[0x09], 0x8000 | 0);
  // A whole multiplier adds no bits here, which leaves the bare keep mask.
  EXPECT_EQ(r[0x13], 0xC3FF);
  EXPECT_EQ(r[0x14], 0x1000 | 0x1C7);
  EXPECT_EQ(r[0x15], 0x8000);
  EXPECT_EQ(r[0x16], 0xC000 | 0x1041);
  const auto lw = zt_xlnx_lock_filter(14);
  EXPECT_EQ(lw.w[0], 0x02BC);
  EXPECT_EQ(r[0x18], 0xFC00 | 0x02BC);
  EXPECT_EQ(r[0x19], 0x8000 | 0x7C01);
  EXPECT_EQ(r[0x1A], 0x8000 | 0x7FE9);
  EXPECT_EQ(r[0x4E], 0x66FF | 0x9800);
  EXPECT_EQ(r[0x4F], 0x666F | 0x1100);
  // Order of the DRP writes.
  std::vector<std::uint32_t> order;
  // The map of final values is sorted by address, so the order has to come from the write log.
  for (const auto& w : bus().drp_writes[0]) order.push_back(w.first);
  EXPECT_EQ(order,
            (std::vector<std::uint32_t>{0x28, 0x08, 0x09, 0x13, 0x14, 0x15, 0x16, 0x18, 0x19, 0x1A, 0x4E, 0x4F}));
}

TEST_F(Clock, SetWritesTheDividersOf20MHz) {
  cl_mmcm m(fake::handle(), 0, 0);
  // Clearing these registers first removes the kept ones, so the expected values are the bare
  // divider bits: 63 splits into 31 and 32, giving 0x7E0, and 9 into 4 and 5, giving 0x105. Both
  // are odd, hence the 0x80.
  for (std::uint32_t a : {0x08u, 0x09u, 0x14u, 0x15u}) bus().drp[0][a] = 0;
  ASSERT_EQ(m.cl_mmcm_set(0, 20000000), 0);
  auto r = drp(0);
  EXPECT_EQ(r[0x08], 0x105);
  EXPECT_EQ(r[0x09], 0x80);
  EXPECT_EQ(r[0x14], 0x7E0);
  EXPECT_EQ(r[0x15], 0x80);
  EXPECT_EQ(m.last_config().m, 63);
  EXPECT_EQ(m.last_config().o, 9);
}

TEST_F(Clock, RefusedClockWritesNothing) {
  cl_mmcm m(fake::handle(), 0, 0);
  EXPECT_EQ(m.cl_mmcm_set(0, 9000000), 7);
  EXPECT_EQ(m.cl_mmcm_set(0, 87000000), 7);
  // An empty log shows that the dividers are calculated before the first DRP access, so a refused
  // clock leaves the generator as it was.
  EXPECT_TRUE(bus().writes.empty());
}

TEST_F(Clock, DrpLayer) {
  cl_mmcm m(fake::handle(), 1, 0);  // link 1: DRP registers 0x1800/0x1801
  ASSERT_EQ(m.cl_mmcm_set(1, 85000000), 0);
  // The first pair of writes latches register 0x28 and then sends its value through the data
  // register.
  EXPECT_EQ(bus().writes.front(), std::make_pair(0x1800u, 0x28u));
  EXPECT_EQ(bus().writes[1], std::make_pair(0x1801u, 0xFFFFu));

  // The second half drives the DRP functions directly, with callbacks in place of cl_mmcm.
  fake::reset();
  zt_xlnx_drp_bus b{};
  cl_mcb_ref target{fake::handle(), 0, 0};
  b.reg_mode = 1;
  b.target = &target;
  b.read = [](zt_xlnx_drp_bus* bb, std::uint32_t reg, std::uint32_t* v) {
    *v = card_mcb_read(bb->target, reg);
    return 0;
  };
  b.write = [](zt_xlnx_drp_bus* bb, std::uint32_t reg, std::uint32_t v) {
    card_mcb_write(bb->target, reg, v);
    return 0;
  };
  zt_xlnx_drp h{};
  ASSERT_EQ(zt_xlnx_drp_open(&b, 0, &h), 0);
  EXPECT_EQ(zt_xlnx_drp_masked_write(&h, 0, 0x08, 0x1000, 0x41), 0);
  // The unset register reads 0xFFFF, of which 0x1000 is kept and 0x41 added.
  EXPECT_EQ(bus().drp[0][0x08], 0x1041);
  EXPECT_EQ(zt_xlnx_drp_close(&h), 0);
  // Starts at 5 so that the 0 expected below must come from the call itself.
  std::uint16_t v = 5;
  EXPECT_EQ(zt_xlnx_drp_read(&h, 0, 0x08, &v), 0);
  EXPECT_EQ(v, 0);  // no bus: 0
  EXPECT_EQ(zt_xlnx_drp_read(nullptr, 0, 0x08, &v), 7);
  EXPECT_EQ(zt_xlnx_drp_write(nullptr, 0, 0x08, 1), 7);
}

TEST_F(Clock, GeneralCalculator) {
  _zt_xlnx_pll_limits l{};
  zt_xlnx_pll_get_limits(&l, true);
  EXPECT_EQ(l.d_max, 106);
  EXPECT_EQ(l.fvco_max, 1600000000u);
  _zt_xlnx_pll_limits p{};
  zt_xlnx_pll_get_limits(&p, false);
  EXPECT_EQ(p.d_max, 56);
  EXPECT_EQ(p.fvco_min, 800000000u);

  // 100 MHz in, 148.5 MHz out exactly: needs a fractional multiplier.
  _zt_xlnx_pll_settings s{1, 100000000, 148500000, 0};
  _zt_xlnx_pll_config c{};
  // The search ends at d = 5, a multiplier of 37.125 and o = 5: the VCO runs at 742.5 MHz, and a
  // fifth of that is 148.5 MHz.
  ASSERT_EQ(zt_xlnx_pll_calc_config(&l, &s, &c), 0);
  const double vco = 100e6 * (c.m + c.m_frac / 8.0) / c.d;
  EXPECT_GE(vco, 600e6);
  EXPECT_LE(vco, 1600e6);
  EXPECT_DOUBLE_EQ(vco / c.o, 148.5e6);
  // Integer only and no tolerance: not reachable.
  s.fractional = 0;
  // The ratio 148.5/100 is 297/200 in lowest terms, so a whole multiplier would have to be a
  // multiple of 297, far above 64.
  EXPECT_EQ(zt_xlnx_pll_calc_config(&l, &s, &c), 7);
  // Any output: the largest output divider.
  s = {0, 50000000, 0, 0};
  // With fout at 0, any VCO frequency in range will do: 50 MHz with d = 5 and a multiplier of 64
  // gives 640 MHz.
  ASSERT_EQ(zt_xlnx_pll_calc_config(&l, &s, &c), 0);
  EXPECT_EQ(c.o, 128);
}

TEST_F(Clock, FractionalConfigurationWrite) {
  cl_mcb_ref target{fake::handle(), 0, 0};
  zt_xlnx_drp_bus b{1, nullptr, nullptr, nullptr, &target};
  b.read = [](zt_xlnx_drp_bus* bb, std::uint32_t reg, std::uint32_t* v) {
    *v = card_mcb_read(bb->target, reg);
    return 0;
  };
  b.write = [](zt_xlnx_drp_bus* bb, std::uint32_t reg, std::uint32_t v) {
    card_mcb_write(bb->target, reg, v);
    return 0;
  };
  zt_xlnx_drp h{&b, 0};
  // Zeroed so that the checks below see the computed bits without kept ones.
  for (std::uint32_t a : {0x13u, 0x14u, 0x15u}) bus().drp[0][a] = 0;
  _zt_xlnx_pll_config c{11, 7, 1, 4};  // M = 11.875: e = 7 + 8 = 15
  ASSERT_EQ(zt_xlnx_pll_config(&h, 0, &c), 0);
  // The even part of 11 is 10, split into 5 and 5; the remaining 15 eighths are too many for the
  // shortened counts used up to e = 9.
  EXPECT_EQ(bus().drp[0][0x14], (5 << 6 | 5));
  EXPECT_EQ(bus().drp[0][0x15], (7 << 12 | 0x800));
  EXPECT_EQ(bus().drp[0][0x13], ((3 + 4) << 11) & 0x3800);
}

TEST_F(Clock, LinkSetUp) {
  EXPECT_EQ(cl_bit_time_tap(85000000), 21u);
  EXPECT_EQ(cl_bit_time_tap(40000000), 31u);
  EXPECT_EQ(cl_bit_time_tap(66000000), 27u);

  cl_ds_link nolink(fake::handle(), 0, 0);
  _cl_ds_link_config cfg{0, 85000000};
  // Setting a link before ds_link_init is refused with -4.
  EXPECT_EQ(nolink.ds_link_set(&cfg), -4);

  cl_ds_link link(fake::handle(), 2, 2);
  ASSERT_EQ(link.ds_link_init(), 0);
  EXPECT_EQ(link.ds_link_set(&cfg), 0);
  // Link 2 has its registers 2 * 0x800 higher, so its tap value lands at 0x2111.
  EXPECT_EQ(bus().last_write(0x1111 + 2 * 0x800), 21u);
  // A restart is a pair of writes, 0xFF and then 0. Link 2 uses 0x103, and the register used for
  // link 0 below must stay untouched.
  auto restarts = bus().writes_to(0x103);
  ASSERT_EQ(restarts.size(), 2u);
  EXPECT_EQ(restarts[0].second, 0xFFu);
  EXPECT_EQ(restarts[1].second, 0u);
  EXPECT_TRUE(bus().writes_to(0x102).empty());
  EXPECT_EQ(bus().drp[2][0x16], 0xC000 | 0x1041);

  // Measured clock: 0x1101 counts in 10 Hz.
  fake::reset();
  cl_ds_link l0(fake::handle(), 0, 0);
  l0.ds_link_init();
  // Stands in for the measured clock: 8500000 units of 10 Hz are 85 MHz, so the tap must match the
  // one for a configured 85 MHz.
  bus().regs[0x1101] = 8500000;
  _cl_ds_link_config meas{1, 0};
  EXPECT_EQ(l0.ds_link_set(&meas), 0);
  EXPECT_EQ(l0.last_status().clock_hz, 85000000u);
  EXPECT_EQ(bus().last_write(0x1111), 21u);
  EXPECT_EQ(bus().writes_to(0x102).size(), 2u);

  // A zero clock stops after the clock generator call.
  fake::reset();
  cl_ds_link lz(fake::handle(), 0, 0);
  lz.ds_link_init();
  _cl_ds_link_config zero{0, 0};
  EXPECT_EQ(lz.ds_link_set(&zero), -1);
  // This value means that the tap register was not written at all.
  EXPECT_EQ(bus().last_write(0x1111), 0xDEADBEEFu);
  // A clock the generator refuses still programs and restarts the receiver.
  _cl_ds_link_config slow{0, 5000000};
  // The generator's error is still returned although the rest of the set-up goes on.
  EXPECT_EQ(lz.ds_link_set(&slow), 7);
  EXPECT_EQ(bus().last_write(0x1111), 31u);
  // The bus was not reset after the zero clock, so a count of two also shows that the zero clock
  // caused no restart.
  EXPECT_EQ(bus().writes_to(0x102).size(), 2u);
}
