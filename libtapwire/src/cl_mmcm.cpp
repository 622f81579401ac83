// The link clock generator bound to one camera link.
#include "tapwire/cl_mmcm.hpp"

#include <cstring>

namespace {

// The bus callbacks return nonzero when no target is bound: 14 for a read, 15 for a write.
int bus_read(zt_xlnx_drp_bus* bus, std::uint32_t reg, std::uint32_t* value) {
  if (!bus || !bus->target) return 14;
  *value = card_mcb_read(bus->target, reg);
  return 0;
}

int bus_write(zt_xlnx_drp_bus* bus, std::uint32_t reg, std::uint32_t value) {
  if (!bus || !bus->target) return 15;
  card_mcb_write(bus->target, reg, value);
  return 0;
}

void bus_release(zt_xlnx_drp_bus* bus) {
  if (!bus) return;
  bus->target = nullptr;
  bus->read = nullptr;
  bus->write = nullptr;
}

}  // namespace

// Leaves the object unbound but with its limits loaded; cl_mmcm_init must attach a card before a
// clock is set.
cl_mmcm::cl_mmcm() {
  std::memset(&bus_, 0, sizeof bus_);
  std::memset(&target_, 0, sizeof target_);
  std::memset(&drp_, 0, sizeof drp_);
  std::memset(&settings_, 0, sizeof settings_);
  std::memset(&config_, 0, sizeof config_);
  zt_xlnx_pll_get_limits(&limits_, true);
}

cl_mmcm::cl_mmcm(pdd_hdl card, std::uint32_t link, std::uint32_t channel) : cl_mmcm() {
  cl_mmcm_init(card, link, channel);
}

// The bus refers to target_, so the DRP handle is closed before the target is wiped.
cl_mmcm::~cl_mmcm() {
  zt_xlnx_drp_close(&drp_);
  std::memset(&target_, 0, sizeof target_);
}

int cl_mmcm::cl_mmcm_init(pdd_hdl card, std::uint32_t link, std::uint32_t channel) {
  zt_xlnx_drp_open(&bus_, 0, &drp_);
  target_ = {card, link, channel};
  bus_.reg_mode = 1;
  bus_.read = bus_read;
  bus_.write = bus_write;
  bus_.release = bus_release;
  // The bus keeps a pointer into this object, so a copied or moved object would still refer to the
  // original's target_.
  bus_.target = &target_;
  return 0;
}

int cl_mmcm::cl_mmcm_calc_config(const _zt_xlnx_pll_limits* l, _zt_xlnx_pll_settings* s, _zt_xlnx_pll_config* c) {
  if (!l || !s || !c) return ZT_XLNX_ERR;
  const std::uint32_t fin = s->fin;
  if (fin < l->fin_min || fin > 86000000u || fin < l->fpfd_min || fin > l->fpfd_max) return ZT_XLNX_ERR;
  // The ratio must be a whole number from 1 to 255; anything else has no divider set.
  const std::uint32_t ratio = s->fout / fin;
  if (ratio == 0 || ratio > 255) return ZT_XLNX_ERR;
  // Remembers the last output divider whose VCO was in range; the failure path reports it with a
  // multiplier one below m_min.
  std::uint32_t last_o = 0;
  // Walks down from the largest multiplier, so the first hit has the highest usable VCO. For ratio
  // 7 and an 85 MHz input, m = 14 gives o = 2 and a VCO of 1190 MHz, taken if the limits allow it.
  for (std::uint32_t m = l->m_max; m >= l->m_min && m > 0; --m) {
    if (m % ratio) continue;
    const std::uint32_t o = m / ratio;
    const std::uint64_t vco = static_cast<std::uint64_t>(m) * fin;
    if (vco < l->fvco_min || vco > l->fvco_max) continue;
    last_o = o;
    if (o < l->o_min || o > l->o_max) continue;
    *c = {static_cast<std::uint8_t>(m), 0, 1, static_cast<std::uint8_t>(o)};
    return 0;
  }
  *c = {static_cast<std::uint8_t>(l->m_min - 1), 0, 1, static_cast<std::uint8_t>(last_o)};
  return ZT_XLNX_ERR;
}

int cl_mmcm::cl_mmcm_set_adv(std::uint8_t port, std::uint32_t fin, std::uint32_t fout) {
  settings_ = {1, fin, fout, 0};
  int r = cl_mmcm_calc_config(&limits_, &settings_, &config_);
  // Without a valid divider set the hardware is left alone, though config_ has been overwritten.
  if (r != 0) return r;
  return zt_xlnx_pll_config(&drp_, port, &config_);
}

int cl_mmcm::cl_mmcm_set(std::uint8_t port, std::uint32_t fin) {
  // Seven times fin is computed in 64 bits and clamped, since it would wrap 32 bits once fin
  // exceeds 613566756.
  return cl_mmcm_set_adv(port, fin,
                         static_cast<std::uint32_t>(7ull * fin > 0xFFFFFFFFull ? 0xFFFFFFFFull : 7ull * fin));
}
