// GenCP transactions over the card UART of a camera link.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "tapwire/cl_gencp.hpp"
#include "tapwire/cl_time.h"
#include "tw_log.hpp"

namespace {

using lock_t = std::lock_guard<std::recursive_mutex>;

constexpr int kMaxPendingAcks = 8;  // bound on a camera that keeps asking for time

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
  // Each byte is widened before its shift, because a byte of 0x80 or more shifted left by 24 would
  // not fit a signed int.
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
std::uint64_t be64(const std::uint8_t* p) { return static_cast<std::uint64_t>(be32(p)) << 32 | be32(p + 4); }

// uart.card doubles as the open flag of the port: cl_create_port refuses to run while it is set,
// and cl_destory_port clears it.
bool port_ready(const cl_gencp_ctx* ctx) { return ctx && ctx->card && ctx->uart.card; }

// Two upper-case hex digits per byte, no separators (the console dumps).
std::string hex_upper(const std::uint8_t* p, std::uint32_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint32_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

void ack_filter_prefix(const cl_gencp_ctx* ctx, const std::uint8_t* buf) {
  if (ctx->options.console_dumps)
    std::printf("[ACK Filter] prefix:\t : \t%s\n", hex_upper(buf, 16).c_str());
  else
    TW_LOG_INFO("[ACK Filter] prefix: {}", cl_hex_dump(buf, 16));
}

std::uint32_t uart_read(cl_gencp_ctx* ctx, void* dst, std::uint32_t n, std::uint32_t timeout_ms) {
  std::uint32_t done = 0;
  // The driver's return value is dropped and callers judge by the byte count alone. done starts at
  // 0, so a call that never sets it counts as nothing received.
  pcie_uart_read(&ctx->uart, dst, n, timeout_ms, &done);
  return done;
}

std::uint32_t uart_send(cl_gencp_ctx* ctx, const cl_gencp_packet& pkt, std::uint32_t timeout_ms) {
  std::uint32_t done = 0;
  // Late or left-over bytes of an earlier exchange are dropped before the command goes out, so
  // that they are not taken for the start of its acknowledge.
  pcie_uart_flush_rx(&ctx->uart);
  pcie_uart_write(&ctx->uart, pkt.bytes, pkt.size, timeout_ms, &done);
  return done;
}

// Reads a register of up to 8 bytes with one attempt.
int read_small(cl_gencp_ctx* ctx, std::uint64_t address, void* out, std::uint64_t n, int attempts = 1) {
  return cl_remote_port_read(ctx, address, out, &n, attempts);
}

// A single-command read (n < 512) with resends.
int read_single(cl_gencp_ctx* ctx, std::uint64_t address, std::uint8_t* data, std::uint32_t n, int attempts) {
  // k is the time allowed per byte in milliseconds, and every timeout below is a byte count times
  // k plus a fixed margin.
  const std::uint32_t k = cl_byte_factor(&ctx->uart);
  const std::uint32_t allowance = cl_ack_allowance(ctx, address);
  std::uint8_t ack[GENCP_ACK_BUF];
  int r = 0;
  // Stays true only while each attempt ends without an acknowledge; any other outcome clears it
  // and leaves the loop, so r then holds the real result.
  bool all_no_ack = attempts > 0;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    cl_gencp_packet pkt;
    // Every attempt carries the same request id, since req_id moves on only after the loop. An
    // answer to an earlier attempt therefore still matches in cl_probe_ccd.
    cl_build_read_cmd(ctx, attempt ? GENCP_FLAGS_RESEND : GENCP_FLAGS_FIRST, &pkt, address,
                      static_cast<std::uint16_t>(n));
    // The read command is 28 bytes long, so a smaller count means it was not sent whole. That ends
    // the read at once instead of using up another attempt.
    if (uart_send(ctx, pkt, 28 * k + 20) < 28) {
      r = GENCP_STATUS_MSG_TIMEOUT;
      all_no_ack = false;
      break;
    }
    int kind = 0;
    // The acknowledge is a 16-byte prefix plus n data bytes. The timeout counts n + 44 bytes,
    // which is those 16, the data and the 28 bytes of the command. For n = 4 and k = 1 that is 48
    // ms plus the allowance.
    const int a = cl_remote_read_ack(ctx, ack, n + 16, (n + 44) * k + allowance, &kind, 1);
    if (a == GENCP_NO_ACK) continue;
    all_no_ack = false;
    if (a != 0) {
      r = a;
    } else if (kind == GENCP_KIND_READ) {
      // Data is copied out only after a complete read acknowledge, so the caller's buffer is
      // untouched on failure.
      std::memcpy(data, ack + 16, n);
      r = 0;
    } else {
      r = GENCP_ERR_WRONG_ACK;
    }
    break;
  }
  if (all_no_ack) r = GENCP_STATUS_MSG_TIMEOUT;
  ctx->req_id++;
  return r;
}

// Attempts of one command of a chunked read: a lost acknowledge is resent
// (same request id, resend flag) as a single read is.
constexpr int chunk_attempts = 3;

// A read split into 512-byte commands. Every failed command is reported: the
// result is the first failure, not whatever the last command gave.
int read_chunked(cl_gencp_ctx* ctx, std::uint64_t address, std::uint8_t* data, std::uint64_t n) {
  const std::uint32_t k = cl_byte_factor(&ctx->uart);
  const std::uint32_t allowance = cl_ack_allowance(ctx, address);
  // The last command takes the remainder: 1300 bytes go as 512, 512 and 276. An exact multiple
  // such as 1024 ends with a command of length 0.
  const std::uint64_t commands = n / GENCP_CHUNK + 1;
  std::uint8_t ack[GENCP_ACK_BUF];
  int first_failure = 0;
  for (std::uint64_t i = 0; i < commands; ++i) {
    const std::uint32_t len = i + 1 < commands ? GENCP_CHUNK : static_cast<std::uint32_t>(n - GENCP_CHUNK * i);
    const std::uint64_t at = address + GENCP_CHUNK * i;
    int r = 0;
    int a = GENCP_NO_ACK;
    int kind = 0;
    bool sent = true;
    // Only a missing acknowledge repeats the command. Any answer, even an error status, changes a
    // and ends the loop.
    for (int attempt = 0; attempt < chunk_attempts && a == GENCP_NO_ACK; ++attempt) {
      if (attempt) TW_LOG_WARNING("chunked read at 0x{:X}: no acknowledge for command {}, resent", at, i);
      cl_gencp_packet pkt;
      cl_build_read_cmd(ctx, attempt ? GENCP_FLAGS_RESEND : GENCP_FLAGS_FIRST, &pkt, at,
                        static_cast<std::uint16_t>(len));
      if (uart_send(ctx, pkt, 28 * k + 20) < 28) {
        sent = false;
        break;
      }
      a = cl_remote_read_ack(ctx, ack, len + 16, (GENCP_CHUNK + 44) * k + allowance, &kind, 1);
    }
    if (!sent) {
      r = GENCP_STATUS_MSG_TIMEOUT;
    } else {
      // An acknowledge error ends the whole read here, whereas a short send or an acknowledge of
      // the wrong kind is recorded and the next command still goes out. Chunks copied earlier stay
      // in the caller's buffer.
      if (a != 0) {
        msleep(100);
        TW_LOG_ERROR("chunked read at 0x{:X} failed in command {}: {}", at, i, a);
        return a == GENCP_NO_ACK ? GENCP_STATUS_MSG_TIMEOUT : a;
      }
      if (kind == GENCP_KIND_READ) {
        std::memcpy(data + GENCP_CHUNK * i, ack + 16, len);
      } else {
        r = GENCP_ERR_WRONG_ACK;
      }
    }
    if (r != 0 && first_failure == 0) first_failure = r;
    ctx->req_id++;
  }
  return first_failure;
}

// Works like read_single, but leaves req_id alone: cl_remote_port_write advances it once the write
// is over, so resends here share one id.
int write_single(cl_gencp_ctx* ctx, std::uint64_t address, const std::uint8_t* data, std::uint32_t n, int attempts) {
  const std::uint32_t k = cl_byte_factor(&ctx->uart);
  const std::uint32_t allowance = cl_ack_allowance(ctx, address);
  std::uint8_t ack[GENCP_ACK_BUF];
  int r = 0;
  bool all_no_ack = attempts > 0;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    cl_gencp_packet pkt;
    const std::uint32_t flags = attempt ? GENCP_FLAGS_RESEND : GENCP_FLAGS_FIRST;
    // The flags take the upper 16 bits of the word and the command code the lower 16.
    cl_build_cmd(ctx, flags << 16 | GENCP_WRITEMEM_CMD, &pkt, address, data, n);
    TW_LOG_INFO("send wcmd: {}", cl_hex_dump(pkt.bytes, pkt.size));
    if (uart_send(ctx, pkt, pkt.size * k + 20) < pkt.size) {
      r = GENCP_STATUS_MSG_TIMEOUT;
      all_no_ack = false;
      TW_LOG_ERROR("RMT Write: res = {}", r);
      break;
    }
    int kind = 0;
    // A write acknowledge is at most 20 bytes: the 16-byte prefix and 4 more, whose last two hold
    // the written length.
    const int a = cl_remote_read_ack(ctx, ack, 20, 20 * k + allowance, &kind, 1);
    if (a == GENCP_NO_ACK) continue;
    all_no_ack = false;
    if (a != 0) {
      r = a;
    } else {
      TW_LOG_INFO("wcmd ack: {}", cl_hex_dump(ack, 20));
      r = kind == GENCP_KIND_WRITE ? 0 : GENCP_ERR_WRONG_ACK;
    }
    break;
  }
  if (all_no_ack) r = GENCP_STATUS_MSG_TIMEOUT;
  return r;
}

// A write split into 512-byte commands under one request id. The acknowledged
// lengths must add up to n; a camera without the written-length field counts
// every acknowledged command as written in full.
int write_chunked(cl_gencp_ctx* ctx, std::uint64_t address, const std::uint8_t* data, std::uint64_t n) {
  const std::uint32_t k = cl_byte_factor(&ctx->uart);
  const std::uint32_t allowance = cl_ack_allowance(ctx, address);
  const std::uint64_t commands = n / GENCP_CHUNK + 1;
  const bool has_length = (ctx->capability & GENCP_CAP_WRITTEN_LENGTH) != 0;
  std::uint8_t ack[GENCP_ACK_BUF];
  std::uint64_t total = 0;
  int first_failure = 0;
  for (std::uint64_t i = 0; i < commands; ++i) {
    const std::uint32_t len = i + 1 < commands ? GENCP_CHUNK : static_cast<std::uint32_t>(n - GENCP_CHUNK * i);
    cl_gencp_packet pkt;
    cl_build_cmd(ctx, std::uint32_t{GENCP_FLAGS_FIRST} << 16 | GENCP_WRITEMEM_CMD, &pkt, address + GENCP_CHUNK * i,
                 data + GENCP_CHUNK * i, len);
    // With this option each chunk takes its own request id, so every way out of the loop body has
    // to advance req_id. Without it the chunks share one id, and cl_remote_port_write advances it
    // at the end.
    const bool own_id = ctx->options.request_id_per_write_chunk;
    // A chunk that could not be sent whole is skipped and the later ones are still written, so a
    // failed write can leave a gap in the camera's memory.
    if (uart_send(ctx, pkt, (GENCP_CHUNK + 24) * k + 20) < pkt.size) {
      if (!first_failure) first_failure = GENCP_STATUS_MSG_TIMEOUT;
      if (own_id) ctx->req_id++;
      continue;
    }
    int kind = 0;
    std::memset(ack, 0, 20);
    const int a = cl_remote_read_ack(ctx, ack, 20, 20 * k + allowance, &kind, 1);
    if (a != 0) {
      if (own_id) ctx->req_id++;
      return a == GENCP_NO_ACK ? GENCP_STATUS_MSG_TIMEOUT : a;
    }
    if (kind == GENCP_KIND_WRITE) {
      // The camera's own count is used where it reports one. For 1300 bytes the counts have to be
      // 512 + 512 + 276, or the result is GENCP_ERR_WRITE_LENGTH.
      total += has_length ? be16(ack + 18) : len;
    } else if (!first_failure) {
      first_failure = GENCP_ERR_WRONG_ACK;
    }
    if (own_id) ctx->req_id++;
  }
  if (first_failure) return first_failure;
  return total == n ? 0 : GENCP_ERR_WRITE_LENGTH;
}

// Serves as the test whether a camera answers at the current rate. mask is used for the log text
// only and changes no rate.
int version_read(cl_gencp_ctx* ctx, std::uint32_t mask) {
  std::uint8_t v[4] = {};
  const int r = read_small(ctx, GENCP_REG_VERSION, v, 4);
  const std::uint32_t version = be32(v);
  if (r == 0)
    TW_LOG_INFO("Baud_{} Support: GenCP Version({}.{})\n", baud_code_to_rate(mask), version >> 16, version & 0xFFFF);
  else if (ctx->probing)  // trying rates: a silent one is expected
    TW_LOG_INFO("Baud_{} Not Supported: Get GenCP Version res=0x{:08X}", baud_code_to_rate(mask),
                static_cast<std::uint32_t>(r));
  else
    TW_LOG_WARNING("Baud_{} Not Supported: Get GenCP Version res=0x{:08X}", baud_code_to_rate(mask),
                   static_cast<std::uint32_t>(r));
  return r;
}

// Guards probe_order, which all ports of the process share; the serial lock of a context does not
// cover it.
std::mutex probe_order_mutex;
// One entry for each of the eight rate bits, first to be tried first. cl_promote_baud only swaps
// entries, so no rate is lost or doubled.
std::uint32_t probe_order[8] = {1, 128, 16, 64, 32, 8, 4, 2};

}  // namespace

std::uint32_t cl_byte_factor(const pcie_uart* uart) {
  if (!uart || uart->baud == 0) return 1;
  // Ten bits per byte times 1000 ms gives the 10000: with param 0, 9600 baud yields 1. Faster
  // rates divide down to 0 and are raised to 1, and the upper limit is 1000.
  const std::uint64_t k = (std::uint64_t{uart->param} * 1000 + 10000) / uart->baud;
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(k, 1000)));
}

std::uint32_t cl_ack_allowance(const cl_gencp_ctx* ctx, std::uint64_t address) {
  // The register that supplies response_time cannot rely on that value, so reading it gets a fixed
  // allowance. Other addresses get the camera's time plus 10 ms, for example 310 for 300.
  if (address == GENCP_REG_RESPONSE_TIME) return 60;
  return (ctx ? ctx->response_time : 0) + 10;
}

// Checks the 8 bytes that say what an acknowledge is: status, command, SCD length and request id,
// each 16 bits with the high byte first. A non-zero camera status is returned as it stands, so
// callers see either that or a GENCP_ERR code. scd_length is filled even on those failures, but
// kind only on success.
int cl_probe_ccd(cl_gencp_ctx* ctx, const void* ccd, std::uint32_t size, int* kind, std::uint16_t* scd_length) {
  if (!ccd) return GENCP_ERR_NULL_CCD;
  if (size != 8) return GENCP_ERR_CCD_SIZE;
  const auto* p = static_cast<const std::uint8_t*>(ccd);
  const std::uint16_t status = be16(p), cmd = be16(p + 2), scd = be16(p + 4), req = be16(p + 6);
  if (scd_length) *scd_length = scd;
  const std::uint16_t now = ctx ? ctx->req_id : 0;
  if (status != 0) {
    TW_LOG_ERROR("CCD Error: req_id_now({}), status(0x{:X}), cmd_id({}), scd_len({}), req_id({})", now, status,
                 gencp_cmd_name(cmd), scd, req);
    return status;
  }
  // An acknowledge with another id belongs to an earlier command and must not be taken as the
  // answer to this one.
  if (req != now) return GENCP_ERR_REQ_ID;
  int k = 0;
  switch (cmd) {
    case GENCP_PENDING_ACK: k = GENCP_KIND_PENDING; break;
    case GENCP_READMEM_ACK: k = GENCP_KIND_READ; break;
    case GENCP_WRITEMEM_ACK: k = GENCP_KIND_WRITE; break;
    case GENCP_EVENT_ACK: k = GENCP_KIND_EVENT; break;
    default: return GENCP_ERR_WRONG_ACK;
  }
  if (kind) *kind = k;
  return 0;
}

// Receives one acknowledge into buffer: first the 16-byte prefix, realigned if stray bytes precede
// it, then any pending acknowledges, then the remaining expected - 16 bytes. buffer must hold at
// least 20 bytes even if expected is 16, because a pending acknowledge puts 4 bytes behind the
// prefix. GENCP_NO_ACK is the result that makes callers resend; other errors end their attempts.
int cl_remote_read_ack(cl_gencp_ctx* ctx, void* buffer, std::uint32_t expected, std::uint32_t timeout_ms, int* kind,
                       int filter) {
  if (!port_ready(ctx) || !buffer || expected < 16 || expected > GENCP_ACK_BUF) return -1;
  auto* buf = static_cast<std::uint8_t*>(buffer);
  // The prefix is read alone because its command field decides whether more bytes follow.
  std::uint32_t got = uart_read(ctx, buf, 16, timeout_ms);
  if (got < 16) {
    if (ctx->probing)
      TW_LOG_INFO("no answer at baud mask {}: {} bytes in {} ms", ctx->baud_mask, got, timeout_ms);
    else if (ctx->options.console_dumps)
      std::printf("[Read Error] %ubytes, timeout: %u, prefix : \t : \t%s\n", got, timeout_ms,
                  hex_upper(buf, got).c_str());
    else
      TW_LOG_ERROR("[Read Error] {}bytes, timeout: {}ms, data: {}", got, timeout_ms, cl_hex_dump(buf, got));
    return GENCP_NO_ACK;
  }
  // A packet starts with the bytes 01 00. With a filter other than 1 a misaligned prefix is only
  // logged and then checked as it is.
  if (!(buf[0] == 0x01 && buf[1] == 0x00)) {
    if (filter != 1) {
      ack_filter_prefix(ctx, buf);
    } else {
      // Candidate packet starts in the first 16 bytes. Stray bytes come before
      // an acknowledge, and its own bytes may hold the pair too (a read
      // acknowledge's id 0x0801 is followed by the SCD length's high byte 0), so
      // the earliest start whose CCD checksum holds wins; a camera whose
      // checksums do not hold gets the last start.
      int cands[15];
      int ncand = 0;
      // The pair needs two bytes, so 14 is the last start that can be seen whole here, which makes
      // 14 candidates at most.
      for (int i = 1; i <= 14; ++i)
        if (buf[i] == 0x01 && buf[i + 1] == 0x00) cands[ncand++] = i;
      if (ncand > 0) {
        // The furthest candidate, 14, needs 16 + 14 = 30 bytes, which fits.
        std::uint8_t window[32];
        std::memcpy(window, buf, 16);
        std::uint32_t have = 16;
        int chosen = -1;
        for (int c = 0; c < ncand && chosen < 0; ++c) {
          const int d = cands[c];
          const bool last = c + 1 == ncand;
          // A packet starting at offset d has lost d of its 16 bytes to stray ones, so that many
          // more are read: offset 3 needs 19 bytes in all, 3 beyond the first 16.
          const std::uint32_t need = 16 + static_cast<std::uint32_t>(d);
          if (have < need) {
            got = uart_read(ctx, window + have, need - have, timeout_ms);
            have += got;
            if (have < need) {
              if (ctx->options.console_dumps)
                std::printf("[ACK Filter] Error, Offsetx(%d), Need num(%d), Bytes(%u)\n", d, d, have - 16);
              else
                TW_LOG_ERROR("[ACK Filter] Error, Offsetx({}), Need num({}), Bytes({})", d, d, have - 16);
              return GENCP_NO_ACK;
            }
          }
          // The checksum at offset 2 of the packet covers the 10 bytes from offset 6, that is, the
          // two before the CCD and the CCD itself.
          if (last || gencp_checksum(window + d + 6, 10) == be16(window + d + 2)) chosen = d;
        }
        // Offsets rise from candidate to candidate, so the window ends exactly with the chosen
        // packet's prefix. No byte behind it has been taken from the UART, and the read of the
        // remaining bytes below starts at the right place.
        std::memcpy(buf, window + chosen, 16);
        ack_filter_prefix(ctx, buf);
      } else {
        // No packet start in the first 16 bytes: slide through further bytes,
        // one at a time, for the preamble (its first byte may be the last one seen).
        std::uint8_t prev = buf[15];
        bool found = false;
        std::uint32_t skipped = 0;
        // The search is bounded at twice the expected length, 40 bytes for a write acknowledge, so
        // that a line full of noise cannot hold the caller for ever.
        for (std::uint32_t i = 0; i < 2 * expected; ++i) {
          std::uint8_t c = 0;
          if (uart_read(ctx, &c, 1, timeout_ms) < 1) break;
          ++skipped;
          if (prev == 0x01 && c == 0x00) {
            found = true;
            break;
          }
          prev = c;
        }
        if (!found) {
          ack_filter_prefix(ctx, buf);
          return GENCP_NO_ACK;
        }
        // Both preamble bytes are already consumed, so they are put back by hand and only 14 bytes
        // remain to be read.
        buf[0] = 0x01;
        buf[1] = 0x00;
        got = uart_read(ctx, buf + 2, 14, timeout_ms);
        if (got < 14) {
          if (ctx->options.console_dumps)
            std::printf("[ACK Filter] Error, Offsetx(%u), Need num(16), Bytes(%u)\n", skipped, got + 2);
          else
            TW_LOG_ERROR("[ACK Filter] Error, Offsetx({}), Need num(16), Bytes({})\n", skipped, got + 2);
          return GENCP_NO_ACK;
        }
      }
    }
  }
  int k = 0;
  // Bytes 8 to 15 of the prefix are the CCD.
  int r = cl_probe_ccd(ctx, buf + 8, 8, &k, nullptr);
  // A pending acknowledge asks for more time. Its 4 extra bytes end with the wait in milliseconds,
  // cut to 2000, and the next prefix is awaited that long. Eight rounds therefore add at most 8 *
  // (20 + 2000) = 16160 ms.
  for (int pending = 0; r == 0 && k == GENCP_KIND_PENDING && pending < kMaxPendingAcks; ++pending) {
    TW_LOG_INFO("Pending ACK:");
    if (uart_read(ctx, buf + 16, 4, 20) < 4) return -1;
    const std::uint32_t t = std::min<std::uint32_t>(be16(buf + 18), 2000);
    if (uart_read(ctx, buf, 16, t) < 16) return -1;
    r = cl_probe_ccd(ctx, buf + 8, 8, &k, nullptr);
  }
  if (r != 0) {
    TW_LOG_ERROR("probe ccd_crc error!");
    return r;
  }
  if (kind) *kind = k;
  // Without the written-length capability a write acknowledge ends after the prefix, and waiting
  // for 4 more bytes would turn a good write into a timeout.
  if (k == GENCP_KIND_WRITE && !(ctx->capability & GENCP_CAP_WRITTEN_LENGTH)) return 0;
  const std::uint32_t need = expected - 16;
  got = uart_read(ctx, buf + 16, need, timeout_ms);
  if (got < need) {
    // The rest of a cut-off acknowledge is of no use and would only disturb the next exchange.
    pcie_uart_flush_rx(&ctx->uart);
    TW_LOG_ERROR("SCD Error: ReadBytes, need:{}, done({})", need, cl_hex_dump(buf + 16, got));
    return GENCP_NO_ACK;
  }
  return 0;
}

// length is input only and is never updated. data may be null only when the length is 0.
int cl_remote_port_read(cl_gencp_ctx* ctx, std::uint64_t address, void* data, const std::uint64_t* length,
                        int attempts) {
  if (!port_ready(ctx) || !length || (*length && !data)) return -1;
  try {
    lock_t lk(ctx->serial_lock);
    const std::uint64_t n = *length;
    auto* out = static_cast<std::uint8_t*>(data);
    // attempts counts for reads below 512 bytes only; a chunked read uses chunk_attempts for each
    // command instead.
    if (n < GENCP_CHUNK) return read_single(ctx, address, out, static_cast<std::uint32_t>(n), attempts);
    return read_chunked(ctx, address, out, n);
  } catch (const std::exception& e) {
    TW_LOG_ERROR("cl_remote_port_read: {}", e.what());
    return GENCP_ERR_EXCEPTION;
  }
}

int cl_remote_port_write(cl_gencp_ctx* ctx, std::uint64_t address, const void* data, const std::uint64_t* length,
                         int attempts) {
  if (!port_ready(ctx) || !length || (*length && !data)) return -1;
  try {
    lock_t lk(ctx->serial_lock);
    const std::uint64_t n = *length;
    const auto* in = static_cast<const std::uint8_t*>(data);
    const bool chunked = n >= GENCP_CHUNK;
    // attempts reaches the single write only. Chunks are sent once each, and a lost acknowledge
    // ends the write.
    const int r = chunked ? write_chunked(ctx, address, in, n)
                          : write_single(ctx, address, in, static_cast<std::uint32_t>(n), attempts);
    // Per-chunk ids were taken by the chunks themselves (also by a chunk that failed).
    if (!chunked || !ctx->options.request_id_per_write_chunk) ctx->req_id++;
    return r;
  } catch (const std::exception& e) {
    TW_LOG_ERROR("cl_remote_port_write: {}", e.what());
    return GENCP_ERR_EXCEPTION;
  }
}

int check_online(cl_gencp_ctx* ctx, std::uint32_t mask) {
  if (!port_ready(ctx)) return -1;
  std::uint32_t avail = 0;
  cl_port_rx_count(ctx, &avail);
  TW_LOG_DEBUG("check_online: byte_avail={}", avail);
  // Bytes received at another rate are dropped before the version read, which then tells whether
  // the camera answers.
  cl_port_flush(ctx);
  return version_read(ctx, mask);
}

int cl_init_port_info(cl_gencp_ctx* ctx, bool skip_update) {
  if (!port_ready(ctx)) return -1;
  std::uint32_t avail = 0;
  if (cl_port_rx_count(ctx, &avail) == 0 && avail > 0) {
    TW_LOG_INFO("cl_init_port_info: byte_avail={}", avail);
    cl_port_flush(ctx);
  }
  const int r = version_read(ctx, ctx->baud_mask);
  // The details are extra: if reading them fails, the port still counts as working, since the
  // version was read.
  if (r == 0 && !skip_update) cl_updata_port_info(ctx);
  return r;
}

int cl_updata_port_info(cl_gencp_ctx* ctx) {
  if (!port_ready(ctx)) return -1;
  std::uint64_t n64 = 64;
  std::uint8_t text[64];
  // The text goes through a local buffer, so a failed read keeps the previous name in the context.
  if (cl_remote_port_read(ctx, GENCP_REG_MANUFACTURER, text, &n64, 1) == 0) {
    std::memcpy(ctx->manufacturer, text, 64);
    // A field that uses all 64 bytes has no terminator, so the last byte is given up for one.
    ctx->manufacturer[63] = 0;
  }
  if (cl_remote_port_read(ctx, GENCP_REG_MODEL, text, &n64, 1) == 0) {
    std::memcpy(ctx->model, text, 64);
    ctx->model[63] = 0;
  }
  std::uint8_t w[8] = {};
  // Without a response time the update stops here and leaves capability and baud_reg_addr as they
  // were.
  if (read_small(ctx, GENCP_REG_RESPONSE_TIME, w, 4) != 0) return -1;
  const std::uint32_t mdrt = be32(w);
  // The limit keeps a camera's large value from stretching every timeout: 5000 becomes 300, an
  // allowance of 310 ms.
  ctx->response_time = std::min<std::uint32_t>(mdrt, 300);
  TW_LOG_DEBUG("mdrt({}->{})\n", mdrt, ctx->response_time);
  ctx->byte_time = std::max(1.0, static_cast<double>(cl_byte_factor(&ctx->uart)));
  if (read_small(ctx, GENCP_REG_CAPABILITY, w, 8) == 0) {
    if (ctx->options.capability_as_received) {
      std::uint64_t le = 0;
      // Byte 7 ends up highest and byte 0 lowest. Bytes 01 00 00 00 00 00 00 00 give 1 here,
      // whereas be64 would give 0x0100000000000000.
      for (int i = 7; i >= 0; --i) le = le << 8 | w[i];
      ctx->capability = le;
    } else {
      ctx->capability = be64(w);
    }
  }
  TW_LOG_DEBUG("capability:0x{:X}", ctx->capability);
  int r = read_small(ctx, GENCP_REG_SBRM, w, 8);
  if (r != 0) return r;
  const std::uint64_t sbrm = be64(w);
  read_small(ctx, sbrm, w, 4);
  r = read_small(ctx, sbrm + 4, w, 4);
  // The rate selector follows the 4-byte mask of supported rates, and its address is stored only
  // once it has proved readable.
  if (r == 0) ctx->baud_reg_addr = sbrm + 4;
  return r;
}

int cl_get_support_bauds(cl_gencp_ctx* ctx, std::uint32_t* best_mask, std::uint64_t* sbrm) {
  if (!port_ready(ctx)) return -1;
  if (!ctx->options.support_bauds_without_version) version_read(ctx, ctx->baud_mask);
  TW_LOG_INFO("Start Get MaxBaud");
  // A zero here means that no response time is known yet. The longest permitted value is used
  // instead, so a slow camera is not missed.
  if (ctx->response_time == 0 || ctx->response_time > 300) ctx->response_time = 300;
  std::uint8_t w[8] = {};
  int r = read_small(ctx, GENCP_REG_SBRM, w, 8, 3);
  if (r != 0) return r;
  // GENCP_REG_SBRM holds an address, not the rates themselves; the mask is read from where it
  // points.
  const std::uint64_t at = be64(w);
  if (sbrm) *sbrm = at;
  r = read_small(ctx, at, w, 4, 3);
  if (r != 0) return r;
  // Only the eight standard rates are known; higher bits name nothing we can set.
  if (best_mask) *best_mask = cl_best_baud_mask(be32(w));
  return 0;
}

// Follows a chain of addresses: the manifest register points to a table, whose first 8 bytes are
// the entry count and whose first 24-byte entry describes the XML file. Later entries are not
// looked at.
int cl_get_genapi_url(cl_gencp_ctx* ctx, xml_location* out) {
  if (!ctx || !out) return -1;
  std::uint8_t w[24] = {};
  int r = read_small(ctx, GENCP_REG_MANIFEST, w, 8, 3);
  if (r != 0) return r;
  const std::uint64_t table = be64(w);
  r = read_small(ctx, table, w, 8, 3);
  if (r != 0) return r;
  *out = {};
  // An empty table is no error: the caller gets 0 and a reset location.
  if (be64(w) == 0) return 0;
  std::uint64_t n = 24;
  r = cl_remote_port_read(ctx, table + 8, w, &n, 3);
  if (r != 0) return r;
  const std::uint32_t schema = be32(w + 4);
  // The file type is the six bits from bit 10 up, so a schema word of 0x400 gives type 1.
  out->file_type = static_cast<std::uint16_t>((schema >> 10) & 0x3F);
  out->address = be64(w + 8);
  const std::uint64_t size = be64(w + 16);
  // A size that does not fit 32 bits is taken from the upper half instead: 0x0001000000000000
  // becomes 0x10000, or 65536 bytes.
  out->size = size > 0xFFFFFFFFull ? size >> 32 : size;
  TW_LOG_DEBUG("xml type({}), addr(0x{:x}), size({})", out->file_type, out->address, out->size);
  return 0;
}

int cl_set_baud(cl_gencp_ctx* ctx, std::uint32_t mask) {
  if (!port_ready(ctx)) return -1;
  try {
    lock_t lk(ctx->serial_lock);
    const int r = pcie_uart_set_buad_rate(&ctx->uart, baud_code_to_rate(mask));
    // Changes the host side only. The mask follows the UART's real rate, so it is stored only
    // after the driver accepted the new one.
    if (r == 0) ctx->baud_mask = mask;
    return r;
  } catch (const std::exception&) {
    return GENCP_ERR_EXCEPTION;
  }
}

// Brings the host to a rate the camera has already been told to use, then asks for the version to
// prove that both ends match. The caller has to restore the old rate if this fails, as
// cl_negotiate_baud does.
int cl_follow_baud(cl_gencp_ctx* ctx, std::uint32_t mask) {
  if (!port_ready(ctx)) return -1;
  try {
    lock_t lk(ctx->serial_lock);  // no transaction runs while the two ends differ
    msleep(300);
    std::uint32_t avail = 0;
    pcie_uart_check_rx_num(&ctx->uart, &avail);
    TW_LOG_INFO("(c:0x{:X})change baud, get byte_avail:{}", ctx->baud_reg_addr, avail);
    pcie_uart_flush_rx(&ctx->uart);
    cl_set_baud(ctx, mask);
    return check_online(ctx, mask);
  } catch (const std::exception&) {
    return GENCP_ERR_EXCEPTION;
  }
}

int cl_negotiate_baud(cl_gencp_ctx* ctx, std::uint32_t host_mask, std::uint32_t* rate_mask) {
  if (!port_ready(ctx)) return -1;
  try {
    // The whole switch is one sequence under the serial lock: a transaction of
    // another thread would otherwise run while host and camera use different rates.
    lock_t lk(ctx->serial_lock);
    // The functions called from here take serial_lock again, which works because the mutex is
    // recursive.
    std::uint32_t best = 0;
    std::uint64_t sbrm = 0;
    int r = cl_get_support_bauds(ctx, &best, &sbrm);
    if (r != 0) return r;
    std::uint8_t w[4];
    r = read_small(ctx, sbrm, w, 4, 3);  // the camera's full mask, for the common rate
    if (r != 0) return r;
    // Only rates known to both sides qualify: a camera mask of 0x2F and a host mask of 0x07 leave
    // 0x07 to choose from.
    const std::uint32_t target = cl_best_baud_mask(be32(w) & host_mask);
    const std::uint32_t old_mask = ctx->baud_mask;
    // Reported early, so that every later return leaves the caller with the rate in force, even
    // when the switch fails.
    if (rate_mask) *rate_mask = old_mask;
    // No common rate, or one already in use, counts as success without any change.
    if (target == 0 || target == old_mask) return 0;
    // Registers are big-endian, so mask 128 is sent as 00 00 00 80.
    const std::uint8_t sel[4] = {static_cast<std::uint8_t>(target >> 24), static_cast<std::uint8_t>(target >> 16),
                                 static_cast<std::uint8_t>(target >> 8), static_cast<std::uint8_t>(target)};
    std::uint64_t n = 4;
    // The camera is told first, while both ends still share the old rate, as its acknowledge has
    // to be received at that rate.
    r = cl_remote_port_write(ctx, sbrm + 4, sel, &n, 3);
    if (r != 0) return r;  // the camera refused the new rate: both stay where they are
    r = cl_follow_baud(ctx, target);
    if (r != 0) {
      cl_set_baud(ctx, old_mask);  // lost the camera at the new rate: back to the old one
      return r;
    }
    ctx->baud_reg_addr = sbrm + 4;
    TW_LOG_INFO("{} Set Max Baud_{} OK", ctx->manufacturer, baud_code_to_rate(target));
    if (rate_mask) *rate_mask = target;
    return 0;
  } catch (const std::exception&) {
    return GENCP_ERR_EXCEPTION;
  }
}

// Opens the UART at the rate in baud_mask, which must be set beforehand. Whether a camera answers
// is not tested here; that is left to cl_init_port_info.
int cl_create_port(cl_gencp_ctx* ctx) {
  if (!ctx || !ctx->card) return -1;
  if (ctx->uart.card) return GENCP_ERR_PORT_OPEN;
  try {
    int r = pcie_uart_init(&ctx->uart, ctx->card, ctx->link, baud_code_to_rate(ctx->baud_mask), 0);
    if (r == 0) {
      r = pcie_uart_open(&ctx->uart);
      // Clearing the flag keeps the clean-up below from closing a UART that was never opened.
      if (r != 0) ctx->uart.card = nullptr;  // nothing was claimed: nothing to close
    }
    if (r == 0) r = pcie_uart_flush_rx(&ctx->uart);
    if (r == 0) r = pcie_uart_link_mode(&ctx->uart, 0);
    if (r != 0) {
      cl_destory_port(ctx);
      TW_LOG_ERROR("[CL] cl_create_port error({})", r);
      return r;
    }
    {
      lock_t lk(ctx->serial_lock);
      // Each newly opened port starts its request ids at 0.
      ctx->req_id = 0;
    }
    std::uint32_t avail = 0;
    if (cl_port_rx_count(ctx, &avail) == 0 && avail > 0) {
      TW_LOG_INFO("byte_avail: {}", avail);
      cl_port_flush(ctx);
    }
    return 0;
  } catch (const std::exception&) {
    return GENCP_ERR_EXCEPTION;
  }
}

int cl_destory_port(cl_gencp_ctx* ctx) {
  if (!ctx) return -1;
  try {
    if (ctx->card && ctx->uart.card) {
      lock_t lk(ctx->serial_lock);
      const int r = pcie_uart_close(&ctx->uart);
      // Cleared whatever the close returned, so the port can be created again.
      ctx->uart.card = nullptr;
      ctx->req_id = 0;
      if (r != 0) TW_LOG_WARNING("[CL] uart destroy error");
      return r;
    }
    {
      lock_t lk(ctx->serial_lock);
      ctx->req_id = 0;
    }
    TW_LOG_WARNING("[CL] uart destroy error");
    // Reached when there is nothing to close. GENCP_ERR_PORT_OPEN here stands for a port that was
    // not open, the reverse of its use in cl_create_port.
    return (!ctx->card && ctx->uart.card) ? -1 : GENCP_ERR_PORT_OPEN;
  } catch (const std::exception&) {
    return GENCP_ERR_EXCEPTION;
  }
}

int cl_port_rx_count(cl_gencp_ctx* ctx, std::uint32_t* out) {
  if (!port_ready(ctx) || !out) return GENCP_ERR_NO_PORT;
  try {
    lock_t lk(ctx->serial_lock);
    return pcie_uart_check_rx_num(&ctx->uart, out);
  } catch (const std::exception&) {
    return GENCP_ERR_EXCEPTION;
  }
}

int cl_port_flush(cl_gencp_ctx* ctx) {
  if (!port_ready(ctx)) return GENCP_ERR_NO_PORT;
  try {
    lock_t lk(ctx->serial_lock);
    pcie_uart_flush_rx(&ctx->uart);
    return 0;
  } catch (const std::exception&) {
    return GENCP_ERR_EXCEPTION;
  }
}

int cl_port_write(cl_gencp_ctx* ctx, const void* data, std::uint32_t* length, std::uint32_t timeout_ms) {
  if (!port_ready(ctx) || !data || !length) return GENCP_ERR_NO_PORT;
  try {
    lock_t lk(ctx->serial_lock);
    // One call moves at most one chunk. A request for 1000 bytes that writes 512 returns 0 with
    // length set to 512, so callers have to look at length and send the rest themselves.
    const std::uint32_t n = std::min(*length, GENCP_CHUNK);
    std::uint32_t done = 0;
    pcie_uart_write(&ctx->uart, data, n, timeout_ms, &done);
    *length = done;
    return done < n ? GENCP_ERR_SHORT_TRANSFER : 0;
  } catch (const std::exception&) {
    return GENCP_ERR_EXCEPTION;
  }
}

int cl_port_read(cl_gencp_ctx* ctx, void* data, std::uint32_t* length, std::uint32_t timeout_ms) {
  if (!port_ready(ctx) || !data || !length) return GENCP_ERR_NO_PORT;
  try {
    lock_t lk(ctx->serial_lock);
    // The same limit holds for reading, and on a timeout length still tells how many bytes
    // arrived.
    const std::uint32_t n = std::min(*length, GENCP_CHUNK);
    std::uint32_t done = 0;
    pcie_uart_read(&ctx->uart, data, n, timeout_ms, &done);
    *length = done;
    return done < n ? GENCP_ERR_SHORT_TRANSFER : 0;
  } catch (const std::exception&) {
    return GENCP_ERR_EXCEPTION;
  }
}

// Tests a single rate and closes the port again whatever the outcome. baud_mask keeps the tested
// value afterwards.
int cl_try_port_per(cl_gencp_ctx* ctx, std::uint32_t mask) {
  TW_LOG_INFO("cl_try_port_per baud: {}", mask);
  if (!ctx || !ctx->card) return -1;
  if (ctx->uart.card) return GENCP_ERR_PORT_OPEN;
  const cl_probing_scope trying(ctx);
  ctx->baud_mask = mask;
  int r = cl_create_port(ctx);
  if (r == 0) {
    // Passing true limits the test to the version read and skips the names and capability.
    r = cl_init_port_info(ctx, true);
    if (r == 0)
      TW_LOG_INFO(" baud({}): YES!\n", mask);
    else
      TW_LOG_INFO(" baud({}): NO!", mask);
  }
  cl_destory_port(ctx);
  return r;
}

// Tries the rates in turn and stops at the first one where a camera answers. Unlike
// cl_try_port_per it leaves the port open on success, so the caller has to close it.
int cl_probe_baud(cl_gencp_ctx* ctx) {
  if (!ctx || !ctx->card) return -1;
  if (ctx->uart.card) return GENCP_ERR_PORT_OPEN;
  std::uint32_t order[8];
  // A private copy is walked, so a promotion by another thread cannot shift the order during the
  // loop.
  cl_baud_probe_order(order);
  const cl_probing_scope trying(ctx);
  for (std::uint32_t mask : order) {
    ctx->baud_mask = mask;
    if (cl_create_port(ctx) != 0) continue;
    if (cl_init_port_info(ctx, false) == 0) {
      ctx->probed_baud_mask = mask;
      return 0;
    }
    cl_destory_port(ctx);
  }
  // 0 records that no rate answered, while baud_mask goes back to 1 so that a later cl_create_port
  // has a valid rate.
  ctx->probed_baud_mask = 0;
  ctx->baud_mask = 1;
  return -1;
}

void cl_promote_baud(std::uint32_t mask) {
  std::lock_guard<std::mutex> lk(probe_order_mutex);
  for (auto& m : probe_order) {
    if (m == mask) {
      // A swap, not a rotation: promoting 16 in 1, 128, 16, 64 gives 16, 128, 1, 64. An unknown
      // mask changes nothing.
      std::swap(m, probe_order[0]);
      return;
    }
  }
}

void cl_baud_probe_order(std::uint32_t out[8]) {
  std::lock_guard<std::mutex> lk(probe_order_mutex);
  std::copy(std::begin(probe_order), std::end(probe_order), out);
}
