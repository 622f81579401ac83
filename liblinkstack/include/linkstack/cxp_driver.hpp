// CoaXPress control packets over the card's per-link register windows.
#pragma once
#include <cstdint>

#include "linkstack/pcie_api.hpp"

class cxp_interrupt;

// Link window registers (word index inside the 256-word window of a link).
namespace cxp_link_reg {
constexpr uint32_t connection_id = 0;
constexpr uint32_t high_rate = 4;
constexpr uint32_t timer_a = 6;
constexpr uint32_t timer_b = 7;
constexpr uint32_t trigger_delay_mode = 8;
constexpr uint32_t fifo_words = 16;
constexpr uint32_t fifo_read = 17;
constexpr uint32_t fifo_clear = 18;
constexpr uint32_t cmd_start = 21;
constexpr uint32_t cmd_type = 22;
constexpr uint32_t cmd_tag = 23;
constexpr uint32_t cmd_fifo = 24;
constexpr uint32_t cmd_send = 25;
constexpr uint32_t link_detect = 32;
constexpr uint32_t link_health = 33;
constexpr uint32_t packets_waiting = 52;
constexpr uint32_t pkt_status = 112;
constexpr uint32_t pkt_start = 113;
constexpr uint32_t pkt_read = 115;
constexpr uint32_t pkt_release = 127;
}  // namespace cxp_link_reg

constexpr uint32_t CXP_LINK_WINDOW_BASE = 0x1000;
constexpr uint32_t CXP_LINK_WINDOW_SIZE = 0x100;
constexpr uint32_t CXP_ACK_START = 0xFBFBFBFB;
constexpr uint32_t CXP_ACK_END = 0xFDFDFDFD;
constexpr uint32_t CXP_PKT_CMD = 2;
constexpr uint32_t CXP_PKT_CMD_TAGGED = 5;
constexpr uint32_t CXP_PKT_ACK = 3;
constexpr uint32_t CXP_PKT_ACK_TAGGED = 6;
constexpr uint32_t CXP_MAX_PAYLOAD_WORDS = 512;
constexpr uint32_t CXP_MAX_PAYLOAD_BYTES = CXP_MAX_PAYLOAD_WORDS * 4;
constexpr uint32_t CXP_REPLY_MODE_PACKET_STATUS = 512;

// Acknowledge codes.
constexpr uint8_t CXP_ACK_READ_OK = 0x00;
constexpr uint8_t CXP_ACK_WRITE_OK = 0x01;
constexpr uint8_t CXP_ACK_WAIT = 0x04;
constexpr uint8_t CXP_ACK_INVALID_ADDRESS = 0x40;

// Wait acknowledges may extend the reply time-out; above this many cycles a warning is logged.
constexpr uint32_t CXP_REPLY_BUDGET = 200;
constexpr uint32_t CXP_REPLY_BUDGET_WARN = 10200;

struct _cxp_ctrl_pkt_cmd {
  uint8_t is_write;
  uint8_t swap;
  uint8_t link;
  uint8_t tagged;
  uint8_t tag;
  uint32_t address;
  uint32_t size;
  uint32_t payload[CXP_MAX_PAYLOAD_WORDS];
  pcie_dma_device* dev;
};

struct _cxp_reg_rd_info {
  uint8_t swap;
  uint8_t link;
  uint8_t tagged;
  uint8_t tag;
  uint8_t ack_code;
  uint32_t size;
  uint32_t data[CXP_MAX_PAYLOAD_WORDS];
  uint32_t crc_status;
  pcie_dma_device* dev;
  uint32_t reply_mode;
};

enum _BitRateCode : uint32_t {
  CXP_BITRATE_CXP1 = 0x28,
  CXP_BITRATE_CXP2 = 0x30,
  CXP_BITRATE_CXP3 = 0x38,
  CXP_BITRATE_CXP5 = 0x40,
  CXP_BITRATE_CXP6 = 0x48,
  CXP_BITRATE_CXP10 = 0x50,
  CXP_BITRATE_CXP12 = 0x58,
};

uint32_t BLEndianUint32(uint32_t value);
// Read acknowledges that failed their CRC check in this process so far.
uint32_t cxp_crc_failure_count();

// The command header word as the link sends it: command byte (0 read, 1 write), then the
// 24-bit byte count. Sizes above 24 bits cannot be framed.
uint32_t cxp_ctrl_pkt_header(bool is_write, uint32_t size);

void cxp_link_write(pcie_dma_device* dev, uint32_t link, uint32_t reg, uint32_t value);
uint32_t cxp_link_read(pcie_dma_device* dev, uint32_t link, uint32_t reg);

uint32_t card_mcb_translate(const pdd_rtd_t& rtd, uint32_t addr);
void card_mcb_write(const pdd_rtd_t& rtd, uint32_t addr, uint32_t value);
uint32_t card_mcb_read(const pdd_rtd_t& rtd, uint32_t addr);

void SleepMS(uint32_t ms);

void cxp_ctrl_pkt_send(_cxp_ctrl_pkt_cmd* cmd);
int cxp_ctrl_pkt_acknowledge(_cxp_reg_rd_info* rd);
int cxp_ctrl_pkt_acknowledge_plus(_cxp_reg_rd_info* rd);

int remote_device_write(_cxp_ctrl_pkt_cmd* cmd, _cxp_reg_rd_info* rd, cxp_interrupt& intr);
int remote_device_read(_cxp_ctrl_pkt_cmd* cmd, _cxp_reg_rd_info* rd, cxp_interrupt& intr);

void cxp_device_read_buf_sclr(const _cxp_reg_rd_info* rd);
void cxp_connection_reset(_cxp_ctrl_pkt_cmd* cmd, uint8_t link);
void cxp_connection_config_set(_cxp_ctrl_pkt_cmd* cmd, uint32_t value);
void reset_cxp_gth(const pdd_rtd_t& rtd, uint32_t mask, _BitRateCode code, uint32_t delay_ms);
