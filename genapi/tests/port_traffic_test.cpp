// Every node kind over the fixture's register map: values decoded from the right bytes and the
// exact port traffic of reads and writes; refused writes reach nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "register_port.h"

using namespace genapi;
using genapi_test::Access;
using genapi_test::be32;
using genapi_test::le32;
using genapi_test::RegisterPort;

namespace {

// Every test gets a new map and port, so caches and the access log start fresh. Tests call take()
// before the step under study to discard the traffic of their preparations, then compare what
// follows.
class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    map._LoadXMLFromFile(genapi_test::fixture_path("all_nodes.xml"));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against an
    // unconnected map.
    ASSERT_TRUE(map._Connect(&port, "Device"));
  }
  template <class T>
  T* node(const char* name) {
    T* p = dynamic_cast<T*>(map._GetNode(name));
    EXPECT_NE(p, nullptr) << name;
    return p;
  }
  // Copies the log and empties it, so each call returns only the accesses since the previous one.
  // Values placed with the put functions do not appear in it, as they bypass the map.
  std::vector<Access> take() {
    auto l = port.log;
    port.log.clear();
    return l;
  }
  CNodeMapRef map;
  RegisterPort port;
};

TEST_F(Fixture, NodePropertiesAsDescribed) {
  INode* w = map._GetNode("Width");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->GetName(), "Width");
  // Passing true puts the namespace prefix in front of the name.
  EXPECT_EQ(w->GetName(true), "Std::Width");
  EXPECT_EQ(w->GetNameSpace(), Standard);
  EXPECT_EQ(w->GetDisplayName(), "Width");
  EXPECT_EQ(w->GetToolTip(), "Width of the image");
  EXPECT_EQ(w->GetDescription(), "Width of the image in pixels.");
  EXPECT_EQ(w->GetVisibility(), Beginner);
  EXPECT_EQ(w->GetPrincipalInterfaceType(), intfIInteger);
  EXPECT_TRUE(w->IsStreamable());
  EXPECT_TRUE(w->IsFeature());
  EXPECT_EQ(w->GetCachingMode(), WriteThrough);
  EXPECT_EQ(w->GetAccessMode(), RW);
  EXPECT_EQ(map._GetNode("ImageFormatControl")->GetDisplayName(), "Image Format Control");
  EXPECT_EQ(map._GetNode("HiddenStuff")->GetVisibility(), Invisible);
  EXPECT_EQ(map._GetNode("PolledValue")->GetPollingTime(), 100);
  EXPECT_EQ(map._GetNode("NoCacheValue")->GetCachingMode(), NoCache);
  EXPECT_EQ(map._GetNode("NoCacheValue")->IsCachable(), false);
  EXPECT_EQ(map._GetNode("Gain")->GetPrincipalInterfaceType(), intfIFloat);
  EXPECT_EQ(map._GetNode("PixelFormat")->GetPrincipalInterfaceType(), intfIEnumeration);
  // Enumeration entries are nodes of the map too, found under a name built from the enumeration
  // and the entry.
  EXPECT_EQ(map._GetNode("EnumEntry_PixelFormat_Mono8")->GetPrincipalInterfaceType(), intfIEnumEntry);
  EXPECT_EQ(map._GetNode("AcquisitionStart")->GetPrincipalInterfaceType(), intfICommand);
  EXPECT_EQ(map._GetNode("DeviceUserID")->GetPrincipalInterfaceType(), intfIString);
  EXPECT_EQ(map._GetNode("LUTRegister")->GetPrincipalInterfaceType(), intfIRegister);
  EXPECT_EQ(map._GetNode("Root")->GetPrincipalInterfaceType(), intfICategory);
  EXPECT_EQ(map._GetNode("Device")->GetPrincipalInterfaceType(), intfIPort);
  EXPECT_EQ(map._GetNode("ReverseX")->GetPrincipalInterfaceType(), intfIBoolean);
  // Once a map is loaded, an unknown name gives null and not an exception, so callers have to
  // check.
  EXPECT_EQ(map._GetNode("NoSuchNode"), nullptr);
  EXPECT_EQ(map._Ptr()->GetModelName(), "TestCamera");
  EXPECT_EQ(map._Ptr()->GetVendorName(), "Zentrova");
  CCategoryPtr root = map._GetNode("Root");
  FeatureList_t f;
  root->GetFeatures(f);
  // Must be fatal, since the next line reads f[0].
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[0]->GetNode()->GetName(), "ImageFormatControl");
}

TEST_F(Fixture, IntRegLittleEndianReadIsCachedAndWriteThrough) {
  port.put32le(0x100, 1920);
  CIntegerPtr width = map._GetNode("Width");
  EXPECT_EQ(width->GetValue(), 1920);
  EXPECT_EQ(take(), (std::vector<Access>{{'R', 0x100, 4, le32(1920)}}));
  EXPECT_EQ(width->GetValue(), 1920);
  EXPECT_TRUE(take().empty()) << "second read comes from the cache";
  // The second argument skips the cache; the value is unchanged, so only the log can show the
  // difference.
  EXPECT_EQ(width->GetValue(false, true), 1920);
  EXPECT_EQ(take().size(), 1u) << "IgnoreCache reads the port";
  // 640 fits the increment, which counts from the minimum: 640 - 16 = 624 = 39 * 16.
  width->SetValue(640);
  EXPECT_EQ(take(), (std::vector<Access>{{'W', 0x100, 4, le32(640)}}));
  EXPECT_EQ(width->GetValue(), 640);
  EXPECT_TRUE(take().empty()) << "write-through keeps the written value";
  EXPECT_EQ(width->GetMin(), 16);
  EXPECT_EQ(width->GetMax(), 4096);
  EXPECT_EQ(width->GetInc(), 16);
  EXPECT_EQ(width->GetUnit(), "px");
}

TEST_F(Fixture, BigEndianSignedAndShortRegisters) {
  port.put32be(0x104, 480);
  // The bytes FE FF, low byte first, make 0xFFFE, which is -2 in a signed 16-bit register.
  port.memory[0x108] = 0xFE;
  port.memory[0x109] = 0xFF;
  CIntegerPtr height = map._GetNode("Height");
  CIntegerPtr offset = map._GetNode("OffsetX");
  EXPECT_EQ(height->GetValue(), 480);
  EXPECT_EQ(offset->GetValue(), -2);
  // Discards the two reads, so that the next comparison sees only writes.
  take();
  height->SetValue(600);
  offset->SetValue(-5);
  // -5 is 0xFFFB in 16 bits and goes out as FB FF, with just the two bytes of the register
  // written.
  EXPECT_EQ(take(), (std::vector<Access>{{'W', 0x104, 4, be32(600)}, {'W', 0x108, 2, {0xFB, 0xFF}}}));
  // These limits match the range of a signed two-byte register.
  EXPECT_EQ(offset->GetMin(), -32768);
  EXPECT_EQ(offset->GetMax(), 32767);
  EXPECT_EQ(height->GetMin(), 8) << "pMin";
}

TEST_F(Fixture, RefusedWritesReachNothing) {
  CIntegerPtr width = map._GetNode("Width");
  CIntegerPtr height = map._GetNode("Height");
  // Every case must throw before a write reaches the port. Examples of the limits: 641 - 16 = 625
  // is no multiple of 16, 6 is below Height's minimum of 8, and the text has 17 characters for a
  // 16-byte register.
  struct Case {
    const char* what;
    std::function<void()> write;
  } cases[] = {
      {"above maximum", [&] { width->SetValue(5000); }},
      {"off the increment", [&] { width->SetValue(641); }},
      {"below pMin", [&] { height->SetValue(6); }},
      {"negative offset below signed minimum", [&] { CIntegerPtr(map._GetNode("OffsetX"))->SetValue(-40000); }},
      {"float above maximum", [&] { CFloatPtr(map._GetNode("Gain"))->SetValue(50.0); }},
      {"string too long", [&] { CStringPtr(map._GetNode("DeviceUserID"))->SetValue("0123456789abcdefX"); }},
      {"enum value without entry", [&] { CEnumerationPtr(map._GetNode("PixelFormat"))->SetIntValue(12345); }},
      {"enum unknown symbolic",
       [&] {
         map._GetNode("PixelFormat");
         dynamic_cast<IValue*>(map._GetNode("PixelFormat"))->FromString("Bayer");
       }},
      {"unparsable integer text", [&] { dynamic_cast<IValue*>(map._GetNode("Width"))->FromString("12abc"); }},
  };
  for (const auto& c : cases) {
    // The base class is named because the cases raise different exception types.
    EXPECT_THROW(c.write(), GenericException) << c.what;
    // Reads are allowed, because checking a limit may need a register; only a write counts as a
    // failure.
    for (const auto& a : port.log) EXPECT_NE(a.op, 'W') << c.what;
    // Cleared so that the next case is not judged by this one's traffic.
    port.log.clear();
  }
  // Repeats one refusal to look inside the exception: it has to name the node and carry a source
  // position.
  try {
    width->SetValue(5000);
    FAIL();
  } catch (const OutOfRangeException& e) {
    EXPECT_NE(std::string(e.GetDescription()).find("Width"), std::string::npos);
    EXPECT_NE(std::string(e.GetSourceFileName()), "");
    EXPECT_GT(e.GetSourceLine(), 0u);
  }
}

TEST_F(Fixture, AccessModesLockedReadOnlyAndPortNotAvailable) {
  CIntegerPtr width = map._GetNode("Width");
  // Width's access mode depends on this node, so the change must take effect at once, in both
  // directions, without any invalidation by the test.
  CIntegerPtr(map._GetNode("TLParamsLocked"))->SetValue(1);
  EXPECT_EQ(width->GetAccessMode(), RO);
  take();
  EXPECT_THROW(width->SetValue(640), AccessException);
  EXPECT_TRUE(take().empty());
  CIntegerPtr(map._GetNode("TLParamsLocked"))->SetValue(0);
  EXPECT_EQ(width->GetAccessMode(), RW);

  EXPECT_EQ(map._GetNode("BlackLevel")->GetAccessMode(), RO) << "ImposedAccessMode";
  EXPECT_THROW(CIntegerPtr(map._GetNode("BlackLevel"))->SetValue(3), AccessException);
  EXPECT_EQ(map._GetNode("DeviceVendorName")->GetAccessMode(), RO);
  EXPECT_THROW(CStringPtr(map._GetNode("DeviceVendorName"))->SetValue("x"), AccessException);
  EXPECT_EQ(map._GetNode("ResultingFrameRate")->GetAccessMode(), RO);
  EXPECT_EQ(map._GetNode("Root")->GetAccessMode(), RO);
  // Nothing since the previous take() touched the port: neither the mode queries, nor the refused
  // writes, nor unlocking.
  EXPECT_TRUE(take().empty());

  // The port's mode caps the mode of the nodes behind it, so a writable Width becomes read-only
  // and then unavailable. The map must ask the port again each time.
  port.mode = RO;
  EXPECT_EQ(width->GetAccessMode(), RO);
  port.mode = NA;
  EXPECT_EQ(width->GetAccessMode(), NA);
  EXPECT_THROW(width->GetValue(), AccessException);
  EXPECT_TRUE(take().empty());

  CNodeMapRef unconnected;
  unconnected._LoadXMLFromFile(genapi_test::fixture_path("all_nodes.xml"));
  // Without a port a register node is not available, though the description itself loaded.
  EXPECT_EQ(unconnected._GetNode("Width")->GetAccessMode(), NA);
  // An unknown port name is reported by the return value, not by an exception.
  EXPECT_FALSE(unconnected._Connect(&port, "NoSuchPort"));
}

TEST_F(Fixture, PortExceptionsReachTheCaller) {
  port.fail = true;
  // The port's own exception type arrives unchanged and is not turned into one of the library's.
  EXPECT_THROW(CIntegerPtr(map._GetNode("Width"))->GetValue(), std::invalid_argument);
  port.fail = false;
  EXPECT_EQ(CIntegerPtr(map._GetNode("Width"))->GetValue(), 0) << "a failed read leaves no cache behind";
}

TEST_F(Fixture, MaskedRegistersReadModifyWrite) {
  // In 0x12345601 the second lowest hex digit is FieldA (0), and ReverseX is bit 8, clear because
  // 0x56 is even. The other digits are there to show any damage to neighbouring bits.
  port.put32le(0x110, 0x12345601);
  CIntegerPtr a = map._GetNode("FieldA");
  CIntegerPtr b = map._GetNode("FieldB");
  CBooleanPtr rev = map._GetNode("ReverseX");
  EXPECT_EQ(a->GetValue(), 0x0);
  EXPECT_EQ(b->GetValue(), 1);
  EXPECT_EQ(rev->GetValue(), false);
  EXPECT_EQ(a->GetMax(), 15);
  take();
  a->SetValue(0xA);
  auto log = take();
  ASSERT_FALSE(log.empty());
  // Only the one digit changes, from 0x12345601 to 0x123456A1, and the whole register is written.
  EXPECT_EQ(log.back(), (Access{'W', 0x110, 4, le32(0x123456A1)}));
  // The reads before the write may vary in number, because the old content can come from the port
  // or from the cache.
  for (size_t i = 0; i + 1 < log.size(); ++i) EXPECT_EQ(log[i].op, 'R');
  rev->SetValue(true);
  log = take();
  ASSERT_FALSE(log.empty());
  // Setting bit 8 turns 0x56 into 0x57 and must build on the A1 written before, not on an older
  // copy of the register.
  EXPECT_EQ(log.back(), (Access{'W', 0x110, 4, le32(0x123457A1)}));
  EXPECT_EQ(b->GetValue(), 1);
  EXPECT_EQ(a->GetValue(), 0xA);
  // FieldA has four bits, so 16 must be refused; masking it would silently store 0.
  EXPECT_THROW(a->SetValue(16), OutOfRangeException);

  // Big-endian bit numbering: LSB 31 / MSB 24 is the last byte; signed.
  port.put32be(0x114, 0x000000FE);
  // The byte FE read as a signed 8-bit number is -2, which also explains the minimum of -128.
  CIntegerPtr big = map._GetNode("FieldBig");
  EXPECT_EQ(big->GetValue(), -2);
  EXPECT_EQ(big->GetMin(), -128);
  take();
  big->SetValue(5);
  EXPECT_EQ(take().back(), (Access{'W', 0x114, 4, be32(0x00000005)}));

  // Struct entries share the struct register.
  port.put32le(0x170, 0x00004201);
  // 0x4201 holds a 1 in the lowest bit for StatusReady and 0x42 in the second byte for StatusCode.
  EXPECT_EQ(CIntegerPtr(map._GetNode("StatusReady"))->GetValue(), 1);
  EXPECT_EQ(CIntegerPtr(map._GetNode("StatusCode"))->GetValue(), 0x42);
  EXPECT_EQ(map._GetNode("StatusCode")->GetAccessMode(), RO);
}

TEST_F(Fixture, FloatRegistersAndConverters) {
  double exposure = 1234.5;
  std::memcpy(port.memory.data() + 0x130, &exposure, 8);
  CFloatPtr e = map._GetNode("ExposureAbs");
  EXPECT_DOUBLE_EQ(e->GetValue(), 1234.5);
  // The rate is worked out from the exposure as 1000000 / 1234.5, so it needs no register of its
  // own here.
  EXPECT_NEAR(CFloatPtr(map._GetNode("ResultingFrameRate"))->GetValue(), 1000000 / 1234.5, 1e-9);
  take();
  e->SetValue(100.25);
  // The expected bytes are made with the same memcpy as the input, so the comparison is of the
  // full eight-byte pattern.
  std::vector<uint8_t> bytes(8);
  double v = 100.25;
  std::memcpy(bytes.data(), &v, 8);
  EXPECT_EQ(take(), (std::vector<Access>{{'W', 0x130, 8, bytes}}));
  EXPECT_THROW(e->SetValue(5.0), OutOfRangeException);

  CFloatPtr fr = map._GetNode("FrameRate");
  fr->SetValue(30.0);
  // 30.0 as a single-precision number is 0x41F00000, sent high byte first.
  EXPECT_EQ(take(), (std::vector<Access>{{'W', 0x138, 4, {0x41, 0xF0, 0x00, 0x00}}}));
  // Skipping the cache forces the four bytes to be read back from the port and converted to a
  // double again.
  EXPECT_DOUBLE_EQ(fr->GetValue(false, true), 30.0);
  take();

  // One raw step is a tenth of a unit: 125 reads as 12.5, and writing 20.0 sends 200.
  port.put32le(0x120, 125);
  CFloatPtr gain = map._GetNode("Gain");
  EXPECT_DOUBLE_EQ(gain->GetValue(), 12.5);
  take();
  gain->SetValue(20.0);
  EXPECT_EQ(take(), (std::vector<Access>{{'W', 0x120, 4, le32(200)}}));
  EXPECT_EQ(gain->GetUnit(), "dB");
  // 0.05 corresponds to raw 0.5 and 47.96 to raw 479.6. Cutting the fraction off would send 0 and
  // 479, so the expected 1 and 480 prove rounding.
  gain->SetValue(0.05);
  gain->SetValue(47.96);
  EXPECT_EQ(take(), (std::vector<Access>{{'W', 0x120, 4, le32(1)}, {'W', 0x120, 4, le32(480)}}))
      << "a converted value goes to the nearest raw step";
  EXPECT_FALSE(gain->HasInc());

  port.memory[0x178] = 25;
  // The converter adds 273 on reading (25 + 273 = 298) and takes it off on writing (300 - 273 =
  // 27).
  CIntegerPtr temp = map._GetNode("TemperatureK");
  EXPECT_EQ(temp->GetValue(), 298);
  take();
  temp->SetValue(300);
  EXPECT_EQ(take(), (std::vector<Access>{{'W', 0x178, 2, {27, 0}}}));
}

TEST_F(Fixture, EnumerationEntriesAndAvailability) {
  port.put32le(0x140, 0x01080001);
  CEnumerationPtr pf = map._GetNode("PixelFormat");
  EXPECT_EQ(pf->ToString(), "Mono8");
  EXPECT_EQ(pf->GetCurrentEntry()->GetSymbolic(), "Mono8");
  StringList_t names;
  pf->GetSymbolics(names);
  // The symbolic names leave out entries that are not available now, whereas GetEntries below
  // still returns all three.
  EXPECT_EQ(names, (StringList_t{"Mono8", "Mono16"})) << "RGB8 needs a colour sensor";
  NodeList_t entries;
  pf->GetEntries(entries);
  EXPECT_EQ(entries.size(), 3u);
  EXPECT_EQ(map._GetNode("EnumEntry_PixelFormat_RGB8")->GetAccessMode(), NA);
  take();
  pf->FromString("Mono16");
  EXPECT_EQ(take(), (std::vector<Access>{{'W', 0x140, 4, le32(0x01100007)}}));
  EXPECT_EQ(pf->GetIntValue(), 0x01100007);
  EXPECT_THROW(pf->FromString("RGB8"), AccessException);
  // The refused entry may cause reads, for instance to find out its availability, but no write.
  EXPECT_TRUE(std::none_of(port.log.begin(), port.log.end(), [](const Access& a) { return a.op == 'W'; }));
  port.put32le(0x144, 1);
  // The memory was changed behind the map's back. Without this call the cached sensor type would
  // keep RGB8 unavailable.
  map._GetNode("SensorTypeReg")->InvalidateNode();
  EXPECT_EQ(map._GetNode("EnumEntry_PixelFormat_RGB8")->GetAccessMode(), RO);
  pf->FromString("RGB8");
  EXPECT_EQ(port.get32le(0x140), 0x02180014u);
  EXPECT_EQ(pf->GetEntryByName("Mono8")->GetValue(), 0x01080001);
  EXPECT_EQ(pf->GetEntryByName("Nope"), nullptr);
  port.put32le(0x140, 77);
  map._GetNode("PixelFormatReg")->InvalidateNode();
  // The two ways of asking differ for a value like 77: GetCurrentEntry gives null, while ToString
  // has no text to return and throws.
  EXPECT_EQ(pf->GetCurrentEntry(), nullptr) << "a value without entry has no current entry";
  EXPECT_THROW(pf->ToString(), OutOfRangeException);
}

TEST_F(Fixture, FormulaNodesFollowTheirVariables) {
  port.put32le(0x100, 640);
  port.put32be(0x104, 480);
  port.put32le(0x140, 0x01100007);  // Mono16: 16 bits per pixel
  // Two bytes per pixel follow from the pixel format register, so three registers feed this one
  // value: 640 * 480 * 2 = 614400.
  EXPECT_EQ(CIntegerPtr(map._GetNode("PayloadSize"))->GetValue(), 640 * 480 * 2);
  // The write must also drop whatever was kept for PayloadSize, which would otherwise stay at
  // 614400.
  CIntegerPtr(map._GetNode("Width"))->SetValue(320);
  EXPECT_EQ(CIntegerPtr(map._GetNode("PayloadSize"))->GetValue(), 320 * 480 * 2);
}

TEST_F(Fixture, CommandExecuteAndIsDone) {
  CCommandPtr start = map._GetNode("AcquisitionStart");
  EXPECT_EQ(start->GetAccessMode(), RW);
  start->Execute();
  EXPECT_EQ(take(), (std::vector<Access>{{'W', 0x150, 4, le32(1)}}));
  // The command counts as running while the register still holds the 1 that Execute wrote.
  EXPECT_FALSE(start->IsDone());
  EXPECT_EQ(take(), (std::vector<Access>{{'R', 0x150, 4, le32(1)}})) << "IsDone asks the device";
  // Plays the device's part by clearing the register. No invalidation is needed, since IsDone goes
  // to the port itself.
  port.put32le(0x150, 0);
  EXPECT_TRUE(start->IsDone());
}

TEST_F(Fixture, StringsRegistersAndRepresentations) {
  port.put_text(0x180, "CamVendor");
  EXPECT_EQ(CStringPtr(map._GetNode("DeviceVendorName"))->GetValue(), "CamVendor");
  EXPECT_EQ(CStringPtr(map._GetNode("DeviceVendorName"))->GetMaxLength(), 16);
  take();
  CStringPtr(map._GetNode("DeviceUserID"))->SetValue("hello");
  // The text is padded with zeros to the full 16 bytes, so no tail of a longer earlier text can
  // remain in the device.
  std::vector<uint8_t> expect(16, 0);
  std::memcpy(expect.data(), "hello", 5);
  EXPECT_EQ(take(), (std::vector<Access>{{'W', 0x160, 16, expect}}));
  EXPECT_EQ(CStringPtr(map._GetNode("DeviceModel"))->GetValue(), "Model-1");

  CRegisterPtr lut = map._GetNode("LUTRegister");
  EXPECT_EQ(lut->GetAddress(), 0x1000);
  EXPECT_EQ(lut->GetLength(), 8);
  uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  lut->Set(data, 8);
  EXPECT_EQ(take(), (std::vector<Access>{{'W', 0x1000, 8, {1, 2, 3, 4, 5, 6, 7, 8}}}));
  uint8_t back[8] = {};
  // The last argument skips the cache, so the comparison is with bytes from the port and not with
  // a copy kept by Set.
  lut->Get(back, 8, false, true);
  EXPECT_EQ(std::memcmp(back, data, 8), 0);
  // The text form has two hex digits per byte, in address order and without separators.
  EXPECT_EQ(lut->ToString(), "0102030405060708");

  // WidthReg is the integer register behind Width, and here it is reached as raw bytes with the
  // same address and length.
  CRegisterPtr width_bytes = map._GetNode("WidthReg");
  ASSERT_TRUE(width_bytes.IsValid()) << "integer registers give their bytes too";
  EXPECT_EQ(width_bytes->GetAddress(), 0x100);
  EXPECT_EQ(width_bytes->GetLength(), 4);

  CIntegerPtr ip = map._GetNode("IpAddress");
  ip->FromString("192.168.1.10");
  // The first number of the address, 192 or 0xC0, lands at the lowest register address. back()
  // picks the write and leaves any earlier access aside.
  EXPECT_EQ(take().back(), (Access{'W', 0x1E0, 4, {0xC0, 0xA8, 0x01, 0x0A}}));
  EXPECT_EQ(ip->ToString(), "192.168.1.10");
  EXPECT_EQ(ip->GetRepresentation(), IPV4Address);
}

TEST_F(Fixture, CachingModesAndInvalidators) {
  CIntegerPtr nocache = map._GetNode("NoCacheValue");
  nocache->GetValue();
  nocache->GetValue();
  EXPECT_EQ(take().size(), 2u) << "NoCache reads every time";
  nocache->SetValue(5);
  nocache->GetValue();
  // One write and one read: the value just written is not kept either.
  EXPECT_EQ(take().size(), 2u);

  CIntegerPtr around = map._GetNode("WriteAroundValue");
  around->SetValue(7);
  EXPECT_EQ(around->GetValue(), 7);
  EXPECT_EQ(take(), (std::vector<Access>{{'W', 0x194, 4, le32(7)}, {'R', 0x194, 4, le32(7)}}))
      << "write-around reads back";

  CIntegerPtr inv = map._GetNode("InvalidatedValue");
  inv->GetValue();
  inv->GetValue();
  EXPECT_EQ(take().size(), 1u);
  // InvalidatedValue is cached at this point, so the read that follows can only come from the
  // invalidation.
  CIntegerPtr(map._GetNode("Width"))->SetValue(64);
  inv->GetValue();
  // The exact list also shows that the write to Width does not itself reread the dependent node;
  // that waits until its value is asked for.
  EXPECT_EQ(take(), (std::vector<Access>{{'W', 0x100, 4, le32(64)}, {'R', 0x198, 4, le32(0)}}))
      << "pInvalidator drops the cache when WidthReg changes";
}

TEST_F(Fixture, PollingRefreshesDueNodes) {
  CIntegerPtr polled = map._GetNode("PolledValue");
  polled->GetValue();
  take();
  // PolledValue has a polling time of 100, so 50 is too early and the cache must survive.
  map._Poll(50);
  polled->GetValue();
  EXPECT_TRUE(take().empty());
  // The elapsed times add up: 50 + 60 = 110 passes the limit of 100.
  map._Poll(60);
  // The value changes after the poll, so reading 9 shows that polling only drops the cache and
  // leaves the port access to the next read.
  port.put32le(0x19C, 9);
  EXPECT_EQ(polled->GetValue(), 9);
}

TEST(NodeMaps, AddressesFromPointersFormulasAndIndexes) {
  CNodeMapRef map;
  // The parts of an address are added up. ByPointer is 0x4 + 0x100 = 0x104, ByFormula is 0x8 +
  // 0x100 * 2 = 0x208, and ByIndex is 0x400 + 2 * 0x20 = 0x440 with its length of 2 taken from
  // Len.
  map._LoadXMLFromString(R"(<RegisterDescription ModelName="M" VendorName="V">
      <Integer Name="Base"><Value>0x100</Value></Integer>
      <Integer Name="Index"><Value>2</Value></Integer>
      <Integer Name="Stride"><Value>0x20</Value></Integer>
      <Integer Name="Len"><Value>2</Value></Integer>
      <IntReg Name="ByPointer"><Address>0x4</Address><pAddress>Base</pAddress><Length>4</Length><AccessMode>RW</AccessMode>
        <pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
      <IntReg Name="ByFormula"><Address>0x8</Address>
        <IntSwissKnife Name="Unused"><pVariable Name="B">Base</pVariable><Formula>B * 2</Formula></IntSwissKnife>
        <Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
      <IntReg Name="ByIndex"><Address>0x400</Address><pIndex pOffset="Stride">Index</pIndex><pLength>Len</pLength>
        <AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
      <IntReg Name="Overlapping"><Address>0x440</Address><Length>4</Length><AccessMode>RW</AccessMode>
        <pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
      <Port Name="Device"/></RegisterDescription>)");
  RegisterPort port;
  map._Connect(&port, "Device");
  // The values are thrown away; the reads are made for the addresses and lengths they leave in the
  // log.
  CIntegerPtr(map._GetNode("ByPointer"))->GetValue();
  CIntegerPtr(map._GetNode("ByFormula"))->GetValue();
  CIntegerPtr(map._GetNode("ByIndex"))->GetValue();
  EXPECT_EQ(port.log,
            (std::vector<Access>{{'R', 0x104, 4, le32(0)}, {'R', 0x208, 4, le32(0)}, {'R', 0x440, 2, {0, 0}}}));
  EXPECT_EQ(CRegisterPtr(map._GetNode("ByIndex"))->GetAddress(), 0x440);
  EXPECT_EQ(map._GetNode("Unused"), nullptr) << "an address formula is not a node of the map";

  // A write through the indexed register drops the cache of the fixed one it overlaps.
  CIntegerPtr over = map._GetNode("Overlapping");
  port.put32le(0x440, 0x11223344);
  EXPECT_EQ(over->GetValue(), 0x11223344);
  // Two bytes, EF BE, replace the low half of 0x11223344, which gives the 0x1122BEEF expected
  // below.
  CIntegerPtr(map._GetNode("ByIndex"))->SetValue(0xBEEF);
  port.log.clear();
  EXPECT_EQ(over->GetValue(), 0x1122BEEF);
  // Exactly one read shows that the value was fetched anew and not patched together in the cache.
  EXPECT_EQ(port.log.size(), 1u);

  // The address becomes 0x400 + 3 * 0x20 = 0x460. It must be worked out again, and bytes cached
  // for 0x440 must not be returned for it.
  CIntegerPtr(map._GetNode("Index"))->SetValue(3);
  port.log.clear();
  CIntegerPtr(map._GetNode("ByIndex"))->GetValue();
  EXPECT_EQ(port.log, (std::vector<Access>{{'R', 0x460, 2, {0, 0}}})) << "the index moves the register";
}

TEST(NodeMaps, ValidValueSetLimitsWrites) {
  CNodeMapRef map;
  map._LoadXMLFromString(R"(<RegisterDescription ModelName="M" VendorName="V">
      <Integer Name="Binning"><Value>1</Value><Min>1</Min><Max>4</Max><ValidValueSet>1;2; 4</ValidValueSet></Integer>
      </RegisterDescription>)");
  CIntegerPtr b = map._GetNode("Binning");
  EXPECT_EQ(b->GetIncMode(), listIncrement);
  // The blank before the 4 in the description is skipped.
  EXPECT_EQ(b->GetListOfValidValues(), (int64_autovector_t{1, 2, 4}));
  b->SetValue(4);
  // 3 lies between the minimum of 1 and the maximum of 4, so only the list can refuse it.
  EXPECT_THROW(b->SetValue(3), OutOfRangeException);
  EXPECT_EQ(b->GetValue(), 4);
}

TEST(NodeMaps, SeveralMapsBuiltInParallelStaySeparate) {
  constexpr int kMaps = 6;
  // Both vectors have their final size before a thread starts. Growing them later would move the
  // ports whose addresses the maps keep.
  std::vector<CNodeMapRef> maps(kMaps);
  std::vector<RegisterPort> ports(kMaps);
  std::vector<std::thread> threads;
  for (int i = 0; i < kMaps; ++i) {
    // The index is captured by value because the loop goes on changing it; the vectors are shared
    // by reference, and each thread touches only its own elements.
    threads.emplace_back([&, i] {
      maps[i]._LoadXMLFromFile(genapi_test::fixture_path("all_nodes.xml"));
      maps[i]._Connect(&ports[i], "Device");
      // Each port gets its own width, from 16 to 96, so a map that used another one's port or
      // cache would show a wrong number at the end.
      ports[i].put32le(0x100, static_cast<uint32_t>(16 * (i + 1)));
      // Skipping the cache makes all 100 reads go through the port while the other threads are
      // still building or reading.
      for (int k = 0; k < 100; ++k) CIntegerPtr(maps[i]._GetNode("Width"))->GetValue(false, true);
    });
  }
  // All threads must have finished before the maps are read from this one.
  for (auto& t : threads) t.join();
  for (int i = 0; i < kMaps; ++i) EXPECT_EQ(CIntegerPtr(maps[i]._GetNode("Width"))->GetValue(), 16 * (i + 1));
}

TEST(NodeMaps, ReferenceCopiesShareTheMapAndSecondLoadIsRefused) {
  CNodeMapRef a;
  EXPECT_FALSE(a._IsInitialized());
  // Before a description is loaded this throws, unlike an unknown name in a loaded map, which
  // gives null.
  EXPECT_THROW(a._GetNode("Width"), AccessException);
  a._LoadXMLFromFile(genapi_test::fixture_path("all_nodes.xml"));
  CNodeMapRef b = a;
  // Equal node addresses show that the copy is a second handle on the same map and not a duplicate
  // of it.
  EXPECT_EQ(a._GetNode("Width"), b._GetNode("Width"));
  // The load went through a, yet b refuses too, because the loaded state belongs to the shared
  // map.
  EXPECT_THROW(b._LoadXMLFromFile(genapi_test::fixture_path("all_nodes.xml")), LogicalErrorException);
  // This is the name used when the reference is constructed without one.
  EXPECT_EQ(a._GetDeviceName(), "Device");
  NodeList_t nodes;
  a._GetNodes(nodes);
  EXPECT_GT(nodes.size(), 50u);

  // The missing file is reported when the factory is constructed, not later when a map is made
  // from it.
  EXPECT_THROW(CNodeMapFactory(ContentType_Xml, std::string("/nonexistent/x.xml")), RuntimeException);
  CNodeMapFactory factory(ContentType_Xml, genapi_test::fixture_path("all_nodes.xml"));
  CNodeMapRef c("Camera");
  // The other way to fill a reference: the factory builds the map, which is then attached in place
  // of loading a file through the reference.
  c._Attach(factory.CreateNodeMap("Camera"));
  EXPECT_EQ(c._GetDeviceName(), "Camera");
  EXPECT_NE(c._GetNode("Width"), nullptr);
}

}  // namespace
