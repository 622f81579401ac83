// Differential tests: Aravis evaluates the same descriptions over the same register maps and must
// agree with the engine on every value read and on every byte written.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "aravis_memory_device.h"
#include "register_port.h"

using namespace genapi;

namespace {

// Binary mode hands over the bytes as they lie in the file. A file that cannot be opened gives an
// empty string, and the trouble shows only when the text is loaded.
std::string fixture_text() {
  std::ifstream in(genapi_test::fixture_path("all_nodes.xml"), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One description loaded twice: into the engine's node map over port, and into an Aravis device
// over aravis_memory. The two byte arrays are separate, so a write on one side leaves the other
// alone, and comparing the arrays tells whether both sides wrote the same bytes. A test therefore
// makes each change on both sides, or edits port.memory directly and then calls sync_to_aravis.
struct Pair {
  explicit Pair(const std::string& xml) {
    map._LoadXMLFromString(xml);
    map._Connect(&port, "Device");
    aravis_memory = port.memory;
    // The device keeps the address of aravis_memory, not a copy of its bytes, so it has to be
    // given the member itself.
    dev = aravis_ref::make_device(aravis_memory, xml);
  }
  ~Pair() { g_object_unref(dev); }
  // Assigns into the same vector object, so the address held by the device stays good. The tests
  // call it after their direct edits of port.memory and before the first feature is read, so that
  // both sides start from equal bytes.
  void sync_to_aravis() { aravis_memory = port.memory; }
  // A name Aravis does not know is recorded as a failure, but EXPECT_NE does not end the test, so
  // the null still goes back to the caller.
  ArvGcNode* an(const char* name) {
    ArvGcNode* n = aravis_ref::node(dev, name);
    EXPECT_NE(n, nullptr) << name;
    return n;
  }
  // Aravis has separate getters for enumerations and booleans, so the node's type is tested first
  // and the integer getter is the fallback. All three come back as int64_t, which lets one loop
  // compare features of different kinds.
  int64_t arv_int(const char* name) {
    GError* err = nullptr;
    ArvGcNode* n = an(name);
    int64_t v = ARV_IS_GC_ENUMERATION(n) ? arv_gc_enumeration_get_int_value(ARV_GC_ENUMERATION(n), &err)
                : ARV_IS_GC_BOOLEAN(n)   ? arv_gc_boolean_get_value(ARV_GC_BOOLEAN(n), &err)
                                         : arv_gc_integer_get_value(ARV_GC_INTEGER(n), &err);
    check(err, name);
    return v;
  }
  double arv_float(const char* name) {
    GError* err = nullptr;
    double v = arv_gc_float_get_value(ARV_GC_FLOAT(an(name)), &err);
    check(err, name);
    return v;
  }
  std::string arv_string(const char* name) {
    GError* err = nullptr;
    ArvGcNode* n = an(name);
    const char* s = ARV_IS_GC_ENUMERATION(n) ? arv_gc_enumeration_get_string_value(ARV_GC_ENUMERATION(n), &err)
                                             : arv_gc_string_get_value(ARV_GC_STRING(n), &err);
    check(err, name);
    // Null, as may follow an error, becomes an empty string, because a std::string cannot be built
    // from a null pointer.
    return s ? s : "";
  }
  // Makes the same three-way choice as arv_int. For a boolean any non-zero value counts as true,
  // which matches how the write test drives the engine's side.
  void arv_set_int(const char* name, int64_t v) {
    GError* err = nullptr;
    ArvGcNode* n = an(name);
    if (ARV_IS_GC_ENUMERATION(n))
      arv_gc_enumeration_set_int_value(ARV_GC_ENUMERATION(n), v, &err);
    else if (ARV_IS_GC_BOOLEAN(n))
      arv_gc_boolean_set_value(ARV_GC_BOOLEAN(n), v != 0, &err);
    else
      arv_gc_integer_set_value(ARV_GC_INTEGER(n), v, &err);
    check(err, name);
  }
  void arv_set_float(const char* name, double v) {
    GError* err = nullptr;
    arv_gc_float_set_value(ARV_GC_FLOAT(an(name)), v, &err);
    check(err, name);
  }
  // For an enumeration the text is the name of an entry, the counterpart of FromString on the
  // engine's side.
  void arv_set_string(const char* name, const char* v) {
    GError* err = nullptr;
    ArvGcNode* n = an(name);
    if (ARV_IS_GC_ENUMERATION(n))
      arv_gc_enumeration_set_string_value(ARV_GC_ENUMERATION(n), v, &err);
    else
      arv_gc_string_set_value(ARV_GC_STRING(n), v, &err);
    check(err, name);
  }
  // Turns an Aravis error into a test failure that carries the node's name, then frees it. The
  // helpers above start each call with a null err of their own, as GLib expects the error pointer
  // to be clear before a call that may set it.
  static void check(GError* err, const char* name) {
    if (err) {
      ADD_FAILURE() << "Aravis: " << name << ": " << err->message;
      g_error_free(err);
    }
  }
  CNodeMapRef map;
  genapi_test::RegisterPort port;
  std::vector<uint8_t> aravis_memory;
  // Holds one reference, dropped in the destructor's body. That body runs before the members are
  // destroyed, so aravis_memory still exists while the device is released.
  aravis_ref::MemoryDevice* dev;
};

// mt19937 gives the same sequence for the same seed on every platform, so a failing register map
// can be made again from the seed alone. Each byte is the low 8 bits of one draw.
void randomise(std::vector<uint8_t>& m, unsigned seed) {
  std::mt19937 rng(seed);
  for (auto& b : m) b = static_cast<uint8_t>(rng());
}

// Reads the same features on both sides over 20 random register maps. The pixel format, the vendor
// text and the double at 0x130 get chosen values in place of random ones. A fresh Pair for each
// seed keeps selector settings of one round out of the next.
TEST(AravisDiff, ReadsAgreeOverRandomRegisterMaps) {
  const std::string xml = fixture_text();
  const char* ints[] = {"Width",       "Height",     "OffsetX",      "FieldA",    "FieldB",        "FieldBig",
                        "StatusReady", "StatusCode", "TemperatureK", "IpAddress", "SensorTypeReg", "NoCacheValue",
                        "ReverseX",    "GainRaw",    "WidthReg",     "HeightReg", "PolledValue",   "LutValue"};
  const char* floats[] = {"Gain", "ExposureReg", "FrameRate", "ResultingFrameRate"};
  for (unsigned seed = 1; seed <= 20; ++seed) {
    Pair p(xml);
    randomise(p.port.memory, seed);
    p.port.put32le(0x140, seed % 2 ? 0x01080001 : 0x01100007);  // a known pixel format
    p.port.put_text(0x180, "Vendor" + std::to_string(seed));
    // Puts a zero at 0x180 + 15, so the text has an end within sixteen bytes whatever follows it
    // in the random memory.
    p.port.memory[0x18F] = 0;
    // Random bytes could form a NaN or an enormous number here, so a plain finite value replaces
    // them: seed 1 gives 103.25, seed 20 gives 165.
    double exposure = 100.0 + seed * 3.25;
    std::memcpy(p.port.memory.data() + 0x130, &exposure, 8);
    p.sync_to_aravis();
    // A node without the integer interface is read as a boolean, with true counted as 1, so that
    // it compares with the number from arv_int.
    for (const char* n : ints)
      EXPECT_EQ(CIntegerPtr(p.map._GetNode(n)).IsValid() ? CIntegerPtr(p.map._GetNode(n))->GetValue()
                                                         : (CBooleanPtr(p.map._GetNode(n))->GetValue() ? 1 : 0),
                p.arv_int(n))
          << n << " seed " << seed;
    for (const char* n : floats) {
      double ours = CFloatPtr(p.map._GetNode(n))->GetValue();
      double theirs = p.arv_float(n);
      // NaN is unequal even to itself, so EXPECT_DOUBLE_EQ would fail where both sides agree on
      // NaN. The two are tested for it separately.
      if (std::isnan(ours))
        EXPECT_TRUE(std::isnan(theirs)) << n;
      else
        EXPECT_DOUBLE_EQ(ours, theirs) << n << " seed " << seed;
    }
    EXPECT_EQ(CEnumerationPtr(p.map._GetNode("PixelFormat"))->ToString(), p.arv_string("PixelFormat"));
    EXPECT_EQ(CIntegerPtr(p.map._GetNode("PayloadSize"))->GetValue(), p.arv_int("PayloadSize"));
    EXPECT_EQ(CStringPtr(p.map._GetNode("DeviceVendorName"))->GetValue(), p.arv_string("DeviceVendorName"));
    // The selector is moved on both sides before SelGain is read, so that both look it up under
    // the same selection.
    for (const char* sel : {"All", "Red", "Blue"}) {
      CEnumerationPtr(p.map._GetNode("GainSelector"))->FromString(sel);
      p.arv_set_string("GainSelector", sel);
      EXPECT_EQ(CIntegerPtr(p.map._GetNode("SelGain"))->GetValue(), p.arv_int("SelGain")) << sel;
    }
    for (int64_t idx : {0, 1, 2}) {
      CIntegerPtr(p.map._GetNode("LutIndex"))->SetValue(idx);
      p.arv_set_int("LutIndex", idx);
      EXPECT_EQ(CIntegerPtr(p.map._GetNode("LutValue"))->GetValue(), p.arv_int("LutValue")) << idx;
    }
  }
}

// Repeats each write on both sides and compares the whole register maps afterwards, so a stray
// write to any other byte fails too. The arrays are not synchronised again in between: a
// difference stays until a later write covers it, so the first name reported is the one to look
// at.
TEST(AravisDiff, WritesProduceTheSameRegisterBytes) {
  const std::string xml = fixture_text();
  Pair p(xml);
  randomise(p.port.memory, 99);
  p.port.put32le(0x140, 0x01080001);
  p.sync_to_aravis();
  // The order matters for the last entries: LutIndex is set to 1 before LutValue, so 77 is written
  // under the same index on both sides.
  struct IntWrite {
    const char* name;
    int64_t value;
  } int_writes[] = {{"Width", 640},  {"Height", 480},       {"OffsetX", -5},
                    {"FieldA", 0xA}, {"FieldB", 0},         {"FieldBig", -3},
                    {"ReverseX", 1}, {"TemperatureK", 300}, {"IpAddress", 0xC0A8010A},
                    {"LutIndex", 1}, {"LutValue", 77},      {"NoCacheValue", 123456}};
  for (const auto& w : int_writes) {
    INode* n = p.map._GetNode(w.name);
    // The smart pointer is empty when the node lacks the boolean interface, and the write then
    // goes through the integer one.
    if (CBooleanPtr b = n)
      b->SetValue(w.value != 0);
    else
      CIntegerPtr(n)->SetValue(w.value);
    p.arv_set_int(w.name, w.value);
    EXPECT_EQ(p.port.memory, p.aravis_memory) << w.name;
  }
  struct FloatWrite {
    const char* name;
    double value;
  } float_writes[] = {{"Gain", 20.0},          {"Gain", 12.3},      {"Gain", 47.9},
                      {"ExposureAbs", 1234.5}, {"FrameRate", 30.0}, {"FrameRate", 0.1}};
  // Values between two raw steps differ on purpose: the engine rounds a converted value to the
  // nearest integer (0.05 dB -> raw 1), Aravis truncates (raw 0); port_traffic_test checks ours.
  for (const auto& w : float_writes) {
    CFloatPtr(p.map._GetNode(w.name))->SetValue(w.value);
    p.arv_set_float(w.name, w.value);
    EXPECT_EQ(p.port.memory, p.aravis_memory) << w.name;
  }
  CEnumerationPtr(p.map._GetNode("PixelFormat"))->FromString("Mono16");
  p.arv_set_string("PixelFormat", "Mono16");
  EXPECT_EQ(p.port.memory, p.aravis_memory) << "PixelFormat";
  // The selection comes first on both sides, and the one comparison after SelGain covers both
  // writes.
  CEnumerationPtr(p.map._GetNode("GainSelector"))->FromString("Red");
  p.arv_set_string("GainSelector", "Red");
  CIntegerPtr(p.map._GetNode("SelGain"))->SetValue(44);
  p.arv_set_int("SelGain", 44);
  EXPECT_EQ(p.port.memory, p.aravis_memory) << "SelGain under Red";
}

// Formulas: the same text in an IntSwissKnife and a SwissKnife over X = 5, Y = -3, F = 2.5.
// ABS of a negative integer is left out: Aravis 0.8.26 answers 0 for ABS(-3) in an IntSwissKnife
// (the formula table of formula_test.cpp checks the engine's 3).
TEST(AravisDiff, FormulasAgree) {
  // A formula's index here becomes the number in its node's name, and the loop after loading
  // relies on that to find it again. No expected values are listed, as the two engines are
  // compared only with each other. With X = 5 and Y = -3, "(X << 8) | (Y & 0xFF)" is 1280 | 253 =
  // 1533, and "X * X * X - Y" is 125 + 3 = 128.
  const char* int_formulas[] = {"1 + 2 * 3",
                                "(1 + 2) * 3",
                                "7 / 2",
                                "-7 / 2",
                                "7 % 3",
                                "2 ** 10",
                                "0x10 + 1",
                                "0xFF & 0x0F",
                                "1 << 4",
                                "256 >> 4",
                                "6 & 3",
                                "6 | 3",
                                "6 ^ 3",
                                "~0",
                                "3 = 3",
                                "3 <> 3",
                                "2 < 3",
                                "3 <= 3",
                                "4 > 5",
                                "4 >= 5",
                                "1 && 0",
                                "1 || 0",
                                "X > 2 ? 10 : 20",
                                "X > 9 ? 10 : 20",
                                "-X",
                                "X * Y",
                                "SGN(Y)",
                                "NEG(3)",
                                "1 + 2 < 4",
                                "(X + Y) * (X - Y)",
                                "X >= 5 && Y < 0 ? X - Y : 0",
                                "X % 3 + Y % 2",
                                "(X << 8) | (Y & 0xFF)",
                                "X * X * X - Y"};
  // "7 / 2" stands in both lists, so division is tried under both node kinds. With F = 2.5, "(F +
  // 1) / (X - 1)" is 3.5 / 4 = 0.875.
  const char* float_formulas[] = {"7 / 2",         "SQRT(16)",
                                  "TRUNC(-2.5)",   "FLOOR(-2.5)",
                                  "CEIL(2.1)",     "LN(2.718281828459045)",
                                  "LG(1000)",      "SIN(0.5)",
                                  "COS(0.5)",      "TAN(0.5)",
                                  "ATAN(1) * 4",   "ASIN(0.5)",
                                  "ACOS(0.5)",     "EXP(1.5)",
                                  "F * X",         "X / 2",
                                  "F * F - Y",     "ABS(-2.25)",
                                  "1.5e3 + F",     "PI * 2",
                                  "X > F ? F : X", "(F + 1) / (X - 1)"};
  std::string body =
      "<Integer Name=\"X\"><Value>5</Value></Integer><Integer Name=\"Y\"><Value>-3</Value></Integer>"
      "<Float Name=\"F\"><Value>2.5</Value></Float>\n";
  // F is a Float node that only the SwissKnife formulas use, so the integer ones are given X and Y
  // alone.
  auto vars = [](bool with_f) {
    return std::string("<pVariable Name=\"X\">X</pVariable><pVariable Name=\"Y\">Y</pVariable>") +
           (with_f ? "<pVariable Name=\"F\">F</pVariable>" : "");
  };
  // Formulas travel as XML text, so the three reserved characters are written as entities.
  // Building a new string character by character keeps the ampersand of a fresh entity from being
  // escaped again.
  auto esc = [](std::string t) {
    std::string o;
    for (char c : t) o += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    return o;
  };
  int i = 0;
  for (const char* f : int_formulas)
    body += "<IntSwissKnife Name=\"I" + std::to_string(i++) + "\">" + vars(false) + "<Formula>" + esc(f) +
            "</Formula></IntSwissKnife>\n";
  i = 0;
  for (const char* f : float_formulas)
    body += "<SwissKnife Name=\"S" + std::to_string(i++) + "\">" + vars(true) + "<Formula>" + esc(f) +
            "</Formula></SwissKnife>\n";
  std::string xml =
      "<?xml version=\"1.0\"?><RegisterDescription ModelName=\"F\" VendorName=\"V\" StandardNameSpace=\"None\" "
      "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" "
      "MinorVersion=\"0\" SubMinorVersion=\"0\" ProductGuid=\"11111111-2222-3333-4444-555555555555\" "
      "VersionGuid=\"11111111-2222-3333-4444-555555555555\">" +
      body + "<Port Name=\"Device\"/></RegisterDescription>";
  Pair p(xml);
  for (size_t k = 0; k < std::size(int_formulas); ++k) {
    std::string n = "I" + std::to_string(k);
    EXPECT_EQ(CIntegerPtr(p.map._GetNode(n))->GetValue(), p.arv_int(n.c_str())) << int_formulas[k];
  }
  for (size_t k = 0; k < std::size(float_formulas); ++k) {
    std::string n = "S" + std::to_string(k);
    // Functions such as SIN and LG may differ in the last bits between two implementations, so a
    // small tolerance replaces exact equality.
    EXPECT_NEAR(CFloatPtr(p.map._GetNode(n))->GetValue(), p.arv_float(n.c_str()), 1e-9) << float_formulas[k];
  }
}

}  // namespace

namespace {

std::string fixture(const char* name) {
  std::ifstream in(genapi_test::fixture_path(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The real-camera fixtures: what Aravis reads and writes the same way. Where Aravis differs (the
// ranges of converters, indexed Integers, IntConverters and single FloatRegs; see genapi/README.md)
// camera_cases_test.cpp checks the engine alone.
TEST(AravisDiff, CameraCaseFixturesReadAndWriteAlike) {
  {
    Pair p(fixture("schema_defaults.xml"));
    randomise(p.port.memory, 7);
    // Aravis takes an empty <Sign/> for Signed (the schema's default is Unsigned): compare values
    // whose top bit is clear, on which both readings agree.
    p.port.memory[0x11] &= 0x7F;
    p.port.memory[0x17] &= 0x7F;
    p.sync_to_aravis();
    for (const char* n : {"Width", "OffsetReg", "WidthReg"})
      EXPECT_EQ(CIntegerPtr(p.map._GetNode(n))->GetValue(), p.arv_int(n)) << n;
    EXPECT_DOUBLE_EQ(CFloatPtr(p.map._GetNode("Ratio"))->GetValue(), p.arv_float("Ratio"));
    CEnumerationPtr(p.map._GetNode("TestMode"))->FromString("On");
    p.arv_set_string("TestMode", "On");
    EXPECT_EQ(p.port.memory, p.aravis_memory);
  }
  {
    Pair p(fixture("converter_slope.xml"));
    struct FloatWrite {
      const char* name;
      double value;
    } writes[] = {{"FrameRateVarying", 25.0}, {"FrameRateAutomatic", 40.0}, {"Gain", 12.5}, {"Level", 30.0}};
    for (const auto& w : writes) {
      CFloatPtr(p.map._GetNode(w.name))->SetValue(w.value);
      p.arv_set_float(w.name, w.value);
      EXPECT_EQ(p.port.memory, p.aravis_memory) << w.name;
      // The value is read back as well, since equal bytes do not prove that both sides convert
      // them back to the same number.
      EXPECT_DOUBLE_EQ(CFloatPtr(p.map._GetNode(w.name))->GetValue(), p.arv_float(w.name)) << w.name;
    }
  }
  {
    Pair p(fixture("indexed_range.xml"));
    for (int64_t idx : {0, 1}) {
      CIntegerPtr(p.map._GetNode("ExposureSelector"))->SetValue(idx);
      p.arv_set_int("ExposureSelector", idx);
      // Writes 20 under index 0 and 1500 under index 1. Both sides have already moved the
      // selector, so the comparison shows whether they chose the same register for it.
      CIntegerPtr(p.map._GetNode("SelectedExposure"))->SetValue(idx ? 1500 : 20);
      p.arv_set_int("SelectedExposure", idx ? 1500 : 20);
      EXPECT_EQ(p.port.memory, p.aravis_memory) << idx;
      EXPECT_EQ(CIntegerPtr(p.map._GetNode("SelectedExposure"))->GetValue(), p.arv_int("SelectedExposure"));
    }
  }
  {
    Pair p(fixture("int_converter_range.xml"));
    // Nothing is randomised in this block: the values come from the memory as RegisterPort sets it
    // up, which the Pair constructor has copied to the Aravis side.
    for (const char* n : {"Scaled", "Negated", "ScaledKnife"})
      EXPECT_EQ(CIntegerPtr(p.map._GetNode(n))->GetValue(), p.arv_int(n)) << n;
    CIntegerPtr(p.map._GetNode("ScaledReg"))->SetValue(4200);
    p.arv_set_int("ScaledReg", 4200);
    EXPECT_EQ(p.port.memory, p.aravis_memory);
  }
  {
    Pair p(fixture("float_reg_single.xml"));
    struct FloatWrite {
      const char* name;
      double value;
    } writes[] = {{"SingleLE", 3.0e38}, {"SingleBE", 1.5}, {"SingleBE", -2.25e10}, {"DoubleLE", 1e39}};
    // 3.0e38 lies just below the largest single, about 3.4e38, while 1e39 lies above it and needs
    // a double. Neither 3.0e38 nor -2.25e10 has an exact single form, so the read-back is compared
    // between the two sides and not with w.value.
    for (const auto& w : writes) {
      CFloatPtr(p.map._GetNode(w.name))->SetValue(w.value);
      p.arv_set_float(w.name, w.value);
      EXPECT_EQ(p.port.memory, p.aravis_memory) << w.name;
      EXPECT_DOUBLE_EQ(CFloatPtr(p.map._GetNode(w.name))->GetValue(), p.arv_float(w.name)) << w.name;
    }
  }
}

// Ranges where Aravis and the engine agree.
TEST(AravisDiff, CameraCaseRangesWhereAravisAgrees) {
  Pair p(fixture("converter_slope.xml"));
  GError* err = nullptr;
  for (const char* n : {"Gain", "Level"}) {
    EXPECT_DOUBLE_EQ(CFloatPtr(p.map._GetNode(n))->GetMin(), arv_gc_float_get_min(ARV_GC_FLOAT(p.an(n)), &err)) << n;
    EXPECT_DOUBLE_EQ(CFloatPtr(p.map._GetNode(n))->GetMax(), arv_gc_float_get_max(ARV_GC_FLOAT(p.an(n)), &err)) << n;
  }
  Pair q(fixture("indexed_range.xml"));
  for (int64_t idx : {0, 1}) {
    // Both sides select the same index before the limits are asked for, so a range that depends on
    // the selector is compared like for like.
    CIntegerPtr(q.map._GetNode("ExposureSelector"))->SetValue(idx);
    q.arv_set_int("ExposureSelector", idx);
    ArvGcInteger* a = ARV_GC_INTEGER(q.an("SelectedExposure"));
    CIntegerPtr e = q.map._GetNode("SelectedExposure");
    EXPECT_EQ(e->GetMin(), arv_gc_integer_get_min(a, &err)) << idx;
    EXPECT_EQ(e->GetMax(), arv_gc_integer_get_max(a, &err)) << idx;
    EXPECT_EQ(e->GetInc(), arv_gc_integer_get_inc(a, &err)) << idx;
  }
  Pair r(fixture("float_reg_single.xml"));
  EXPECT_EQ(CFloatPtr(r.map._GetNode("SingleLE"))->GetMax(),
            arv_gc_float_get_max(ARV_GC_FLOAT(r.an("SingleLE")), &err));
  Pair s(fixture("int_converter_range.xml"));
  for (const char* n : {"Scaled", "ScaledReg"}) {
    EXPECT_EQ(CIntegerPtr(s.map._GetNode(n))->GetMin(), arv_gc_integer_get_min(ARV_GC_INTEGER(s.an(n)), &err)) << n;
    EXPECT_EQ(CIntegerPtr(s.map._GetNode(n))->GetMax(), arv_gc_integer_get_max(ARV_GC_INTEGER(s.an(n)), &err)) << n;
  }
  // The limit calls above share this err in place of Pair::check, so one test at the end covers
  // them.
  EXPECT_EQ(err, nullptr);
}

}  // namespace
