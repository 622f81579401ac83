/*
 * Plays the camera's end of a GenCP serial line on one port of the fake bus. Each transmit burst
 * triggers on_bytes, which cuts complete commands out of the port's tx bytes, checks them and
 * hands them to answer, which puts the reply into the same port's rx queue. Reads and writes share
 * the sparse byte memory that tests fill in big-endian order. It all runs inside the host's
 * transmit call, so faults must be set up before the command is sent.
 */
#include "scripted_camera.hpp"

#include "tapwire/cl_gencp.hpp"

namespace fake {

namespace {
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint64_t be64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}
void push16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x >> 8));
  v.push_back(static_cast<std::uint8_t>(x));
}
}  // namespace

std::vector<std::uint8_t> gencp_ack(std::uint16_t status, std::uint16_t id, std::uint16_t req_id,
                                    const std::vector<std::uint8_t>& scd) {
  // Bytes 2 to 5 hold the two checksums and are filled in last, since both cover fields appended
  // below. The first spans the 10 bytes from offset 6, the second everything from there to the
  // end.
  std::vector<std::uint8_t> a = {0x01, 0x00, 0, 0, 0, 0, 0, 0};
  push16(a, status);
  push16(a, id);
  push16(a, static_cast<std::uint16_t>(scd.size()));
  push16(a, req_id);
  a.insert(a.end(), scd.begin(), scd.end());
  const std::uint16_t ccd = gencp_checksum(a.data() + 6, 10);
  const std::uint16_t all = gencp_checksum(a.data() + 6, a.size() - 6);
  a[2] = static_cast<std::uint8_t>(ccd >> 8);
  a[3] = static_cast<std::uint8_t>(ccd);
  a[4] = static_cast<std::uint8_t>(all >> 8);
  a[5] = static_cast<std::uint8_t>(all);
  return a;
}

scripted_camera::scripted_camera(unsigned port) {
  // The hook keeps a pointer to this object, so the camera must stay in place while the port is in
  // use. A bus reset drops the hook, so the camera has to be created after it.
  current().uart[port].on_tx = [this](uart_port& u) { on_bytes(u); };
}

void scripted_camera::put32(std::uint64_t a, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) mem[a + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void scripted_camera::put64(std::uint64_t a, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) mem[a + i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
}
void scripted_camera::put_bytes(std::uint64_t a, const std::vector<std::uint8_t>& b) {
  for (std::size_t i = 0; i < b.size(); ++i) mem[a + i] = b[i];
}

void scripted_camera::on_bytes(uart_port& u) {
  for (;;) {
    const std::size_t avail = u.tx.size() - consumed_;
    // An incomplete command stays in tx until a later burst completes it; consumed_ marks where it
    // starts.
    if (avail < 16) return;
    const std::uint8_t* p = u.tx.data() + consumed_;
    const std::size_t total = 16 + be16(p + 12);
    if (avail < total) return;
    const bool ok = p[0] == 0x01 && p[1] == 0x00 && gencp_checksum(p + 6, 10) == be16(p + 2) &&
                    gencp_checksum(p + 6, total - 6) == be16(p + 4);
    gencp_cmd c{be16(p + 8), be16(p + 10), be16(p + 14), be64(p + 16), 0, {}};
    // A read carries its length in the last two bytes of its 12-byte payload. For a write, the
    // data is what follows the 16-byte header and 8-byte address, so 28 bytes in total mean 4 of
    // data.
    if (c.cmd == GENCP_READMEM_CMD) {
      c.length = be16(p + 26);
    } else {
      c.length = static_cast<std::uint32_t>(total - 24);
      c.data.assign(p + 24, p + total);
    }
    // Advancing before the checksum verdict skips a bad command, which is counted but gets no
    // reply.
    consumed_ += total;
    if (!ok) {
      ++checksum_errors;
      continue;
    }
    // Stored before answering, because answer takes the index for ack_id from the size of this
    // list.
    received.push_back(c);
    answer(u, c);
  }
}

void scripted_camera::answer(uart_port& u, const gencp_cmd& c) {
  // A dropped command uses up no stray bytes, pending reply or status, so those wait for the next
  // answered one.
  if (drop > 0) {
    --drop;
    return;
  }
  const std::uint16_t req = static_cast<std::uint16_t>(c.req_id + req_id_offset);
  if (!stray.empty()) {
    u.rx.insert(u.rx.end(), stray.front().begin(), stray.front().end());
    stray.pop_front();
  }
  if (pending_ms) {
    auto pa = gencp_ack(0, GENCP_PENDING_ACK, req,
                        {0, 0, static_cast<std::uint8_t>(pending_ms >> 8), static_cast<std::uint8_t>(pending_ms)});
    u.rx.insert(u.rx.end(), pa.begin(), pa.end());
    pending_ms = 0;
    // The command is then neither carried out nor finally acknowledged, and the status queue keeps
    // its entries.
    if (pending_then_silence) return;
  }
  std::uint16_t st = 0;
  if (!status.empty()) {
    st = status.front();
    status.pop_front();
  }
  std::vector<std::uint8_t> scd;
  std::uint16_t id = c.cmd == GENCP_READMEM_CMD ? GENCP_READMEM_ACK : GENCP_WRITEMEM_ACK;
  if (ack_id) id = ack_id(received.size() - 1);
  // With a nonzero status the reply carries no data and a write leaves the memory unchanged.
  if (st == 0 && c.cmd == GENCP_READMEM_CMD) {
    for (std::uint32_t i = 0; i < c.length; ++i) {
      auto it = mem.find(c.address + i);
      scd.push_back(it == mem.end() ? 0 : it->second);
    }
  } else if (st == 0 && c.cmd == GENCP_WRITEMEM_CMD) {
    for (std::uint32_t i = 0; i < c.length; ++i) mem[c.address + i] = c.data[i];
    if (written_length) scd = {0, 0, static_cast<std::uint8_t>(c.length >> 8), static_cast<std::uint8_t>(c.length)};
  }
  auto a = gencp_ack(st, id, req, scd);
  u.rx.insert(u.rx.end(), a.begin(), a.end());
}

}  // namespace fake
