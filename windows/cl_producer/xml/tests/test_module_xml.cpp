// The Windows Camera Link producer's device and data stream descriptions in the project's GenApi
// engine, plain and as the zips the build makes, over a port that keeps one value per address and
// records what the node map reads and writes: the features the producer reads and writes by name,
// their addresses and widths in the device and stream register maps, and the locks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "genapi/genapi.h"

namespace {

using namespace genapi;

// Each stem names both forms of a description: Module adds .xml or .zip to it and picks the
// matching directory.
const std::string kDevice = "Vantix_CL_TLDevice_1_0_0";
const std::string kStream = "Vantix_TLDataStream_1_0_1";

// Stands in for the card. Values are kept under their exact start address, so a read that begins
// inside a stored value does not find it. What set() stores goes straight into values and never
// shows up in writes, which lets a test tell its own preparation from what the node map wrote.
class RecordingPort : public IPort {
 public:
  EAccessMode GetAccessMode() const override { return RW; }
  void Read(void* buffer, int64_t address, int64_t length) override {
    // Zeroing first means an address without a value reads as 0, and a stored value shorter than
    // the request is filled up with zeros.
    std::memset(buffer, 0, static_cast<size_t>(length));
    auto it = values.find(static_cast<uint64_t>(address));
    if (it != values.end())
      std::memcpy(buffer, it->second.data(), std::min<size_t>(it->second.size(), length));
    else if (address > 0xFFFFFFFF && (address & 0xFFFF) == 0x0081)
      static_cast<uint8_t*>(buffer)[0] = 8;  // an unset text: eight NUL bytes
    reads.emplace_back(static_cast<uint64_t>(address), length);
  }
  void Write(const void* buffer, int64_t address, int64_t length) override {
    const auto* p = static_cast<const uint8_t*>(buffer);
    // A write replaces the whole entry, width included: writing 4 bytes over a stored 8 byte value
    // leaves 4 bytes.
    values[static_cast<uint64_t>(address)] = std::vector<uint8_t>(p, p + length);
    writes.emplace_back(static_cast<uint64_t>(address), length);
  }
  void set(uint64_t address, uint64_t v, size_t width = 4) {
    std::vector<uint8_t> b(width);
    // Lowest byte first: 0x01080001 with width 4 is stored as 01 00 08 01.
    for (size_t i = 0; i < width; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    values[address] = b;
  }
  void set_text(uint64_t address, uint64_t length_address, const std::string& text) {
    values[address] = std::vector<uint8_t>(text.begin(), text.end());
    values[address].push_back(0);
    set(length_address, text.size() + 1);
  }
  uint64_t get(uint64_t address) const {
    auto it = values.find(address);
    uint64_t v = 0;
    // Starts at the last stored byte, which is the highest, so 01 00 08 01 gives 0x01080001 again.
    // An address that holds nothing gives 0, the same as a stored zero.
    if (it != values.end())
      for (size_t i = it->second.size(); i-- > 0;) v = v << 8 | it->second[i];
    return v;
  }
  std::map<uint64_t, std::vector<uint8_t>> values;
  std::vector<std::pair<uint64_t, int64_t>> reads, writes;
};

// One description loaded and connected to its own recording port. Loading has to come first,
// because the port is attached by name to a node of the loaded map.
class Module {
 public:
  Module(const std::string& stem, bool zipped, const char* port_name) {
    if (zipped)
      map_._LoadXMLFromZIPFile(std::string(CL_XML_ZIP_DIR) + "/" + stem + ".zip");
    else
      map_._LoadXMLFromFile(std::string(CL_XML_SOURCE_DIR) + "/" + stem + ".xml");
    connected_ = map_._Connect(&port, port_name);
  }
  bool connected() const { return connected_; }
  INode* node(const std::string& name) const {
    INode* n = map_._GetNode(name.c_str());
    // EXPECT and not ASSERT, since a fatal assertion can only be used in a function that returns
    // void. A missing node is reported by name and null is still returned.
    EXPECT_NE(n, nullptr) << name;
    return n;
  }
  // Walks the category tree from Root with a stack of its own and returns the nodes that are not
  // categories. Their order follows the stack, not the order in the description.
  std::vector<INode*> features() const {
    std::vector<INode*> out, todo{node("Root")};
    std::set<INode*> seen;
    while (!todo.empty()) {
      INode* n = todo.back();
      todo.pop_back();
      // A feature may be listed under several categories; the set lets it through once, and also
      // ends the walk if categories refer to each other.
      if (n == nullptr || !seen.insert(n).second) continue;
      // The smart pointer casts the node to the interface and is null if the node is not a
      // category.
      if (CCategoryPtr cat = n) {
        FeatureList_t list;
        cat->GetFeatures(list);
        for (IValue* v : list) todo.push_back(v->GetNode());
      } else {
        out.push_back(n);
      }
    }
    return out;
  }
  // Declared ahead of map_, so it is built before the node map and destroyed after it; the map
  // keeps using the address given to it in _Connect.
  RecordingPort port;

 private:
  CNodeMapRef map_;
  bool connected_ = false;
};

// The address and the length in bytes that the port must see in one read when the feature is
// turned into text.
struct reg_row {
  const char* feature;
  uint64_t address;
  int64_t width;
};

// Where the producer's device port serves what the device's features show (card registers below 2^32).
const reg_row kDeviceRegisters[] = {
    {"DeviceAccessStatus", 0x3E0004FFFF0001, 4},
    {"StreamCount", 0x3E0007FFFF0001, 2},
    {"CLScanType", 0x3E0000FFFE0010, 4},
    {"CLTapConfiguration", 0x3E0000FFFE0030, 4},
    {"CLAreaTapGeometry", 0x3E0000FFFE0020, 4},
    {"CLLineTapGeometry", 0x3E0000FFFE0021, 4},
    {"CLImageWidth", 0x3E0000FFFE0040, 4},
    {"CLImageHeight", 0x3E0000FFFE0050, 4},
    {"CLBitsPerPixel", 0x3E0000FFFE0060, 4},
    {"CLStoredWord1", 0x3E0000FFFE0070, 4},
    {"CLPixelFormat", 0x3E0000FFFE0080, 4},
    {"CLStoredWord0", 0x3E0000FFFE0000, 4},
    {"CLPixelClockAuto", 0x3E0000FFFE0110, 4},
    {"CLPixelClockMHz", 0x3E0000FFFE0120, 4},
    {"CLRgbOutputMode", 0x3E0000FFFE0210, 4},
    {"CameraScanType", 0x3E0000FFFD0010, 4},
    {"AreaScanBufferUnitNum", 0x3E0000FFFD0011, 4},
    {"AreaScanBufferHeight", 0x3E0000FFFD0012, 4},
    {"LineScanBufferHeight", 0x3E0000FFFD0020, 4},
    {"LineScanEnable", 0x20000004, 4},
    {"LineScanHeight", 0x20000005, 4},
    {"DeviceOpenTime", 0x3E0000FFFD0200, 8},
    {"IspBayerEnable", 0x2072, 4},
    {"IspOutputFormat", 0x2073, 4},
    {"TriggerSend", 0x2830, 4},
    {"TriggerAck", 0x2831, 4},
    {"DecoderCountA", 0x2860, 4},
    {"DecoderCountB", 0x2861, 4},
    {"FrameAbandon", 0x2020, 4},
};

const reg_row kStreamRegisters[] = {
    {"StreamAnnouncedBufferCount", 0x4E0002FFFF0001, 8},
    {"StreamAnnounceBufferMinimum", 0x4E0003FFFF0001, 8},
    {"OutputWidth", 0x4E0000FFFE0010, 4},
    {"OutputHeight", 0x4E0000FFFE0020, 4},
    {"OutputFormat", 0x4E0000FFFE0030, 4},
};

// The parameter chooses the form: false loads the plain XML, true the zip. Every test therefore
// has to hold for both.
class BothForms : public ::testing::TestWithParam<bool> {};

TEST_P(BothForms, EveryFeatureReadsUnderItsPortName) {
  for (const auto& [stem, port] : {std::pair{kDevice, "DevicePort"}, std::pair{kStream, "StreamPort"}}) {
    SCOPED_TRACE(stem);
    Module m(stem, GetParam(), port);
    ASSERT_TRUE(m.connected());
    m.port.set(0x4E0000FFFE0030, 0x01080001);  // an output format the enumeration names
    const auto features = m.features();
    // Without a lower limit on the count, a tree that came out empty would pass the loop below
    // without checking a thing.
    EXPECT_GT(features.size(), 5u);
    for (INode* n : features) {
      CValuePtr v = n;
      ASSERT_TRUE(v) << n->GetName();
      if (CCommandPtr(n) || !IsReadable(v)) continue;
      // A fresh enumeration register reads 0, which not every enumeration names.
      if (CEnumerationPtr e = n; e && !e->GetCurrentEntry()) continue;
      // Caught for each feature, so one that cannot be read is reported by name and the rest are
      // still tried.
      try {
        v->ToString();
      } catch (const std::exception& ex) {
        ADD_FAILURE() << n->GetName() << ": " << ex.what();
      }
    }
  }
}

TEST_P(BothForms, FeaturesReadTheirRegistersAtTheirWidths) {
  // The tables become vectors so that both tuples have the same type while each keeps its own
  // number of rows.
  for (const auto& [stem, port, rows] :
       {std::tuple{kDevice, "DevicePort",
                   std::vector<reg_row>(std::begin(kDeviceRegisters), std::end(kDeviceRegisters))},
        std::tuple{kStream, "StreamPort",
                   std::vector<reg_row>(std::begin(kStreamRegisters), std::end(kStreamRegisters))}}) {
    Module m(stem, GetParam(), port);
    for (const auto& r : rows) {
      SCOPED_TRACE(r.feature);
      // Cleared for each row, so a match below comes from reads made in this round and not from an
      // earlier feature that used the same register.
      m.port.reads.clear();
      m.port.set(0x4E0000FFFE0030, 0x01080001);
      m.port.set(0x2073, 1);
      m.port.set(0x3E0004FFFF0001, 5);
      m.port.set(0x3E0000FFFE0030, 0x01010801);  // BASE_1T8, 1X_1Y and 1X: values the enumerations name
      m.port.set(0x3E0000FFFE0020, 0x01110110);
      m.port.set(0x3E0000FFFE0021, 0x01110000);
      CValuePtr v = m.node(r.feature);
      ASSERT_TRUE(v);
      v->ToString();
      bool found = false;
      // Other registers may be read on the way, so one matching read is enough, but address and
      // length must both agree: StreamCount needs a 2 byte read, and a 4 byte read at its address
      // would not count.
      for (const auto& [a, len] : m.port.reads) found = found || (a == r.address && len == r.width);
      EXPECT_TRUE(found) << std::hex << r.address;
    }
  }
}

TEST_P(BothForms, DeviceFeaturesTheProducerUsesByName) {
  Module m(kDevice, GetParam(), "DevicePort");
  auto integer = [&](const char* n) { return CIntegerPtr(m.node(n)); };
  // FrameAbandon: the channel's lost-frame counter, bits 0-23 of its word.
  m.port.set(0x2020, 0xFF123456);
  // The top byte 0xFF is set so that a missing mask shows: the whole word would give 0xFF123456
  // and not 0x123456.
  EXPECT_EQ(integer("FrameAbandon")->GetValue(), 0x123456);
  m.port.set(0x2860, 7);
  m.port.set(0x2861, 9);
  // The two counters hold different values, so features with swapped addresses would fail here.
  EXPECT_EQ(integer("DecoderCountA")->GetValue(), 7);
  EXPECT_EQ(integer("DecoderCountB")->GetValue(), 9);
  // The producer reads IspOutputFormat as text ("BGR"/"RGB") and IspBayerEnable as an integer.
  m.port.set(0x2073, 0);
  EXPECT_EQ(CEnumerationPtr(m.node("IspOutputFormat"))->ToString(), "BGR");
  m.port.set(0x2073, 1);
  // The register was changed directly in the port, not through the node map, so this passes only
  // if the map reads it again and does not answer with the BGR it saw before.
  EXPECT_EQ(CEnumerationPtr(m.node("IspOutputFormat"))->ToString(), "RGB");
  integer("IspBayerEnable")->SetValue(1);
  EXPECT_EQ(m.port.get(0x2072), 1u);
  // Commands: one write of 1 to their card register.
  for (const auto& [name, address] :
       {std::pair{"DevicePulseClear", 0x2820ull}, std::pair{"DecoderReset", 0x286Full},
        std::pair{"CLStreamControlApply", 0x3E0000FFFE0100ull}, std::pair{"CLLinkApply", 0x3E0000FFFE0200ull}}) {
    // Cleared so that the count of one covers this command alone; a second write, or one to
    // another register, fails the test.
    m.port.writes.clear();
    CCommandPtr(m.node(name))->Execute();
    ASSERT_EQ(m.port.writes.size(), 1u) << name;
    EXPECT_EQ(m.port.writes[0].first, address) << name;
    EXPECT_EQ(m.port.get(address), 1u) << name;
  }
  // CLTapConfiguration, written as the producer does when a pixel format changes the bit depth.
  CEnumerationPtr tap = m.node("CLTapConfiguration");
  // The name is turned into the entry's value and written. Compared with 0x01010801 for BASE_1T8,
  // only the second lowest byte differs: 0x08 became 0x0C, 8 and 12 in decimal.
  tap->FromString("BASE_1T12");
  EXPECT_EQ(m.port.get(0x3E0000FFFE0030), 0x01010C01u);
  EXPECT_EQ(tap->GetIntValue(), 0x01010C01);
  CEnumerationPtr mode = m.node("CLRgbOutputMode");
  for (int64_t v = 0; v <= 4; ++v) {
    mode->SetIntValue(v);
    EXPECT_EQ(m.port.get(0x3E0000FFFE0210), uint64_t(v));
  }
}

TEST_P(BothForms, TLParamsLockedLocksTheSetUpAndTheRegion) {
  Module dev(kDevice, GetParam(), "DevicePort");
  CIntegerPtr width = dev.node("CLImageWidth");
  CIntegerPtr dev_lock = dev.node("TLParamsLocked");
  width->SetValue(1920);
  // The lock is a node the client sets. While it is 1, the width and the tap configuration refuse
  // writes, but features outside the transport layer set-up stay writable.
  dev_lock->SetValue(1);
  EXPECT_FALSE(IsWritable(width));
  EXPECT_THROW(width->SetValue(640), GenericException);
  EXPECT_THROW(CEnumerationPtr(dev.node("CLTapConfiguration"))->FromString("BASE_1T12"), GenericException);
  // The refused 640 never reached the port: the register still holds the 1920 written before the
  // lock.
  EXPECT_EQ(dev.port.get(0x3E0000FFFE0040), 1920u);
  EXPECT_TRUE(IsWritable(CIntegerPtr(dev.node("IspBayerEnable")))) << "not a transport layer setting";
  dev_lock->SetValue(0);
  width->SetValue(640);
  EXPECT_EQ(dev.port.get(0x3E0000FFFE0040), 640u);
  // The lock takes 0 and 1; 2 is out of its range and throws.
  EXPECT_THROW(dev_lock->SetValue(2), GenericException);

  Module ds(kStream, GetParam(), "StreamPort");
  // The output size has to be in place before the region is set, because the region's maximum is
  // read from it: RoiWidth may go up to the 1920 stored here.
  ds.port.set(0x4E0000FFFE0010, 1920);
  ds.port.set(0x4E0000FFFE0020, 1080);
  CIntegerPtr enable = ds.node("RoiEnable"), rw = ds.node("RoiWidth"), rh = ds.node("RoiHeight");
  rw->SetValue(640);
  rh->SetValue(480);
  enable->SetValue(1);
  EXPECT_EQ(rw->GetValue(), 640);
  EXPECT_EQ(rh->GetValue(), 480);
  EXPECT_EQ(rw->GetMax(), 1920) << "the region lies inside the output";
  // One past the maximum of 1920 is refused, and so is a height of 0 on the next line, so a region
  // cannot be empty.
  EXPECT_THROW(rw->SetValue(1921), GenericException);
  EXPECT_THROW(rh->SetValue(0), GenericException);
  CIntegerPtr(ds.node("TLParamsLocked"))->SetValue(1);
  EXPECT_THROW(rw->SetValue(320), GenericException);
  EXPECT_THROW(enable->SetValue(0), GenericException);
  // The output size above was stored with set(), which is not recorded, so an empty list means the
  // node map itself wrote nothing to the stream port.
  EXPECT_TRUE(ds.port.writes.empty()) << "the region and the lock live in the node map";
}

TEST_P(BothForms, OutputFormatIsThePfncCodeWithItsName) {
  Module ds(kStream, GetParam(), "StreamPort");
  CEnumerationPtr format = ds.node("OutputFormat");
  for (const auto& [code, name] :
       {std::pair{0x01080001, "Mono8"}, std::pair{0x01100005, "Mono12"}, std::pair{0x02180015, "BGR8"},
        std::pair{0x02180014, "RGB8"}, std::pair{0x01080009, "BayerRG8"}, std::pair{0x0110002E, "BayerGR16"}}) {
    // The code is placed in the register directly because the feature is read only, as the last
    // check confirms; the node map must then give both the name and the same number back.
    ds.port.set(0x4E0000FFFE0030, code);
    EXPECT_EQ(format->ToString(), name);
    EXPECT_EQ(format->GetIntValue(), code);
  }
  EXPECT_FALSE(IsWritable(format));
}

// The generator supplies a readable suffix, so results are listed as plain and zipped and not as 0
// and 1.
INSTANTIATE_TEST_SUITE_P(ModuleXml, BothForms, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "zipped" : "plain"; });

}  // namespace
