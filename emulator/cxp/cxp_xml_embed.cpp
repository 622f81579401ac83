// Build-time generator: zips the camera's GenApi description (one deflated entry) and writes
// a C++ source that holds the archive bytes.
//   cxp_xml_embed <input.xml> <entry name> <output.cpp> [<output.zip>]
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

void put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  put16(v, x & 0xFFFF);
  put16(v, x >> 16);
}

std::vector<uint8_t> deflate_raw(const std::string& in) {
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::vector<uint8_t> out(deflateBound(&zs, in.size()) + 16);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int r = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (r != Z_STREAM_END) return {};
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <input.xml> <entry name> <output.cpp> [<output.zip>]\n", argv[0]);
    return 2;
  }
  std::ifstream f(argv[1], std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string xml((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::string name = argv[2];
  const std::vector<uint8_t> packed = deflate_raw(xml);
  if (packed.empty()) {
    std::fprintf(stderr, "deflate failed\n");
    return 1;
  }
  const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(xml.data()), xml.size()));
  const uint32_t dos_time = 0, dos_date = (1 << 5) | 1;  // 1980-01-01: reproducible output
  std::vector<uint8_t> zip;
  put32(zip, 0x04034B50);
  put16(zip, 20);
  put16(zip, 0);
  put16(zip, 8);
  put16(zip, dos_time);
  put16(zip, dos_date);
  put32(zip, crc);
  put32(zip, static_cast<uint32_t>(packed.size()));
  put32(zip, static_cast<uint32_t>(xml.size()));
  put16(zip, static_cast<uint32_t>(name.size()));
  put16(zip, 0);
  zip.insert(zip.end(), name.begin(), name.end());
  zip.insert(zip.end(), packed.begin(), packed.end());
  const uint32_t cd_offset = static_cast<uint32_t>(zip.size());
  put32(zip, 0x02014B50);
  put16(zip, 20);
  put16(zip, 20);
  put16(zip, 0);
  put16(zip, 8);
  put16(zip, dos_time);
  put16(zip, dos_date);
  put32(zip, crc);
  put32(zip, static_cast<uint32_t>(packed.size()));
  put32(zip, static_cast<uint32_t>(xml.size()));
  put16(zip, static_cast<uint32_t>(name.size()));
  put16(zip, 0);
  put16(zip, 0);
  put16(zip, 0);
  put16(zip, 0);
  put32(zip, 0);
  put32(zip, 0);
  zip.insert(zip.end(), name.begin(), name.end());
  const uint32_t cd_size = static_cast<uint32_t>(zip.size()) - cd_offset;
  put32(zip, 0x06054B50);
  put16(zip, 0);
  put16(zip, 0);
  put16(zip, 1);
  put16(zip, 1);
  put32(zip, cd_size);
  put32(zip, cd_offset);
  put16(zip, 0);

  std::ofstream out(argv[3], std::ios::binary);
  out << "// Generated from " << name << " by cxp_xml_embed; do not edit.\n"
      << "#include \"cxp_camera.hpp\"\n\nnamespace emu::cxp {\n\n"
      << "const std::vector<uint8_t>& cxp_camera::genapi_zip() {\n"
      << "    static const std::vector<uint8_t> bytes = {";
  for (size_t i = 0; i < zip.size(); ++i) {
    if (i % 16 == 0) out << "\n        ";
    out << static_cast<unsigned>(zip[i]) << ",";
  }
  out << "\n    };\n    return bytes;\n}\n\n}  // namespace emu::cxp\n";
  if (!out) return 1;
  if (argc > 4) {
    std::ofstream z(argv[4], std::ios::binary);
    z.write(reinterpret_cast<const char*>(zip.data()), static_cast<std::streamsize>(zip.size()));
    if (!z) return 1;
  }
  return 0;
}
