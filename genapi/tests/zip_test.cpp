// Zipped descriptions: the first .xml entry of an archive, stored or deflated, from memory or a
// file; archives without XML or with damaged data are refused with a clear message.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "register_port.h"

using namespace genapi;

namespace {

// Builds small zip archives in memory and checks that node maps load the camera description from
// them or refuse them. The tests describe their entries as a list, make_zip turns it into archive
// bytes, and those bytes go to the loader directly, through a factory or through a temporary file.
// The refusal test starts from one good archive and patches copies of it at fixed offsets, so it
// depends on the exact layout make_zip writes.
struct Entry {
  std::string name;
  std::string content;
  bool deflate;
};

// Low byte first, as zip stores its numbers: 0x0304 becomes the bytes 04 03.
void put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
// Low half first, so 0x04034b50 comes out as 50 4B 03 04, the "PK" mark of a local header.
void put32(std::string& s, uint32_t v) {
  put16(s, static_cast<uint16_t>(v & 0xFFFF));
  put16(s, static_cast<uint16_t>(v >> 16));
}

std::string deflate_raw(const std::string& in) {
  z_stream zs{};
  // Negative window bits give a bare deflate stream without zlib's header and checksum, which is
  // what zip method 8 holds.
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size, so the single Z_FINISH call below can complete without
  // a loop; the string is then cut to the bytes produced.
  std::string out(deflateBound(&zs, static_cast<uLong>(in.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// A minimal zip archive writer: local headers, data, central directory, end record.
std::string make_zip(const std::vector<Entry>& entries) {
  std::string zip, central;
  for (const auto& e : entries) {
    std::string data = e.deflate ? deflate_raw(e.content) : e.content;
    // Zip keeps the checksum of the uncompressed content, whichever method stores it.
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.content.data()), static_cast<uInt>(e.content.size())));
    // Taken before the local header is appended, because the central directory must point at that
    // header's first byte; the first entry gets 0.
    uint32_t offset = static_cast<uint32_t>(zip.size());
    uint16_t method = e.deflate ? 8 : 0;
    put32(zip, 0x04034b50);
    put16(zip, 20);
    // Zero flags mean the checksum and sizes stand in this header rather than in a descriptor
    // after the data.
    put16(zip, 0);
    put16(zip, method);
    put16(zip, 0);
    put16(zip, 0);
    put32(zip, crc);
    put32(zip, static_cast<uint32_t>(data.size()));
    put32(zip, static_cast<uint32_t>(e.content.size()));
    put16(zip, static_cast<uint16_t>(e.name.size()));
    put16(zip, 0);
    zip += e.name;
    zip += data;
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, method);
    put16(central, 0);
    put16(central, 0);
    put32(central, crc);
    put32(central, static_cast<uint32_t>(data.size()));
    put32(central, static_cast<uint32_t>(e.content.size()));
    put16(central, static_cast<uint16_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += e.name;
  }
  // Must be read before the directory is appended, while the archive's size is still the
  // directory's start.
  uint32_t cd_offset = static_cast<uint32_t>(zip.size());
  zip += central;
  put32(zip, 0x06054b50);
  put16(zip, 0);
  put16(zip, 0);
  put16(zip, static_cast<uint16_t>(entries.size()));
  put16(zip, static_cast<uint16_t>(entries.size()));
  put32(zip, static_cast<uint32_t>(central.size()));
  put32(zip, cd_offset);
  put16(zip, 0);
  return zip;
}

std::string fixture_text() {
  std::ifstream in(genapi_test::fixture_path("all_nodes.xml"), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The wanted entry comes second and has an upper-case extension, so the loader must skip the text
// file and ignore case. Choosing the broken last entry instead would fail.
TEST(Zip, FirstXmlEntryIsLoadedFromMemoryAndFile) {
  std::string zip = make_zip(
      {{"readme.txt", "not xml", true}, {"Camera.XML", fixture_text(), true}, {"other.xml", "<broken", false}});
  CNodeMapRef a;
  a._LoadXMLFromZIPData(zip.data(), zip.size());
  genapi_test::RegisterPort port;
  port.put32le(0x100, 800);
  ASSERT_TRUE(a._Connect(&port, "Device"));
  EXPECT_EQ(CIntegerPtr(a._GetNode("Width"))->GetValue(), 800);

  CNodeMapFactory factory(ContentType_ZippedXml, zip.data(), zip.size());
  std::unique_ptr<INodeMap> b(factory.CreateNodeMap());
  EXPECT_NE(b->GetNode("Gain"), nullptr);

  auto dir = std::filesystem::temp_directory_path() /
             ("genapi_zip_" + std::to_string(std::hash<std::string>{}(zip) ^ reinterpret_cast<uintptr_t>(&zip)));
  std::filesystem::create_directories(dir);
  auto path = (dir / "camera.zip").string();
  // The temporary stream closes at the end of this statement, so the whole archive is on disk
  // before it is loaded.
  std::ofstream(path, std::ios::binary) << zip;
  CNodeMapRef c;
  c._LoadXMLFromZIPFile(path);
  EXPECT_NE(c._GetNode("PixelFormat"), nullptr);
  std::filesystem::remove_all(dir);
}

TEST(Zip, StoredEntryIsLoaded) {
  std::string zip = make_zip({{"dir/cam.xml", fixture_text(), false}});
  CNodeMapRef a;
  a._LoadXMLFromZIPData(zip.data(), zip.size());
  EXPECT_NE(a._GetNode("Width"), nullptr);
}

TEST(Zip, BadArchivesAreRefused) {
  std::string good = make_zip({{"cam.xml", fixture_text(), true}});
  std::string damaged = good;
  // The local header takes 30 bytes and the name "cam.xml" 7, so the data starts at offset 37.
  damaged[40] ^= 0x55;  // inside the deflated data
  damaged[41] ^= 0x55;
  damaged[60] ^= 0x55;
  // Zip64: the sizes of an entry moved to an extra field (all-ones in the central header), and an
  // archive whose end record points to a zip64 end record through a locator.
  std::string zip64_entry = good;
  // The end record is exactly 22 bytes because make_zip writes no archive comment.
  size_t eocd = good.size() - 22;
  // Reads the directory offset, low byte first: 34 12 00 00 gives 0x1234. The unsigned casts keep
  // bytes above 0x7F from being sign-extended.
  size_t central = static_cast<uint8_t>(good[eocd + 16]) | static_cast<uint8_t>(good[eocd + 17]) << 8 |
                   static_cast<uint8_t>(good[eocd + 18]) << 16 |
                   static_cast<uint32_t>(static_cast<uint8_t>(good[eocd + 19])) << 24;
  // Bytes 20 to 27 of a central header are the compressed and uncompressed sizes.
  for (size_t i = 20; i < 28; ++i) zip64_entry[central + i] = '\xFF';
  std::string zip64_locator = good.substr(0, eocd);
  put32(zip64_locator, 0x07064b50);
  put32(zip64_locator, 0);
  put32(zip64_locator, static_cast<uint32_t>(eocd));
  put32(zip64_locator, 0);
  put32(zip64_locator, 1);
  zip64_locator += good.substr(eocd);
  // The end record is still the last 22 bytes after the locator is inserted; its bytes 16 to 19
  // hold the directory offset.
  for (size_t i = 16; i < 20; ++i) zip64_locator[zip64_locator.size() - 22 + i] = '\xFF';
  // The "not a zip" text is 22 characters, as long as an end record, so it is refused for its
  // content and not its length.
  struct Case {
    std::string what;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"zip64 entry", zip64_entry, "zip64 format"},
      {"zip64 end record", zip64_locator, "zip64 format"},
      {"no xml inside", make_zip({{"readme.txt", "hello", true}}), "no .xml"},
      {"not a zip", "<RegisterDescription/>", "not a zip"},
      {"empty", "", "too short"},
      {"truncated", good.substr(0, good.size() / 2), "not a zip"},
      {"damaged data", damaged, "damaged"},
  };
  for (const auto& c : cases) {
    CNodeMapRef map;
    try {
      map._LoadXMLFromZIPData(c.bytes.data(), c.bytes.size());
      // Reached only when the load did not throw, which is itself a failure.
      ADD_FAILURE() << c.what;
    } catch (const GenericException& e) {
      EXPECT_NE(std::string(e.GetDescription()).find(c.message), std::string::npos)
          << c.what << ": " << e.GetDescription();
    }
    // A refused load must also leave the map uninitialised, not half filled.
    EXPECT_FALSE(map._IsInitialized()) << c.what;
  }
}

}  // namespace
