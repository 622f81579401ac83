// GenCP command framing, checksums and baud masks.
#include <cstring>
#include <mutex>

#include "tapwire/cl_gencp.hpp"

namespace {

// Position in this list is the bit number in a baud mask, so bit 4 (0x10) means 115200. Both
// conversions below depend on the order.
constexpr std::uint32_t baud_rates[8] = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};

// Stores the high byte first whatever the host's byte order: 0x0102 becomes 01 02.
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

void put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
}

// The lock is recursive, so a thread that already holds it can still build a command. The id is
// read but not advanced here.
std::uint16_t current_req_id(cl_gencp_ctx* ctx) {
  std::lock_guard<std::recursive_mutex> lk(ctx->serial_lock);
  return ctx->req_id;
}

// Prefix checksums over a command whose CCD and SCD are already in place.
void seal(cl_gencp_packet* pkt) {
  put16(pkt->bytes, 0x0100);
  // Covers offsets 6 to 15, from the start of the CCD through the request id. The next checksum
  // runs from offset 6 to the packet's end, so a byte changed after sealing makes them stale.
  put16(pkt->bytes + 2, gencp_checksum(pkt->bytes + 6, 10));
  put16(pkt->bytes + 4, gencp_checksum(pkt->bytes + 6, pkt->size - 6));
}

}  // namespace

// A mask with no bit, several bits or a bit above 7 matches nothing and yields 9600.
extern "C" std::uint32_t baud_code_to_rate(std::uint32_t mask) {
  for (int i = 0; i < 8; ++i)
    if (mask == (1u << i)) return baud_rates[i];
  return 9600;
}

extern "C" std::uint32_t baud_rate_to_code(std::uint32_t rate) {
  for (int i = 0; i < 8; ++i)
    if (rate == baud_rates[i]) return 1u << i;
  return 1;
}

// Scans downwards so the fastest rate wins: 0x13 gives 0x10. Bits above 7 are ignored.
std::uint32_t cl_best_baud_mask(std::uint32_t supported) {
  for (int bit = 7; bit >= 0; --bit)
    if (supported & (1u << bit)) return 1u << bit;
  return 0;
}

// Inverted ones' complement sum of big-endian 16-bit words. An odd last byte counts as a high
// half: 01 02 03 sums 0x0102 + 0x0300 = 0x0402 and returns 0xFBFD.
std::uint16_t gencp_checksum(const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; i += 2) {
    std::uint32_t word = static_cast<std::uint32_t>(p[i]) << 8;
    if (i + 1 < n) word |= p[i + 1];
    sum += word;
    // Folding the carry back in on each pass keeps the sum within 16 bits for any length.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

int cl_build_read_cmd(cl_gencp_ctx* ctx, std::uint16_t flags, cl_gencp_packet* pkt, std::uint64_t address,
                      std::uint16_t length) {
  if (!ctx || !pkt) return -1;
  std::memset(pkt->bytes, 0, 28);
  pkt->size = 28;
  put16(pkt->bytes + 6, 0);
  put16(pkt->bytes + 8, flags);
  put16(pkt->bytes + 10, GENCP_READMEM_CMD);
  // Twelve bytes follow the header: eight of address, two of zero and two of read length.
  put16(pkt->bytes + 12, 12);
  put16(pkt->bytes + 14, current_req_id(ctx));
  put64(pkt->bytes + 16, address);
  put16(pkt->bytes + 24, 0);
  put16(pkt->bytes + 26, length);
  seal(pkt);
  return 0;
}

int cl_build_cmd(cl_gencp_ctx* ctx, std::uint32_t flags_and_cmd, cl_gencp_packet* pkt, std::uint64_t address,
                 const void* data, std::uint32_t n) {
  if (!ctx || !pkt || n > GENCP_MAX_CMD_DATA || (n && !data)) return -1;
  std::memset(pkt->bytes, 0, 24);
  pkt->size = 24 + n;
  put16(pkt->bytes + 8, static_cast<std::uint16_t>(flags_and_cmd >> 16));
  put16(pkt->bytes + 10, static_cast<std::uint16_t>(flags_and_cmd));
  // The length field includes the eight address bytes, so 4 data bytes give 12 here and a 28-byte
  // packet.
  put16(pkt->bytes + 12, static_cast<std::uint16_t>(n + 8));
  put16(pkt->bytes + 14, current_req_id(ctx));
  put64(pkt->bytes + 16, address);
  if (n) std::memcpy(pkt->bytes + 24, data, n);
  seal(pkt);
  return 0;
}

std::string cl_hex_dump(const void* bytes, std::size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::string out;
  if (!p) return out;
  out.reserve(n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
    // Stops before the separators, so the text has no trailing space or newline.
    if (i + 1 == n) break;
    if ((i + 1) % 4 == 0) out += ' ';
    if ((i + 1) % 16 == 0) out += '\n';
  }
  return out;
}

const char* gencp_cmd_name(std::uint16_t id) {
  switch (id) {
    case GENCP_READMEM_CMD: return "Read cmd";
    case GENCP_READMEM_ACK: return "Read ack";
    case GENCP_WRITEMEM_CMD: return "Write cmd";
    case GENCP_WRITEMEM_ACK: return "Write ack";
    case GENCP_PENDING_ACK: return "pending ack";
    case GENCP_EVENT_CMD: return "event req";
    case GENCP_EVENT_ACK: return "event ack";
    default: return "Not support cmd";
  }
}
