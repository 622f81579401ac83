// The camera's GenApi description read over GenCP against a raw UART transfer
// of the same number of bytes in the same run, and the driver requests one
// 4-byte camera register read costs. Run on an emulated card:
//   scripts/winrun build-win/bench/clgencp_bench.exe   (PCIE_DMA_EMULATION names another scenario)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cl_producer/backend.hpp"
#include "cl_producer/base.hpp"

std::size_t emu_request_count();
void emu_clear_requests();

int main() {
  // Without a scenario of its own, the repository's default one (one Camera Link card).
  const char* named = std::getenv("PCIE_DMA_EMULATION");
  if (!named || !*named) _putenv_s("PCIE_DMA_EMULATION", CLW_DEFAULT_SCENARIO);
  clwin::g_log().language = clwin::kLangEnglish;
  clwin::g_log().console = false;
  clwin::cl_link_ctx ctx;
  if (clwin::zt_create_card_info(&ctx, 0, nullptr) != 0 || clwin::cl_probe_baud(&ctx) != 0) {
    std::printf("no emulated camera on card 0 link 0 (set PCIE_DMA_EMULATION)\n");
    return 1;
  }
  xml_location url{};
  if (clwin::cl_get_genapi_url(&ctx, &url) != 0 || url.size == 0) {
    std::printf("the camera names no description\n");
    return 1;
  }
  const std::uint64_t n = url.size < 4096 ? url.size : 4096;
  std::vector<std::uint8_t> data(n);
  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  const int r = clwin::cl_remote_port_read(&ctx, url.address, data.data(), &n, 3);
  const double gencp_ms = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
  // The same bytes through the UART alone (the camera discards a stream that is no command).
  t0 = clock::now();
  std::uint32_t done = 0;
  clwin::pcie_uart_write(&ctx.port, data.data(), static_cast<std::uint32_t>(n), 30000, &done);
  const double raw_ms = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
  clwin::pcie_uart_flush_rx(&ctx.port);
  Sleep(300);
  clwin::pcie_uart_flush_rx(&ctx.port);

  const int reads = 20;
  emu_clear_requests();
  for (int i = 0; i < reads; ++i) {
    std::uint8_t v[4];
    const std::uint64_t four = 4;
    clwin::cl_remote_port_read(&ctx, 0, v, &four, 1);
  }
  const double per_read = double(emu_request_count()) / reads;
  std::printf("description: %llu bytes at %u baud, GenCP read %.1f ms (result %d), raw UART %.1f ms (%u bytes)\n",
              static_cast<unsigned long long>(n), baud_code_to_rate(ctx.gencp.baud_mask), gencp_ms, r, raw_ms, done);
  std::printf("ratio GenCP / raw UART: %.2f\n", raw_ms > 0 ? gencp_ms / raw_ms : 0.0);
  std::printf("driver requests per 4-byte register read: %.1f (ratio to one request: %.1f)\n", per_read, per_read);
  clwin::cl_destory_port(&ctx);
  clwin::close_pcie_device(&ctx);
  return 0;
}
