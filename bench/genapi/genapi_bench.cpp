// The engine against Aravis on the same descriptions and the same register map, Aravis with its
// register cache and its range and access checks on: building the node map (next to a raw XML parse
// of the same text by pugixml), reading an Integer over an IntReg from the cache and from the
// device, writing it. Two descriptions: a synthetic one (about 3000 plain features) and a
// camera-shaped one (thousands of nodes with texts, selectors, converters, masked registers,
// availability, and registers invalidated by a few nodes each). Prints the ratios.
//
// Whole load against a bare pugixml parse (goal <= 1.5x). Counted in instructions with callgrind
// (machine-independent; five loads of each description against five pugixml parses, both sides
// copying the text once, 2026-12-16), a whole load went from 2.64-3.10x a pugixml parse to
// 1.82-2.35x when element names were read as numbers, and then:
// - the XML reader alone from 1.05-1.20x to 0.74-0.80x on the public cameras and 0.78x on the
//   formula-heavy description: spaces, texts and values scanned sixteen characters a step (SSE2,
//   with a plain fallback), names numbered inline, an element of one plain text read at once;
// - building the node map from the read elements, with its teardown, from 0.77-1.17x to
//   0.48-0.64x (Basler a2A2600: 11.9 M to 7.4 M instructions, 3.4 k to 2.1 k a node): nodes,
//   composed names and short lists made in one store of the node map and freed with it, names
//   and units views of the kept text, references resolved inline through a fully mixed name hash.
// What is left of a node is mostly making and destroying objects of 600-700 bytes with virtual
// bases (about 300 instructions a node) and grouping its links.
#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <string>
#include <vector>

#include "aravis_memory_device.h"
#include "genapi/genapi.h"
#include <cstring>
#include <stdexcept>

namespace {

// Builds the text in one pass, the same bytes at each call, so the loaders compared work on
// identical input. References go by name and run ahead of their targets: Root lists the categories
// before they are written and an Integer names its register one element early, so a loader can
// link nodes only once it has read the whole text.
std::string synthetic_xml() {
  std::string x =
      "<?xml version=\"1.0\"?>\n<RegisterDescription ModelName=\"Bench\" VendorName=\"Zentrova\" "
      "StandardNameSpace=\"None\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" "
      "MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\" "
      "ProductGuid=\"11111111-2222-3333-4444-555555555555\" "
      "VersionGuid=\"11111111-2222-3333-4444-555555555555\" xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n";
  // These counts give 900 Integers, 300 Floats and 150 Enumerations with one register apiece, 200
  // knives, 40 categories, Root and the port: 2942 elements, plus 600 enumeration entries.
  const int cats = 40, ints = 900, floats = 300, enums = 150, knives = 200;
  x += "<Category Name=\"Root\">";
  for (int c = 0; c < cats; ++c) x += "<pFeature>Cat" + std::to_string(c) + "</pFeature>";
  x += "</Category>\n";
  // Deals features out to the categories in turn. The callers' offsets start the kinds in
  // different places: Int0 goes to Cat0, Float0 to Cat7, Enum0 to Cat13, Knife0 to Cat21, and
  // Float33 wraps round to Cat0.
  auto cat_of = [&](int i) { return i % cats; };
  std::vector<std::string> members(cats);
  for (int i = 0; i < ints; ++i) {
    std::string n = std::to_string(i);
    members[cat_of(i)] += "<pFeature>Int" + n + "</pFeature>";
    x += "<Integer Name=\"Int" + n + "\"><ToolTip>Integer " + n +
         "</ToolTip><Streamable>Yes</Streamable><pValue>IntReg" + n +
         "</pValue><Min>0</Min><Max>1000000</Max><Inc>1</Inc></Integer>\n";
    // Four bytes per register, address in decimal. Int500 sits at 4096 + 4 * 500 = 6096 (0x17D0),
    // the place fill() writes its test value to, so the two must change together. The last
    // register ends at 0x1E10, clear of the float registers at 0x4000.
    x += "<IntReg Name=\"IntReg" + n + "\"><Address>" + std::to_string(0x1000 + 4 * i) +
         "</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign>"
         "<Endianess>LittleEndian</Endianess></IntReg>\n";
  }
  for (int i = 0; i < floats; ++i) {
    std::string n = std::to_string(i);
    members[cat_of(i + 7)] += "<pFeature>Float" + n + "</pFeature>";
    x += "<Float Name=\"Float" + n + "\"><pValue>FloatReg" + n +
         "</pValue><Min>-1000</Min><Max>1000</Max><Unit>ms</Unit></Float>\n";
    // Eight bytes apart to match the length of 8; the 300 registers end at 0x4960, below the
    // enumeration registers at 0x6000.
    x += "<FloatReg Name=\"FloatReg" + n + "\"><Address>" + std::to_string(0x4000 + 8 * i) +
         "</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>LittleEndian</"
         "Endianess></FloatReg>\n";
  }
  for (int i = 0; i < enums; ++i) {
    std::string n = std::to_string(i);
    members[cat_of(i + 13)] += "<pFeature>Enum" + n + "</pFeature>";
    x += "<Enumeration Name=\"Enum" + n + "\">";
    for (int e = 0; e < 4; ++e)
      x += "<EnumEntry Name=\"Value" + std::to_string(e) + "\"><Value>" + std::to_string(e) + "</Value></EnumEntry>";
    x += "<pValue>EnumReg" + n + "</pValue></Enumeration>\n";
    x += "<IntReg Name=\"EnumReg" + n + "\"><Address>" + std::to_string(0x6000 + 4 * i) +
         "</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign>"
         "<Endianess>LittleEndian</Endianess></IntReg>\n";
  }
  for (int i = 0; i < knives; ++i) {
    std::string n = std::to_string(i);
    members[cat_of(i + 21)] += "<pFeature>Knife" + n + "</pFeature>";
    // Odd knives are floating point over a Float and an Integer (Knife7 reads Float7 and Int7),
    // even ones integer over two neighbours (Knife198 reads Int198 and Int199). The variables name
    // existing nodes as long as knives stays below ints. The ampersand of a formula is written as
    // an entity, since a bare one is not valid XML.
    if (i % 2)
      x += "<SwissKnife Name=\"Knife" + n + "\"><pVariable Name=\"A\">Float" + std::to_string(i % floats) +
           "</pVariable><pVariable Name=\"B\">Int" + n +
           "</pVariable><Formula>A * 2.5 + B / 3</Formula></SwissKnife>\n";
    else
      x += "<IntSwissKnife Name=\"Knife" + n + "\"><pVariable Name=\"A\">Int" + n +
           "</pVariable><pVariable Name=\"B\">Int" + std::to_string(i + 1) +
           "</pVariable><Formula>(A + B) * 4 &amp; 0xFFFF</Formula></IntSwissKnife>\n";
  }
  // Categories can be written only now, when the loops above have finished collecting their
  // members.
  for (int c = 0; c < cats; ++c) x += "<Category Name=\"Cat" + std::to_string(c) + "\">" + members[c] + "</Category>\n";
  x += "<Port Name=\"Device\"/>\n</RegisterDescription>\n";
  return x;
}

// A description shaped like a real camera's: per feature a tool tip, description and display name;
// Integers with availability, lock and a computed maximum over big-endian registers; every register
// invalidated by a reset and a user-set load (two nodes that invalidate over a thousand others);
// converters, masked enumerations with many entries, selectors with pIndex, booleans on bits,
// swiss knives, commands and strings, in categories.
std::string camera_xml() {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<RegisterDescription ModelName=\"BenchCam\" "
      "VendorName=\"Zentrova\" StandardNameSpace=\"None\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" "
      "SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\" "
      "ProductGuid=\"11111111-2222-3333-4444-555555555555\" VersionGuid=\"11111111-2222-3333-4444-555555555555\" "
      "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n";
  // fill() and the read and write benchmarks use Feat500, so groups must stay above 500. At 0x40
  // bytes a group the last one starts at 0x1AEC0, well inside the 0x40000 bytes of device memory.
  const int groups = 700, cats = 30;
  std::vector<std::string> members(cats);
  auto text = [](const std::string& kind, const std::string& n) {
    return "    <ToolTip>" + kind + " " + n +
           " of the sensor block; changes take effect with the next frame.</ToolTip>\n"
           "    <Description>Sets the " +
           kind + " " + n +
           ". The value is applied at the start of the next exposure "
           "and is kept in the user set when saved.</Description>\n    <DisplayName>" +
           kind + " " + n + "</DisplayName>\n";
  };
  // Writes one four-byte register with both invalidators. It is called for 700 feature, 350 mode
  // and flag and 70 selector registers, so UserSetLoad invalidates 1120 registers; DeviceReset
  // also has the 70 Selected registers written by hand below. The tail carries what differs: sign,
  // byte order, bits.
  auto reg = [](const std::string& kind, const std::string& name, int address, const std::string& tail) {
    return "  <" + kind + " Name=\"" + name + "\">\n    <Visibility>Invisible</Visibility>\n    <Address>0x" +
           [&] {
             char b[16];
             std::snprintf(b, sizeof b, "%X", address);
             return std::string(b);
           }() +
           "</Address>\n    <Length>4</Length>\n    <AccessMode>RW</AccessMode>\n    <pPort>Device</pPort>\n"
           "    <pInvalidator>DeviceReset</pInvalidator>\n    <pInvalidator>UserSetLoad</pInvalidator>\n" +
           tail + "  </" + kind + ">\n";
  };
  x += "  <Category Name=\"Root\" NameSpace=\"Standard\">\n";
  for (int c = 0; c < cats; ++c) x += "    <pFeature>Cat" + std::to_string(c) + "</pFeature>\n";
  x += "  </Category>\n";
  x += "  <Command Name=\"DeviceReset\">\n    <pValue>ResetReg</pValue>\n    <CommandValue>1</CommandValue>\n  "
       "</Command>\n";
  x += "  <Command Name=\"UserSetLoad\">\n    <pValue>UserSetReg</pValue>\n    <CommandValue>1</CommandValue>\n  "
       "</Command>\n";
  // Written out instead of through reg(), which would list the two commands as invalidators of the
  // very registers they write.
  x += "  <IntReg Name=\"ResetReg\">\n    <Address>0x10</Address>\n    <Length>4</Length>\n    "
       "<AccessMode>RW</AccessMode>\n"
       "    <pPort>Device</pPort>\n    <Sign>Unsigned</Sign>\n    <Endianess>BigEndian</Endianess>\n  </IntReg>\n";
  x += "  <IntReg Name=\"UserSetReg\">\n    <Address>0x14</Address>\n    <Length>4</Length>\n    "
       "<AccessMode>RW</AccessMode>\n"
       "    <pPort>Device</pPort>\n    <Sign>Unsigned</Sign>\n    <Endianess>BigEndian</Endianess>\n  </IntReg>\n";
  // The constant 0 leaves the features unlocked and makes each Avail formula, L = 0, give 1. With
  // another value Feat500 would be locked and unavailable, and the write benchmarks could not
  // write it.
  x += "  <Integer Name=\"ParamsLocked\">\n    <Value>0</Value>\n  </Integer>\n";
  for (int a = 0; a < 16; ++a)
    x += "  <IntSwissKnife Name=\"Avail" + std::to_string(a) +
         "\">\n    <pVariable Name=\"L\">ParamsLocked</pVariable>\n"
         "    <Formula>L = 0</Formula>\n  </IntSwissKnife>\n";
  for (int i = 0; i < groups; ++i) {
    std::string n = std::to_string(i);
    // Layout of a group: +0 the feature's register, +4 the word shared by mode and flag, +8 the
    // selector, +0x10 to +0x1F the four selected values. A new register has to fit in what is left
    // of the 0x40 bytes.
    int base = 0x10000 + 0x40 * i;
    std::string& cat = members[i % cats];
    cat += "    <pFeature>Feat" + n + "</pFeature>\n";
    x += "  <Integer Name=\"Feat" + n + "\" NameSpace=\"Standard\">\n" + text("Integer", n) +
         "    <Visibility>Expert</Visibility>\n    <pIsAvailable>Avail" + std::to_string(i % 16) +
         "</pIsAvailable>\n"
         "    <pIsLocked>ParamsLocked</pIsLocked>\n    <Streamable>Yes</Streamable>\n    <pValue>Reg" +
         n +
         "</pValue>\n"
         "    <Min>0</Min>\n    <pMax>MaxOf" +
         n +
         "</pMax>\n    <Inc>2</Inc>\n    <Unit>us</Unit>\n"
         "    <Representation>Linear</Representation>\n  </Integer>\n";
    // The maximum is the sensor width less the neighbour's value, made even to suit the increment
    // of 2, or 0 when the neighbour is at least as large. For Feat500, fill() gives W = 4096 and
    // leaves O at 0, so the maximum is 4096. Group 0 has no predecessor and takes Feat1Reg.
    x += "  <IntSwissKnife Name=\"MaxOf" + n +
         "\">\n    <pVariable Name=\"W\">WidthMaxReg</pVariable>\n"
         "    <pVariable Name=\"O\">Feat" +
         std::to_string(i == 0 ? 1 : i - 1) +
         "Reg</pVariable>\n"
         "    <Formula>(W &gt; O) ? (W - O) &amp; 0xFFFFFFFE : 0</Formula>\n  </IntSwissKnife>\n";
    x += reg("IntReg", "Reg" + n, base, "    <Sign>Unsigned</Sign>\n    <Endianess>BigEndian</Endianess>\n");
    // Despite its name this is an Integer, not a register: a second, plain view of Reg without
    // limits or availability. The next group's maximum reads this view, so evaluating one maximum
    // does not pull in the maximum of the group before, and so on down the line.
    x += "  <Integer Name=\"Feat" + n + "Reg\">\n    <pValue>Reg" + n + "</pValue>\n  </Integer>\n";
    // A raw value of 1234 reads as 1234 * 0.025 = 30.85 ms through FormulaFrom, and FormulaTo
    // turns 30.85 / 0.025 back into 1234.
    if (i % 3 == 0) {
      cat += "    <pFeature>Abs" + n + "</pFeature>\n";
      x += "  <Converter Name=\"Abs" + n + "\">\n" + text("Converter", n) + "    <pVariable Name=\"G\">Gran" + n +
           "</pVariable>\n    <FormulaTo>FROM / G</FormulaTo>\n    <FormulaFrom>TO * G</FormulaFrom>\n"
           "    <pValue>Feat" +
           n + "</pValue>\n    <Unit>ms</Unit>\n    <Slope>Increasing</Slope>\n  </Converter>\n";
      x += "  <Float Name=\"Gran" + n + "\">\n    <Value>0.025</Value>\n  </Float>\n";
    }
    if (i % 4 == 0) {
      cat += "    <pFeature>Mode" + n + "</pFeature>\n    <pFeature>Flag" + n + "</pFeature>\n";
      x += "  <Enumeration Name=\"Mode" + n + "\">\n" + text("Enumeration", n);
      // Values 0 to 7 fit the four-bit field below. Entries 2 and 5 carry an availability of their
      // own, so an enumeration mixes conditional and plain entries.
      for (int e = 0; e < 8; ++e)
        x += "    <EnumEntry Name=\"Choice" + std::to_string(e) + "\">\n      <ToolTip>Choice " + std::to_string(e) +
             "</ToolTip>\n" +
             (e % 3 == 2 ? "      <pIsAvailable>Avail" + std::to_string(e) + "</pIsAvailable>\n" : "") +
             "      <Value>" + std::to_string(e) + "</Value>\n    </EnumEntry>\n";
      x += "    <pValue>ModeReg" + n + "</pValue>\n  </Enumeration>\n";
      x += reg(
          "MaskedIntReg", "ModeReg" + n, base + 4,
          "    <LSB>0</LSB>\n    <MSB>3</MSB>\n    <Sign>Unsigned</Sign>\n    <Endianess>LittleEndian</Endianess>\n");
      x += "  <Boolean Name=\"Flag" + n + "\">\n" + text("Boolean", n) + "    <pValue>FlagReg" + n +
           "</pValue>\n    <OnValue>1</OnValue>\n    <OffValue>0</OffValue>\n  </Boolean>\n";
      // Same address as the mode register: the mode takes bits 0 to 3 and the flag bit 7 of one
      // word, so the two masks must not overlap and a write to one has to keep the other's bits.
      x += reg("MaskedIntReg", "FlagReg" + n, base + 4, "    <Bit>7</Bit>\n    <Endianess>LittleEndian</Endianess>\n");
    }
    if (i % 10 == 0) {
      cat += "    <pFeature>Sel" + n + "</pFeature>\n    <pFeature>Selected" + n + "</pFeature>\n";
      x += "  <Enumeration Name=\"Sel" + n + "\">\n" + text("Selector", n);
      for (int e = 0; e < 4; ++e)
        x += "    <EnumEntry Name=\"Tap" + std::to_string(e) + "\">\n      <Value>" + std::to_string(e) +
             "</Value>\n    </EnumEntry>\n";
      x += "    <pValue>SelReg" + n + "</pValue>\n    <pSelected>Selected" + n + "</pSelected>\n  </Enumeration>\n";
      x += reg("IntReg", "SelReg" + n, base + 8, "    <Sign>Unsigned</Sign>\n    <Endianess>BigEndian</Endianess>\n");
      // The address moves with the selector: base + 0x10 + 4 * SelReg, so Tap0 reaches base + 0x10
      // and Tap3 base + 0x1C. More than four taps would need more room after it.
      x += "  <IntReg Name=\"Selected" + n + "\">\n" + text("Selected", n) + "    <Address>0x" +
           [&] {
             char b[16];
             std::snprintf(b, sizeof b, "%X", base + 0x10);
             return std::string(b);
           }() +
           "</Address>\n    <pIndex Offset=\"4\">SelReg" + n +
           "</pIndex>\n    <Length>4</Length>\n"
           "    <AccessMode>RW</AccessMode>\n    <pPort>Device</pPort>\n    <pInvalidator>DeviceReset</pInvalidator>\n"
           "    <Sign>Unsigned</Sign>\n    <Endianess>BigEndian</Endianess>\n  </IntReg>\n";
    }
    // The + 1 in the divisor keeps it from being zero while WidthMaxReg reads 0. The variables mix
    // a feature, a bare register and a read-only register.
    if (i % 5 == 0) {
      cat += "    <pFeature>Stat" + n + "</pFeature>\n";
      x += "  <SwissKnife Name=\"Stat" + n + "\">\n" + text("Statistic", n) + "    <pVariable Name=\"A\">Feat" + n +
           "</pVariable>\n    <pVariable Name=\"B\">Reg" + std::to_string(i + 1 < groups ? i + 1 : 0) +
           "</pVariable>\n    <pVariable Name=\"C\">WidthMaxReg</pVariable>\n"
           "    <Formula>(A * 1.5 + B) / (C + 1)</Formula>\n    <Unit>%</Unit>\n  </SwissKnife>\n";
    }
    // Gives 28 strings of 16 bytes from 0x100 to 0x2BF, between the global registers and the first
    // group.
    if (i % 25 == 0) {
      cat += "    <pFeature>Name" + n + "</pFeature>\n";
      x += "  <StringReg Name=\"Name" + n + "\">\n" + text("String", n) + "    <Address>0x" +
           [&] {
             char b[16];
             std::snprintf(b, sizeof b, "%X", 0x100 + 0x10 * (i / 25));
             return std::string(b);
           }() +
           "</Address>\n    <Length>16</Length>\n    <AccessMode>RW</AccessMode>\n    <pPort>Device</pPort>\n  "
           "</StringReg>\n";
    }
  }
  // Read-only, so a value gets here through the device memory alone: fill() puts 4096 into it. It
  // stands after the formulas that name it, another reference that runs ahead.
  x += "  <IntReg Name=\"WidthMaxReg\">\n    <Address>0x20</Address>\n    <Length>4</Length>\n    "
       "<AccessMode>RO</AccessMode>\n"
       "    <pPort>Device</pPort>\n    <Sign>Unsigned</Sign>\n    <Endianess>BigEndian</Endianess>\n  </IntReg>\n";
  for (int c = 0; c < cats; ++c)
    x += "  <Category Name=\"Cat" + std::to_string(c) + "\">\n    <ToolTip>Features of group " + std::to_string(c) +
         "</ToolTip>\n" + members[c] + "  </Category>\n";
  x += "  <Port Name=\"Device\"/>\n</RegisterDescription>\n";
  return x;
}

// A description shaped like a camera family whose features are mostly computed: about 3,300 nodes
// of which over 700 formulas (IntSwissKnifes for maxima, availability and register addresses,
// SwissKnifes reading other SwissKnifes and Expressions, Converters and IntConverters with
// FormulaTo and FormulaFrom), under selectors whose selected registers move with pIndex.
std::string formula_xml() {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<RegisterDescription ModelName=\"BenchFormulaCam\" "
      "VendorName=\"Zentrova\" StandardNameSpace=\"None\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" "
      "SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\" "
      "ProductGuid=\"11111111-2222-3333-4444-555555555555\" VersionGuid=\"11111111-2222-3333-4444-555555555555\" "
      "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n";
  // Every eighth group owns a selector and the groups after it, up to the next owner, are selected
  // by it: 18 selectors over 140 groups. Groups lie 0x100 bytes apart, the last at 0x18B00.
  const int groups = 140, cats = 20, selector_every = 8;
  std::vector<std::string> members(cats);
  auto hex = [](int v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return std::string(b);
  };
  auto text = [](const std::string& kind, const std::string& n) {
    return "    <ToolTip>" + kind + " " + n + " of the image pipeline.</ToolTip>\n    <Description>Controls the " +
           kind + " " + n + "; the value applies from the next frame.</Description>\n    <DisplayName>" + kind + " " +
           n + "</DisplayName>\n";
  };
  auto reg = [&](const std::string& kind, const std::string& name, int address, const std::string& tail) {
    return "  <" + kind + " Name=\"" + name + "\">\n    <Visibility>Invisible</Visibility>\n    <Address>" +
           hex(address) +
           "</Address>\n    <Length>4</Length>\n    <AccessMode>RW</AccessMode>\n    <pPort>Device</pPort>\n"
           "    <pInvalidator>UserSetLoad</pInvalidator>\n" +
           tail + "  </" + kind + ">\n";
  };
  // Sign and byte order shared by the plain registers. The masked ones further down bring their
  // own tail, little-endian.
  const std::string be = "    <Sign>Unsigned</Sign>\n    <Endianess>BigEndian</Endianess>\n";
  x += "  <Category Name=\"Root\" NameSpace=\"Standard\">\n";
  for (int c = 0; c < cats; ++c) x += "    <pFeature>Cat" + std::to_string(c) + "</pFeature>\n";
  x += "  </Category>\n";
  x += "  <Command Name=\"UserSetLoad\">\n    <pValue>UserSetReg</pValue>\n    <CommandValue>1</CommandValue>\n  "
       "</Command>\n";
  x += reg("IntReg", "UserSetReg", 0x14, be);
  x += reg("IntReg", "SensorWidthReg", 0x20, be);
  x += reg("IntReg", "SensorHeightReg", 0x24, be);
  x += reg("IntReg", "TickReg", 0x28, be);
  x += "  <Float Name=\"TickFrequency\">\n    <Value>125000000.0</Value>\n  </Float>\n";
  x += "  <Enumeration Name=\"AcquisitionMode\">\n" + text("Enumeration", "mode");
  for (int e = 0; e < 3; ++e)
    x += "    <EnumEntry Name=\"Mode" + std::to_string(e) + "\">\n      <Value>" + std::to_string(e) +
         "</Value>\n    </EnumEntry>\n";
  x += "    <pValue>AcquisitionModeReg</pValue>\n  </Enumeration>\n";
  x += reg("IntReg", "AcquisitionModeReg", 0x2C, be);
  // A pool of 24 limits at 0x400 to 0x45F, shared by the groups' maxima, so one register has many
  // dependent formulas.
  for (int l = 0; l < 24; ++l) x += reg("IntReg", "Limit" + std::to_string(l), 0x400 + 4 * l, be);
  for (int i = 0; i < groups; ++i) {
    // The neighbour whose register enters this group's maximum. Group 0 takes group 1, so Feat0Max
    // and Feat1Max read one another's registers; that makes no cycle, since the registers do not
    // depend on the maxima.
    const std::string n = std::to_string(i), prev = std::to_string(i == 0 ? 1 : i - 1);
    const int base = 0x10000 + 0x100 * i;
    std::string& cat = members[i % cats];
    const bool selected = i % selector_every != 0;  // the first of each run of groups holds the selector
    // Rounds down to the owner of the run: group 13 gives 13 - 5 = 8, hence Selector8. The owner's
    // own index gives its own name, which the block at the end of the loop uses to define it.
    const std::string sel = "Selector" + std::to_string(i - i % selector_every);
    cat += "    <pFeature>Feat" + n + "</pFeature>\n    <pFeature>Feat" + n + "Abs</pFeature>\n    <pFeature>Feat" + n +
           "Stat</pFeature>\n";
    // The raw value, its computed maximum and availability.
    x += "  <Integer Name=\"Feat" + n + "\">\n" + text("Integer", n) + "    <pIsAvailable>Feat" + n +
         "Avail</pIsAvailable>\n    <pIsLocked>Feat" + std::to_string(i - i % 4) +
         "Locked</pIsLocked>\n    <pValue>Feat" + n + "Reg</pValue>\n    <Min>0</Min>\n    <pMax>Feat" + n +
         "Max</pMax>\n    <Inc>1</Inc>\n  </Integer>\n";
    // A selected register has one word per tap: Feat9Reg with its selector at 3 lies at 0x10900 +
    // 4 * 3 = 0x1090C. The four words end at base + 0xF, below the mode register at base + 0x40.
    // The owner's register has a fixed address.
    if (selected)
      x += "  <IntReg Name=\"Feat" + n + "Reg\">\n    <Address>" + hex(base) + "</Address>\n    <pIndex Offset=\"4\">" +
           sel + "Reg</pIndex>\n    <Length>4</Length>\n    <AccessMode>RW</AccessMode>\n    <pPort>Device</pPort>\n" +
           "    <pInvalidator>UserSetLoad</pInvalidator>\n" + be + "  </IntReg>\n";
    else
      x += reg("IntReg", "Feat" + n + "Reg", base, be);
    // The maximum depends on the mode: one branch per mode, as vendors write them.
    x += "  <IntSwissKnife Name=\"Feat" + n +
         "Max\">\n    <pVariable Name=\"ACQUISITION_MODE\">AcquisitionMode</pVariable>\n";
    // Takes six neighbouring limits from the pool, wrapping at 24: group 22 uses Limit22, Limit23
    // and Limit0 to Limit3.
    for (int v = 0; v < 6; ++v)
      x += "    <pVariable Name=\"SENSOR_LIMIT_" + std::to_string(v) + "\">Limit" + std::to_string((i + v) % 24) +
           "</pVariable>\n";
    x += "    <pVariable Name=\"REGION_OFFSET\">Feat" + prev +
         "Reg</pVariable>\n    <pVariable Name=\"STEP_SIZE\">Feat" + n + "Step</pVariable>\n    <Formula>";
    // Writes a chain of five conditionals, closed by SENSOR_LIMIT_5 as the last alternative. A
    // branch takes the limit less the offset, rounded down to the step, or the step itself when
    // the offset reaches the limit. With limit 1000, offset 13 and step 8: 987 masked with
    // 0xFFFFFFF8 gives 984.
    for (int v = 0; v < 5; ++v)
      x += "(ACQUISITION_MODE = " + std::to_string(v) + ") ? ((SENSOR_LIMIT_" + std::to_string(v) +
           " &gt; REGION_OFFSET) ? ((SENSOR_LIMIT_" + std::to_string(v) +
           " - REGION_OFFSET) &amp; (0xFFFFFFFF - STEP_SIZE + 1)) : STEP_SIZE) : ";
    x += "SENSOR_LIMIT_5</Formula>\n  </IntSwissKnife>\n";
    // Steps run 1, 2, 4, 8 by group. The mask in the maximum rounds correctly only for powers of
    // two, so a step of, say, 3 would break it.
    x += "  <Integer Name=\"Feat" + n + "Step\">\n    <Value>" + std::to_string(1 << (i % 4)) +
         "</Value>\n  </Integer>\n";
    // Available in mode 0 at any height, in mode 2 from a height of 16 * (i % 7) (48 for group
    // 10), and not in mode 1. A read of availability therefore reaches the mode enumeration and a
    // register.
    x += "  <IntSwissKnife Name=\"Feat" + n +
         "Avail\">\n    <pVariable Name=\"MODE\">AcquisitionMode</pVariable>\n    <pVariable Name=\"H\">"
         "SensorHeightReg</pVariable>\n    <Formula>(MODE = 0) || ((MODE = 2) &amp;&amp; (H &gt;= " +
         std::to_string(16 * (i % 7)) + "))</Formula>\n  </IntSwissKnife>\n";
    // One lock serves four groups: Feat4Locked is named by Feat4 to Feat7, which is why it is
    // written for multiples of 4 alone. It tests one bit of StatusReg, bit 4 for group 4 and bit 0
    // again for group 32.
    if (i % 4 == 0)
      x += "  <IntSwissKnife Name=\"Feat" + n +
           "Locked\">\n    <pVariable Name=\"R\">StatusReg</pVariable>\n    <Formula>(R &gt;&gt; " +
           std::to_string(i % 32) + ") &amp; 1</Formula>\n  </IntSwissKnife>\n";
    // The value in microseconds: a converter over the tick count.
    x += "  <Converter Name=\"Feat" + n + "Abs\">\n" + text("Converter", n) +
         "    <pVariable Name=\"FREQ\">TickFrequency</pVariable>\n    <pVariable Name=\"OFF\">Feat" + n +
         "Step</pVariable>\n    <FormulaTo>(FROM * FREQ / 1000000) - OFF</FormulaTo>\n    <FormulaFrom>(TO + OFF) * "
         "1000000 / FREQ</FormulaFrom>\n    <pValue>Feat" +
         n + "</pValue>\n    <Unit>us</Unit>\n    <Slope>Increasing</Slope>\n  </Converter>\n";
    if (i % 4 == 0)
      x += "  <IntConverter Name=\"Feat" + n + "Binned\">\n    <pVariable Name=\"B\">Feat" + n +
           "Step</pVariable>\n    <FormulaTo>FROM * B</FormulaTo>\n    <FormulaFrom>TO / B</FormulaFrom>\n    "
           "<pValue>Feat" +
           n + "</pValue>\n    <Slope>Increasing</Slope>\n  </IntConverter>\n";
    // Statistics: swiss knives reading swiss knives, some through Expressions and functions.
    x += "  <SwissKnife Name=\"Feat" + n + "Stat\">\n" + text("Statistic", n) + "    <pVariable Name=\"A\">Feat" + n +
         "Abs</pVariable>\n    <pVariable Name=\"M\">Feat" + n + "Max</pVariable>\n";
    // Chains the statistics in runs of four: Feat7Stat reads Feat6Stat, then Feat5Stat, then
    // Feat4Stat, which stops at the constant 1.5. Without that constant the last group's value
    // would recurse through all the groups before it.
    if (i % 4 != 0)
      x += "    <pVariable Name=\"P\">Feat" + prev + "Stat</pVariable>\n";
    else
      x += "    <Constant Name=\"P\">1.5</Constant>\n";
    // RATIO is a named sub-expression used by the formula. With A = 9.5, M = 9 and P = 1.5 it is
    // 1, and the result is 100 + 1.2247 rounded to 101.22. The + 1 covers a maximum of 0.
    x += "    <Expression Name=\"RATIO\">(A + 0.5) / (M + 1)</Expression>\n    <Formula>ROUND(RATIO * 100 + "
         "SQRT(ABS(P)), "
         "2)</Formula>\n    <Unit>%</Unit>\n  </SwissKnife>\n";
    if (i % 2 == 0)
      x += "  <SwissKnife Name=\"Feat" + n + "Mean\">\n    <pVariable Name=\"S\">Feat" + n +
           "Stat</pVariable>\n    <pVariable Name=\"F\">TickFrequency</pVariable>\n    <Formula>(S &lt; 0) ? 0 : S * F "
           "/ "
           "1E6</Formula>\n  </SwissKnife>\n";
    // A pixel-format style enumeration and a flag, on bits of one register.
    {
      cat += "    <pFeature>Mode" + n + "</pFeature>\n    <pFeature>Flag" + n + "</pFeature>\n";
      x += "  <Enumeration Name=\"Mode" + n + "\">\n" + text("Enumeration", n);
      // Values 0 to 9 fit bits 0 to 3 of the register below; entry 9 alone depends on the group's
      // availability.
      for (int e = 0; e < 10; ++e)
        x += "    <EnumEntry Name=\"Choice" + std::to_string(e) + "\">\n" +
             (e == 9 ? "      <pIsAvailable>Feat" + n + "Avail</pIsAvailable>\n" : "") + "      <Value>" +
             std::to_string(e) + "</Value>\n    </EnumEntry>\n";
      x += "    <pValue>Mode" + n + "Reg</pValue>\n  </Enumeration>\n";
      x += reg(
          "MaskedIntReg", "Mode" + n + "Reg", base + 0x40,
          "    <LSB>0</LSB>\n    <MSB>3</MSB>\n    <Sign>Unsigned</Sign>\n    <Endianess>LittleEndian</Endianess>\n");
      x += "  <Boolean Name=\"Flag" + n + "\">\n" + text("Boolean", n) + "    <pValue>Flag" + n +
           "Reg</pValue>\n  </Boolean>\n";
      // Shares the word at base + 0x40 with the mode, which holds bits 0 to 3; bit 7 is free for
      // the flag.
      x += reg("MaskedIntReg", "Flag" + n + "Reg", base + 0x40,
               "    <Bit>7</Bit>\n    <Endianess>LittleEndian</Endianess>\n");
    }
    // A selector over the next groups' registers; its register's address is computed.
    if (!selected) {
      cat += "    <pFeature>" + sel + "</pFeature>\n";
      x += "  <Enumeration Name=\"" + sel + "\">\n" + text("Selector", n);
      for (int e = 0; e < 4; ++e)
        x += "    <EnumEntry Name=\"Tap" + std::to_string(e) + "\">\n      <Value>" + std::to_string(e) +
             "</Value>\n    </EnumEntry>\n";
      x += "    <pValue>" + sel + "Reg</pValue>\n";
      // Lists the groups this selector governs, the same ones that name it in their pIndex. The
      // bound on groups shortens the last run: Selector136 lists 137 to 139 and would otherwise
      // name nodes that do not exist.
      for (int s = 1; s < selector_every && i + s < groups; ++s)
        x += "    <pSelected>Feat" + std::to_string(i + s) + "</pSelected>\n";
      x += "  </Enumeration>\n";
      x += "  <IntReg Name=\"" + sel + "Reg\">\n    <pAddress>" + sel + "Address</pAddress>\n    <Length>4</Length>\n" +
           "    <AccessMode>RW</AccessMode>\n    <pPort>Device</pPort>\n" + be + "  </IntReg>\n";
      // The address is a formula result: group 24 gives 0x200 + 4 * 3 = 0x20C. The term BASE & 0
      // adds nothing to the number but makes the address depend on TickReg, so reaching a selected
      // register means evaluating a formula over another register first.
      x += "  <IntSwissKnife Name=\"" + sel + "Address\">\n    <pVariable Name=\"BASE\">TickReg</pVariable>\n" +
           "    <Formula>0x200 + " + std::to_string(4 * (i / selector_every)) +
           " + (BASE &amp; 0)</Formula>\n  </IntSwissKnife>\n";
    }
  }
  x += reg("IntReg", "StatusReg", 0x30, be);
  for (int c = 0; c < cats; ++c)
    x += "  <Category Name=\"Cat" + std::to_string(c) + "\">\n    <ToolTip>Features of group " + std::to_string(c) +
         "</ToolTip>\n" + members[c] + "  </Category>\n";
  x += "  <Port Name=\"Device\"/>\n</RegisterDescription>\n";
  return x;
}

// Builds the three texts together at the first call and keeps them until the program ends, so
// references and data pointers taken from it stay valid. The benchmarks call it ahead of their
// loops, which keeps the generation out of the timings. Any index other than 0 or 1 gives the
// formula text.
const std::string& xml(int which) {
  static const std::string synthetic = synthetic_xml(), camera = camera_xml(), formulas = formula_xml();
  return which == 0 ? synthetic : which == 1 ? camera : formulas;
}
// Same order as xml(): the benchmark argument indexes both.
const char* kDescriptionName[] = {"synthetic", "camera-shaped", "formula-heavy"};
constexpr int kDescriptions = 3;

// Aravis as an application would run it on a camera: register cache, range and access checks on.
void fair_aravis(ArvGc* gc, bool cache) {
  // The cache is switched off for the uncached comparison; the two checks below stay on either
  // way.
  arv_gc_set_register_cache_policy(gc, cache ? ARV_REGISTER_CACHE_POLICY_ENABLE : ARV_REGISTER_CACHE_POLICY_DISABLE);
  arv_gc_set_range_check_policy(gc, ARV_RANGE_CHECK_POLICY_ENABLE);
  arv_gc_set_access_check_policy(gc, ARV_ACCESS_CHECK_POLICY_ENABLE);
}

// The map is made and destroyed inside the loop, so an iteration pays for the teardown too. No
// port is connected: this measures loading, not register access. Looking up Root gives the
// optimiser a result it has to keep.
void BM_Build_Engine(benchmark::State& state) {
  const std::string& text = xml(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    genapi::CNodeMapRef map;
    map._LoadXMLFromString(text);
    benchmark::DoNotOptimize(map._GetNode("Root"));
  }
  state.SetLabel(kDescriptionName[state.range(0)]);
}

void BM_Build_Aravis(benchmark::State& state) {
  const std::string& text = xml(static_cast<int>(state.range(0)));
  std::vector<uint8_t> memory(0x40000);
  // The device exists because arv_gc_new wants one. Its own description is a stub and it is made
  // once, outside the loop, so the text under test is parsed by the loop alone.
  auto* dev = aravis_ref::make_device(memory, "<RegisterDescription/>");
  for (auto _ : state) {
    ArvGc* gc = arv_gc_new(&dev->parent, text.data(), text.size());
    benchmark::DoNotOptimize(arv_gc_get_node(gc, "Root"));
    // Released inside the loop, so that teardown counts here as it does for the engine.
    g_object_unref(gc);
  }
  g_object_unref(dev);
  state.SetLabel(kDescriptionName[state.range(0)]);
}

// The floor of any loader: pugixml parsing the same text into its DOM, nothing more.
void BM_Parse_Pugixml(benchmark::State& state) {
  const std::string& text = xml(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    pugi::xml_document doc;
    benchmark::DoNotOptimize(doc.load_buffer(text.data(), text.size()));
  }
  state.SetLabel(kDescriptionName[state.range(0)]);
}

// Plain memory, as the Aravis device below: no logging, no checks beyond the bounds.
class MemoryPort : public genapi::IPort {
 public:
  genapi::EAccessMode GetAccessMode() const override { return genapi::RW; }
  void Read(void* buffer, int64_t address, int64_t length) override {
    // Rejects a negative address before the sum is cast to an unsigned type. A range ending
    // exactly at the end of memory passes; one byte further throws.
    if (address < 0 || static_cast<size_t>(address + length) > memory.size()) throw std::out_of_range("read");
    std::memcpy(buffer, memory.data() + address, static_cast<size_t>(length));
  }
  void Write(const void* buffer, int64_t address, int64_t length) override {
    if (address < 0 || static_cast<size_t>(address + length) > memory.size()) throw std::out_of_range("write");
    std::memcpy(memory.data() + address, buffer, static_cast<size_t>(length));
  }
  // Starts as zeros, which the test relies on: Feat499's register reads 0, so Feat500's maximum is
  // the full width. The size covers the highest register of the generated descriptions, below
  // 0x1B000.
  std::vector<uint8_t> memory = std::vector<uint8_t>(0x40000);
};

// The feature read and written: an Integer over an IntReg (synthetic), or over a big-endian IntReg
// with availability, lock and a computed maximum (camera-shaped).
const char* kFeature[] = {"Int500", "Feat500"};
// Puts 1234 (0x04D2) where the tested feature reads it: bytes D2 04 at 0x17D0 for the
// little-endian synthetic register, 00 00 04 D2 at 0x17D00 for the big-endian camera one. The
// value is even and under 4096, so it also meets the camera feature's increment and maximum.
void fill(std::vector<uint8_t>& m, int which) {
  if (which == 0) {
    m[0x1000 + 4 * 500] = 0xD2;
    m[0x1000 + 4 * 500 + 1] = 0x04;
  } else {
    m[0x10000 + 0x40 * 500 + 3] = 0xD2;  // big-endian 1234
    m[0x10000 + 0x40 * 500 + 2] = 0x04;
    m[0x22] = 0x10;  // WidthMaxReg 4096: Feat500's maximum
  }
}

// One loaded and connected engine with the feature looked up in advance, so the loops time the
// access and not the search by name. The argument must be 0 or 1, as kFeature has two entries.
// Memory is filled before the first GetValue, so the cache cannot take up the zeros.
struct EngineFixture {
  explicit EngineFixture(int which) {
    map._LoadXMLFromString(xml(which));
    map._Connect(&port, "Device");
    fill(port.memory, which);
    value = genapi::CIntegerPtr(map._GetNode(kFeature[which]));
  }
  genapi::CNodeMapRef map;
  MemoryPort port;
  genapi::IInteger* value = nullptr;
};

// The Aravis counterpart over the same memory content. Memory is filled before the device is made,
// and the first read both proves that the value is 1234 and, with the cache on, loads it before
// timing starts.
struct AravisFixture {
  AravisFixture(int which, bool cache) : memory(0x40000) {
    fill(memory, which);
    dev = aravis_ref::make_device(memory, xml(which));
    fair_aravis(dev->gc, cache);
    value = ARV_GC_INTEGER(aravis_ref::node(dev, kFeature[which]));
    GError* err = nullptr;
    if (arv_gc_integer_get_value(value, &err) != 1234 || err) throw std::runtime_error("Aravis reads another value");
  }
  ~AravisFixture() { g_object_unref(dev); }
  std::vector<uint8_t> memory;
  aravis_ref::MemoryDevice* dev;
  ArvGcInteger* value;
};

void BM_Read_Engine(benchmark::State& state) {
  EngineFixture f(static_cast<int>(state.range(0)));
  // This read also warms the cache, so the loop measures cached reads. On a wrong value the loop
  // does not run, and the reporter leaves the run out of the ratios.
  if (f.value->GetValue() != 1234) state.SkipWithError("engine reads another value");
  for (auto _ : state) benchmark::DoNotOptimize(f.value->GetValue());
  state.SetLabel(kDescriptionName[state.range(0)]);
}

void BM_Read_Aravis(benchmark::State& state) {
  AravisFixture f(static_cast<int>(state.range(0)), true);
  for (auto _ : state) benchmark::DoNotOptimize(arv_gc_integer_get_value(f.value, nullptr));
  state.SetLabel(kDescriptionName[state.range(0)]);
}

void BM_ReadUncached_Engine(benchmark::State& state) {
  EngineFixture f(static_cast<int>(state.range(0)));
  // In GenApi's order the arguments are Verify, off, and IgnoreCache, on: the read goes to the
  // port although the register may be cached.
  for (auto _ : state) benchmark::DoNotOptimize(f.value->GetValue(false, true));
  state.SetLabel(kDescriptionName[state.range(0)]);
}

void BM_ReadUncached_Aravis(benchmark::State& state) {
  // Here the cache is off for the whole node map, where the engine side skips it call by call.
  AravisFixture f(static_cast<int>(state.range(0)), false);
  for (auto _ : state) benchmark::DoNotOptimize(arv_gc_integer_get_value(f.value, nullptr));
  state.SetLabel(kDescriptionName[state.range(0)]);
}

void BM_Write_Engine(benchmark::State& state) {
  EngineFixture f(static_cast<int>(state.range(0)));
  int64_t v = 0;
  for (auto _ : state) {
    f.value->SetValue(v);
    // Runs 0, 2, ... 4094 and back to 0. The values stay even for the camera feature's increment
    // of 2 and below its maximum of 4096, and two writes in a row never carry the same value.
    v = (v + 2) & 0xFFF;
  }
  state.SetLabel(kDescriptionName[state.range(0)]);
}

void BM_Write_Aravis(benchmark::State& state) {
  AravisFixture f(static_cast<int>(state.range(0)), true);
  int64_t v = 0;
  GError* err = nullptr;
  for (auto _ : state) {
    arv_gc_integer_set_value(f.value, v, &err);
    v = (v + 2) & 0xFFF;
  }
  // Checked once, after the loop, to keep the check out of the timing. A refused write marks the
  // run as failed, which keeps it out of the ratios.
  if (err) state.SkipWithError(err->message);
  state.SetLabel(kDescriptionName[state.range(0)]);
}

// main() finds results by these names plus the argument, as in BM_Build_Engine/0, so a rename has
// to be made there too. The stored time is in the benchmark's unit, so both sides of a ratio need
// the same one.
BENCHMARK(BM_Build_Engine)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build_Aravis)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_Pugixml)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
// No Arg(2): the fixtures know a test feature for the first two descriptions only. The default
// unit, nanoseconds, is what main() prints for the cached read.
BENCHMARK(BM_Read_Engine)->Arg(0)->Arg(1);
BENCHMARK(BM_Read_Aravis)->Arg(0)->Arg(1);
BENCHMARK(BM_ReadUncached_Engine)->Arg(0)->Arg(1);
BENCHMARK(BM_ReadUncached_Aravis)->Arg(0)->Arg(1);
BENCHMARK(BM_Write_Engine)->Arg(0)->Arg(1);
BENCHMARK(BM_Write_Aravis)->Arg(0)->Arg(1);

// Whole loads from a description's text: built by the engine, built by Aravis and parsed by
// pugixml, in turns, round after round, as an application loads a camera's description once. Each
// side's median and fastest round are kept: a busy machine slows some rounds, the turns spread that
// over the three sides.
struct LoadTimes {
  std::string name;
  // Formulas counts the opening Formula, FormulaTo and FormulaFrom tags, so a converter adds two.
  size_t nodes = 0, formulas = 0;
  double engine = 0, aravis = 0, pugixml = 0;                 // seconds, median round
  double engine_best = 0, aravis_best = 0, pugixml_best = 0;  // seconds, fastest round
};

// Times the three loaders on one text and returns medians and best rounds. It needs at least one
// round: with none, the median would index an empty list.
LoadTimes time_load(const std::string& name, const std::string& text, int rounds) {
  std::vector<uint8_t> memory(0x40000);
  auto* dev = aravis_ref::make_device(memory, "<RegisterDescription/>");
  LoadTimes t;
  t.name = name;
  {
    // Counts the nodes on a map of its own, which is gone again before the timing starts.
    genapi::CNodeMapRef map;
    map._LoadXMLFromString(text);
    genapi::NodeList_t nodes;
    map._GetNodes(nodes);
    t.nodes = nodes.size();
  }
  // Searching for the bare prefix catches the three formula tags but not the closing ones, which
  // begin with a slash. The formula-heavy text gives 893.
  for (size_t at = text.find("<Formula"); at != std::string::npos; at = text.find("<Formula", at + 1)) ++t.formulas;
  auto engine = [&] {
    genapi::CNodeMapRef map;
    map._LoadXMLFromString(text);
    benchmark::DoNotOptimize(map._GetNode("Root"));
  };
  auto aravis = [&] {
    ArvGc* gc = arv_gc_new(&dev->parent, text.data(), text.size());
    benchmark::DoNotOptimize(arv_gc_get_node(gc, "Root"));
    g_object_unref(gc);
  };
  auto pugixml = [&] {
    pugi::xml_document doc;
    benchmark::DoNotOptimize(doc.load_buffer(text.data(), text.size()));
  };
  // Covers the whole call, so the destructors of the map and of the pugixml document count as part
  // of the load.
  auto seconds = [](auto f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  std::vector<double> e, a, p;
  for (int r = 0; r < rounds; ++r) {
    e.push_back(seconds(engine));
    a.push_back(seconds(aravis));
    p.push_back(seconds(pugixml));
  }
  // Sorts the caller's list in place, and the lines below depend on it: after the call, front() is
  // the fastest round. An even count averages the middle two, so 1, 2, 3 and 10 give 2.5.
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  t.engine = median(e);
  t.aravis = median(a);
  t.pugixml = median(p);
  t.engine_best = e.front();
  t.aravis_best = a.front();
  t.pugixml_best = p.front();
  g_object_unref(dev);
  return t;
}

// Public camera descriptions (GENAPI_CAMERAS_DIR), each timed as above.
std::vector<LoadTimes> time_public_cameras(int rounds) {
  std::vector<std::filesystem::path> files;
  // With an error code, a directory that cannot be opened gives an empty range instead of an
  // exception, and main() then reports that nothing was measured.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(GENAPI_CAMERAS_DIR, ec))
    if (e.path().extension() == ".xml") files.push_back(e.path());
  // Directory order is unspecified; sorting keeps the report in the same order from run to run.
  std::sort(files.begin(), files.end());
  std::vector<LoadTimes> out;
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first argument are needed: without them the line would
    // declare a function.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out.push_back(time_load(path.filename().string(), text, rounds));
  }
  return out;
}

// Both ratios use the medians, and they point different ways: engine 5 ms, Aravis 25 ms and
// pugixml 4 ms print 5.0x faster than Aravis and 1.25x the time of a parse. The fastest rounds are
// shown for judging the noise.
void print_load(const char* what, const LoadTimes& t, int rounds) {
  std::printf(
      "genapi %s %-30s whole load %5.1fx faster than Aravis (goal >= 4x), %5.2fx the time of a pugixml parse; "
      "%zu nodes, %zu formulas; median of %d rounds: %.2f ms, Aravis %.2f ms, pugixml %.2f ms (fastest %.2f, %.2f, "
      "%.2f)\n",
      what, t.name.c_str(), t.aravis / t.engine, t.engine / t.pugixml, t.nodes, t.formulas, rounds, t.engine * 1e3,
      t.aravis * 1e3, t.pugixml * 1e3, t.engine_best * 1e3, t.aravis_best * 1e3, t.pugixml_best * 1e3);
}

// Keeps each run's time per iteration to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Stores single runs and leaves out aggregates and failed ones; with repetitions the last run
  // wins. The base class still prints the usual table.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  // --save-descriptions DIR writes the two descriptions (to look at, or to load elsewhere) and stops.
  if (argc == 3 && std::string(argv[1]) == "--save-descriptions") {
    const char* file[] = {"synthetic", "camera", "formulas"};
    // Writes one file for each text of xml(), in the same order as the names above, into a
    // directory that must already exist. This happens before the benchmark library sees the
    // arguments.
    for (int d = 0; d < kDescriptions; ++d) {
      std::string path = std::string(argv[2]) + "/genapi_bench_" + file[d] + ".xml";
      std::FILE* f = std::fopen(path.c_str(), "wb");
      // The result of fclose counts as well, because buffered bytes may reach the disk, or fail
      // to, only then.
      if (!f || std::fwrite(xml(d).data(), 1, xml(d).size(), f) != xml(d).size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "genapi_bench: cannot write %s\n", path.c_str());
        return 1;
      }
      std::printf("%s\n", path.c_str());
    }
    return 0;
  }
  // Freed memory stays in the heap: every candidate then measures its own work, not the page faults
  // of fresh mappings (slow on virtual machines), which would otherwise dominate the larger text.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // Takes the library's own flags out of argv and leaves the rest, so --camera-rounds is still
  // there for the loop near the end.
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Gives 0 for a benchmark that was filtered out, failed or is not registered; the callers print
  // a line only for positive times, so such a comparison drops out instead of dividing by zero.
  auto time_of = [&](const std::string& name) {
    auto it = reporter.times.find(name);
    return it == reporter.times.end() ? 0.0 : it->second;
  };
  std::printf("\n");
  for (int d = 0; d < kDescriptions; ++d) {
    std::printf("%s description: %zu bytes\n", kDescriptionName[d], xml(d).size());
  }
  for (int d = 0; d < kDescriptions; ++d) {
    std::string arg = "/" + std::to_string(d);
    // Prints the other side's time over the engine's: 2 ms against 9 ms reads as 4.5x faster. For
    // the formula-heavy description the read and write calls find no times and print nothing.
    auto faster = [&](const char* what, const char* ours, const char* theirs, const char* goal) {
      double a = time_of(std::string(ours) + arg), b = time_of(std::string(theirs) + arg);
      if (a > 0 && b > 0)
        std::printf("genapi %-13s %-30s %7.1fx faster than Aravis (%s)\n", kDescriptionName[d], what, b / a, goal);
    };
    faster("build node map", "BM_Build_Engine", "BM_Build_Aravis", "goal >= 4x");
    double build = time_of("BM_Build_Engine" + arg), parse = time_of("BM_Parse_Pugixml" + arg);
    if (build > 0 && parse > 0)
      std::printf("genapi %-13s %-30s %7.2fx the time of a pugixml parse (goal <= 2x)\n", kDescriptionName[d],
                  "build node map", build / parse);
    faster("read Integer (cached)", "BM_Read_Engine", "BM_Read_Aravis", "goal >= 2x");
    double cached = time_of("BM_Read_Engine" + arg);
    if (cached > 0)
      std::printf("genapi %-13s %-30s %7.1f ns (goal <= 20 ns)\n", kDescriptionName[d], "read Integer (cached)",
                  cached);
    faster("read Integer (uncached)", "BM_ReadUncached_Engine", "BM_ReadUncached_Aravis", "goal >= 10x");
    faster("write Integer", "BM_Write_Engine", "BM_Write_Aravis", "no goal");
  }
  // --camera-rounds N (default 31): rounds per whole-load comparison.
  int rounds = 31;
  // The bound on i + 1 skips a trailing flag without its value. Zero, a negative number or text
  // that is no number becomes one round, the least time_load() can work with.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--camera-rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  // Measured here in turns whatever the benchmark filter was, so a filtered run still prints the
  // whole-load figures.
  print_load("generated", time_load(kDescriptionName[2], xml(2), rounds), rounds);
  auto cameras = time_public_cameras(rounds);
  if (cameras.empty()) std::printf("genapi public cameras: no descriptions in %s, not measured\n", GENAPI_CAMERAS_DIR);
  for (const auto& c : cameras) print_load("camera", c, rounds);
  // The exit code stays 0 even when a goal is missed: the goals are printed beside the figures and
  // not enforced.
  benchmark::Shutdown();
  return 0;
}
