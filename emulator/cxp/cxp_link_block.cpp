/*
 * Answers the register bus for a card's link hardware and carries control packets between host and
 * cameras. Words written to a window's register 24 collect in tx, a nonzero write to register 25
 * hands them to the camera on that link, and its acknowledges queue in rx until the host reads
 * them. One mutex guards windows, card registers and the camera list; the private helpers expect
 * it to be held. Bus reads and writes first bring camera power up to date, because detection and
 * command delivery depend on it.
 */
#include "cxp_link_block.hpp"

#include <algorithm>
#include <chrono>

namespace emu::cxp {
namespace {

constexpr uint32_t kWindowBase = 0x1000;
constexpr uint32_t kWindowEnd = kWindowBase + kLinks * 0x100;

// Card-register slots of the link hardware outside the windows.
uint32_t card_slot(uint32_t addr) {
  // Maps 0x800..0xBFF to slots 0..0x3FF, so 0xAF2 lands in slot 0x2F2. The mask below puts 0x105
  // in slot 0x405 and keeps any other address inside the 0x410 entries of m_card.
  if (addr >= 0x800 && addr < 0xC00) return addr - 0x800;
  return 0x400 + ((addr - 0x100) & 0xF);  // 0x100..0x10F (transceiver and PHY resets)
}

}  // namespace

cxp_link_block::cxp_link_block(bool fibre, uint32_t card_links) : m_fibre(fibre), m_card_links(card_links) {}

void cxp_link_block::attach(std::shared_ptr<cxp_camera> camera, uint32_t first_link, std::vector<uint32_t> order) {
  std::lock_guard lock(m_mutex);
  m_cameras.push_back({std::move(camera), first_link, std::move(order)});
}

// These ranges and the tests in handles() describe the same addresses and must change together.
std::vector<std::pair<uint32_t, uint32_t>> cxp_link_block::ranges() {
  return {{0x100, 0x10}, {0x800, 0x400}, {kWindowBase, kLinks * 0x100}};
}

bool cxp_link_block::handles(uint32_t a) {
  return (a >= 0x100 && a < 0x110) || (a >= 0x800 && a < 0xC00) || (a >= kWindowBase && a < kWindowEnd);
}

// Power is applied at once, so a camera fed over the cable does not keep its old state until the
// next bus access.
void cxp_link_block::set_health(std::shared_ptr<link_health> health) {
  std::lock_guard lock(m_mutex);
  m_health = std::move(health);
  update_power_locked();
}

void cxp_link_block::update_power() {
  std::lock_guard lock(m_mutex);
  update_power_locked();
}

uint32_t cxp_link_block::camera_link(const plugged& p, uint32_t i) { return i < p.order.size() ? p.order[i] : i; }

// With first 4 and order {2, 0, 1, 3}, camera link 0 sits at index 1, so the result is card link
// 5. An order without a 0, or no order, gives the first card link.
uint32_t cxp_link_block::master_link(const plugged& p) {
  for (uint32_t i = 0; i < p.order.size(); ++i)
    if (p.order[i] == 0) return p.first + i;
  return p.first;
}

std::vector<std::pair<uint32_t, std::vector<uint32_t>>> cxp_link_block::camera_links() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> out;
  for (const auto& p : m_cameras) {
    std::vector<uint32_t> cabled;
    for (uint32_t i = 0; i < p.camera->config().links; ++i)
      if (camera_link(p, i) < p.camera->config().connected_links) cabled.push_back(p.first + i);
    out.emplace_back(master_link(p), std::move(cabled));
  }
  return out;
}

void cxp_link_block::update_power_locked() {
  if (!m_health) return;
  const auto now = link_health::clock::now();
  for (const auto& p : m_cameras) {
    // State 3 is the end of the power-up; during the earlier steps the camera stays unpowered. The
    // health lock is taken here inside the block's lock, so link_health must not call back into
    // this block.
    if (p.camera->config().pocxp) p.camera->set_powered(m_health->state(master_link(p), now) == 3);
  }
}

uint32_t cxp_link_block::detected_word() const {
  uint32_t w = 0;
  for (uint32_t l = 0; l < m_card_links && l < kLinks; ++l)
    if (detected(l)) w |= 1u << l;
  return w;
}

void cxp_link_block::count_stream(const cxp_camera* camera, uint64_t bytes) {
  std::lock_guard lock(m_mutex);
  if (!m_health) return;
  std::vector<uint32_t> up;
  for (const auto& p : m_cameras) {
    if (p.camera.get() != camera) continue;
    for (uint32_t i = 0; i < camera->config().links; ++i)
      if (camera->link_up(camera_link(p, i))) up.push_back(p.first + i);
  }
  // Without a link that is up there is nothing to count, and the divisions below would divide by
  // zero.
  if (up.empty()) return;
  // Stream packets of at most 4096 bytes, dealt out over the links in turn.
  const uint64_t packets = (bytes + 4095) / 4096;
  // For 10000 bytes there are 3 packets; over two links the first counts 2 and the second 1, so
  // the shares always add up to the total.
  for (size_t i = 0; i < up.size(); ++i)
    m_health->count_packets(up[i], packets / up.size() + (i < packets % up.size() ? 1 : 0));
}

void cxp_link_block::set_ack_notifier(ack_notifier notify) {
  std::lock_guard lock(m_mutex);
  m_notify = std::move(notify);
}

// The first attached camera whose range covers the link wins. The range uses the configured links,
// cabled or not, so callers still have to check link_up(). The pointer stays valid through the
// shared_ptr in m_cameras.
cxp_link_block::camera_at cxp_link_block::camera_on(uint32_t link) const {
  if (link >= m_card_links) return {};
  for (const auto& p : m_cameras) {
    if (link < p.first || link >= p.first + p.camera->config().links) continue;
    return {p.camera.get(), camera_link(p, link - p.first)};
  }
  return {};
}

bool cxp_link_block::detected(uint32_t link) const {
  const camera_at c = camera_on(link);
  if (!c.camera || !c.camera->link_up(c.k)) return false;
  if (m_fibre) return (phy_status() >> link) & 1u;
  const uint32_t rate = c.camera->bit_rate();
  // Over copper the host must have written the camera's current rate code to 0xA00 + link. After
  // the camera changes its rate, the link counts as undetected until the host follows.
  if (m_card[card_slot(0xA00 + link)] != rate) return false;
  // Rates above CXP6 need the link's high-rate select.
  const bool high = m_win[link].regs[4] != 0;
  return (rate > 0x4F) == high;
}

uint32_t cxp_link_block::phy_status() const {
  uint32_t s = 0;
  for (uint32_t l = 0; l < kLinks; ++l) {
    const camera_at c = camera_on(l);
    if (c.camera && c.camera->link_up(c.k)) s |= 1u << l;
  }
  return s;
}

// Counting stops at the first packet that is not due yet, so a packet behind a waiting one stays
// hidden and acknowledges are read in order.
size_t cxp_link_block::ready_packets(const link_window& w) const {
  const auto now = std::chrono::steady_clock::now();
  size_t n = 0;
  for (const auto& p : w.rx) {
    if (p.ready_at > now) break;
    ++n;
  }
  return n;
}

uint32_t cxp_link_block::ready_words(const link_window& w) const {
  const auto now = std::chrono::steady_clock::now();
  uint32_t n = 0;
  bool head = true;
  for (const auto& p : w.rx) {
    if (p.ready_at > now) break;
    // Only the head packet can be partly read. With 2 of its 5 words taken and a 4-word packet
    // behind it, the result is 3 + 4 = 7.
    n += static_cast<uint32_t>(p.words.size() - (head ? w.rx_head_pos : 0));
    head = false;
  }
  return n;
}

void cxp_link_block::send_command(uint32_t window) {
  link_window& w = m_win[window];
  std::vector<uint32_t> words;
  // The swap empties tx even when the command is dropped below, so its words cannot end up in
  // front of the next command.
  words.swap(w.tx);
  // Windows 8..15 carry the high-speed upconnection of links 0..7 once the camera enabled it;
  // the answer comes back on the link itself.
  uint32_t link = window;
  if (window >= 8) {
    link = window - 8;
    const camera_at c = camera_on(link);
    if (!m_fibre || !c.camera || !c.camera->hsup_enabled() || !(m_card[card_slot(0xA90 + link)] & 1)) return;
  }
  if (!detected(link)) return;  // nobody hears a command on a link without a connection
  const camera_at c = camera_on(link);
  // Register 22 selects tagged packets with the value 5, and the low byte of register 23 is the
  // tag; both keep their values between commands.
  const bool tagged = w.regs[22] == 5;
  const auto tag = static_cast<uint8_t>(w.regs[23]);
  auto acks = c.camera->handle_command(c.k, tagged, tag, words);
  if (m_health) {
    m_health->count_packets(link, 1 + acks.size());  // the command and its acknowledges
    for (const auto& p : acks)
      if (p.crc_error) m_health->count_crc(link, 1);
  }
  for (auto& p : acks) m_win[link].rx.push_back(std::move(p));
}

// Some reads change state: register 17 consumes words, 115 moves its read position, and with
// health set 48..51 take their counts.
uint32_t cxp_link_block::read(uint32_t a) {
  uint32_t value = 0;
  {
    std::lock_guard lock(m_mutex);
    update_power_locked();
    const auto now = link_health::clock::now();
    if (a < kWindowBase || a >= kWindowEnd) {
      if (a == 0xAF2) return m_fibre ? phy_status() : 0;
      if (a == 0xAF0) return detected_word();
      if (m_health && a == 0xAA2) return m_health->size_errors(now);
      if (m_health && a == 0xAA3) return m_health->idle_errors(now);
      return m_card[card_slot(a)];
    }
    const uint32_t link = (a - kWindowBase) / 0x100;
    const uint32_t r = (a - kWindowBase) % 0x100;
    link_window& w = m_win[link];
    if (m_health && r >= 48 && r <= 51) return link < m_card_links ? m_health->take(link, r, now) : 0;
    switch (r) {
      case 16: return ready_words(w) & 0xFFFF;
      case 17: {
        if (ready_packets(w) == 0) return 0;
        ack_packet& head = w.rx.front();
        value = head.words[w.rx_head_pos++];
        // The last word removes the packet, and both read positions restart because they refer to
        // whichever packet is at the head.
        if (w.rx_head_pos >= head.words.size()) {
          w.rx.pop_front();
          w.rx_head_pos = 0;
          w.pkt_read_pos = 0;
        }
        return value;
      }
      case 32: return detected(link) ? 1 : 0;
      case 33: {
        const camera_at c = camera_on(link);
        return c.camera && c.camera->link_dropped(c.k) ? 2000 : 0;
      }
      case 52: return static_cast<uint32_t>(ready_packets(w)) & 0xFFFF;
      case 112: {
        if (ready_packets(w) == 0) return 0;
        const ack_packet& head = w.rx.front();
        // Bit 16 marks a packet as present, bit 17 a CRC error, and the low bits hold the length
        // without the start marker: a good 6-word packet reads 0x10005.
        return (1u << 16) | (head.crc_error ? (1u << 17) : 0) | static_cast<uint32_t>(head.words.size() - 1);
      }
      case 115: {
        if (ready_packets(w) == 0) return 0;
        const ack_packet& head = w.rx.front();
        const size_t pos = 1 + w.pkt_read_pos;  // the packet-status path hides the start marker
        // Reading past the end gives 0 and leaves the packet queued; on this path a write to
        // register 127 removes it.
        if (pos >= head.words.size()) return 0;
        ++w.pkt_read_pos;
        return head.words[pos];
      }
      default: return w.regs[r];
    }
  }
  return value;
}

// Notifications are collected under the lock and sent after it is released, so the notifier can
// call ack_ready(), which takes the same mutex.
void cxp_link_block::write(uint32_t a, uint32_t v) {
  ack_notifier notify;
  std::vector<std::pair<uint32_t, std::chrono::steady_clock::time_point>> notify_links;
  {
    std::lock_guard lock(m_mutex);
    update_power_locked();
    if (a < kWindowBase || a >= kWindowEnd) {
      m_card[card_slot(a)] = v;
      if (m_health && a == 0xAA0 && v == 255) m_health->clear(link_health::clock::now());
      if (m_health && a == 0xAA1) m_health->select(v);
      return;
    }
    const uint32_t link = (a - kWindowBase) / 0x100;
    const uint32_t r = (a - kWindowBase) % 0x100;
    link_window& w = m_win[link];
    switch (r) {
      case 18:
        if (v) {
          w.rx.clear();
          w.rx_head_pos = 0;
          w.pkt_read_pos = 0;
        }
        break;
      case 21: w.tx.clear(); break;
      case 24:
        // Words beyond 4096 are ignored, which bounds tx when the host never sends.
        if (w.tx.size() < 4096) w.tx.push_back(v);
        break;
      case 25:
        if (v) {
          // Window 10 sends for link 2, and the answer arrives there. Remembering the queue length
          // before sending limits the notifications to the acknowledges of this command.
          const uint32_t target = link >= 8 ? link - 8 : link;
          const size_t before = m_win[target].rx.size();
          send_command(link);
          for (size_t i = before; i < m_win[target].rx.size(); ++i)
            notify_links.emplace_back(target, m_win[target].rx[i].ready_at);
        }
        break;
      case 113: w.pkt_read_pos = 0; break;
      case 127:
        // The value 1 flushes the whole queue; any other value drops just the head, and only once
        // it is ready.
        if (v == 1) {
          w.rx.clear();
        } else if (!w.rx.empty() && ready_packets(w) > 0) {
          w.rx.pop_front();
        }
        w.rx_head_pos = 0;
        w.pkt_read_pos = 0;
        break;
      default: w.regs[r] = v; break;
    }
    notify = m_notify;
  }
  if (notify)
    for (auto& [l, ready] : notify_links) notify(l, ready);
}

bool cxp_link_block::ack_ready(uint32_t link) {
  std::lock_guard lock(m_mutex);
  return link < kLinks && ready_packets(m_win[link]) > 0;
}

// Returns the stored value without the side effects of read(). Window registers that write()
// handles as actions are not stored and stay 0 here.
uint32_t cxp_link_block::card_reg(uint32_t a) {
  std::lock_guard lock(m_mutex);
  if (a >= kWindowBase && a < kWindowEnd) return m_win[(a - kWindowBase) / 0x100].regs[(a - kWindowBase) % 0x100];
  if (!handles(a)) return 0;
  return m_card[card_slot(a)];
}

}  // namespace emu::cxp
