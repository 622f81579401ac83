// The range a node reports is the range its writes get through: an Integer or Float without limits
// of its own reports what the node below enforces (registers by length and sign, bit fields,
// converters converting their target's limits), and one with limits of its own reports them within
// that. Each case checks the reported Min/Max/Inc, then writes Min and Max (accepted, reaching the
// register) and Min-1 and Max+1 (refused, nothing written).
#include <gtest/gtest.h>

#include <cfloat>
#include <string>

#include "register_port.h"

using namespace genapi;

namespace {

// Each case builds a small XML description around one register named R, loads it into a node map
// over an in-memory port, and asks a feature above the register for its limits. Those limits are
// compared with a table and then written, together with the values just outside them. The port's
// log is the shared evidence: the number of 'W' entries before and after a write tells whether it
// got through. The last test makes the port fail, to see which limits survive without the device.
constexpr int64_t kMin = INT64_MIN, kMax = INT64_MAX;

// The register is fixed as R at 0x100, so the nodes stacked on it can refer to it by that name.
// The extra text goes in just before the closing tag, which is how the bit field case adds its LSB
// and MSB.
std::string reg(const char* kind, int length, const char* sign, const std::string& extra = "") {
  return std::string("<") + kind + " Name=\"R\"><Address>0x100</Address><Length>" + std::to_string(length) +
         "</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>" + sign +
         "</Sign><Endianess>LittleEndian</Endianess>" + extra + "</" + kind + ">";
}

// The Port node is added here for every body; its name has to match both the pPort in reg() and
// the name that Loaded connects.
std::string description(const std::string& body) {
  return "<RegisterDescription ModelName=\"Ranges\" VendorName=\"Zentrova\">" + body +
         "<Port Name=\"Device\"/></RegisterDescription>";
}

// The description is loaded first, because the Device node has to exist before a port can be
// connected to it. The map is given the address of the port member, so a Loaded has to stay where
// it was constructed.
struct Loaded {
  explicit Loaded(const std::string& body) {
    map._LoadXMLFromString(description(body));
    map._Connect(&port, "Device");
  }
  // Only 'W' entries count: reading limits or values may also pass through the port and leave 'R'
  // entries in the same log.
  size_t writes() const {
    size_t w = 0;
    for (const auto& a : port.log) w += a.op == 'W';
    return w;
  }
  CNodeMapRef map;
  genapi_test::RegisterPort port;
};

// Writes v and says whether it was accepted; a refused write must reach nothing.
template <class P, class T>
bool accepted(Loaded& l, P& node, T v, const std::string& what) {
  // Only an OutOfRangeException counts as a refusal. Another exception type leaves this function
  // and fails the test, so a port error cannot pass for a range check.
  size_t before = l.writes();
  try {
    node->SetValue(v);
  } catch (const OutOfRangeException&) {
    EXPECT_EQ(l.writes(), before) << what << ": a refused write reached the port";
    return false;
  }
  // More than one port write is allowed here; what matters is that the value did not stop in the
  // node map.
  EXPECT_GT(l.writes(), before) << what << ": an accepted write reached nothing";
  return true;
}

TEST(Ranges, IntegerRangesAreTheEnforcedOnes) {
  // A feature with no limits of its own, so whatever range it reports has to come from R. Rows
  // that need other nodes define their own V.
  const std::string integer = "<Integer Name=\"V\"><pValue>R</pValue></Integer>";
  // The dividing row shows why converted limits need care. M spans 1500 to 9999999, and 1500 /
  // 1000 truncates to 1, but writing 1 would send 1000, below M's minimum; so Min becomes 2. At
  // the top 9999999 / 1000 truncates to 9999, which sends 9999000 and fits.
  struct Case {
    std::string what, body;
    // Limits are signed 64-bit, so the unsigned 8-byte row ends at INT64_MAX and not at the
    // register's full range. In the decreasing row the ends change places: R = 0 gives 100 and R =
    // 255 gives -155.
    int64_t min, max, inc;
  } cases[] = {
      {"unsigned 1 byte", reg("IntReg", 1, "Unsigned") + integer, 0, 255, 1},
      {"unsigned 2 bytes", reg("IntReg", 2, "Unsigned") + integer, 0, 65535, 1},
      {"unsigned 4 bytes", reg("IntReg", 4, "Unsigned") + integer, 0, 4294967295, 1},
      {"unsigned 8 bytes", reg("IntReg", 8, "Unsigned") + integer, 0, kMax, 1},
      {"signed 1 byte", reg("IntReg", 1, "Signed") + integer, -128, 127, 1},
      {"signed 2 bytes", reg("IntReg", 2, "Signed") + integer, -32768, 32767, 1},
      {"signed 4 bytes", reg("IntReg", 4, "Signed") + integer, -2147483648, 2147483647, 1},
      {"signed 8 bytes", reg("IntReg", 8, "Signed") + integer, kMin, kMax, 1},
      {"bit field 4..11", reg("MaskedIntReg", 4, "Unsigned", "<LSB>4</LSB><MSB>11</MSB>") + integer, 0, 255, 1},
      {"own limits wider than the register",
       reg("IntReg", 1, "Unsigned") +
           "<Integer Name=\"V\"><pValue>R</pValue><Min>-1000</Min><Max>1000</Max><Inc>5</Inc></Integer>",
       0, 255, 5},
      {"own limits within the register",
       reg("IntReg", 2, "Signed") + "<Integer Name=\"V\"><pValue>R</pValue><Min>-10</Min><Max>300</Max></Integer>", -10,
       300, 1},
      {"through an Integer",
       reg("IntReg", 2, "Unsigned") +
           "<Integer Name=\"M\"><pValue>R</pValue><Min>16</Min><Max>60000</Max><Inc>4</Inc></Integer>"
           "<Integer Name=\"V\"><pValue>M</pValue></Integer>",
       16, 60000, 4},
      {"IntConverter scaling up",
       reg("IntReg", 2, "Unsigned") +
           "<IntConverter Name=\"V\"><FormulaTo>FROM / 2</FormulaTo><FormulaFrom>TO * 2</FormulaFrom>"
           "<pValue>R</pValue></IntConverter>",
       0, 131070, 1},
      {"IntConverter dividing (limits that truncate move inwards)",
       reg("IntReg", 4, "Unsigned") +
           "<Integer Name=\"M\"><pValue>R</pValue><Min>1500</Min><Max>9999999</Max></Integer>"
           "<IntConverter Name=\"V\"><FormulaTo>FROM * 1000</FormulaTo><FormulaFrom>TO / 1000</FormulaFrom>"
           "<pValue>M</pValue></IntConverter>",
       2, 9999, 1},
      {"IntConverter decreasing",
       reg("IntReg", 1, "Unsigned") +
           "<IntConverter Name=\"V\"><FormulaTo>100 - FROM</FormulaTo><FormulaFrom>100 - TO</FormulaFrom>"
           "<pValue>R</pValue></IntConverter>",
       -155, 100, 1},
      {"Integer over an IntConverter",
       reg("IntReg", 2, "Signed") +
           "<IntConverter Name=\"C\"><FormulaTo>FROM - 5</FormulaTo><FormulaFrom>TO + 5</FormulaFrom>"
           "<pValue>R</pValue></IntConverter><Integer Name=\"V\"><pValue>C</pValue></Integer>",
       -32763, 32772, 1},
      {"Integer over a Converter",
       reg("IntReg", 2, "Unsigned") +
           "<Converter Name=\"C\"><FormulaTo>FROM * 4</FormulaTo><FormulaFrom>TO / 4</FormulaFrom>"
           "<pValue>R</pValue></Converter><Integer Name=\"V\"><pValue>C</pValue></Integer>",
       0, 16383, 1},
  };
  for (const auto& c : cases) {
    Loaded l(c.body);
    // Every row names the node under test V, whatever its type; an IntConverter is reached through
    // the same integer interface as an Integer.
    CIntegerPtr v = l.map._GetNode("V");
    EXPECT_EQ(v->GetMin(), c.min) << c.what;
    EXPECT_EQ(v->GetMax(), c.max) << c.what;
    EXPECT_EQ(v->GetInc(), c.inc) << c.what;
    // The highest value on the increment, counted from Min. The span is taken unsigned because
    // INT64_MAX - INT64_MIN does not fit a signed 64-bit integer. For 16 to 60000 by 4 the span is
    // 59984, the remainder 0, and top stays 60000.
    int64_t top = c.max - (static_cast<uint64_t>(c.max) - static_cast<uint64_t>(c.min)) % static_cast<uint64_t>(c.inc);
    EXPECT_TRUE(accepted(l, v, c.min, c.what + ": Min")) << c.what;
    // Reading back proves that both formulas agree at the limit: in the dividing row 2 is sent as
    // 2000 and returns as 2.
    EXPECT_EQ(v->GetValue(), c.min) << c.what;
    EXPECT_TRUE(accepted(l, v, top, c.what + ": Max")) << c.what;
    EXPECT_EQ(v->GetValue(), top) << c.what;
    // At INT64_MIN there is no lower value to try, and computing one would overflow.
    if (c.min != kMin) {
      EXPECT_FALSE(accepted(l, v, c.min - 1, c.what + ": Min-1")) << c.what;
    }
    // The register alone would not catch each of these. With the scaling row, 131071 / 2 truncates
    // to 65535, which R can hold, so the refusal has to come from the converter's own reported
    // range.
    if (c.max != kMax) {
      EXPECT_FALSE(accepted(l, v, c.max + 1, c.what + ": Max+1")) << c.what;
    }
  }
}

// In the Varying row the formula turns the ends round: a Period of 16 gives 1000000 / 16 = 62500
// and a Period of 1000000 gives 1. The Float's own 1 to 100000 is therefore cut to 1 to 62500.
TEST(Ranges, FloatRangesAreTheEnforcedOnes) {
  struct Case {
    std::string what, body;
    double min, max;
  } cases[] = {
      {"Float over an unsigned 2-byte register",
       reg("IntReg", 2, "Unsigned") + "<Float Name=\"V\"><pValue>R</pValue></Float>", 0, 65535},
      {"Float with own limits wider than the register",
       reg("IntReg", 1, "Signed") + "<Float Name=\"V\"><pValue>R</pValue><Min>-1000</Min><Max>1000</Max></Float>", -128,
       127},
      {"Converter over a signed 2-byte register",
       reg("IntReg", 2, "Signed") +
           "<Converter Name=\"V\"><FormulaTo>FROM * 10</FormulaTo><FormulaFrom>TO / 10</FormulaFrom>"
           "<pValue>R</pValue><Slope>Increasing</Slope></Converter>",
       -3276.8, 3276.7},
      {"Float over a Converter",
       reg("IntReg", 2, "Unsigned") +
           "<Converter Name=\"C\"><FormulaTo>FROM * 100</FormulaTo><FormulaFrom>TO / 100</FormulaFrom>"
           "<pValue>R</pValue></Converter><Float Name=\"V\"><pValue>C</pValue></Float>",
       0, 655.35},
      // A frame rate over a period in microseconds; the camera declares the slope Varying.
      {"Float with own limits over a Varying Converter",
       reg("IntReg", 4, "Unsigned") +
           "<Integer Name=\"Period\"><pValue>R</pValue><Min>16</Min><Max>1000000</Max></Integer>"
           "<Converter Name=\"C\"><FormulaTo>1000000/FROM</FormulaTo><FormulaFrom>1000000/TO</FormulaFrom>"
           "<pValue>Period</pValue><Slope>Varying</Slope></Converter>"
           "<Float Name=\"V\"><pValue>C</pValue><Min>1</Min><Max>100000</Max></Float>",
       1, 62500},
      // dB over a linear gain: converted back, a limit misses the target's by a rounding error.
      {"Converter whose limits convert back inexactly",
       reg("FloatReg", 8, "Unsigned") +
           "<Float Name=\"Linear\"><pValue>R</pValue><Min>0.001</Min><Max>15.85</Max></Float>"
           "<Converter Name=\"V\"><FormulaTo>EXP(FROM / 20 * 2.302585092994046)</FormulaTo>"
           "<FormulaFrom>LN(TO) / 2.302585092994046 * 20</FormulaFrom><pValue>Linear</pValue></Converter>",
       -60, 24.000585331075403},
  };
  for (const auto& c : cases) {
    Loaded l(c.body);
    CFloatPtr v = l.map._GetNode("V");
    // Limits that went through a formula carry rounding errors, so they are compared within 1e-9
    // and not exactly.
    EXPECT_NEAR(v->GetMin(), c.min, 1e-9) << c.what;
    EXPECT_NEAR(v->GetMax(), c.max, 1e-9) << c.what;
    // The reported limits are written, not the table's: a table value may differ in the last
    // digits and fall just outside. In the logarithmic row even the exact reported limit may
    // convert to slightly more than 15.85, and it still has to be accepted.
    double min = v->GetMin(), max = v->GetMax();
    EXPECT_TRUE(accepted(l, v, min, c.what + ": Min")) << c.what;
    EXPECT_NEAR(v->GetValue(), min, 1e-9) << c.what;
    EXPECT_TRUE(accepted(l, v, max, c.what + ": Max")) << c.what;
    EXPECT_NEAR(v->GetValue(), max, 1e-9) << c.what;
    // A step of 1 is far beyond the rounding tolerance, so accepting a limit that converts
    // inexactly must not widen the range this much.
    EXPECT_FALSE(accepted(l, v, min - 1, c.what + ": Min-1")) << c.what;
    EXPECT_FALSE(accepted(l, v, max + 1, c.what + ": Max+1")) << c.what;
  }
}

// A converter with a Min and a Max of its own keeps reporting them when its target's limits cannot be
// read (their register's port fails); one without reports the failure.
TEST(Ranges, ConverterOwnLimitsStandWhenTheTargetsCannotBeRead) {
  // T takes its maximum from a second register at 0x200, so asking for the converter's limits
  // needs a device read that can be made to fail.
  const std::string target =
      reg("IntReg", 4, "Unsigned") +
      "<IntReg Name=\"MaxReg\"><Address>0x200</Address><Length>4</Length><AccessMode>RO</AccessMode>"
      "<pPort>Device</pPort></IntReg><Integer Name=\"T\"><pValue>R</pValue><pMax>MaxReg</pMax></Integer>";
  const std::string formulas = "<FormulaTo>FROM * 10</FormulaTo><FormulaFrom>TO / 10</FormulaFrom><pValue>T</pValue>";
  Loaded own(target + "<Converter Name=\"V\">" + formulas + "<Min>1</Min><Max>50</Max></Converter>");
  // The maximum is placed in memory before the first read: 300 in T becomes 30 in V, which is
  // tighter than V's own 50.
  own.port.put32le(0x200, 300);
  CFloatPtr v = own.map._GetNode("V");
  EXPECT_DOUBLE_EQ(v->GetMax(), 30.0);  // within the target's 300 / 10
  // Invalidation comes before the failure is judged, so that the 300 read above cannot be served
  // again from a cache.
  own.map._InvalidateNodes();
  own.port.fail = true;
  EXPECT_DOUBLE_EQ(v->GetMin(), 1.0);
  // With the target's limit out of reach, V's own 50 stands alone, where the same call gave 30
  // before.
  EXPECT_DOUBLE_EQ(v->GetMax(), 50.0);

  Loaded bare(target + "<Converter Name=\"V\">" + formulas + "</Converter>");
  // The port fails before anything has been read, so there is no earlier limit to fall back on.
  bare.port.fail = true;
  // The expected type is the one RegisterPort::check throws, so the port's own error has to reach
  // the caller.
  EXPECT_THROW(CFloatPtr(bare.map._GetNode("V"))->GetMax(), std::invalid_argument);
}

}  // namespace
