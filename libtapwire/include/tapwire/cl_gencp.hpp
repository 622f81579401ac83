// GenCP over the Camera Link serial line of a card UART: command framing,
// acknowledge filtering, camera memory reads and writes, camera facts and the
// serial speed (Camera Link baud masks).
//
// The protocol lives here so that every producer built on the Camera Link card
// shares it; a producer's device back end embeds one cl_gencp_ctx per device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#ifdef __MINGW32__
#include <pthread.h>
#endif

#include "tapwire/cl_uart.h"

// GenCP command and acknowledge ids.
enum : std::uint16_t {
  GENCP_READMEM_CMD = 0x0800,
  GENCP_READMEM_ACK = 0x0801,
  GENCP_WRITEMEM_CMD = 0x0802,
  GENCP_WRITEMEM_ACK = 0x0803,
  GENCP_PENDING_ACK = 0x0805,
  GENCP_EVENT_CMD = 0x0C00,
  GENCP_EVENT_ACK = 0x0C01,
};

enum : std::uint16_t {
  GENCP_FLAG_REQUEST_ACK = 0x4000,
  GENCP_FLAG_RESEND = 0x8000,
  GENCP_FLAGS_FIRST = 0x4001,
  GENCP_FLAGS_RESEND = 0xC001,
};

// Bootstrap registers the library reads or writes.
enum : std::uint64_t {
  GENCP_REG_VERSION = 0x0000,
  GENCP_REG_MANUFACTURER = 0x0004,
  GENCP_REG_MODEL = 0x0044,
  GENCP_REG_FAMILY = 0x0084,
  GENCP_REG_DEVICE_VERSION = 0x00C4,
  GENCP_REG_CAPABILITY = 0x01C4,
  GENCP_REG_RESPONSE_TIME = 0x01CC,
  GENCP_REG_MANIFEST = 0x01D0,
  GENCP_REG_SBRM = 0x01D8,
};

// Acknowledge kinds.
enum : int {
  GENCP_KIND_READ = 1,
  GENCP_KIND_WRITE = 2,
  GENCP_KIND_PENDING = 3,
  GENCP_KIND_EVENT = 4
};

// Results.
enum : int {
  GENCP_NO_ACK = 1,                   // read_ack only: nothing usable arrived
  GENCP_STATUS_MSG_TIMEOUT = 0x800B,  // not sent in full, or no acknowledge in all attempts
  GENCP_ERR_PORT_OPEN = -1004,
  GENCP_ERR_CCD_SIZE = -10001,
  GENCP_ERR_SHORT_TRANSFER = -10004,
  GENCP_ERR_NO_PORT = -10006,
  GENCP_ERR_NULL_CCD = -10011,
  GENCP_ERR_EXCEPTION = -10013,
  GENCP_ERR_WRONG_ACK = -20502,
  GENCP_ERR_WRITE_LENGTH = -20503,
  GENCP_ERR_REQ_ID = -20504,
};

constexpr std::uint32_t GENCP_CHUNK = 512;          // data bytes per command
constexpr std::uint32_t GENCP_MAX_CMD_DATA = 2000;  // data bytes a built command can carry
constexpr std::uint32_t GENCP_ACK_BUF = 16 + GENCP_CHUNK;
constexpr std::uint64_t GENCP_CAP_WRITTEN_LENGTH = 1ull << 11;

// Camera Link baud masks: one bit per rate, 9600 (bit 0) to 921600 (bit 7).
extern "C" {
std::uint32_t baud_code_to_rate(std::uint32_t mask);
std::uint32_t baud_rate_to_code(std::uint32_t rate);
}
// The fastest rate of a supported-baud word: its highest standard bit, 0 for none.
std::uint32_t cl_best_baud_mask(std::uint32_t supported);

// One's complement checksum of big-endian 16-bit words; an odd last byte counts
// as the high byte of a word whose low byte is 0.
std::uint16_t gencp_checksum(const void* data, std::size_t n);

struct cl_gencp_packet {
  std::uint8_t bytes[24 + GENCP_MAX_CMD_DATA];
  std::uint32_t size;
};

struct xml_location {
  std::uint16_t file_type;  // 0 XML, 1 zip
  std::uint64_t address;
  std::uint64_t size;
};

// Behaviour a producer may choose; the defaults are the Linux producers'.
struct cl_gencp_options {
  // The 8 capability bytes taken as a little-endian value as received, not
  // swapped from the big-endian wire order (written-length support is then
  // bit 11 of that value).
  bool capability_as_received = false;
  // A chunked write takes one request id per 512-byte command instead of one
  // for the whole write.
  bool request_id_per_write_chunk = false;
  // cl_get_support_bauds reads no GenCP version first.
  bool support_bauds_without_version = false;
  // "[Read Error]" and "[ACK Filter]" dumps of received bytes go to standard
  // output instead of the log.
  bool console_dumps = false;
};

// Serial state of one device: its card, link, UART and the camera's GenCP facts.
struct cl_gencp_ctx {
#ifdef __MINGW32__
  // The runtime's recursive mutex keeps the record it makes at its first lock until it is
  // destroyed explicitly, which its own destructor never does: one record per device.
  ~cl_gencp_ctx() { pthread_mutex_destroy(serial_lock.native_handle()); }
#endif
  pdd_hdl card = nullptr;
  std::uint32_t link = 0;
  std::recursive_mutex serial_lock;
  pcie_uart uart{};
  std::uint16_t req_id = 0;
  char manufacturer[64] = {};
  char model[64] = {};
  std::uint64_t capability = 0;
  std::uint32_t response_time = 0;  // ms, at most 300
  double byte_time = 1.0;           // ms per byte, at least 1
  std::uint32_t baud_mask = 0;
  std::uint64_t baud_reg_addr = 0;
  std::uint32_t probed_baud_mask = 0;
  // A rate is being tried (cl_probe_baud, cl_try_port_per): a camera silent at it is an answer,
  // logged as information, never dumped as a read error.
  bool probing = false;
  cl_gencp_options options{};
};

// Marks a context as trying rates for the life of the scope (a probe of the camera's rate).
class cl_probing_scope {
 public:
  explicit cl_probing_scope(cl_gencp_ctx* ctx) : ctx_(ctx), was_(ctx->probing) { ctx->probing = true; }
  ~cl_probing_scope() { ctx_->probing = was_; }
  cl_probing_scope(const cl_probing_scope&) = delete;
  cl_probing_scope& operator=(const cl_probing_scope&) = delete;

 private:
  cl_gencp_ctx* ctx_;
  bool was_;
};

// Framing.
int cl_build_read_cmd(cl_gencp_ctx* ctx, std::uint16_t flags, cl_gencp_packet* pkt, std::uint64_t address,
                      std::uint16_t length);
// flags_and_cmd: flags in the upper 16 bits, command id in the lower.
int cl_build_cmd(cl_gencp_ctx* ctx, std::uint32_t flags_and_cmd, cl_gencp_packet* pkt, std::uint64_t address,
                 const void* data, std::uint32_t n);
std::string cl_hex_dump(const void* bytes, std::size_t n);
const char* gencp_cmd_name(std::uint16_t cmd_id);

// Time-outs in ms (byte factor k of the UART's speed, acknowledge allowance).
std::uint32_t cl_byte_factor(const pcie_uart* uart);
std::uint32_t cl_ack_allowance(const cl_gencp_ctx* ctx, std::uint64_t address);

// Transactions.
int cl_remote_port_read(cl_gencp_ctx* ctx, std::uint64_t address, void* data, const std::uint64_t* length,
                        int attempts);
int cl_remote_port_write(cl_gencp_ctx* ctx, std::uint64_t address, const void* data, const std::uint64_t* length,
                         int attempts);
int cl_remote_read_ack(cl_gencp_ctx* ctx, void* buf, std::uint32_t expected, std::uint32_t timeout_ms, int* kind,
                       int filter);
int cl_probe_ccd(cl_gencp_ctx* ctx, const void* ccd, std::uint32_t size, int* kind, std::uint16_t* scd_length);

// Camera facts and speed.
int check_online(cl_gencp_ctx* ctx, std::uint32_t mask);
int cl_init_port_info(cl_gencp_ctx* ctx, bool skip_update);
int cl_updata_port_info(cl_gencp_ctx* ctx);
int cl_get_support_bauds(cl_gencp_ctx* ctx, std::uint32_t* best_mask, std::uint64_t* sbrm);
int cl_get_genapi_url(cl_gencp_ctx* ctx, xml_location* out);
int cl_set_baud(cl_gencp_ctx* ctx, std::uint32_t mask);
// Moves host and camera to the fastest rate both offer (`host_mask`: the rates
// the host accepts). 0 when the link runs at that rate afterwards (also when no
// switch was needed), else the failing step's result; `*rate_mask` gets the mask
// in force.
int cl_negotiate_baud(cl_gencp_ctx* ctx, std::uint32_t host_mask, std::uint32_t* rate_mask);
// The host follows a camera that was told to change its rate (a write of its
// baud selection word): waits 300 ms, empties the receive FIFO, sets the UART to
// `mask` and checks that the camera answers there. Runs under the serial lock;
// hold that lock around the selection write too so no other transaction runs
// in between.
int cl_follow_baud(cl_gencp_ctx* ctx, std::uint32_t mask);

// Serial port life.
int cl_create_port(cl_gencp_ctx* ctx);
int cl_destory_port(cl_gencp_ctx* ctx);
int cl_port_rx_count(cl_gencp_ctx* ctx, std::uint32_t* out);
int cl_port_flush(cl_gencp_ctx* ctx);
int cl_port_write(cl_gencp_ctx* ctx, const void* data, std::uint32_t* length, std::uint32_t timeout_ms);
int cl_port_read(cl_gencp_ctx* ctx, void* data, std::uint32_t* length, std::uint32_t timeout_ms);

// Probing.
int cl_try_port_per(cl_gencp_ctx* ctx, std::uint32_t mask);
int cl_probe_baud(cl_gencp_ctx* ctx);
void cl_promote_baud(std::uint32_t mask);
// The current probe order (eight masks).
void cl_baud_probe_order(std::uint32_t out[8]);
