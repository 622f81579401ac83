// libFuzzer target: arbitrary bytes as a camera's answer to GenCP reads and
// writes. Nothing may crash or overrun, and a successful read must have found a
// read acknowledge of the right request id in the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fake_bus.hpp"
#include "tapwire/cl_gencp.hpp"
#include "virtual_time.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  fake::reset();
  vclock::reset();
  cl_gencp_ctx ctx;
  ctx.card = fake::handle();
  ctx.baud_mask = 16;
  ctx.capability = (data[0] & 1) ? GENCP_CAP_WRITTEN_LENGTH : 0;
  if (cl_create_port(&ctx) != 0) std::abort();
  const std::uint32_t n = data[1] % 64;
  // Whatever the host sends, the "camera" answers with the fuzz input.
  fake::current().uart[0].on_tx = [&](fake::uart_port& u) { u.rx.assign(data + 2, data + size); };
  std::uint8_t out[64 + 8];
  std::memset(out, 0xA5, sizeof out);
  std::uint64_t len = n;
  const int r = cl_remote_port_read(&ctx, 0x100, out, &len, 2);
  if (r == 0 && size < 2 + 16 + n) std::abort();  // too few bytes for any acknowledge
  for (std::size_t i = n; i < sizeof out; ++i)
    if (out[i] != 0xA5) std::abort();  // nothing written past the request
  std::uint8_t w[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  len = data[0] % 9;
  (void)cl_remote_port_write(&ctx, 0x100, w, &len, 2);
  cl_destory_port(&ctx);
  return 0;
}
