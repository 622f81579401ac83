// clser_probe: loads a clSer* library by path, as camera software does, and
// lists its serial ports; with --port N it reads the camera's GenCP version on
// that port, trying each baud rate the library supports.
//
//   clser_probe <library.dll> [--port N]
#include <windows.h>

#include <cstdint>
#include <type_traits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clser_api.hpp"
#include "gencp_serial.hpp"

namespace {

// Entry i is the rate of bit i in the library's baud mask, so the order matters: bit 4 (0x10) is
// 115200.
const uint32_t kRates[8] = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};

// Tries the supported rates from the slowest up and stops at the first valid acknowledge. Returns
// 0 when a version was printed, otherwise 1; once open, the port is closed on either outcome.
int read_version(const clser_api& a, uint32_t index) {
  void* port = nullptr;
  const int32_t r = a.init(index, &port);
  if (r != 0) {
    std::fprintf(stderr, "clser_probe: port %u does not open (status %d)\n", index, r);
    return 1;
  }
  // Starting from 0, a call that reports nothing leaves no rate to try, and the port ends as
  // having no camera.
  uint32_t supported = 0;
  a.bauds(port, &supported);
  int rc = 1;
  for (int i = 0; i < 8 && rc != 0; ++i) {
    if (!(supported & (1u << i))) continue;
    // The library takes the rate as its mask bit, not as a number of baud.
    a.set_baud(port, 1u << i);
    // Reads 4 bytes at address 0, with a request id that differs for each rate.
    std::vector<uint8_t> cmd = gencp_serial::read_mem(uint16_t(i + 1), 0x0000, 4);
    uint32_t n = uint32_t(cmd.size());
    if (a.write(port, reinterpret_cast<char*>(cmd.data()), &n, 500) != 0) continue;
    uint8_t ack[20] = {};
    n = sizeof ack;
    // The full acknowledge is 20 bytes: 8 of prefix, 8 of header and 4 of data. A shorter reply
    // moves on to the next rate.
    if (a.read(port, reinterpret_cast<char*>(ack), &n, 500) != 0 || n != sizeof ack) continue;
    // Noise at a wrong rate has to fail here: the two leading bytes must match, the status must be
    // zero, and the checksum over bytes 6 to 19 must equal bytes 4 and 5.
    const bool ok = ack[0] == 0x01 && ack[1] == 0x00 && ack[8] == 0 && ack[9] == 0 &&
                    gencp_serial::csum(ack + 6, 14) == uint16_t(ack[4] << 8 | ack[5]);
    if (!ok) continue;
    std::printf("port %u: GenCP version %u.%u at %u baud\n", index, unsigned(ack[16] << 8 | ack[17]),
                unsigned(ack[18] << 8 | ack[19]), kRates[i]);
    rc = 0;
  }
  if (rc != 0) std::fprintf(stderr, "clser_probe: no GenCP camera answers on port %u\n", index);
  a.close(port);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = nullptr;
  long port = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtol(argv[++i], &end, 10);
      // Text left after the number, as in "2x", is refused, and so are negatives, because -1
      // stands for no --port given.
      if (*end || port < 0) {
        std::fprintf(stderr, "clser_probe: --port takes a port number, not \"%s\"\n", argv[i]);
        return 2;
      }
    } else if (!path) {
      path = argv[i];
    } else {
      std::fprintf(stderr, "usage: clser_probe <library.dll> [--port N]\n");
      return 2;
    }
  }
  if (!path) {
    std::fprintf(stderr, "usage: clser_probe <library.dll> [--port N]\n");
    return 2;
  }
  HMODULE h = LoadLibraryA(path);
  if (!h) {
    std::fprintf(stderr, "clser_probe: cannot load %s (error %lu)\n", path, GetLastError());
    return 1;
  }
  clser_api a;
  // All twelve pointers are bound before the first call, so the code below needs no null checks.
  if (const char* missing = a.bind_all(h)) {
    std::fprintf(stderr, "clser_probe: the library has no %s\n", missing);
    FreeLibrary(h);
    return 1;
  }

  char text[256] = {};
  uint32_t size = sizeof text, version = 0;
  if (a.manufacturer(text, &size, &version) == 0) std::printf("manufacturer: %s (version %u)\n", text, version);
  uint32_t count = 0;
  a.num_ports(&count);
  std::printf("ports: %u\n", count);
  for (uint32_t i = 0; i < count; ++i) {
    // The size is both capacity and result, so it is set back to the full buffer before each call.
    size = sizeof text;
    if (a.port_id(i, text, &size) == 0) std::printf("port %u: %s\n", i, text);
  }
  int rc = 0;
  if (port >= 0) {
    // The port is not negative here, so the unsigned comparison is sound; with 2 ports, 0 and 1
    // pass.
    if (uint32_t(port) >= count) {
      std::fprintf(stderr, "clser_probe: there is no port %ld (%u ports)\n", port, count);
      rc = 1;
    } else {
      rc = read_version(a, uint32_t(port));
    }
  }
  // The listing is written out before the unload, whose failure overrides rc with 1.
  std::fflush(stdout);
  if (!FreeLibrary(h)) {
    std::fprintf(stderr, "clser_probe: cannot unload %s (error %lu)\n", path, GetLastError());
    return 1;
  }
  return rc;
}
