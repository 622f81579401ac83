// A fake card for the console's tests: a register bus that answers from a table (or a queue of
// answers per address) and records every write, a fan, and a link library whose discovery
// result and duration the test sets.
#pragma once

#include "dev_info.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

// Stands in for card_access, so the console's code runs unchanged while a test scripts the answers
// and reads back what was asked. Calls find their card through the handle's index. Register reads
// come from per-card tables, and writes are only recorded, never read back. Discovery threads meet
// the test at mu, which guards hold, discoveries and sent while a discovery runs.
class fake_card : public card_access {
 public:
  struct card {
    std::uint16_t type = 384;
    std::string name = "Arden";
    std::string serial = "SN-1";
    std::map<std::uint32_t, std::uint32_t> regs;                // plain answers
    // Used before regs: with {1, 2} queued and 9 in regs, four reads give 1, 2, 9, 9.
    std::map<std::uint32_t, std::deque<std::uint32_t>> queued;  // answers taken one by one
    // Keyed by (link, register). Once a queue is used up the read gives 0, with no fallback to
    // regs.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::deque<std::uint32_t>> link_queued;
    bool manual = false;
    std::uint32_t duty = 40;
    float speed = 25, temperature = 45;
  };
  std::vector<card> cards;
  // Apart from cards and never resized here, so handles given out stay valid when a test adds or
  // clears cards. Room for eight cards at most.
  std::vector<pcie_dma_device> handles = std::vector<pcie_dma_device>(8);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;  // (address, value), every path
  std::vector<std::string> fan_requests;                        // "auto" or "manual <duty>"

  // Link library.
  std::mutex mu;
  std::condition_variable cv;
  int result = 0;
  bool hold = false;  // discoveries wait until released
  int discoveries = 0;
  _cxp_discovery_argv defaults{3, 0x38, 4, 1, 1, 4096, 0, 0, 0, 0, 0, 10};
  std::vector<_cxp_discovery_argv> sent;
  // Devices created and not yet destroyed, so an empty list means all were released.
  std::vector<cxp_device*> devices;

  // Changes hold under the lock, so a discovery between its check and its wait can't miss the
  // wake-up. Wakes all, as several cards may wait; later discoveries run straight through until
  // hold is set again.
  void release() {
    std::lock_guard lock(mu);
    hold = false;
    cv.notify_all();
  }

  // Throws if the test has removed the card behind an open handle.
  card& of(pcie_dma_device* dev) { return cards.at(dev->idx); }

  bool open(pcie_dma_device** dev, std::uint32_t index) override {
    if (index >= cards.size()) {
      *dev = nullptr;
      errno = ENOENT;  // as the driver's missing node
      return false;
    }
    handles[index].idx = index;
    *dev = &handles[index];
    return true;
  }
  bool channel_info(pcie_dma_device* dev, pdd_channel_info_t* info) override {
    const card& c = of(dev);
    info->card_type = c.type;
    // Neither copy writes a terminator; bytes after the text stay as the caller left them. The
    // name always leaves its field's last byte alone, while a long serial may fill its whole
    // field.
    std::memcpy(info->text2, c.name.data(), std::min(c.name.size(), sizeof info->text2 - 1));
    std::memcpy(info->serial, c.serial.data(), std::min(c.serial.size(), sizeof info->serial));
    info->word_b = 0x01020003;
    return true;
  }
  std::uint32_t io_version() override { return 0x01020000; }
  std::uint32_t cxp_version() override { return 0x0102000A; }
  std::uint32_t reg_read(pcie_dma_device* dev, std::uint32_t a) override { return answer(of(dev), a); }
  void reg_write(pcie_dma_device* dev, std::uint32_t a, std::uint32_t v) override {
    (void)dev;
    // The card isn't recorded: writes of all cards, by register or MCB, share one list in call
    // order.
    writes.emplace_back(a, v);
  }
  std::uint32_t link_read(pcie_dma_device* dev, std::uint32_t link, std::uint32_t reg) override {
    auto& q = of(dev).link_queued[{link, reg}];
    if (q.empty()) return 0;
    const std::uint32_t v = q.front();
    q.pop_front();
    return v;
  }
  // Reads the same tables as reg_read, so an address queued for one path is used up by the other
  // too.
  std::uint32_t mcb_read(pcie_dma_device* dev, std::uint32_t a) override { return answer(of(dev), a); }
  bool mcb_write(pcie_dma_device* dev, std::uint32_t a, std::uint32_t v) override {
    (void)dev;
    writes.emplace_back(a, v);
    return true;
  }
  bool fan_state(pcie_dma_device* dev, bool* manual, std::uint32_t* duty, float* speed, float* temperature) override {
    const card& c = of(dev);
    *manual = c.manual;
    *duty = c.duty;
    *speed = c.speed;
    *temperature = c.temperature;
    return true;
  }
  bool fan_manual(pcie_dma_device* dev, std::uint32_t duty) override {
    of(dev).manual = true;
    of(dev).duty = duty;
    fan_requests.push_back("manual " + std::to_string(duty));
    return true;
  }
  // The duty stays at its last manual value.
  bool fan_auto(pcie_dma_device* dev) override {
    of(dev).manual = false;
    fan_requests.push_back("auto");
    return true;
  }
  int create_device(cxp_device** device, pdd_rtd_t& rtd, std::uint32_t count, std::uint32_t mask) override {
    // Takes only four links with all four mask bits set (15 = 0b1111); otherwise *device stays
    // untouched and nothing is listed.
    if (count != 4 || mask != 15) return -5;
    // Never dereferenced: the fake stands in for the library behind it.
    *device = reinterpret_cast<cxp_device*>(rtd.dev);
    devices.push_back(*device);
    return 0;
  }
  // A card's device pointer is its handle's address, so this drops every entry made for that card.
  void destroy_device(cxp_device* device) override { std::erase(devices, device); }
  int get_argv(cxp_device*, _cxp_discovery_argv* argv) override {
    *argv = defaults;
    return 0;
  }
  int set_argv(cxp_device*, _cxp_discovery_argv argv) override {
    // Two cards' discoveries may send their arguments at the same time.
    std::lock_guard lock(mu);
    sent.push_back(argv);
    return 0;
  }
  int discover(cxp_device*) override {
    std::unique_lock lock(mu);
    // Counted before the wait, so a test can see that a discovery has got here. Waiting gives up
    // the lock, which lets a second card in, and result is read only after the release.
    ++discoveries;
    cv.wait(lock, [&] { return !hold; });
    return result;
  }

 private:
  // Takes the next queued answer, else the plain one, else 0 for an address the test never set.
  static std::uint32_t answer(card& c, std::uint32_t a) {
    auto q = c.queued.find(a);
    if (q != c.queued.end() && !q->second.empty()) {
      const std::uint32_t v = q->second.front();
      q->second.pop_front();
      return v;
    }
    auto it = c.regs.find(a);
    return it == c.regs.end() ? 0 : it->second;
  }
};

// Puts a fake in place of the libraries for one test.
struct use_fake {
  // Keeps only the address, so the fake must outlive this guard.
  explicit use_fake(card_access& f) { set_card_access(&f); }
  ~use_fake() { set_card_access(nullptr); }
};
