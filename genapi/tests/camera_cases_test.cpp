// What real camera descriptions rely on, one small fixture per case: empty elements that mean the
// schema's default, converter ranges by slope, the range of an Integer chosen by pIndex, integer
// converter ranges that saturate, single-precision FloatRegs, thousands of invalidation links, and
// hostile reference or category chains.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

#include "register_port.h"

using namespace genapi;
using genapi_test::Access;
using genapi_test::be32;
using genapi_test::le32;

namespace {

// Gives a test a loaded description wired to an in-memory register port. Tests drive nodes through
// `map`, then check what reached the device in `port.memory` and `port.log`. They also poke
// `port.memory` directly to play a device that changes by itself.
struct Fixture {
  explicit Fixture(const std::string& file) {
    // Loading comes first because _Connect looks for the node "Device", which exists only once the
    // description is loaded.
    map._LoadXMLFromFile(genapi_test::fixture_path(file));
    // EXPECT and not ASSERT: gtest's fatal assertions return from the function and can't be used
    // in a constructor. A failed connection is recorded and the test body still runs.
    EXPECT_TRUE(map._Connect(&port, "Device"));
  }
  CIntegerPtr integer(const char* n) { return map._GetNode(n); }
  CFloatPtr floating(const char* n) { return map._GetNode(n); }
  // Filters the port's log down to writes, oldest first, so back() is the latest one. The result
  // is a copy taken at the call, so tests call again after each new write. Call back() only once a
  // write has happened, since it is undefined on an empty vector.
  std::vector<Access> writes() const {
    std::vector<Access> w;
    for (const auto& a : port.log)
      if (a.op == 'W') w.push_back(a);
    return w;
  }
  CNodeMapRef map;
  genapi_test::RegisterPort port;
};

// Runs f, which must throw E with every text of `words` in its description.
template <class E, class F>
void expect_refused(F f, std::vector<std::string> words, const std::string& what) {
  // Handlers are tried in order, so the one for E must stay ahead of the one for GenericException,
  // which would otherwise take the expected type as well and report it as wrong. An exception of
  // neither type leaves this function and is left to gtest.
  try {
    f();
    // Reached only when f returns normally. ADD_FAILURE doesn't stop the test, so the remaining
    // cases of a loop still run.
    ADD_FAILURE() << what << ": not refused";
  } catch (const E& e) {
    // Each text must occur somewhere in the description, in any order. The full description is
    // printed on a miss, so a reworded message is easy to spot.
    for (const auto& w : words)
      EXPECT_NE(std::string(e.GetDescription()).find(w), std::string::npos) << what << ": " << e.GetDescription();
  } catch (const GenericException& e) {
    ADD_FAILURE() << what << ": wrong exception " << e.what();
  }
}

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// ---- 1. empty elements with a schema default

TEST(SchemaDefaults, EmptyElementsMeanTheirDefault) {
  Fixture f("schema_defaults.xml");
  // Low byte first: 0x34 then 0x12 reads as 0x1234 in little-endian order, while big-endian would
  // give 0x3412, so the value tells the byte orders apart.
  f.port.memory[0x10] = 0x34;
  f.port.memory[0x11] = 0x12;
  // The top bit is set on purpose: as a signed 32-bit number this is -10, as an unsigned one
  // 4294967286. This same register at 0x14 later serves TestMode and Ratio.
  f.port.put32le(0x14, 0xFFFFFFF6);
  CIntegerPtr width = f.integer("Width");
  EXPECT_EQ(width->GetValue(), 0x1234);   // LittleEndian, Unsigned
  EXPECT_EQ(width->GetAccessMode(), RO);  // AccessMode RO, ImposedAccessMode RW
  EXPECT_EQ(width->GetNode()->GetVisibility(), Beginner);
  EXPECT_FALSE(width->GetNode()->IsDeprecated());
  EXPECT_FALSE(width->GetNode()->IsStreamable());
  EXPECT_EQ(width->GetNode()->GetCachingMode(), WriteThrough);
  // The property query has to report the default's name too, not just the typed getter above.
  gcstring value, attribute;
  EXPECT_TRUE(width->GetNode()->GetProperty("Visibility", value, attribute));
  EXPECT_EQ(value, "Beginner");
  expect_refused<AccessException>([&] { width->SetValue(1); }, {"Width", "not writable"}, "RO by default");

  CIntegerPtr offset = f.integer("OffsetReg");
  EXPECT_EQ(offset->GetValue(), 0xFFFFFFF6);  // Unsigned: no sign extension
  EXPECT_EQ(offset->GetMin(), 0);
  EXPECT_EQ(offset->GetMax(), 0xFFFFFFFF);

  CEnumerationPtr mode = f.map._GetNode("TestMode");
  EXPECT_FALSE(mode->GetEntryByName("Off")->IsSelfClearing());
  mode->FromString("On");
  EXPECT_EQ(f.port.get32le(0x14), 1u);

  CFloatPtr ratio = f.floating("Ratio");  // empty Slope: Automatic, a linear formula
  // Changes the register behind the node map's back, so the read below passes true as its second
  // argument to ignore the cache. Otherwise the 1 written through TestMode could still answer.
  // With 10 in the register, Ratio is 10 / 2 = 5.
  f.port.put32le(0x14, 10);
  EXPECT_DOUBLE_EQ(ratio->GetValue(false, true), 5.0);
  EXPECT_DOUBLE_EQ(ratio->GetMin(), 0.0);
  // The limits go through the same formula as the value: the register's largest value, 4294967295,
  // halves to 2147483647.5.
  EXPECT_DOUBLE_EQ(ratio->GetMax(), 4294967295.0 / 2);
}

// The counterpart to the test above: a default stands in for an empty element only. Text that is
// present but unknown has to fail during loading, with the offending text quoted in the message.
TEST(SchemaDefaults, ValuesOutsideTheirListStillFail) {
  const std::string head = "<RegisterDescription ModelName=\"M\" VendorName=\"V\">";
  const std::string reg =
      "<IntReg Name=\"R\"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>"
      "<pPort>Device</pPort>";
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {reg + "<Sign>Maybe</Sign></IntReg>", "unknown sign 'Maybe'"},
      {reg + "<Endianess>Middle</Endianess></IntReg>", "unknown endianess 'Middle'"},
      {reg + "<Cachable>Always</Cachable></IntReg>", "unknown caching mode 'Always'"},
      {"<Integer Name=\"I\"><Streamable>Sometimes</Streamable><Value>1</Value></Integer>",
       "Streamable must be Yes or No, not 'Sometimes'"},
      {"<Integer Name=\"I\"><Value>1</Value></Integer><Converter Name=\"C\"><FormulaTo>FROM</FormulaTo>"
       "<FormulaFrom>TO</FormulaFrom><pValue>I</pValue><Slope>Sideways</Slope></Converter>",
       "unknown Slope 'Sideways'"},
  };
  for (const auto& c : cases) {
    // A new map for each case, so a refused load can't influence the next one.
    CNodeMapRef map;
    expect_refused<RuntimeException>(
        [&] { map._LoadXMLFromString(head + c.body + "<Port Name=\"Device\"/></RegisterDescription>"); }, {c.message},
        c.message);
  }
}

// ---- 2. converter ranges by slope

TEST(ConverterSlope, FrameRateOverAPeriodIsSetThroughTheTargetsRange) {
  for (const char* name : {"FrameRateVarying", "FrameRateAutomatic"}) {
    Fixture f("converter_slope.xml");
    CFloatPtr rate = f.floating(name);
    // No bound of its own: the converted limits (0 and 0.000466 Hz) bound nothing.
    EXPECT_EQ(rate->GetMin(), -DBL_MAX) << name;
    EXPECT_EQ(rate->GetMax(), DBL_MAX) << name;
    // 1000000 / 30 is 33333.33, and the integer register keeps 33333. Reading back therefore gives
    // about 30.0003, which is why the check below compares with 1e6 / 33333 and not with 30.
    rate->SetValue(30.0);
    EXPECT_EQ(f.port.get32le(0x100), 33333u) << name;
    EXPECT_NEAR(rate->GetValue(), 1e6 / 33333, 1e-9) << name;
    rate->SetValue(25.0);
    EXPECT_EQ(f.port.get32le(0x100), 40000u) << name;
    // Counted before the refused writes, to show that neither reaches the port. -5 converts to a
    // period of -200000, below 0, and 0.0001 converts to 10000000000, above 2147483647. The
    // message names FramePeriod because the target does the refusing, not the converter.
    size_t writes = f.writes().size();
    // The target refuses what converts outside its own range.
    expect_refused<OutOfRangeException>([&] { rate->SetValue(-5.0); }, {"FramePeriod", "minimum 0"}, name);
    expect_refused<OutOfRangeException>([&] { rate->SetValue(0.0001); }, {"FramePeriod", "maximum 2147483647"}, name);
    EXPECT_EQ(f.writes().size(), writes) << name;
    EXPECT_EQ(f.port.get32le(0x100), 40000u) << name;
  }
}

TEST(ConverterSlope, MonotonicConvertersDeriveTheirRange) {
  Fixture f("converter_slope.xml");
  CFloatPtr gain = f.floating("Gain");  // Increasing: TO / 10 over [0, 480]
  EXPECT_DOUBLE_EQ(gain->GetMin(), 0.0);
  EXPECT_DOUBLE_EQ(gain->GetMax(), 48.0);
  // Writing applies the inverse, 12.5 * 10 = 125, sent big-endian. The refused 48.5 would need
  // 485, past the register's 480, and here the message names the converter itself because it has a
  // derived range.
  gain->SetValue(12.5);
  EXPECT_EQ(f.writes().back(), (Access{'W', 0x104, 4, be32(125)}));
  expect_refused<OutOfRangeException>([&] { gain->SetValue(48.5); }, {"'Gain'", "maximum 48"}, "Gain");

  // A falling formula swaps the ends: the register's maximum of 100 gives Level's minimum, 100 -
  // 100 = 0, and its minimum of 0 gives the maximum, 100. Writing 30 stores 100 - 30 = 70.
  CFloatPtr level = f.floating("Level");  // Decreasing: 100 - TO over [0, 100]
  EXPECT_DOUBLE_EQ(level->GetMin(), 0.0);
  EXPECT_DOUBLE_EQ(level->GetMax(), 100.0);
  level->SetValue(30.0);
  EXPECT_EQ(f.writes().back(), (Access{'W', 0x108, 4, le32(70)}));
}

// Min and Max of a converter's own (beyond schema 1.1, written by some cameras) bound its writes.
TEST(ConverterSlope, OwnMinAndMaxBoundAVaryingConverter) {
  CNodeMapRef map;
  map._LoadXMLFromString(
      "<RegisterDescription ModelName=\"M\" VendorName=\"V\">"
      "<IntReg "
      "Name=\"P\"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>"
      "<Float Name=\"MaxRate\"><Value>120</Value></Float>"
      "<Converter Name=\"Rate\"><FormulaTo>(FROM = 0) ? 0 : 1000000 / FROM</FormulaTo>"
      "<FormulaFrom>(TO = 0) ? 0 : 1000000 / TO</FormulaFrom><pValue>P</pValue><Min>1</Min><pMax>MaxRate</pMax>"
      "<Slope>Varying</Slope></Converter><Port Name=\"Device\"/></RegisterDescription>");
  genapi_test::RegisterPort port;
  map._Connect(&port, "Device");
  CFloatPtr rate = map._GetNode("Rate");
  EXPECT_DOUBLE_EQ(rate->GetMin(), 1.0);
  EXPECT_DOUBLE_EQ(rate->GetMax(), 120.0);
  // 1000000 / 100 = 10000 is stored. The refused 200 would convert to 5000, which the register
  // could hold, so only the converter's own maximum of 120 stands in its way.
  rate->SetValue(100.0);
  EXPECT_EQ(port.get32le(0), 10000u);
  expect_refused<OutOfRangeException>([&] { rate->SetValue(200.0); }, {"'Rate'", "maximum 120"}, "own max");
  // pMax is a live link: raising MaxRate to 250 has to show in the next GetMax and let through the
  // 200 that was refused just before.
  CFloatPtr(map._GetNode("MaxRate"))->SetValue(250.0);
  EXPECT_DOUBLE_EQ(rate->GetMax(), 250.0);
  rate->SetValue(200.0);
  EXPECT_EQ(port.get32le(0), 5000u);
}

// ---- 3. an Integer chosen by pIndex

TEST(IndexedRange, RangeAndIncrementFollowTheSelectedNode) {
  Fixture f("indexed_range.xml");
  CIntegerPtr selector = f.integer("ExposureSelector");
  CIntegerPtr exposure = f.integer("SelectedExposure");
  // `good` must lie on the increment grid counted from `min`, as 20 = 10 + 10 and 1500 = 1000 +
  // 500 do, so that `good + 1` breaks the increment alone. `address` is the register that the
  // selected index should write to.
  struct Case {
    int64_t index, min, max, inc, good;
    int64_t address;
  } cases[] = {{0, 10, 1000, 10, 20, 0x200}, {1, 1000, 1000000, 500, 1500, 0x204}};
  for (const auto& c : cases) {
    selector->SetValue(c.index);
    EXPECT_EQ(exposure->GetMin(), c.min) << c.index;
    EXPECT_EQ(exposure->GetMax(), c.max) << c.index;
    EXPECT_EQ(exposure->GetInc(), c.inc) << c.index;
    exposure->SetValue(c.good);
    EXPECT_EQ(f.writes().back(), (Access{'W', c.address, 4, le32(static_cast<uint32_t>(c.good))})) << c.index;
    expect_refused<OutOfRangeException>([&] { exposure->SetValue(c.good + 1); }, {"increment"}, "increment");
    // One whole increment past the maximum, 1010 or 1000500, stays on the grid, so the maximum is
    // the only rule broken.
    expect_refused<OutOfRangeException>([&] { exposure->SetValue(c.max + c.inc); }, {"maximum"}, "maximum");
  }
  selector->SetValue(2);  // the constant ValueDefault: no range of its own
  EXPECT_EQ(exposure->GetMin(), kMin);
  EXPECT_EQ(exposure->GetMax(), kMax);
  EXPECT_EQ(exposure->GetInc(), 1);
}

// ---- 4. integer converter ranges saturate

TEST(IntConverterRange, RangesSaturateInsteadOfWrapping) {
  Fixture f("int_converter_range.xml");
  // `value` is what the converter reads before any write in this test. The writes come after the
  // loop for that reason.
  struct Case {
    const char* name;
    int64_t value, min, max;
  } cases[] = {
      {"Scaled", 10000, kMin, kMax},                   // TO * 100 over an unbounded Integer
      {"ScaledReg", 0, 0, int64_t(0xFFFFFFFF) * 100},  // TO * 100 over a 32-bit register
      {"Negated", -100, -kMax, kMax},                  // 0 - TO: -INT64_MIN stops at INT64_MAX
      {"ScaledKnife", 300000, kMin, kMax},             // TO * 1000 over an IntSwissKnife
  };
  for (const auto& c : cases) {
    CIntegerPtr n = f.integer(c.name);
    EXPECT_EQ(n->GetValue(), c.value) << c.name;
    EXPECT_EQ(n->GetMin(), c.min) << c.name;
    EXPECT_EQ(n->GetMax(), c.max) << c.name;
    // A wrapped limit would typically land on the wrong side of the value, so this order is
    // checked besides the exact limits.
    EXPECT_LE(n->GetMin(), n->GetValue()) << c.name;
    EXPECT_GE(n->GetMax(), n->GetValue()) << c.name;
  }
  // The inverse divides by 100: 20000 becomes 200 in Raw, and 4200 becomes 42 in the register.
  f.integer("Scaled")->SetValue(20000);
  EXPECT_EQ(f.integer("Raw")->GetValue(), 200);
  f.integer("ScaledReg")->SetValue(4200);
  EXPECT_EQ(f.writes().back(), (Access{'W', 0x300, 4, le32(42)}));
  // One step past the maximum: 429496729600 / 100 is 4294967296, one more than 32 bits can hold.
  expect_refused<OutOfRangeException>([&] { f.integer("ScaledReg")->SetValue(int64_t(0xFFFFFFFF) * 100 + 100); },
                                      {"'ScaledReg'", "maximum 429496729500"}, "ScaledReg");
}

// ---- 5. single-precision FloatReg

TEST(FloatRegSingle, RangeIsTheSinglesAndWhatItCannotHoldIsRefused) {
  Fixture f("float_reg_single.xml");
  CFloatPtr single = f.floating("SingleLE");
  CFloatPtr single_be = f.floating("SingleBE");
  CFloatPtr dbl = f.floating("DoubleLE");
  EXPECT_EQ(single->GetMax(), static_cast<double>(FLT_MAX));
  EXPECT_EQ(single->GetMin(), -static_cast<double>(FLT_MAX));
  EXPECT_EQ(dbl->GetMax(), DBL_MAX);
  // 3.5e38 lies just above FLT_MAX, about 3.4e38, and so tests the edge, while 1e39 is far
  // outside. Turning verification off must not let the value through, since a single has no finite
  // way to hold it.
  for (double v : {1e39, -1e39, 3.5e38}) {
    for (bool verify : {true, false}) {
      expect_refused<OutOfRangeException>([&] { single->SetValue(v, verify); }, {"'SingleLE'"}, "single");
      expect_refused<OutOfRangeException>([&] { single_be->SetValue(v, verify); }, {"'SingleBE'"}, "single BE");
    }
  }
  EXPECT_TRUE(f.writes().empty());
  // 3.0e38 is in range but not exactly representable as a single, so the value read back is
  // compared with the rounded float, not with the double that was set.
  single->SetValue(3.0e38);
  float expect = 3.0e38f;
  std::vector<uint8_t> bytes(4);
  std::memcpy(bytes.data(), &expect, 4);
  EXPECT_EQ(f.writes().back(), (Access{'W', 0x400, 4, bytes}));
  EXPECT_EQ(single->GetValue(), static_cast<double>(expect));
  // 1.5 is 0x3FC00000 as a single, sent with the high byte first.
  single_be->SetValue(1.5);
  EXPECT_EQ(f.writes().back(), (Access{'W', 0x404, 4, {0x3F, 0xC0, 0x00, 0x00}}));
  // The value refused for the singles above fits a double and comes back unchanged.
  dbl->SetValue(1e39);
  EXPECT_EQ(dbl->GetValue(), 1e39);
}

// ---- 6. many links to one node

TEST(Loading, ThousandsOfInvalidationLinksAreKeptOnceEach) {
  const int n = 3000;
  std::string x =
      "<RegisterDescription ModelName=\"M\" VendorName=\"V\">"
      "<IntReg Name=\"Trigger\"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>"
      "<pPort>Device</pPort></IntReg>";
  for (int i = 0; i < n; ++i) {
    // Trigger occupies address 0, so R0 starts at 4 and R2999 sits at 12000. The port below is
    // sized 4 + 4 * n bytes to cover the last one.
    std::string a = std::to_string(4 + 4 * i);
    x += "<IntReg Name=\"R" + std::to_string(i) + "\"><Address>" + a +
         "</Address><Length>4</Length>"
         "<AccessMode>RO</AccessMode><pPort>Device</pPort><pInvalidator>Trigger</pInvalidator>"
         "<pInvalidator>Trigger</pInvalidator></IntReg>";
  }
  x += "<IntSwissKnife Name=\"Sum\"><pVariable Name=\"A\">R0</pVariable><pVariable Name=\"B\">R0</pVariable>"
       "<Formula>A + B</Formula></IntSwissKnife><Port Name=\"Device\"/></RegisterDescription>";
  CNodeMapRef map;
  map._LoadXMLFromString(x);
  genapi_test::RegisterPort port(4 + 4 * n);
  map._Connect(&port, "Device");
  NodeList_t list;
  map._GetNode("Trigger")->GetParents(list);
  // Every register names Trigger twice, 6000 links in all, yet each counts as one parent. Sum
  // likewise reads R0 through two variables and has one child.
  EXPECT_EQ(list.size(), size_t(n));
  map._GetNode("Sum")->GetChildren(list);
  EXPECT_EQ(list.size(), 1u);
  // Every 500th register is sampled, six in all. The first pass fills the cache, and the second
  // must leave the log empty.
  for (int i = 0; i < n; i += 500) CIntegerPtr(map._GetNode("R" + std::to_string(i)))->GetValue();
  port.log.clear();
  for (int i = 0; i < n; i += 500) CIntegerPtr(map._GetNode("R" + std::to_string(i)))->GetValue();
  EXPECT_TRUE(port.log.empty());  // cached
  CIntegerPtr(map._GetNode("Trigger"))->SetValue(1);
  // Cleared after the write, so that Trigger's own access isn't counted among the six reads that
  // follow.
  port.log.clear();
  for (int i = 0; i < n; i += 500) CIntegerPtr(map._GetNode("R" + std::to_string(i)))->GetValue();
  EXPECT_EQ(port.log.size(), size_t(n / 500));  // each read again after the trigger
}

// A folder, a device or a pipe given as the description file: refused before reading (a folder
// used to escape as a non-GenApi exception, /dev/zero and a pipe to read without end).
TEST(Loading, OnlyRegularFilesAreRead) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("genapi_files_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    std::string path;
    std::string message;
  };
  std::vector<Case> cases = {{dir.string(), "is not a regular file"},
                             {(dir / "missing.xml").string(), "Cannot open file"}};
#ifndef _WIN32
  // Opening a pipe for reading blocks until a writer appears, and none does here. The loader has
  // to check the file type before it opens the path, or this case would hang instead of failing.
  std::string fifo = (dir / "pipe.xml").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({"/dev/zero", "is not a regular file"});
  cases.push_back({fifo, "is not a regular file"});
#endif
  for (const auto& c : cases) {
    // Both loaders get the same paths, and both must name the path in their message.
    CNodeMapRef xml, zip;
    expect_refused<RuntimeException>([&] { xml._LoadXMLFromFile(c.path); }, {c.path, c.message}, c.path);
    expect_refused<RuntimeException>([&] { zip._LoadXMLFromZIPFile(c.path); }, {c.path, c.message}, c.path);
  }
  std::filesystem::remove_all(dir);
}

// ---- hostile chains: refused at load, never a stack overflow

std::string chain(const std::string& kind, int length) {
  // Builds N0, a constant 1, and then `length` nodes that each refer to the one before, so the
  // last is N<length>. Knives add 1 per level, which makes N3 equal 4, while Integers pass the 1
  // through unchanged. A `kind` not listed below adds no nodes beyond N0.
  std::string x =
      "<RegisterDescription ModelName=\"M\" VendorName=\"V\"><Integer Name=\"N0\"><Value>1</Value></Integer>";
  for (int i = 1; i <= length; ++i) {
    std::string me = "N" + std::to_string(i), prev = "N" + std::to_string(i - 1);
    if (kind == "IntSwissKnife" || kind == "SwissKnife")
      x += "<" + kind + " Name=\"" + me + "\"><pVariable Name=\"P\">" + prev +
           "</pVariable><Formula>P + 1</Formula></" + kind + ">";
    else if (kind == "Integer")
      x += "<Integer Name=\"" + me + "\"><pValue>" + prev + "</pValue></Integer>";
    else if (kind == "Expression")
      x += "<IntSwissKnife Name=\"" + me + "\"><pVariable Name=\"P\">" + prev +
           "</pVariable>"
           "<Expression Name=\"E1\">P + 1</Expression><Expression Name=\"E2\">E1</Expression>"
           "<Expression Name=\"E3\">E2</Expression><Formula>E3</Formula></IntSwissKnife>";
    else if (kind == "Category")
      x += "<Category Name=\"" + me + "\"><pFeature>" + prev + "</pFeature></Category>";
  }
  return x + "<Port Name=\"Device\"/></RegisterDescription>";
}

// Lengths are chosen against the limit of 256. The 80 knives of the Expression case would pass if
// only nodes counted, so its refusal shows that Expressions add to the depth too.
TEST(DeepChains, LongChainsAreRefusedWithTheEnginesException) {
  struct Case {
    std::string kind;
    int length;
    std::string message;
  } cases[] = {
      {"IntSwissKnife", 10000, "reference chain deeper than 256"},
      {"SwissKnife", 10000, "reference chain deeper than 256"},
      {"Integer", 10000, "reference chain deeper than 256"},
      {"Expression", 80, "reference chain deeper than 256"},  // each level nests three Expressions
      {"Category", 100000, "category chain deeper than 256"},
  };
  for (const auto& c : cases) {
    CNodeMapRef map;
    expect_refused<RuntimeException>([&] { map._LoadXMLFromString(chain(c.kind, c.length)); }, {c.message}, c.kind);
    // A refused load must not leave a half-built map that claims to be ready.
    EXPECT_FALSE(map._IsInitialized()) << c.kind;
  }
}

TEST(DeepChains, ChainsWithinTheBoundWork) {
  for (const char* kind : {"IntSwissKnife", "SwissKnife", "Integer"}) {
    CNodeMapRef map;
    map._LoadXMLFromString(chain(kind, 200));
    INode* last = map._GetNode("N200");
    // Integers forward N0's value of 1, while 200 knives each add 1 to it, giving 201. SwissKnife
    // is read through the float interface, the other two through the integer one.
    int64_t expect = std::string(kind) == "Integer" ? 1 : 201;
    if (std::string(kind) == "SwissKnife")
      EXPECT_DOUBLE_EQ(CFloatPtr(last)->GetValue(), double(expect));
    else
      EXPECT_EQ(CIntegerPtr(last)->GetValue(), expect) << kind;
  }
  CNodeMapRef map;
  // 250 nested categories stay just under the limit of 256. Each lists a single feature, so one
  // entry is expected at the top.
  map._LoadXMLFromString(chain("Category", 250));
  FeatureList_t features;
  CCategoryPtr(map._GetNode("N250"))->GetFeatures(features);
  EXPECT_EQ(features.size(), 1u);
}

}  // namespace
