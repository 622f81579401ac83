// Control packets: framing, acknowledge parsing, reply wait and retries.
#include "linkstack/cxp_driver.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "linkstack/cxp_interrupt.hpp"
#include "ls_log.hpp"

// Swaps unconditionally, so the same call converts in both directions: 0x00000004 becomes
// 0x04000000, and a second call restores it.
uint32_t BLEndianUint32(uint32_t value) { return __builtin_bswap32(value); }

namespace {
// Shared by all links. Relaxed ordering is enough because no other data is published through this
// counter.
std::atomic<uint32_t> crc_failures_seen{0};
}

uint32_t cxp_crc_failure_count() { return crc_failures_seen.load(std::memory_order_relaxed); }

// Packs the write flag into bit 24 and the byte count into the low 24 bits, then swaps the result:
// a 4-byte write gives 0x01000004, returned as 0x04000001.
uint32_t cxp_ctrl_pkt_header(bool is_write, uint32_t size) {
  return BLEndianUint32(((is_write ? 1u : 0u) << 24) | (size & 0x00FFFFFFu));
}

// Links have equally sized register windows, so the same register offset serves every link and
// only the window base moves. A null device makes the write a no-op.
void cxp_link_write(pcie_dma_device* dev, uint32_t link, uint32_t reg, uint32_t value) {
  if (!dev) return;
  pcie_dma_mcb_write(dev, CXP_LINK_WINDOW_BASE + link * CXP_LINK_WINDOW_SIZE + reg, value);
}

// A null device reads as 0, which the acknowledge functions take as nothing received.
uint32_t cxp_link_read(pcie_dma_device* dev, uint32_t link, uint32_t reg) {
  if (!dev) return 0;
  return pcie_dma_mcb_read(dev, CXP_LINK_WINDOW_BASE + link * CXP_LINK_WINDOW_SIZE + reg);
}

// Shifts addresses in three banked ranges to the copy belonging to this channel or rtdev; others
// pass unchanged. With channel 2, 0x2010 becomes 0x2210 and 0x25 becomes 0x45.
uint32_t card_mcb_translate(const pdd_rtd_t& rtd, uint32_t addr) {
  if (addr >= 0x2000 && addr <= 0x20FF) return addr + rtd.channel * 256;
  if (addr >= 0x2800 && addr <= 0x28FF) return addr + rtd.rtdev * 256;
  if (addr >= 0x20 && addr <= 0x2F) return addr + rtd.channel * 16;
  return addr;
}

void card_mcb_write(const pdd_rtd_t& rtd, uint32_t addr, uint32_t value) {
  if (!rtd.dev) return;
  pcie_dma_mcb_write(rtd.dev, card_mcb_translate(rtd, addr), value);
}

uint32_t card_mcb_read(const pdd_rtd_t& rtd, uint32_t addr) {
  if (!rtd.dev) return 0;
  return pcie_dma_mcb_read(rtd.dev, card_mcb_translate(rtd, addr));
}

// Splits the time so that the nanosecond part stays below one second, as nanosleep requires: 1500
// ms becomes 1 s and 500000000 ns. When a signal interrupts the sleep, it continues with the
// remaining time.
void SleepMS(uint32_t ms) {
  if (ms == 0) return;
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  timespec rem{};
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

void cxp_ctrl_pkt_send(_cxp_ctrl_pkt_cmd* cmd) {
  pcie_dma_device* dev = cmd->dev;
  const uint32_t link = cmd->link;
  // A write carries at most the record's payload; a larger size is never framed, so no word
  // beyond the record is ever read.
  if (cmd->is_write && cmd->size > CXP_MAX_PAYLOAD_BYTES) {
    LS_ERROR("Write cmd of {} bytes exceeds the packet payload of {} bytes", cmd->size, CXP_MAX_PAYLOAD_BYTES);
    return;
  }
  // The order of these writes is the packet layout: header, address and payload all go through the
  // same FIFO register, framed by cmd_start before them and cmd_send after them.
  cxp_link_write(dev, link, cxp_link_reg::cmd_start, 1);
  if (cmd->tagged) {
    cxp_link_write(dev, link, cxp_link_reg::cmd_type, CXP_PKT_CMD_TAGGED);
    cxp_link_write(dev, link, cxp_link_reg::cmd_tag, cmd->tag);
    // Advances after use and wraps from 255 to 0, so ack_matches compares with tag - 1. A retry
    // thus carries a new tag, which tells it apart from a late tagged answer to the previous
    // attempt.
    cmd->tag = static_cast<uint8_t>(cmd->tag + 1);
  } else {
    cxp_link_write(dev, link, cxp_link_reg::cmd_type, CXP_PKT_CMD);
  }
  cxp_link_write(dev, link, cxp_link_reg::cmd_fifo, cxp_ctrl_pkt_header(cmd->is_write != 0, cmd->size));
  cxp_link_write(dev, link, cxp_link_reg::cmd_fifo, BLEndianUint32(cmd->address));
  if (cmd->is_write) {
    // Rounds up to whole words, so 5 bytes take 2 words.
    const uint32_t n = (cmd->size + 3) / 4;
    uint32_t words[CXP_MAX_PAYLOAD_WORDS];
    // With swap set the payload holds host values, and 1 is sent as 0x01000000; otherwise the
    // words are already in wire order.
    for (uint32_t i = 0; i < n; ++i) words[i] = cmd->swap ? BLEndianUint32(cmd->payload[i]) : cmd->payload[i];
    bool burst_ok = false;
    if (n > 0 && dev)
      burst_ok = pcie_mcb_bfixed_wr32(dev, CXP_LINK_WINDOW_BASE + 0x18 + link * CXP_LINK_WINDOW_SIZE, words, n);
    // Resends from the first word, which relies on a refused burst having put nothing into the
    // FIFO.
    if (!burst_ok)
      for (uint32_t i = 0; i < n; ++i) cxp_link_write(dev, link, cxp_link_reg::cmd_fifo, words[i]);
  }
  cxp_link_write(dev, link, cxp_link_reg::cmd_send, 1);
}

namespace {

// Position of the acknowledge parser inside a packet.
enum class ack_pos {
  hunt,
  type,
  tag,
  code,
  size,
  data,
  crc,
  end
};

// State machine fed one word at a time. It stores fields in the caller's record as they arrive, so
// a packet that turns out broken has already changed the record, and the caller has to clear size
// and crc_status.
struct ack_parser {
  _cxp_reg_rd_info* rd;
  bool with_start_marker;
  ack_pos pos;
  // Number of data words stored so far, which is also the index of the next one.
  uint32_t i = 0;

  ack_parser(_cxp_reg_rd_info* r, bool marker)
      : rd(r), with_start_marker(marker), pos(marker ? ack_pos::hunt : ack_pos::type) {}

  // Resets only the parser position; the record keeps whatever the broken packet stored.
  void restart() {
    pos = with_start_marker ? ack_pos::hunt : ack_pos::type;
    i = 0;
  }

  // Feeds one word. Returns 1 for a complete packet, -1 for a broken one, 0 to go on.
  int feed(uint32_t w) {
    switch (pos) {
      case ack_pos::hunt:
        if (w == CXP_ACK_START) pos = ack_pos::type;
        return 0;
      case ack_pos::type: {
        const uint32_t t = w & 0xFF;
        if (t == CXP_PKT_ACK) {
          // Tells ack_matches whether the tag field belongs to this packet or is left over from an
          // earlier one.
          rd->tagged = 0;
          pos = ack_pos::code;
        } else if (t == CXP_PKT_ACK_TAGGED) {
          rd->tagged = 1;
          pos = ack_pos::tag;
        } else {
          return -1;
        }
        return 0;
      }
      case ack_pos::tag:
        rd->tag = static_cast<uint8_t>(w & 0xFF);
        pos = ack_pos::code;
        return 0;
      case ack_pos::code:
        rd->ack_code = static_cast<uint8_t>(w & 0xFF);
        // The mask ignores bit 2, so codes 0x00 and 0x04 are followed by size, data and CRC. Any
        // other code, such as 0x01, goes straight to the end marker.
        pos = (rd->ack_code & 0xFB) != 0 ? ack_pos::end : ack_pos::size;
        return 0;
      case ack_pos::size:
        // The size is swapped whatever rd->swap says; that flag governs the data words only.
        rd->size = BLEndianUint32(w);
        i = 0;
        // More data than the record holds is refused outright: nothing of it is stored.
        if (rd->size > CXP_MAX_PAYLOAD_BYTES) {
          LS_WARNING("Acknowledge of {} bytes exceeds the {} byte record, dropped", rd->size, CXP_MAX_PAYLOAD_BYTES);
          rd->size = 0;
          return -1;
        }
        // An empty packet must bypass the data state, which stores a word before it checks the
        // count.
        pos = rd->size == 0 ? ack_pos::crc : ack_pos::data;
        return 0;
      case ack_pos::data:
        rd->data[i++] = w;
        // Tested after the increment: for 5 bytes, 4 is too few after the first word and 8
        // suffices after the second.
        if (4 * i >= rd->size) pos = ack_pos::crc;
        return 0;
      case ack_pos::crc:
        // Without start markers the word is consumed but not kept, because
        // cxp_ctrl_pkt_acknowledge_plus takes the CRC result from the status register.
        if (with_start_marker) rd->crc_status = w;
        pos = ack_pos::end;
        return 0;
      case ack_pos::end:
        if (w != CXP_ACK_END) return -1;
        // Swapping waits for the end marker, so only complete packets are converted. Codes without
        // a size field skip it because the callers zero rd->size before feeding.
        if (rd->swap && rd->size != 0)
          for (uint32_t k = 0; 4 * k < rd->size; ++k) rd->data[k] = BLEndianUint32(rd->data[k]);
        return 1;
    }
    return -1;
  }
};

}  // namespace

// Reads the FIFO up to the word count taken at entry and returns 1 at the first complete packet,
// leaving later packets for the next call. After a broken packet it hunts for the next start
// marker within the same count.
int cxp_ctrl_pkt_acknowledge(_cxp_reg_rd_info* rd) {
  const uint32_t n = cxp_link_read(rd->dev, rd->link, cxp_link_reg::fifo_words) & 0xFFFF;
  rd->size = 0;
  rd->crc_status = 0;
  if (n == 0) return 0;
  ack_parser p(rd, true);
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t w = cxp_link_read(rd->dev, rd->link, cxp_link_reg::fifo_read);
    const int r = p.feed(w);
    if (r == 1) return 1;
    if (r < 0) {
      rd->size = 0;
      rd->crc_status = 0;
      p.restart();
    }
  }
  return 0;
}

// Status bit 16 announces a packet, the low 16 bits give its word count and bit 17 is the CRC
// result. For example, 0x00010006 is a six-word packet: type, code, size, one data word, CRC and
// end marker.
int cxp_ctrl_pkt_acknowledge_plus(_cxp_reg_rd_info* rd) {
  const uint32_t s = cxp_link_read(rd->dev, rd->link, cxp_link_reg::pkt_status);
  if ((s & (1u << 16)) == 0) return 0;
  rd->size = 0;
  rd->crc_status = 0;
  cxp_link_write(rd->dev, rd->link, cxp_link_reg::pkt_start, 0);
  const uint32_t n = s & 0xFFFF;
  ack_parser p(rd, false);
  int result = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const int r = p.feed(cxp_link_read(rd->dev, rd->link, cxp_link_reg::pkt_read));
    if (r != 0) {
      result = r > 0 ? 1 : 0;
      break;
    }
  }
  if (result == 1) rd->crc_status = (s >> 17) & 1;
  // Reached for broken packets too, so each packet opened through pkt_start is also released.
  cxp_link_write(rd->dev, rd->link, cxp_link_reg::pkt_release, 0);
  return result;
}

namespace {

// Whether a complete acknowledge answers the command just sent: a tagged answer must carry the
// command's tag, and a read answer may not carry more data than was asked for.
bool ack_matches(const _cxp_ctrl_pkt_cmd* cmd, _cxp_reg_rd_info* rd) {
  // The cast keeps the comparison right across the wrap: after sending tag 255 the command holds
  // 0, and 0 - 1 becomes 255 again.
  if (cmd->tagged && rd->tagged && rd->tag != static_cast<uint8_t>(cmd->tag - 1)) {
    LS_WARNING("Acknowledge with tag {} does not answer command tag {}, skipped", rd->tag,
               static_cast<uint8_t>(cmd->tag - 1));
    return false;
  }
  if (!cmd->is_write && rd->ack_code == CXP_ACK_READ_OK) {
    if (rd->size > cmd->size) {
      LS_WARNING("Acknowledge of {} bytes refused for a read of {} bytes", rd->size, cmd->size);
      return false;
    }
    // A short answer leaves no stale words from an earlier packet behind.
    for (uint32_t k = (rd->size + 3) / 4; 4 * k < cmd->size && k < CXP_MAX_PAYLOAD_WORDS; ++k) rd->data[k] = 0;
    // Clears the bytes past the answer's end in its last word. In wire order the first byte lies
    // lowest, so for 6 bytes the mask 0xFFFF keeps two bytes of word 1; swapped data is turned
    // back for the masking.
    if (rd->size & 3) {
      uint32_t k = rd->size / 4;
      uint32_t keep = rd->size & 3;
      uint32_t bytes = rd->data[k];
      if (rd->swap) bytes = BLEndianUint32(bytes);
      bytes &= (1u << (8 * keep)) - 1;
      rd->data[k] = rd->swap ? BLEndianUint32(bytes) : bytes;
    }
  }
  return true;
}

// Returns 0 for a matching answer, -2 for an error code, which stays in rd->ack_code, and -1 when
// the budget runs out. Each round waits for the interrupt, or sleeps 1 ms without one, then
// handles the packets counted as waiting.
int cxp_ctrl_pkt_reply(_cxp_ctrl_pkt_cmd* cmd, _cxp_reg_rd_info* rd, cxp_interrupt* intr) {
  uint32_t budget = CXP_REPLY_BUDGET;
  for (uint32_t r = 0; r < budget; ++r) {
    if (intr && intr->initialized()) {
      if (!intr->wait(budget)) break;
    } else {
      SleepMS(1);
    }
    const uint32_t k = cxp_link_read(rd->dev, rd->link, cxp_link_reg::packets_waiting) & 0xFFFF;
    for (uint32_t p = 0; p < k; ++p) {
      const int got = rd->reply_mode == CXP_REPLY_MODE_PACKET_STATUS ? cxp_ctrl_pkt_acknowledge_plus(rd)
                                                                     : cxp_ctrl_pkt_acknowledge(rd);
      if (got == 0) continue;
      if (!ack_matches(cmd, rd)) continue;
      const uint8_t code = rd->ack_code;
      if (code == CXP_ACK_READ_OK) {
        // A read answer during a write, or the reverse, is ignored and the wait goes on.
        if (!cmd->is_write) return 0;
      } else if (code == CXP_ACK_WRITE_OK) {
        if (cmd->is_write) return 0;
      } else if (code == 0x02 || code == 0x03) {
        // not an answer to this command
      } else if (code == CXP_ACK_WAIT) {
        // The device asks for more time in milliseconds. The parser has already converted the word
        // if swap is set, so it is converted here only otherwise. A value of 200 allows 200 more
        // polling rounds.
        uint32_t w = rd->size >= 4 ? rd->data[0] : 0;
        if (!rd->swap) w = BLEndianUint32(w);
        LS_INFO("Acknowledgment message wait: {} ms", w);
        budget += w;
        if (budget > CXP_REPLY_BUDGET_WARN)
          LS_WARNING("Acknowledgment message wait: {} ms > {}ms", budget, CXP_REPLY_BUDGET_WARN);
      } else {
        LS_ERROR("Cmd Ack error is {:X}", code);
        return -2;
      }
    }
  }
  if (cmd->is_write)
    LS_ERROR("Write cmd failed!");
  else
    LS_ERROR("Read cmd failed!");
  return -1;
}

int remote_device_transaction(_cxp_ctrl_pkt_cmd* cmd, _cxp_reg_rd_info* rd, cxp_interrupt& intr, bool is_write) {
  if (!intr.initialized() && cxp_link_read(rd->dev, rd->link, cxp_link_reg::link_health) > 1000) return -4;
  // Refused here because cxp_ctrl_pkt_send reports nothing, and a dropped write would otherwise
  // wait for an answer in every attempt.
  if (is_write && cmd->size > CXP_MAX_PAYLOAD_BYTES) return -1;
  if (!is_write && cmd->size > CXP_MAX_PAYLOAD_BYTES) return -1;
  cmd->is_write = is_write ? 1 : 0;
  // Drops leftovers of earlier commands, since an old untagged answer could otherwise pass for the
  // new one.
  cxp_device_read_buf_sclr(rd);
  uint32_t crc_failures = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    cxp_ctrl_pkt_send(cmd);
    const int r = cxp_ctrl_pkt_reply(cmd, rd, &intr);
    if (r == 0) {
      if (is_write || rd->crc_status == 0) return 0;
      LS_ERROR("Read cmd CRC check failed {} !", crc_failures);
      crc_failures_seen.fetch_add(1, std::memory_order_relaxed);
      // Reached only if all three attempts fail on CRC; a mix of CRC and other failures ends in
      // -1.
      if (++crc_failures == 3) return -3;
      continue;
    }
    // Repeating cannot help with an invalid address; other errors and time-outs use up the next
    // attempt.
    if (r == -2 && rd->ack_code == CXP_ACK_INVALID_ADDRESS) return -2;
  }
  return -1;
}

}  // namespace

int remote_device_write(_cxp_ctrl_pkt_cmd* cmd, _cxp_reg_rd_info* rd, cxp_interrupt& intr) {
  return remote_device_transaction(cmd, rd, intr, true);
}

int remote_device_read(_cxp_ctrl_pkt_cmd* cmd, _cxp_reg_rd_info* rd, cxp_interrupt& intr) {
  return remote_device_transaction(cmd, rd, intr, false);
}

// Packet-status mode needs only a release, while FIFO mode logs what is about to be lost and then
// pulses fifo_clear from 1 to 0.
void cxp_device_read_buf_sclr(const _cxp_reg_rd_info* rd) {
  if (rd->reply_mode == CXP_REPLY_MODE_PACKET_STATUS) {
    cxp_link_write(rd->dev, rd->link, cxp_link_reg::pkt_release, 1);
    return;
  }
  const uint32_t p = cxp_link_read(rd->dev, rd->link, cxp_link_reg::packets_waiting);
  const uint32_t w = cxp_link_read(rd->dev, rd->link, cxp_link_reg::fifo_words);
  if (p != 0 || w != 0) {
    LS_INFO("Clear Link {} Read Buffer Packets num : {}", rd->link, p);
    LS_INFO("Clear Link {} Read Buffer Dword num: {}", rd->link, w);
  }
  cxp_link_read(rd->dev, rd->link, cxp_link_reg::packets_waiting);
  cxp_link_write(rd->dev, rd->link, cxp_link_reg::fifo_clear, 1);
  cxp_link_write(rd->dev, rd->link, cxp_link_reg::fifo_clear, 0);
}

// Sends an untagged write of 1 to 0x4000 without waiting for an acknowledge. The command keeps the
// link, the untagged mode and tag 0 for later use.
void cxp_connection_reset(_cxp_ctrl_pkt_cmd* cmd, uint8_t link) {
  cmd->tag = 0;
  cmd->is_write = 1;
  cmd->swap = 1;
  cmd->link = link;
  cmd->tagged = 0;
  cmd->address = 0x4000;
  cmd->size = 4;
  cmd->payload[0] = 1;
  cxp_ctrl_pkt_send(cmd);
}

// Uses the link and tag mode already in the command, so these must be set first; no acknowledge is
// awaited.
void cxp_connection_config_set(_cxp_ctrl_pkt_cmd* cmd, uint32_t value) {
  cmd->is_write = 1;
  cmd->swap = 1;
  cmd->address = 0x4014;
  cmd->size = 4;
  cmd->payload[0] = value;
  cxp_ctrl_pkt_send(cmd);
}

// Mask bit i selects register 0xA00 + i, so mask 0x5 writes the code to 0xA00 and 0xA02. The mask
// then goes to registers 264 to 267 in order, with the caller's delay between 265 and 266.
void reset_cxp_gth(const pdd_rtd_t& rtd, uint32_t mask, _BitRateCode code, uint32_t delay_ms) {
  for (uint32_t i = 0; i < 16; ++i)
    if (mask & (1u << i)) card_mcb_write(rtd, 0xA00 + i, code);
  SleepMS(1);
  card_mcb_write(rtd, 264, mask);
  SleepMS(1);
  card_mcb_write(rtd, 265, mask);
  SleepMS(delay_ms);
  card_mcb_write(rtd, 266, mask);
  SleepMS(1);
  card_mcb_write(rtd, 267, mask);
  SleepMS(1);
}
