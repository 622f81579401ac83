// mp4_mux against ffmpeg -c copy on the same >= 100 MB Annex B H.264 stream, file to file, both as
// processes; then mp4_mux in safe mode with the journal against plain mp4_mux. Prints the ratios.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

namespace {

std::string g_dir;
std::string g_stream;
std::map<std::string, double> g_seconds;  // mean seconds per run, by benchmark

bool Shell(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// Each run starts without its output file, so no run pays for dropping the previous one's pages.
void Mux(benchmark::State& state, const std::string& name, const std::string& out, const std::string& cmd) {
  if (g_stream.empty()) {
    state.SkipWithError("no stream (ffmpeg missing?)");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    std::remove(out.c_str());
    std::remove((out + ".info").c_str());
    const auto t0 = std::chrono::steady_clock::now();
    if (!Shell(cmd)) {
      state.SkipWithError(("failed: " + cmd).c_str());
      return;
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  struct stat st {};
  stat(g_stream.c_str(), &st);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * st.st_size);
  g_seconds[name] = total / static_cast<double>(state.iterations());
}

void BM_FfmpegCopy(benchmark::State& state) {
  Mux(state, "ffmpeg", g_dir + "/ff.mp4",
      "ffmpeg -v error -nostdin -y -i '" + g_stream + "' -c copy '" + g_dir + "/ff.mp4'");
}

void BM_Mp4Mux(benchmark::State& state) {
  Mux(state, "mux", g_dir + "/zt.mp4",
      std::string(MP4_MUX_PATH) + " --video '" + g_stream + "' --fps 30 '" + g_dir + "/zt.mp4' >/dev/null");
}

void BM_Mp4MuxSafeJournal(benchmark::State& state) {
  Mux(state, "safe", g_dir + "/zs.mp4",
      std::string(MP4_MUX_PATH) + " --safe --journal --video '" + g_stream + "' --fps 30 '" + g_dir +
          "/zs.mp4' >/dev/null");
}

BENCHMARK(BM_FfmpegCopy)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Mp4Mux)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Mp4MuxSafeJournal)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  setenv("ZT_MP4_LOG_LEVEL", "warning", 1);
  char tmpl[] = "/tmp/mp4_bench_XXXXXX";
  if (mkdtemp(tmpl)) g_dir = tmpl;
  const std::string stream = g_dir + "/stream.h264";
  // Noise keeps the frames large: about 150 MB for 8 s of 1280x720.
  if (!g_dir.empty() &&
      Shell("ffmpeg -v error -nostdin -y -f lavfi -i 'testsrc2=size=1280x720:rate=30,noise=alls=40:allf=t' -t 8 "
            "-c:v libx264 -preset ultrafast -crf 16 -pix_fmt yuv420p -bf 0 -x264-params aud=1 -f h264 '" +
            stream + "'"))
    g_stream = stream;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_seconds.count("ffmpeg") && g_seconds.count("mux"))
    std::printf("ratio mp4_mux vs ffmpeg -c copy (speed, higher is better): %.2f\n",
                g_seconds["ffmpeg"] / g_seconds["mux"]);
  if (g_seconds.count("mux") && g_seconds.count("safe"))
    std::printf("ratio safe mode + journal vs plain (speed): %.2f\n", g_seconds["mux"] / g_seconds["safe"]);
  std::error_code ec;
  if (!g_dir.empty()) std::filesystem::remove_all(g_dir, ec);
  return 0;
}
