// The fake register bus behind the libbusmaster functions libtapwire calls.
#include "fake_bus.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace fake {

namespace {
// The one bus behind all the C functions below. A reset destroys the old object, so references
// taken from current() must not be kept across it.
std::unique_ptr<bus> g_bus = std::make_unique<bus>();
pcie_dma_device g_dev{-1, 0, 1};

// Each port has a block of 0x800 addresses from 0x1000 on. The register is mapped back to its port
// 0 address: 0x1810 gives port 1 and register 0x1010.
bool is_uart(std::uint32_t a, unsigned* port, std::uint32_t* reg) {
  if (a < 0x1000 || a >= 0x3000) return false;
  const std::uint32_t off = a & 0x7FF;
  if (off < 0x10) return false;  // DRP and other link registers
  *port = (a >> 11) - 2;
  *reg = 0x1000 | off;
  return true;
}

// The first two addresses of each link's block are the DRP address and data registers: 0x2001 is
// the data register of link 2.
bool is_drp(std::uint32_t a, unsigned* link, bool* data) {
  if (a < 0x1000 || a >= 0x3000) return false;
  const std::uint32_t off = a & 0x7FF;
  if (off > 1) return false;
  *link = (a >> 11) - 2;
  *data = off == 1;
  return true;
}

void word_write(std::uint32_t a, std::uint32_t v) {
  bus& b = *g_bus;
  // Logged before decoding, so DRP transfers show up here as well as in drp_writes.
  b.writes.emplace_back(a, v);
  unsigned port = 0, link = 0;
  std::uint32_t reg = 0;
  bool data = false;
  if (is_drp(a, &link, &data)) {
    if (!data) {
      b.drp_addr[link] = v;
    } else {
      // Goes to the register latched by the last address write, so a test sees the same order
      // dependence as the driver.
      b.drp[link][b.drp_addr[link]] = static_cast<std::uint16_t>(v);
      b.drp_writes[link].emplace_back(b.drp_addr[link], static_cast<std::uint16_t>(v));
    }
    return;
  }
  // Writing 2 here empties the receive FIFO; the value is still stored as a plain register below.
  if (is_uart(a, &port, &reg) && reg == 0x1010 && v == 2) b.uart[port].rx.clear();
  b.regs[a] = v;
}

std::uint32_t word_read(std::uint32_t a) {
  bus& b = *g_bus;
  b.reads.push_back(a);
  unsigned port = 0, link = 0;
  std::uint32_t reg = 0;
  bool data = false;
  // A read of the DRP address register falls through to the plain registers, where DRP writes
  // leave no value.
  if (is_drp(a, &link, &data) && data) {
    auto it = b.drp[link].find(b.drp_addr[link]);
    // DRP registers not set before read as all ones, which makes the bits kept by a masked write
    // visible.
    return it == b.drp[link].end() ? 0xFFFF : it->second;
  }
  if (is_uart(a, &port, &reg)) {
    uart_port& u = b.uart[port];
    if (reg == 0x1016) {
      ++u.count_reads;
      // The cap applies to the reported count, not to the FIFO, so a long reply can be made to
      // appear in several portions.
      return static_cast<std::uint32_t>(std::min<std::size_t>(u.rx.size(), u.rx_limit));
    }
    if (reg == 0x1015) {
      // Each read uses up one scripted value; after the last one the fixed tx_free applies.
      if (!u.tx_free_script.empty()) {
        std::uint32_t v = u.tx_free_script.front();
        u.tx_free_script.pop_front();
        return v;
      }
      return u.tx_free;
    }
  }
  auto it = b.regs.find(a);
  return it == b.regs.end() ? 0 : it->second;
}

}  // namespace

std::vector<std::pair<std::uint32_t, std::uint32_t>> bus::writes_to(std::uint32_t addr) const {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (const auto& w : writes)
    if (w.first == addr) out.push_back(w);
  return out;
}

std::uint32_t bus::last_write(std::uint32_t addr) const {
  for (auto it = writes.rbegin(); it != writes.rend(); ++it)
    if (it->first == addr) return it->second;
  return 0xDEADBEEF;
}

bus& current() { return *g_bus; }
void reset() { g_bus = std::make_unique<bus>(); }
pdd_hdl handle() { return &g_dev; }

}  // namespace fake

extern "C" {

bool pcie_dma_mcb_write(pdd_hdl, uint32_t word_address, uint32_t value) {
  fake::word_write(word_address, value);
  return true;
}

uint32_t pcie_dma_mcb_read(pdd_hdl, uint32_t word_address) { return fake::word_read(word_address); }

bool pcie_mcb_bfixed_wr32(pdd_hdl, uint32_t word_address, void* data, uint32_t count) {
  auto* v = static_cast<uint32_t*>(data);
  // The address stays fixed, so each word is a separate logged write to the same register.
  for (uint32_t i = 0; i < count; ++i) fake::word_write(word_address, v[i]);
  return true;
}

bool pcie_mcb_bfixed_rd32(pdd_hdl, uint32_t word_address, void* data, uint32_t count) {
  auto* v = static_cast<uint32_t*>(data);
  for (uint32_t i = 0; i < count; ++i) v[i] = fake::word_read(word_address);
  return true;
}

bool pcie_mcb_bfixed_wr8(pdd_hdl, uint32_t word_address, void* data, uint32_t count) {
  // An address below 0x1000 wraps to a huge port number, so the one test against 3 rejects both
  // ends.
  unsigned port = (word_address >> 11) - 2;
  if (port > 3) return false;
  fake::uart_port& u = fake::current().uart[port];
  auto* p = static_cast<uint8_t*>(data);
  u.tx.insert(u.tx.end(), p, p + count);
  // Runs after the whole burst is stored and before the call returns, so a scripted reply is
  // already waiting when the host first polls.
  if (u.on_tx) u.on_tx(u);
  return true;
}

bool pcie_mcb_bfixed_rd8(pdd_hdl, uint32_t word_address, void* data, uint32_t count) {
  unsigned port = (word_address >> 11) - 2;
  if (port > 3) return false;
  fake::uart_port& u = fake::current().uart[port];
  auto* p = static_cast<uint8_t*>(data);
  for (uint32_t i = 0; i < count; ++i) {
    // An empty FIFO yields zeros and still reports success, so a host reading past the reported
    // count gets padding, not an error.
    if (u.rx.empty()) {
      p[i] = 0;
      continue;
    }
    p[i] = u.rx.front();
    u.rx.pop_front();
  }
  return true;
}

bool pcie_rtdev_create(pdd_hdl, uint32_t link_mask, uint32_t rtdev) {
  // A refused creation leaves no entry in rtdevs.
  if (!fake::current().rtdev_ok) return false;
  fake::current().rtdevs.emplace_back(rtdev, link_mask);
  return true;
}

bool pcie_rtdev_destroy(pdd_hdl, uint32_t rtdev) {
  fake::current().rtdevs_destroyed.push_back(rtdev);
  return true;
}

}  // extern "C"
