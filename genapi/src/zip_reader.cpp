/*
 * Finds the first entry whose name ends in .xml in a zip archive held in memory and returns its
 * unpacked content. The search runs from the back: the end record near the tail gives the central
 * directory, a directory entry gives the sizes, method, checksum and local header offset, and the
 * local header shows where the data begins. Stored data is copied, deflated data goes through
 * inflate_raw, and both then face the same CRC-32 check. Problems found on the way end in fail,
 * which throws, so a string comes back only after its checksum has matched.
 */
#include "zip_reader.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>

#include "genapi/exceptions.h"
#include "text/text.hpp"

namespace genapi::detail {
namespace {

constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kEndOfCentral = 0x06054b50;
constexpr uint32_t kZip64Locator = 0x07064b50;
constexpr size_t kMaxXmlSize = size_t(512) << 20;  // refuse absurd sizes before allocating

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Bytes are widened to uint32_t before the shift: as int, a top byte of 0x80 or more shifted by 24
// would run into the sign bit.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

[[noreturn]] void fail(const std::string& what) { throw RuntimeException("Zipped XML: " + what, __FILE__, __LINE__); }

// Zip64 marks its records by all-ones 16- and 32-bit fields and keeps the real values elsewhere.
[[noreturn]] void fail_zip64() {
  fail("the archive is in the zip64 format, which is not supported (a description fits a plain zip archive)");
}

bool ends_with_xml(const std::string& name) { return txt::has_extension_ci(name, ".xml"); }

// Needs the exact unpacked size beforehand, as the output is allocated once and not grown. A
// stream that ends early or wants more room is refused.
std::string inflate_raw(const uint8_t* src, size_t src_size, size_t out_size) {
  std::string out(out_size, '\0');
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  // Negative window bits ask zlib for raw deflate, because zip entries carry no zlib header or
  // trailer.
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) fail("cannot initialise inflate");
  zs.next_in = const_cast<Bytef*>(src);
  zs.avail_in = static_cast<uInt>(src_size);
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out_size);
  int rc = inflate(&zs, Z_FINISH);
  size_t produced = zs.total_out;
  // Released before the result is judged, since fail throws and would leave the inflate state
  // allocated.
  inflateEnd(&zs);
  if (rc != Z_STREAM_END || produced != out_size) fail("damaged compressed data in the XML entry");
  return out;
}

}  // namespace

std::string extract_first_xml_from_zip(const void* data, size_t size) {
  const auto* b = static_cast<const uint8_t*>(data);
  if (!b || size < 22) fail("data too short for a zip archive");
  // The end-of-central-directory record lies within the last 64 KiB + 22 bytes.
  size_t lowest = size > 0xFFFF + 22 ? size - (0xFFFF + 22) : 0;
  size_t eocd = SIZE_MAX;
  // The index is compared and then lowered, so the first one tried is size - 22, the last place a
  // whole record fits, and the loop still visits 0 without wrapping.
  for (size_t i = size - 22 + 1; i-- > lowest;) {
    if (le32(b + i) == kEndOfCentral) {
      eocd = i;
      break;
    }
  }
  if (eocd == SIZE_MAX) fail("not a zip archive (no central directory)");
  uint16_t entries = le16(b + eocd + 10);
  uint32_t cd_size = le32(b + eocd + 12);
  uint32_t cd_offset = le32(b + eocd + 16);
  if ((eocd >= 20 && le32(b + eocd - 20) == kZip64Locator) || entries == 0xFFFF || cd_size == 0xFFFFFFFF ||
      cd_offset == 0xFFFFFFFF)
    fail_zip64();
  // Added in 64 bits, because the sum of two 32-bit fields could wrap and pass the test.
  if (static_cast<uint64_t>(cd_offset) + cd_size > eocd) fail("central directory outside the archive");
  size_t p = cd_offset;
  for (uint16_t i = 0; i < entries; ++i) {
    if (p + 46 > eocd || le32(b + p) != kCentralHeader) fail("damaged central directory");
    uint16_t method = le16(b + p + 10);
    uint32_t crc = le32(b + p + 16);
    uint32_t comp_size = le32(b + p + 20);
    uint32_t uncomp_size = le32(b + p + 24);
    uint16_t name_len = le16(b + p + 28);
    uint16_t extra_len = le16(b + p + 30);
    uint16_t comment_len = le16(b + p + 32);
    uint32_t local_offset = le32(b + p + 42);
    if (comp_size == 0xFFFFFFFF || uncomp_size == 0xFFFFFFFF || local_offset == 0xFFFFFFFF) fail_zip64();
    if (p + 46 + name_len > eocd) fail("damaged central directory");
    std::string name(reinterpret_cast<const char*>(b + p + 46), name_len);
    // Moves on before the name test, so that continue lands on the next record.
    p += 46 + static_cast<size_t>(name_len) + extra_len + comment_len;
    if (!ends_with_xml(name)) continue;
    if (static_cast<uint64_t>(local_offset) + 30 > size || le32(b + local_offset) != kLocalHeader)
      fail("damaged local header of " + name);
    // The local header has its own name and extra lengths, which may differ from the directory's,
    // so the data offset is built from these. With offset 0, an 8-byte name and no extra field the
    // data starts at 38.
    uint16_t lname = le16(b + local_offset + 26);
    uint16_t lextra = le16(b + local_offset + 28);
    uint64_t start = static_cast<uint64_t>(local_offset) + 30 + lname + lextra;
    if (start + comp_size > size) fail("entry " + name + " runs past the end of the archive");
    if (uncomp_size > kMaxXmlSize) fail("entry " + name + " is too large");
    std::string out;
    if (method == 0) {
      if (comp_size != uncomp_size) fail("stored entry " + name + " has inconsistent sizes");
      out.assign(reinterpret_cast<const char*>(b + start), comp_size);
    } else if (method == 8) {
      out = inflate_raw(b + start, comp_size, uncomp_size);
    } else {
      fail("entry " + name + " uses unsupported compression method " + std::to_string(method));
    }
    uLong actual = crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
    if (actual != crc) fail("entry " + name + " is damaged (checksum mismatch)");
    return out;
  }
  fail("the archive holds no .xml file");
}

}  // namespace genapi::detail
