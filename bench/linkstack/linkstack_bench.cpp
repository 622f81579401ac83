// Control-packet transactions on the emulated card against the baseline of one register word
// read through libbusmaster, in the same process: how many register reads one camera register
// transaction costs, and the description read rate by packet size.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "linkstack/cxp_connect.hpp"

namespace {

// The steps depend on their order: the scenario file and its environment variable come before the
// connect, and the open device is then used to find the description's address and size.
struct session {
  cxp_backend_link ctx;
  std::string dir;
  uint32_t zip_addr = 0, zip_size = 0;
  session() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/linkstack_bench_XXXXXX";
    // mkdtemp replaces the X's inside tmpl itself, so dir is copied only afterwards.
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // emulation is pointed at it.
    std::ofstream(dir + "/scenario.json")
        << R"({"cards": [{"type": 384, "cameras": [{"kind": "cxp", "link": 0, "links": 1, "speed": "CXP6"}]}]})";
    ::setenv("PCIE_DMA_EMULATION", (dir + "/scenario.json").c_str(), 1);
    cxp_connection_record conn;
    conn.link_mask = 1;
    cxp_dma_record dma;
    if (cxp_connect_camera(&ctx, 0, "BENCH", conn, dma, CXP_CONNECT_OPEN) != 0) std::abort();
    uint32_t url_addr = 0;
    // Register 0x18 yields the address of the URL text, which takes a second read.
    cxp_remote_device_read(ctx.device, 0x18, &url_addr, 4, 1);
    // Zeroed and four bytes longer than the read, so the text stays terminated for sscanf.
    char url[132] = {};
    cxp_remote_device_read(ctx.device, url_addr, reinterpret_cast<uint32_t*>(url), 128, 0);
    unsigned long a = 0, s = 0;
    // Both numbers are hexadecimal: "Local:a.zip;8000;1F4" gives address 32768 and size 500.
    std::sscanf(url, "Local:%*[^;];%lx;%lx", &a, &s);
    zip_addr = static_cast<uint32_t>(a);
    zip_size = static_cast<uint32_t>(s);
  }
  ~session() {
    cxp_disconnect_camera(&ctx);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir, ec);
  }
};

// Built on the first call, which each benchmark makes before its timed loop, then shared.
session& the_session() {
  static session s;
  return s;
}

void BM_BaselineRegisterRead(benchmark::State& st) {
  auto& s = the_session();
  for (auto _ : st) benchmark::DoNotOptimize(pcie_dma_mcb_read(s.ctx.dev, 0x1000 + 32));
}
BENCHMARK(BM_BaselineRegisterRead);

void BM_CameraRegisterRead(benchmark::State& st) {
  auto& s = the_session();
  uint32_t v = 0;
  for (auto _ : st) {
    if (cxp_remote_device_read(s.ctx.device, 0x6000, &v, 4, 1) != 0) st.SkipWithError("read failed");
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_CameraRegisterRead);

void BM_DescriptionRead(benchmark::State& st) {
  auto& s = the_session();
  const uint32_t chunk = static_cast<uint32_t>(st.range(0));
  std::vector<uint32_t> buf(s.zip_size / 4 + 2);
  auto* bytes = reinterpret_cast<uint8_t*>(buf.data());
  for (auto _ : st) {
    for (uint32_t off = 0; off < s.zip_size; off += chunk) {
      // The last piece may be shorter: 250 bytes in chunks of 100 read 100, 100 and 50.
      const uint32_t n = std::min(chunk, s.zip_size - off);
      if (cxp_remote_device_read(s.ctx.device, s.zip_addr + off, reinterpret_cast<uint32_t*>(bytes + off), n, 0) != 0)
        st.SkipWithError("read failed");
    }
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * s.zip_size);
}
// Multiples of 4 keep bytes + off aligned for the uint32_t cast.
BENCHMARK(BM_DescriptionRead)->Arg(16)->Arg(64)->Arg(100)->Arg(480);

}  // namespace

BENCHMARK_MAIN();
