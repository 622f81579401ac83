// The card's CoaXPress link hardware as the host sees it: sixteen link register windows with
// their command and acknowledge FIFOs, the transceiver, PHY and routing registers, the lamps,
// and the cameras plugged into the links.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "cxp_camera.hpp"
#include "cxp_link_health.hpp"

namespace emu::cxp {

constexpr uint32_t kLinks = 16;

class cxp_link_block {
 public:
  // fibre: the links run over fibre (PHY status gates them, no bit-rate match needed).
  cxp_link_block(bool fibre, uint32_t card_links);

  // Plugs a camera into the card: its link k sits on card link first_link + k, or, with a
  // cabling order, card link first_link + i carries camera link order[i].
  void attach(std::shared_ptr<cxp_camera> camera, uint32_t first_link, std::vector<uint32_t> order = {});

  // Address ranges this block serves on the register bus: {first word, word count}.
  static std::vector<std::pair<uint32_t, uint32_t>> ranges();
  static bool handles(uint32_t word_addr);

  uint32_t read(uint32_t word_addr);
  void write(uint32_t word_addr, uint32_t value);

  using ack_notifier = std::function<void(uint32_t link, std::chrono::steady_clock::time_point ready)>;
  // Called (outside the block's lock) for each acknowledge queued on a link, with the time it
  // becomes readable (later than now when a wait acknowledge holds it back).
  void set_ack_notifier(ack_notifier notify);
  // Whether link has an acknowledge ready to read (drives the link interrupt).
  bool ack_ready(uint32_t link);

  // Power and counters of the links (0x300.., window registers 48..51, 0xAA0..0xAA3); the
  // cameras that take power over the cable follow the power of their master link.
  void set_health(std::shared_ptr<link_health> health);
  // Applies the links' power to the cameras now (also done on every bus access).
  void update_power();
  // Card link carrying camera link 0 of each camera, and the card links each camera has cabled.
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> camera_links() const;
  // Stream packets a camera sent: counted on its card links that are up.
  void count_stream(const cxp_camera* camera, uint64_t bytes);

  // Register file value for tests (card registers written by the host).
  uint32_t card_reg(uint32_t word_addr);

 private:
  struct link_window {
    uint32_t regs[256] = {};
    std::vector<uint32_t> tx;
    std::deque<ack_packet> rx;
    size_t rx_head_pos = 0;   // words of the head packet already read through the word FIFO
    size_t pkt_read_pos = 0;  // read position inside the head packet on the packet-status path
  };

  struct camera_at {
    cxp_camera* camera = nullptr;
    uint32_t k = 0;
  };
  camera_at camera_on(uint32_t link) const;
  bool detected(uint32_t link) const;
  uint32_t phy_status() const;
  void send_command(uint32_t window);
  size_t ready_packets(const link_window& w) const;
  uint32_t ready_words(const link_window& w) const;

  mutable std::mutex m_mutex;
  bool m_fibre;
  uint32_t m_card_links;
  link_window m_win[kLinks];
  uint32_t m_card[0x410] = {};  // card registers 0x800..0xBFF, then 0x100..0x10F
  struct plugged {
    std::shared_ptr<cxp_camera> camera;
    uint32_t first;
    std::vector<uint32_t> order;
  };
  std::vector<plugged> m_cameras;
  ack_notifier m_notify;
  std::shared_ptr<link_health> m_health;

  // Camera link carried by the camera's i-th card link, and the card link of camera link 0.
  static uint32_t camera_link(const plugged& p, uint32_t i);
  static uint32_t master_link(const plugged& p);
  void update_power_locked();
  uint32_t detected_word() const;
};

}  // namespace emu::cxp
