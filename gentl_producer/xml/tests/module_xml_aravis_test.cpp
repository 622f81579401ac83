// Loads every module description with an independent GenApi implementation (Aravis, test only)
// over an in-memory port that behaves like the producers' ports: one value per address, values
// as the last write left them. Checks that every feature resolves and reads, and that selectors,
// converters, enumerations and commands reach the registers of the module's register map.

#include <arv.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Each address is a register of its own, with no overlap: 0x3e0000fffe0020 and 0x3e0000fffe0021
// hold separate 4-byte values. The set_ helpers change values without a trace in writes, so that
// log shows just what came through the device port.
struct RegisterStore {
  std::map<uint64_t, std::vector<uint8_t>> values;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> writes;

  void set_u32(uint64_t address, uint32_t v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    values[address] = b;
  }
  void set_u16(uint64_t address, uint16_t v) {
    std::vector<uint8_t> b(2);
    std::memcpy(b.data(), &v, 2);
    values[address] = b;
  }
  void set_text(uint64_t address, uint64_t length_address, const std::string& text) {
    values[address] = std::vector<uint8_t>(text.begin(), text.end());
    values[address].push_back(0);
    // The length counts the closing NUL, so "device1" is stored with length 8.
    set_u32(length_address, static_cast<uint32_t>(text.size() + 1));
  }
  // An address never set reads as 0, and a value shorter than four bytes fills the first bytes and
  // leaves the rest 0.
  uint32_t u32(uint64_t address) const {
    uint32_t v = 0;
    auto it = values.find(address);
    if (it != values.end()) std::memcpy(&v, it->second.data(), std::min<size_t>(4, it->second.size()));
    return v;
  }
};

// Length registers of text registers (addresses above 2^32 ending in 0011, 0081 or 0201) read 8
// until set, so that unset texts read as eight NUL bytes.
bool is_length_register(uint64_t a) {
  // The low 16 bits must match exactly; 0x3e0008ffff0081 ends in 0081 and lies above 2^32, so it
  // counts.
  uint64_t low = a & 0xFFFF;
  return a > 0xFFFFFFFFull && (low == 0x0011 || low == 0x0081 || low == 0x0201);
}

}  // namespace

extern "C" {

// The parent instance must stay the first member: GObject treats a pointer to this struct as a
// pointer to ArvDevice, and the casts below rely on the shared address.
struct ZtRegDevice {
  ArvDevice parent_instance;
  // A raw pointer, because GObject allocates the instance without running C++ constructors; init
  // creates the store and finalize deletes it.
  RegisterStore* store;
};
struct ZtRegDeviceClass {
  ArvDeviceClass parent_class;
};

// Defines zt_reg_device_get_type and zt_reg_device_parent_class, and expects the init and
// class_init functions below under exactly these names.
G_DEFINE_TYPE(ZtRegDevice, zt_reg_device, ARV_TYPE_DEVICE)

static gboolean zt_reg_read(ArvDevice* device, guint64 address, guint32 size, void* buffer, GError**) {
  auto* self = reinterpret_cast<ZtRegDevice*>(device);
  // Cleared first, so an address without a value, or the tail of a read longer than the stored
  // value, comes back as zeros and not as an error.
  std::memset(buffer, 0, size);
  auto it = self->store->values.find(address);
  if (it != self->store->values.end()) {
    std::memcpy(buffer, it->second.data(), std::min<size_t>(size, it->second.size()));
  } else if (is_length_register(address) && size >= 1) {
    // Reached when nothing is stored at the address, so a length written by set_text takes
    // precedence over this default.
    static_cast<uint8_t*>(buffer)[0] = 8;
  }
  return TRUE;
}

static gboolean zt_reg_write(ArvDevice* device, guint64 address, guint32 size, void* buffer, GError**) {
  auto* self = reinterpret_cast<ZtRegDevice*>(device);
  auto* p = static_cast<const uint8_t*>(buffer);
  // Keeps the width of the write as it came, which lets a test check how many bytes a register
  // takes.
  std::vector<uint8_t> bytes(p, p + size);
  self->store->values[address] = bytes;
  self->store->writes.emplace_back(address, bytes);
  return TRUE;
}

static gboolean zt_reg_read_u32(ArvDevice* device, guint64 address, guint32* value, GError** error) {
  // Both 32-bit accessors go through the memory functions, so they share the same store and the
  // same log of writes.
  return zt_reg_read(device, address, 4, value, error);
}

static gboolean zt_reg_write_u32(ArvDevice* device, guint64 address, guint32 value, GError** error) {
  return zt_reg_write(device, address, 4, &value, error);
}

// The store has to be deleted before chaining up, since the parent's finalize ends with the
// instance itself being released.
static void zt_reg_device_finalize(GObject* object) {
  delete reinterpret_cast<ZtRegDevice*>(object)->store;
  G_OBJECT_CLASS(zt_reg_device_parent_class)->finalize(object);
}

static void zt_reg_device_init(ZtRegDevice* self) { self->store = new RegisterStore(); }

// Aravis reaches the store through these four slots, and the finalize slot ties the store's
// lifetime to the last reference on the device.
static void zt_reg_device_class_init(ZtRegDeviceClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = zt_reg_device_finalize;
  ArvDeviceClass* device_class = ARV_DEVICE_CLASS(klass);
  device_class->read_memory = zt_reg_read;
  device_class->write_memory = zt_reg_write;
  device_class->read_register = zt_reg_read_u32;
  device_class->write_register = zt_reg_write_u32;
}

}  // extern "C"

namespace {

const std::vector<std::string> kFiles = {
    "CXP_PRODUCERlink_TLSystem_1_0_1.xml",     "CXP_PRODUCERlink_TLInterface_1_0_1.xml",
    "CXP_PRODUCERlink_TLDevice_1_1_0.xml",     "CXP_PRODUCERlink_TLDevice_2_1_0.xml",
    "CXP_PRODUCERlink_TLDataStream_1_0_1.xml", "CXP_PRODUCERlink_TLSim_1_1_0.xml",
    "CL_PRODUCER_TLSystem_1_0_1.xml",          "CL_PRODUCER_Interface_1_0_1.xml",
    "CL_PRODUCER_TLDevice_1_0_0.xml",          "CL_PRODUCER_TLDataStream_1_0_1.xml",
};

// One description loaded over its own register store.
class Module {
 public:
  explicit Module(const std::string& file) {
    std::ifstream in(std::string(ZT_MODULE_XML_DIR) + "/" + file, std::ios::binary);
    // If the file cannot be opened the text stays empty, which loaded() reports as false.
    xml_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    device_ = static_cast<ZtRegDevice*>(g_object_new(zt_reg_device_get_type(), nullptr));
    gc_ = arv_gc_new(ARV_DEVICE(device_), xml_.data(), xml_.size());
    // Tests change registers directly in the store between reads. With caching on, a feature could
    // return the value from before such a change.
    arv_gc_set_register_cache_policy(gc_, ARV_REGISTER_CACHE_POLICY_DISABLE);
  }
  // Releases the two references taken in the constructor, the description before the device it
  // reads through.
  ~Module() {
    g_object_unref(gc_);
    g_object_unref(device_);
  }
  // A copy would hold the same two pointers and release them a second time.
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  bool loaded() const { return !xml_.empty() && gc_ != nullptr; }
  // The store belongs to the device, so the reference is valid as long as this Module lives.
  RegisterStore& regs() { return *device_->store; }
  ArvGcNode* node(const char* name) { return arv_gc_get_node(gc_, name); }

  // Runs one Aravis accessor on the named node as its interface type; any error fails the test.
  template <typename Cast, typename Fn, typename... Args>
  auto call(const char* name, Cast cast, Fn fn, Args... args) {
    GError* e = nullptr;
    auto* typed = cast(need(name));
    // Chosen at compile time from the accessor's return type: setters and commands return void and
    // have nothing to store, getters return a value that is passed on after the error check.
    if constexpr (std::is_void_v<decltype(fn(typed, args..., &e))>) {
      fn(typed, args..., &e);
      check(e, name);
    } else {
      auto v = fn(typed, args..., &e);
      check(e, name);
      return v;
    }
  }
  // Turns a null result into an empty string, since building a std::string from null is not
  // allowed.
  static std::string text(const char* v) { return v ? v : ""; }

  int64_t get_int(const char* name) { return call(name, ARV_GC_INTEGER, arv_gc_integer_get_value); }
  void set_int(const char* name, int64_t v) { call(name, ARV_GC_INTEGER, arv_gc_integer_set_value, v); }
  double get_float(const char* name) { return call(name, ARV_GC_FLOAT, arv_gc_float_get_value); }
  void set_float(const char* name, double v) { call(name, ARV_GC_FLOAT, arv_gc_float_set_value, v); }
  // Reads the name of the current entry, not its number; set_enum likewise selects by name.
  std::string get_enum(const char* name) {
    return text(call(name, ARV_GC_ENUMERATION, arv_gc_enumeration_get_string_value));
  }
  void set_enum(const char* name, const char* v) {
    call(name, ARV_GC_ENUMERATION, arv_gc_enumeration_set_string_value, v);
  }
  std::string get_string(const char* name) { return text(call(name, ARV_GC_STRING, arv_gc_string_get_value)); }
  void execute(const char* name) { call(name, ARV_GC_COMMAND, arv_gc_command_execute); }

  // Feature names below Root, categories first visited depth-first.
  std::vector<std::string> walk() {
    std::vector<std::string> out;
    std::vector<std::string> todo = {"Root"};
    std::set<std::string> seen;
    while (!todo.empty()) {
      std::string n = todo.back();
      todo.pop_back();
      // A feature listed under two categories is returned once, and a category that leads back to
      // itself cannot loop for ever.
      if (!seen.insert(n).second) continue;
      ArvGcNode* nd = node(n.c_str());
      if (nd == nullptr) {
        // An unresolved name fails the test but the walk goes on, so one run lists all the missing
        // ones it meets.
        ADD_FAILURE() << "feature " << n << " does not resolve";
        continue;
      }
      if (ARV_IS_GC_CATEGORY(nd)) {
        for (const GSList* f = arv_gc_category_get_features(ARV_GC_CATEGORY(nd)); f; f = f->next)
          todo.emplace_back(static_cast<const char*>(f->data));
      } else {
        out.push_back(n);
      }
    }
    return out;
  }

 private:
  ArvGcNode* need(const char* name) {
    ArvGcNode* n = node(name);
    EXPECT_NE(n, nullptr) << name;
    return n;
  }
  static void check(GError* e, const char* name) {
    if (e != nullptr) {
      ADD_FAILURE() << name << ": " << e->message;
      // The accessor hands the error over to its caller, so it is freed here once its message has
      // been used.
      g_error_free(e);
    }
  }

  std::string xml_;
  ZtRegDevice* device_ = nullptr;
  ArvGc* gc_ = nullptr;
};

// Stores the float's bit pattern unchanged, so 24.5 lies in the register as 0x41C40000.
void put_float(RegisterStore& r, uint64_t address, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  r.set_u32(address, bits);
}

// Works in two passes, since a selector among the enumerations can decide what other features
// read; all writable ones get a value before the first feature is read.
TEST(ModuleXml, EveryFeatureResolvesAndReads) {
  for (const auto& file : kFiles) {
    SCOPED_TRACE(file);
    Module m(file);
    ASSERT_TRUE(m.loaded());
    auto features = m.walk();
    // Catches a description that parses but whose Root leads to almost nothing.
    EXPECT_GT(features.size(), 3u);
    // Give writable enumerations a valid value first: a fresh register reads 0.
    for (const auto& f : features) {
      ArvGcNode* n = m.node(f.c_str());
      if (!ARV_IS_GC_ENUMERATION(n)) continue;
      if (arv_gc_feature_node_get_actual_access_mode(ARV_GC_FEATURE_NODE(n)) != ARV_GC_ACCESS_MODE_RW) continue;
      const GSList* entries = arv_gc_enumeration_get_entries(ARV_GC_ENUMERATION(n));
      ASSERT_NE(entries, nullptr) << f;
      // Picks the first entry by name, because the 0 of a fresh register need not belong to an
      // entry, and reading the enumeration would then fail.
      m.set_enum(f.c_str(), arv_gc_feature_node_get_name(ARV_GC_FEATURE_NODE(entries->data)));
    }
    for (const auto& f : features) {
      ArvGcNode* n = m.node(f.c_str());
      // Commands carry no value to read, and the next line leaves out write-only features for the
      // same reason.
      if (ARV_IS_GC_COMMAND(n)) continue;
      if (arv_gc_feature_node_get_actual_access_mode(ARV_GC_FEATURE_NODE(n)) == ARV_GC_ACCESS_MODE_WO) continue;
      GError* e = nullptr;
      // The returned text is not looked at; what counts is whether reading it raised an error.
      arv_gc_feature_node_get_value_as_string(ARV_GC_FEATURE_NODE(n), &e);
      if (e) {
        ADD_FAILURE() << f << ": " << e->message;
        g_error_free(e);
      }
    }
  }
}

TEST(ModuleXml, SystemSelectorIndexesInterfaceIds) {
  Module m("CXP_PRODUCERlink_TLSystem_1_0_1.xml");
  auto& r = m.regs();
  r.set_u16(0x1e0005ffff0001, 3);
  // Interface entries lie 0x1000 apart, so the text and the length of index 2 are both shifted by
  // 0x2000.
  r.set_text(0x1e0006ffff0001 + 2 * 0x1000, 0x1e0006ffff0201 + 2 * 0x1000, "card2(SN2)");
  r.set_text(0x1e0003ffff0001, 0x1e0003ffff0201, "/usr/lib/cxp.cti");
  EXPECT_EQ(m.get_int("InterfaceCount"), 3);
  GError* e = nullptr;
  // The selector's upper limit follows the count register: 3 interfaces give indices 0 to 2.
  EXPECT_EQ(arv_gc_integer_get_max(ARV_GC_INTEGER(m.node("InterfaceSelector")), &e), 2);
  EXPECT_EQ(e, nullptr);
  m.set_int("InterfaceSelector", 2);
  EXPECT_EQ(r.u32(0x1e0007ffff0001), 2u);
  // No address is passed here: the selector value just written leads the read to the third entry.
  EXPECT_EQ(m.get_string("InterfaceID"), "card2(SN2)");
  EXPECT_EQ(m.get_string("TLPath"), "/usr/lib/cxp.cti");
  // The test sets no register for this feature, so the text comes from the description itself.
  EXPECT_EQ(m.get_string("TLType"), "CXP");
  m.execute("InterfaceUpdateList");
  // Must hold before back() is called, which is undefined on an empty vector.
  ASSERT_FALSE(r.writes.empty());
  EXPECT_EQ(r.writes.back().first, 0x1e0004ffff0001u);
}

TEST(ModuleXml, InterfaceDeviceSelectorAndLinkConfiguration) {
  Module m("CXP_PRODUCERlink_TLInterface_1_0_1.xml");
  auto& r = m.regs();
  r.set_u16(0x2e0002ffff0001, 2);
  r.set_text(0x2e000affff0001 + 0x1000, 0x2e000affff0081 + 0x1000, "device1");
  m.set_int("DeviceSelector", 1);
  // An assertion on the stored bytes, since u32() would give the same number for a 2-byte and a
  // 4-byte write.
  ASSERT_EQ(r.values[0x2e000dffff0001].size(), 2u);  // the selector register is 2 bytes wide
  EXPECT_EQ(m.get_string("DeviceID"), "device1");
  m.set_enum("ZarEvarConfiguration", "CXP6_X4");
  EXPECT_EQ(r.u32(0x2e0000fffe0010), 0x40048u);
  // Changes the register behind the description, so this checks the way back from number to entry
  // name.
  r.set_u32(0x2e0000fffe0010, 1);
  EXPECT_EQ(m.get_enum("ZarEvarConfiguration"), "Auto");
  m.set_enum("FirmwareMode", "ABCD");
  EXPECT_EQ(r.u32(0x2e0000fffe0030), 3u);
  m.set_enum("IfUserSetSelector", "UserSet1");
  m.execute("IfUserSetSave");
  // The log shows that the command's write came last; the next line checks that it wrote a 1.
  EXPECT_EQ(r.writes.back().first, 0x2d0000fffe0008u);
  EXPECT_EQ(r.u32(0x2d0000fffe0008), 1u);
}

TEST(ModuleXml, InterfacePowerReadingsFollowTheLinkSelector) {
  Module m("CXP_PRODUCERlink_TLInterface_1_0_1.xml");
  auto& r = m.regs();
  // Two bits per link, lowest link first: 0xE4 is 11 10 01 00 in binary, so link 2 gives (0xE4 >>
  // 4) & 3 = 2, PoInit.
  r.set_u32(0x320, 0xE4);  // links 0..3: PowerOff, Sensing, PoInit, Power24V
  // Only this address holds a voltage, so the reading below succeeds if selecting link 2 leads to
  // offset 2 in the block at 0300.
  put_float(r, 0x2e0000fffe0302, 24.5f);
  const char* states[] = {"PowerOff", "Sensing", "PoInit", "Power24V"};
  for (int link = 0; link < 4; ++link) {
    m.set_int("CxpLinkSelector", link);
    EXPECT_EQ(m.get_enum("CxpPoCxpState"), states[link]) << link;
  }
  m.set_int("CxpLinkSelector", 2);
  EXPECT_FLOAT_EQ(m.get_float("CxpPoCxpVoltage"), 24.5f);
  m.set_enum("CxpPoCxpStatus", "Off");
  // 0xAA is the value 2 in all four two-bit fields, so the write covers the whole byte although
  // link 2 is still selected.
  EXPECT_EQ(r.u32(0x300), 0xAAu);
}

TEST(ModuleXml, NewerFamiliesConvertCardTicks) {
  Module m("CXP_PRODUCERlink_TLDevice_2_1_0.xml");
  auto& r = m.regs();
  // These registers count 125 ticks to one unit of the feature: 125000 reads as 1000.0, and in the
  // other direction 25.0 writes 3125 and 2.0 writes 250.
  r.set_u32(0x2802, 125000);
  EXPECT_DOUBLE_EQ(m.get_float("DeviceExposureTime"), 1000.0);
  m.set_float("DeviceExposureTime", 25.0);
  EXPECT_EQ(r.u32(0x2802), 3125u);
  m.set_float("CardioOutDelay", 2.0);
  EXPECT_EQ(r.u32(0x2852), 250u);
  m.set_enum("CardioInMask", "IIN5");
  // The input is stored as a bit mask here, so IIN5 becomes 32; the other device description
  // stores the plain number 5 at the same address.
  EXPECT_EQ(r.u32(0x2810), 1u << 5);
  EXPECT_EQ(m.node("IspSwitch"), nullptr);  // no ISP function block on these cards' description
}

TEST(ModuleXml, FamilyOneReadsConvertedFloats) {
  Module m("CXP_PRODUCERlink_TLDevice_1_1_0.xml");
  auto& r = m.regs();
  m.set_float("DeviceExposureTime", 25.0);
  float f = 0;
  // The register holds the float's own bits, without conversion to ticks, so the raw bytes are
  // copied back into a float for comparison.
  std::memcpy(&f, r.values[0x2802].data(), 4);
  EXPECT_FLOAT_EQ(f, 25.0f);
  m.set_enum("CardioInMask", "IIN5");
  EXPECT_EQ(r.u32(0x2810), 5u);
  m.set_enum("CardioInMask", "NULL");
  // The entry NULL is stored as 255, which keeps it apart from input number 0.
  EXPECT_EQ(r.u32(0x2810), 255u);
  m.set_enum("CameraScanType", "LineScan");
  EXPECT_EQ(r.u32(0x3e0000fffd0010), 2u);
  r.set_u32(0x2070, 2);
  EXPECT_EQ(m.get_enum("IspSwitch"), "ZKFunction");
  m.execute("DevicePulseClear");
  EXPECT_EQ(r.writes.back().first, 0x2820u);
  EXPECT_EQ(r.u32(0x2820), 1u);
  r.set_u16(0x3e0007ffff0001, 1);
  // No stream selector has been written, so its register reads 0 and StreamID is taken from the
  // base address.
  r.set_text(0x3e0008ffff0001, 0x3e0008ffff0081, "stream0");
  EXPECT_EQ(m.get_string("StreamID"), "stream0");
}

TEST(ModuleXml, CameraLinkDeviceAndStream) {
  Module dev("CL_PRODUCER_TLDevice_1_0_0.xml");
  auto& r = dev.regs();
  // Both values are placed directly in the store, and the two reads below must map them to entry
  // names.
  r.set_u32(0x3e0000fffe0030, 0x01010801);
  r.set_u32(0x3e0000fffe0020, 0x01110110);
  EXPECT_EQ(dev.get_enum("CLTapConfiguration"), "BASE_1T8");
  EXPECT_EQ(dev.get_enum("CLAreaTapGeometry"), "Geometry_1X_1Y");
  dev.set_enum("CLLineTapGeometry", "Geometry_2XE");
  // This register is one address above the area geometry's 0x3e0000fffe0020, and the two hold
  // independent values.
  EXPECT_EQ(r.u32(0x3e0000fffe0021), 0x02211000u);
  dev.set_int("CLImageWidth", 1920);
  EXPECT_EQ(r.u32(0x3e0000fffe0040), 1920u);
  dev.execute("CLStreamControlApply");
  EXPECT_EQ(r.writes.back().first, 0x3e0000fffe0100u);

  // A second Module has a store of its own, so nothing written for the device above is visible to
  // the stream.
  Module ds("CL_PRODUCER_TLDataStream_1_0_1.xml");
  auto& s = ds.regs();
  s.set_u32(0x4e0000fffe0010, 1920);
  s.set_u32(0x4e0000fffe0020, 1080);
  s.set_u32(0x4e0000fffe0030, 0x01080001);
  // The three output features return the register contents unchanged, the format as a plain
  // integer rather than an entry name.
  EXPECT_EQ(ds.get_int("OutputWidth"), 1920);
  EXPECT_EQ(ds.get_int("OutputHeight"), 1080);
  EXPECT_EQ(ds.get_int("OutputFormat"), 0x01080001);
}

}  // namespace
