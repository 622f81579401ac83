// Loads every module description with the project's GenApi engine, connected under the port
// name each producer module uses, over a port that behaves like the producers' ports: one value
// per address, and a read whose delivered size differs from the requested length fails, as the
// producers' GenApi port refuses it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "genapi/genapi.h"

namespace {

using namespace genapi;

// Registers live in a map keyed by start address, with no notion of overlap: a read must start
// exactly where a value was stored and ask for its full size. A test plants what the producer
// would answer, lets the node map read it, then looks at what the map wrote back.
class ProducerLikePort : public IPort {
 public:
  EAccessMode GetAccessMode() const override { return RW; }

  // An address with no entry reads as zeros at whatever length is asked, so only stored registers
  // can fail on their width. For instance, a register planted with 2 bytes and read with 4 throws.
  void Read(void* buffer, int64_t address, int64_t length) override {
    auto a = static_cast<uint64_t>(address);
    auto it = values.find(a);
    // Zeroing comes before the lookup because the branch for unset registers fills in at most the
    // first byte and leaves the rest as it is here.
    std::memset(buffer, 0, static_cast<size_t>(length));
    if (it != values.end()) {
      if (static_cast<int64_t>(it->second.size()) != length) throw std::invalid_argument("Read size error");
      std::memcpy(buffer, it->second.data(), it->second.size());
    } else if (is_length_register(a)) {
      static_cast<uint8_t*>(buffer)[0] = 8;  // unset texts: eight NUL bytes
    }
    reads.insert(a);
  }
  void Write(const void* buffer, int64_t address, int64_t length) override {
    const auto* p = static_cast<const uint8_t*>(buffer);
    // The entry is replaced as a whole, so its width becomes that of the latest write and a later
    // read has to match that length.
    values[static_cast<uint64_t>(address)] = std::vector<uint8_t>(p, p + length);
    writes.emplace_back(static_cast<uint64_t>(address), std::vector<uint8_t>(p, p + length));
  }

  // Stores the low `width` bytes of `v`, least significant first: 1250000 (0x1312D0) in 4 bytes
  // becomes D0 12 13 00. The width must not exceed 8, as the shift would then reach the size of
  // `v`.
  void set(uint64_t address, uint64_t v, size_t width) {
    std::vector<uint8_t> b(width);
    for (size_t i = 0; i < width; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    values[address] = b;
  }
  // Fills the pair of registers behind a text feature. The length counts the closing NUL, so
  // "stream0" is stored as 8 bytes and its 4-byte length register holds 8; a length without the
  // NUL would make the text read fail on its size.
  void set_text(uint64_t address, uint64_t length_address, const std::string& text) {
    values[address] = std::vector<uint8_t>(text.begin(), text.end());
    values[address].push_back(0);
    set(length_address, text.size() + 1, 4);
  }
  // The reverse of set(): it starts at the last byte and shifts each earlier one in below it. An
  // address without an entry gives 0, the same as a stored zero, and beyond eight bytes only the
  // lowest eight survive.
  uint64_t get(uint64_t address) const {
    uint64_t v = 0;
    auto it = values.find(address);
    if (it == values.end()) return 0;
    for (size_t i = it->second.size(); i-- > 0;) v = (v << 8) | it->second[i];
    return v;
  }

  std::map<uint64_t, std::vector<uint8_t>> values;
  // Writes in the order they arrived. The command tests look at the last one, so they must check
  // it before anything else writes.
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> writes;
  std::set<uint64_t> reads;

 private:
  // Recognises a text's length register by its low 16 bits, and only above the 32-bit range:
  // 0x1e0008ffff0201 matches through 0x0201, while a short address such as 0x2810 is ruled out by
  // the first condition.
  static bool is_length_register(uint64_t a) {
    uint64_t low = a & 0xFFFF;
    return a > 0xFFFFFFFFull && (low == 0x0011 || low == 0x0081 || low == 0x0201);
  }
};

struct FileAndPort {
  const char* file;
  const char* port;
};

// Drives the test that loads every file and also gives Module its port name, so a new description
// needs a row here before any test can connect it.
const FileAndPort kFiles[] = {
    {"CXP_PRODUCERlink_TLSystem_1_0_1.xml", "TLPort"},
    {"CXP_PRODUCERlink_TLInterface_1_0_1.xml", "InterfacePort"},
    {"CXP_PRODUCERlink_TLDevice_1_1_0.xml", "DevicePort"},
    {"CXP_PRODUCERlink_TLDevice_2_1_0.xml", "DevicePort"},
    {"CXP_PRODUCERlink_TLDataStream_1_0_1.xml", "StreamPort"},
    {"CXP_PRODUCERlink_TLSim_1_1_0.xml", "DevicePort"},
    {"CL_PRODUCER_TLSystem_1_0_1.xml", "TLPort"},
    {"CL_PRODUCER_Interface_1_0_1.xml", "InterfacePort"},
    {"CL_PRODUCER_TLDevice_1_0_0.xml", "DevicePort"},
    {"CL_PRODUCER_TLDataStream_1_0_1.xml", "StreamPort"},
};

const char* port_of(const std::string& file) {
  for (const auto& f : kFiles)
    if (file == f.file) return f.port;
  return "";
}

// One description with its own node map and register store, so values planted in one instance do
// not show up in another.
class Module {
 public:
  explicit Module(const std::string& file) {
    map_._LoadXMLFromFile(std::string(ZT_MODULE_XML_DIR) + "/" + file);
    // The map reaches port_ through this address on later reads and writes, so a Module has to
    // stay where it was built and must not be copied or moved.
    connected_ = map_._Connect(&port_, port_of(file));
  }
  bool connected() const { return connected_; }
  ProducerLikePort& port() { return port_; }
  INode* node(const char* name) const { return map_._GetNode(name); }
  CIntegerPtr integer(const char* name) const { return need(name); }
  CFloatPtr flt(const char* name) const { return need(name); }
  CEnumerationPtr enumeration(const char* name) const { return need(name); }
  CStringPtr str(const char* name) const { return need(name); }
  CCommandPtr command(const char* name) const { return need(name); }

  // Features below Root (categories walked, not listed).
  std::vector<INode*> features() const {
    // Walks the tree with an explicit stack. The last feature of a category is taken first, so the
    // result is not in GenApi's order and callers must not depend on it.
    std::vector<INode*> out;
    std::vector<INode*> todo = {node("Root")};
    std::set<INode*> seen;
    while (!todo.empty()) {
      INode* n = todo.back();
      todo.pop_back();
      // The set of seen nodes keeps a feature listed in two categories from being returned twice,
      // and would end the walk if categories referred to each other. A missing Root is dropped
      // here too and gives an empty list.
      if (n == nullptr || !seen.insert(n).second) continue;
      CCategoryPtr cat = n;
      if (cat) {
        FeatureList_t list;
        cat->GetFeatures(list);
        for (IValue* v : list) todo.push_back(v->GetNode());
      } else {
        out.push_back(n);
      }
    }
    return out;
  }

 private:
  // A missing node is recorded as a failure under its name, but the null is still returned, so the
  // typed getters then hand out an empty pointer.
  INode* need(const char* name) const {
    INode* n = node(name);
    EXPECT_NE(n, nullptr) << name;
    return n;
  }

  CNodeMapRef map_;
  ProducerLikePort port_;
  bool connected_ = false;
};

TEST(ModuleXmlGenapi, EveryFileLoadsConnectsAndReadsUnderItsPortName) {
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f.file);
    Module m(f.file);
    ASSERT_TRUE(m.connected()) << "no port node named " << f.port;
    auto features = m.features();
    // Guards the loops below, which would pass without checking anything if the walk found no
    // features.
    EXPECT_GT(features.size(), 3u);
    // A fresh register reads 0, which not every enumeration names: give writable ones a value.
    for (INode* n : features) {
      CEnumerationPtr e = n;
      if (!e || !IsWritable(e)) continue;
      NodeList_t entries;
      e->GetEntries(entries);
      ASSERT_FALSE(entries.empty()) << n->GetName();
      // Writing the first entry's own value also stores the register at the width the description
      // uses, so the read in the next loop finds a matching size.
      e->SetIntValue(CEnumEntryPtr(entries.front())->GetValue());
    }
    for (INode* n : features) {
      CValuePtr v = n;
      ASSERT_TRUE(v) << n->GetName();
      // Commands are left out because they have no value to show, and features that are not
      // readable at the moment are no error.
      if (CCommandPtr(n) || !IsReadable(v)) continue;
      // Catching per feature reports all failing reads of a file, where an escaping exception
      // would end the test at the first.
      try {
        v->ToString();
      } catch (const std::exception& ex) {
        ADD_FAILURE() << n->GetName() << ": " << ex.what();
      }
    }
  }
}

TEST(ModuleXmlGenapi, RegisterWidthsMatchThePorts) {
  // The ports deliver these widths; a description asking for another width fails the read.
  Module sys("CXP_PRODUCERlink_TLSystem_1_0_1.xml");
  sys.port().set(0x1e0005ffff0001, 2, 2);
  sys.port().set(0x1e0001ffff0001, 1, 2);
  sys.port().set(0x1e0002ffff0001, 5, 2);
  sys.port().set_text(0x1e0008ffff0001, 0x1e0008ffff0201, "1.1.4.9");
  EXPECT_EQ(sys.integer("InterfaceCount")->GetValue(), 2);
  EXPECT_EQ(sys.integer("GenTLVersionMinor")->GetValue(), 5);
  EXPECT_EQ(sys.str("TLVersion")->GetValue(), "1.1.4.9");

  Module itf("CXP_PRODUCERlink_TLInterface_1_0_1.xml");
  itf.port().set(0x2e0002ffff0001, 4, 2);
  itf.port().set(0x2e000dffff0001, 0, 2);
  itf.port().set(0x2e0000fffe0100, 4, 8);
  EXPECT_EQ(itf.integer("DeviceCount")->GetValue(), 4);
  EXPECT_EQ(itf.integer("DeviceSelector")->GetValue(), 0);
  EXPECT_EQ(itf.integer("CxpMaxLinkCount")->GetValue(), 4);

  Module dev("CXP_PRODUCERlink_TLDevice_2_1_0.xml");
  dev.port().set(0x3e0007ffff0001, 1, 2);
  dev.port().set_text(0x3e0008ffff0001, 0x3e0008ffff0081, "stream0");
  EXPECT_EQ(dev.integer("StreamCount")->GetValue(), 1);
  EXPECT_EQ(dev.str("StreamID")->GetValue(), "stream0");

  Module ds("CXP_PRODUCERlink_TLDataStream_1_0_1.xml");
  // The stream counters are planted with 8 bytes, unlike the 2-byte counts of the other modules;
  // the port refuses a read of another size.
  ds.port().set(0x4e0002ffff0001, 3, 8);
  ds.port().set(0x4e0003ffff0001, 2, 8);
  EXPECT_EQ(ds.integer("StreamAnnouncedBufferCount")->GetValue(), 3);
  EXPECT_EQ(ds.integer("StreamAnnounceBufferMinimum")->GetValue(), 2);
}

TEST(ModuleXmlGenapi, SelectorsMoveTextRegistersByTheirStride) {
  Module sys("CXP_PRODUCERlink_TLSystem_1_0_1.xml");
  sys.port().set(0x1e0005ffff0001, 3, 2);
  // Selector value 2 moves both addresses by 2 * 0x1000. The text takes 11 bytes with its NUL, so
  // if only the text address moved, the default length of 8 would be refused, and if only the
  // length moved, the text would come back empty.
  sys.port().set_text(0x1e0006ffff0001 + 0x2000, 0x1e0006ffff0201 + 0x2000, "card2(SN2)");
  // The upper limit follows the count planted above: three interfaces give indexes 0 to 2.
  EXPECT_EQ(sys.integer("InterfaceSelector")->GetMax(), 2);
  sys.integer("InterfaceSelector")->SetValue(2);
  EXPECT_EQ(sys.port().get(0x1e0007ffff0001), 2u);
  EXPECT_EQ(sys.str("InterfaceID")->GetValue(), "card2(SN2)");

  Module itf("CXP_PRODUCERlink_TLInterface_1_0_1.xml");
  itf.port().set(0x2e0002ffff0001, 2, 2);
  itf.port().set_text(0x2e000affff0001 + 0x1000, 0x2e000affff0081 + 0x1000, "device1");
  itf.port().set(0x2e0005ffff0001 + 0x1000, 5, 4);
  itf.integer("DeviceSelector")->SetValue(1);
  // The stored size is the length the map wrote, so this checks the width of the selector's write
  // and not just its value.
  EXPECT_EQ(itf.port().values[0x2e000dffff0001].size(), 2u);
  EXPECT_EQ(itf.str("DeviceID")->GetValue(), "device1");
  EXPECT_EQ(itf.enumeration("DeviceAccessStatus")->ToString(), "OpenReadWrite");
}

TEST(ModuleXmlGenapi, InterfaceLinkConfigurationAndPower) {
  Module m("CXP_PRODUCERlink_TLInterface_1_0_1.xml");
  m.enumeration("ZarEvarConfiguration")->FromString("CXP6_X4");
  EXPECT_EQ(m.port().get(0x2e0000fffe0010), 0x40048u);
  // The value is changed behind the node map, so the next line passes only if the register is read
  // again and the CXP6_X4 written before is not kept.
  m.port().set(0x2e0000fffe0010, 0x10038, 4);
  EXPECT_EQ(m.enumeration("ZarEvarConfiguration")->ToString(), "CXP3_X1");
  m.enumeration("FirmwareMode")->FromString("AAAA");
  EXPECT_EQ(m.port().get(0x2e0000fffe0030), 0u);
  // One register holds two bits per link, link 0 lowest: 0xE4 is 11 10 01 00 in binary, which
  // gives links 0 to 3 the states 0, 1, 2 and 3, in the order of the array below.
  m.port().set(0x320, 0xE4, 4);
  const char* states[] = {"PowerOff", "Sensing", "PoInit", "Power24V"};
  for (int link = 0; link < 4; ++link) {
    m.integer("CxpLinkSelector")->SetValue(link);
    EXPECT_EQ(m.enumeration("CxpPoCxpState")->ToString(), states[link]);
  }
  float volts = 23.75f;
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), &volts, 4);
  // Stored directly because set() takes an integer, while this register carries the bytes of a
  // 4-byte float. The address is the one expected for link 3.
  m.port().values[0x2e0000fffe0303] = b;
  m.integer("CxpLinkSelector")->SetValue(3);
  EXPECT_FLOAT_EQ(m.flt("CxpPoCxpVoltage")->GetValue(), 23.75f);
  m.enumeration("CxpPoCxpStatus")->FromString("On");
  EXPECT_EQ(m.port().get(0x300), 0xFFu);
  m.command("DeviceUpdateList")->Execute();
  EXPECT_EQ(m.port().writes.back().first, 0x2e0001ffff0001u);
}

TEST(ModuleXmlGenapi, DeviceFamiliesConvertTheirTimingRegisters) {
  Module newer("CXP_PRODUCERlink_TLDevice_2_1_0.xml");
  // This family counts 125 register units to one unit of the feature: 1250000 / 125 = 10000 on
  // reading, and 1000 * 125 = 125000 on writing the exposure below.
  newer.port().set(0x2803, 1250000, 4);
  EXPECT_DOUBLE_EQ(newer.flt("DeviceFramePeriod")->GetValue(), 10000.0);
  newer.flt("DeviceExposureTime")->SetValue(1000.0);
  EXPECT_EQ(newer.port().get(0x2802), 125000u);
  newer.enumeration("CardioInMask")->FromString("IIN11");
  // Here the input is a bit mask, 1 << 11 = 0x800; the other family below stores the plain number
  // 11 for the same entry name.
  EXPECT_EQ(newer.port().get(0x2810), 0x800u);

  Module fam1("CXP_PRODUCERlink_TLDevice_1_1_0.xml");
  fam1.flt("HardioTriggerDelay")->SetValue(2.5);
  float f = 0;
  // This family keeps the delay as a float without scaling, so the bytes are compared as a float
  // and not through get().
  std::memcpy(&f, fam1.port().values[0x2851].data(), 4);
  EXPECT_FLOAT_EQ(f, 2.5f);
  fam1.enumeration("CardioInMask")->FromString("IIN11");
  EXPECT_EQ(fam1.port().get(0x2810), 11u);
  fam1.port().set(0x2070, 2, 4);
  EXPECT_EQ(fam1.enumeration("IspSwitch")->ToString(), "ZKFunction");
  fam1.enumeration("CameraScanType")->FromString("LineScan");
  EXPECT_EQ(fam1.port().get(0x3e0000fffd0010), 2u);
  fam1.command("DevUserSetLoad")->Execute();
  EXPECT_EQ(fam1.port().writes.back().first, 0x3d0000fffe0004u);

  // The capture library's grabber trigger set-up and trigger counters.
  fam1.enumeration("DeviceTriggerMode")->FromString("Hardware");
  fam1.enumeration("CardioInMask")->SetIntValue(4);
  fam1.flt("CardioGlitchTime")->FromString("1");
  std::memcpy(&f, fam1.port().values[0x2840].data(), 4);
  EXPECT_FLOAT_EQ(f, 1.0f);
  EXPECT_EQ(fam1.enumeration("CardioInMask")->ToString(), "IIN4");
  fam1.port().set(0x2830, 14, 4);
  EXPECT_EQ(fam1.integer("TriggerSend")->GetValue(), 14);
  fam1.command("DeviceTriggerStart")->Execute();
  EXPECT_EQ(fam1.port().writes.back().first, 0x2805u);
}

TEST(ModuleXmlGenapi, CameraLinkConfigurationAndStreamOutput) {
  Module dev("CL_PRODUCER_TLDevice_1_0_0.xml");
  dev.port().set(0x3e0000fffe0030, 0x01010801, 4);
  EXPECT_EQ(dev.enumeration("CLTapConfiguration")->ToString(), "BASE_1T8");
  // The producer sets the tap configuration by its code.
  dev.enumeration("CLTapConfiguration")->SetIntValue(0x01010A01);
  EXPECT_EQ(dev.port().get(0x3e0000fffe0030), 0x01010A01u);
  dev.enumeration("CLAreaTapGeometry")->FromString("Geometry_2X2E_1Y2");
  EXPECT_EQ(dev.port().get(0x3e0000fffe0020), 0x08221120u);
  dev.command("CLLinkApply")->Execute();
  EXPECT_EQ(dev.port().writes.back().first, 0x3e0000fffe0200u);

  Module ds("CL_PRODUCER_TLDataStream_1_0_1.xml");
  ds.port().set(0x4e0000fffe0030, 0x02180014, 4);
  EXPECT_EQ(ds.integer("OutputFormat")->GetValue(), 0x02180014);
  // The port reports RW for everything, so the restriction has to come from the description
  // itself.
  EXPECT_FALSE(IsWritable(ds.integer("OutputWidth")));
}

// The built-in user sets the producers apply when a module opens, feature by feature as the
// producer's user-set loader writes them: JSON integers through the integer interface (or the
// entry value of an enumeration), reals through the float interface, texts from their string form.
struct SetValue {
  const char* feature;
  enum {
    kInt,
    kReal,
    kText
  } kind;
  int64_t i;
  double r;
  const char* t;
};

// Writes each setting, reads it back and adds to `applied` if nothing threw. A mismatch on reading
// back is reported yet still counted, whereas a failed ASSERT leaves the function and drops the
// remaining settings.
void apply_user_set(Module& m, const std::vector<SetValue>& set, int& applied) {
  for (const auto& v : set) {
    INode* n = m.node(v.feature);
    // A skipped feature is not counted, so the totals the callers expect also reveal a node that
    // has gone missing.
    if (n == nullptr) continue;  // features without a register are not in the description
    SCOPED_TRACE(v.feature);
    try {
      switch (v.kind) {
        case SetValue::kInt: {
          // An integer in the set may belong to any of three interfaces: enumeration is tried
          // first, then boolean, and a node that is neither must be an integer.
          CEnumerationPtr e = n;
          CBooleanPtr b = n;
          if (e) {
            e->SetIntValue(v.i);
            EXPECT_EQ(e->GetIntValue(), v.i);
          } else if (b) {
            b->SetValue(v.i != 0);
            EXPECT_EQ(b->GetValue(), v.i != 0);
          } else {
            CIntegerPtr i = n;
            ASSERT_TRUE(i);
            i->SetValue(v.i);
            EXPECT_EQ(i->GetValue(), v.i);
          }
          break;
        }
        case SetValue::kReal: {
          CFloatPtr f = n;
          ASSERT_TRUE(f);
          f->SetValue(v.r);
          // A tolerance is needed because the value may pass through a scaled integer or a 4-byte
          // float register on its way back.
          EXPECT_NEAR(f->GetValue(), v.r, 0.00001);
          break;
        }
        case SetValue::kText: {
          CValuePtr val = n;
          ASSERT_TRUE(val);
          val->FromString(v.t);
          // The text must come back character for character, so a set has to spell it the way the
          // map prints it.
          EXPECT_EQ(val->ToString(), v.t);
          break;
        }
      }
      ++applied;
    } catch (const std::exception& ex) {
      ADD_FAILURE() << ex.what();
    }
  }
}

// These three helpers fill SetValue by position, so reordering its fields means changing them as
// well.
SetValue I(const char* f, int64_t v) { return {f, SetValue::kInt, v, 0, nullptr}; }
SetValue R(const char* f, double v) { return {f, SetValue::kReal, 0, v, nullptr}; }
SetValue S(const char* f, const char* v) { return {f, SetValue::kText, 0, 0, v}; }

TEST(ModuleXmlGenapi, BuiltInUserSetsApply) {
  const std::vector<SetValue> common = {I("StreamSelector", 0),           S("CameraScanType", "AreaScan"),
                                        I("AreaScanBufferUnitNum", 1),    S("DeviceTriggerMode", "Software"),
                                        R("DeviceExposureTime", 1000.0),  R("DeviceFramePeriod", 10000.0),
                                        I("DevicePulseNumber", 0),        I("IspBayerEnable", 0),
                                        S("IspOutputFormat", "BGR"),      I("CxpCtrlPktPayloadSize", 100),
                                        S("DevUserSetDefault", "Default")};
  std::vector<SetValue> doc_a = common;
  for (auto v : {R("PulseGenInDelay", 0.0), R("CameraTriggerDelay", 0.0), S("CardioInMask", "IIN11"),
                 R("CardioInGlitchTime", 1.0), R("CardioOutDelay", 0.0)})
    doc_a.push_back(v);
  std::vector<SetValue> doc_b = common;
  for (auto v : {S("CardioInMask", "IIN11"), R("CardioGlitchTime", 1.0), R("SoftioTriggerDelay", 0.0),
                 R("HardioTriggerDelay", 0.0), R("CardioOutDelay", 0.0), S("IspSwitch", "NULL"),
                 S("CxpTriggerDelayUnit", "Standard")})
    doc_b.push_back(v);
  const std::vector<SetValue> interface_set = {S("FirmwareMode", "AAAA"), I("DeviceSelector", 0),
                                               S("ZarEvarConfiguration", "Auto"), I("CofFecEn", 1),
                                               S("IfUserSetDefault", "Default")};
  // Passed by reference and added to, so it is set back to zero before each further module.
  int applied = 0;
  {
    Module m("CXP_PRODUCERlink_TLDevice_2_1_0.xml");
    apply_user_set(m, doc_a, applied);
    // The 11 common settings plus 5 of this family: all must be found and applied. The next family
    // adds 7 and expects 18.
    EXPECT_EQ(applied, 16);
    EXPECT_EQ(m.port().get(0x2810), 0x800u);
    // The glitch time of 1.0 at 125 units each; the address is the one where the other family
    // stores a float.
    EXPECT_EQ(m.port().get(0x2840), 125u);
  }
  applied = 0;
  {
    Module m("CXP_PRODUCERlink_TLDevice_1_1_0.xml");
    apply_user_set(m, doc_b, applied);
    EXPECT_EQ(applied, 18);
    EXPECT_EQ(m.port().get(0x3e0000fffd0040), 100u);
  }
  applied = 0;
  {
    Module m("CXP_PRODUCERlink_TLInterface_1_0_1.xml");
    // One device is announced before the set selects device 0.
    m.port().set(0x2e0002ffff0001, 1, 2);
    apply_user_set(m, interface_set, applied);
    EXPECT_EQ(applied, 5);
    EXPECT_EQ(m.port().get(0x2e0000fffe0010), 1u);
  }
}

}  // namespace
