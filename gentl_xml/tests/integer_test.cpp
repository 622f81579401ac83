// The integer item on a node map over the fake producer's port: kinds, roles and writes.
#include "fixture.h"
#include "item_roles.h"
#include "gentl_xml/xml_accessor.h"
#include "gentl_xml/xml_integer.h"

using namespace xml_test;
using namespace async_model;

namespace {

// Checks how gentl_xml::ninteger shows and writes GenApi integers that differ in access mode,
// representation and availability. The description built here backs them with 8-byte registers on
// the fake producer's port. The fixture loads it, connects the map through an xml_accessor and
// then seeds the registers, an order it must keep because node writes need the connected port.
// Reads are checked on the update that updateSelf returns, keyed by column and role; writes go in
// through setValue and are read back from the GenApi node. Port failures are injected through ctl
// and recognised by counting log lines.
std::string int_xml() {
  // The address is written in decimal, so 0x100 appears as 256. NoCache makes a read go to the
  // port, which the tests with injected failures depend on.
  auto reg = [](const char* name, int addr, const char* mode) {
    return std::string("<IntReg Name=\"") + name + "\"><Address>" + std::to_string(addr) +
           "</Address><Length>8</Length><AccessMode>" + mode +
           "</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Signed</Sign>"
           "<Endianess>LittleEndian</Endianess></IntReg>\n";
  };
  // Min 0, Max 100 and Inc 2 are the limits the write test works against. The extra elements go in
  // ahead of pValue.
  auto integer = [](const char* name, const char* reg, const char* rep, const char* extra = "") {
    return std::string("<Integer Name=\"") + name + "\">" + extra + "<pValue>" + reg +
           "</pValue><Min>0</Min><Max>100</Max><Inc>2</Inc><Unit>px</Unit><Representation>" + rep +
           "</Representation></Integer>\n";
  };
  // Lin, Na and Ni share register R0, so only the references to Zero, whose value is 0, can make
  // Na unavailable and Ni not implemented. Only Lin is listed under Root; the tests fetch the
  // nodes by name.
  return std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Ints" VendorName="Zentrova" StandardNameSpace="None"
    SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0"
    MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
    ProductGuid="11111111-2222-3333-4444-555555555555" VersionGuid="66666666-7777-8888-9999-AAAAAAAAAAAA"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">
<Category Name="Root"><pFeature>Lin</pFeature></Category>
)") + integer("Lin", "R0", "Linear") +
         integer("Hex", "R1", "HexNumber") + integer("Ip", "R2", "IPV4Address") + integer("Ro", "R3", "Linear") +
         integer("Wo", "R4", "Linear") + integer("Na", "R0", "Linear", "<pIsAvailable>Zero</pIsAvailable>") +
         integer("Ni", "R0", "Linear", "<pIsImplemented>Zero</pIsImplemented>") +
         "<Integer Name=\"Zero\"><Value>0</Value></Integer>\n" + reg("R0", 0x100, "RW") + reg("R1", 0x108, "RW") +
         reg("R2", 0x110, "RW") + reg("R3", 0x118, "RO") + reg("R4", 0x120, "WO") +
         "<Port Name=\"Device\"/>\n</RegisterDescription>\n";
}

class integer_item : public port_fixture {
 public:
  void SetUp() override {
    // Must run first: it opens the system and fills cti and tl, which the accessor below takes.
    port_fixture::SetUp();
    map._LoadXMLFromString(int_xml());
    acc = std::make_unique<gentl_xml::xml_accessor>(cti, tl, "/System");
    // The map gets a bare pointer, so acc has to stay alive for as long as nodes are read or
    // written.
    ASSERT_TRUE(map._Connect(acc.get(), "Device"));
    genapi::CIntegerPtr(map._GetNode("Lin"))->SetValue(10);
    genapi::CIntegerPtr(map._GetNode("Hex"))->SetValue(42);
    const int64_t ro = 8;
    // R3 is read-only to GenApi, so its value is put straight into port memory: eight bytes at
    // 0x118, the address int_xml gives it.
    ctl.port_write(tl, 0x118, std::string(reinterpret_cast<const char*>(&ro), 8));
  }
  // The cast gives null for a node that is not an integer, so pass only names of Integer nodes
  // from int_xml.
  std::unique_ptr<gentl_xml::ninteger> item(const char* name) {
    return std::make_unique<gentl_xml::ninteger>(dynamic_cast<genapi::IInteger*>(map._GetNode(name)), nullptr);
  }
  genapi::CNodeMapRef map{"Device"};
  std::unique_ptr<gentl_xml::xml_accessor> acc;
};

// A "-" in the table means the update does not set that role at all, which differs from an empty
// text. A read-only integer thus gets a display text and unit but no limits or value role.
TEST_F(integer_item, kinds_and_roles_by_access_and_representation) {
  struct row {
    const char* name;
    const char* kind;
    const char* access;
    const char *min, *max, *step, *value, *unit, *display;
    const char* notice;
  };
  // Lin and Hex show the values seeded in SetUp; Hex differs only in its display text, where 42
  // becomes 0x2a. An unsupported representation still gives a display text but an empty kind.
  const row rows[] = {
      {"Lin", "integerSpin", "RW", "0", "100", "2", "10", "px", "10", nullptr},
      {"Hex", "integer", "RW", "0", "100", "2", "42", "px", "0x2a", nullptr},
      {"Ip", "", "RW", "-", "-", "-", "-", "-", "0.0.0.0",
       "Representation IPV4Address of node /Ip is not supported now"},
      {"Ro", "label", "RO", "-", "-", "-", "-", "px", "8", nullptr},
      {"Na", "NA", "NA", "-", "-", "-", "-", "-", "-", nullptr},
      {"Ni", "NI", "NI", "-", "-", "-", "-", "-", "-", nullptr},
  };
  for (const auto& r : rows) {
    // Cleared per row so that the NOTICE count below belongs to this item alone.
    test_log::clear();
    auto it = item(r.name);
    EXPECT_EQ(it->data(0, PathRole).toString().toStdString(), std::string("/") + r.name);
    // The path is known from construction, while the kind stays empty until an update has been
    // made.
    EXPECT_EQ(it->data(1, TypeRole).toString(), "");
    const usr_t u = it->updateSelf(false);
    EXPECT_EQ(text(u, 1, TypeRole), r.kind) << r.name;
    EXPECT_EQ(text(u, 1, AccessModeRole), r.access) << r.name;
    EXPECT_EQ(text(u, 1, MinimumRole), r.min) << r.name;
    EXPECT_EQ(text(u, 1, MaximumRole), r.max) << r.name;
    EXPECT_EQ(text(u, 1, StepRole), r.step) << r.name;
    EXPECT_EQ(text(u, 1, ValueRole), r.value) << r.name;
    EXPECT_EQ(text(u, 1, UnitRole), r.unit) << r.name;
    EXPECT_EQ(text(u, 1, DisplayNameRole), r.display) << r.name;
    EXPECT_EQ(text(u, 0, InitializedRole), "true") << r.name;
    EXPECT_EQ(text(u, 0, VisibilityRole), "Beginner") << r.name;
    if (r.notice) {
      EXPECT_EQ(test_log::count("NOTICE", r.notice), 1) << r.name;
    }
  }
}

// The notice comes first, then the value read fails, and the whole update is dropped instead of
// returning the roles gathered so far.
TEST_F(integer_item, a_write_only_feature_is_noticed_and_its_failed_read_drops_the_update) {
  auto it = item("Wo");
  const usr_t u = it->updateSelf(false);
  EXPECT_TRUE(u.empty());
  EXPECT_EQ(test_log::count("NOTICE", "node /Wo is write-only"), 1);
  EXPECT_EQ(test_log::count("ERROR", "update xml failed, /Wo: "), 1);
}

// The failure is set on the port call beneath the accessor, so it reaches the item as an exception
// through GenApi. An empty update means no role is given out half-filled.
TEST_F(integer_item, a_failed_value_read_commits_nothing) {
  auto it = item("Lin");
  ctl.fail("GCReadPort", GC_ERR_IO, "gone", -1);
  EXPECT_TRUE(it->updateSelf(false).empty());
  EXPECT_EQ(test_log::count("ERROR", "update xml failed, /Lin: "), 1);
  ctl.fail("GCReadPort", GC_ERR_IO, "", 0);
}

// The cases run in order on one feature, each starting from the value the last one left: 10 + 2 =
// 12, 12 - 2 = 10, then 40. Refused cases must leave 40 in place. The step words are matched
// exactly, so a capital letter or leading space is refused. A number is accepted, but an empty
// QVariant is not.
TEST_F(integer_item, writes_step_parse_and_refuse) {
  genapi::CIntegerPtr lin = map._GetNode("Lin");
  auto it = item("Lin");
  // The type is named because the 100 below would be deduced as int and clash with int64_t. From
  // 100 a further step of 2 would pass the maximum.
  check_writes<genapi::CIntegerPtr, int64_t>(*it, lin,
                                             {
                                                 {QString("increment"), 12, nullptr},
                                                 {QString("decrement"), 10, nullptr},
                                                 {QString("40"), 40, nullptr},
                                                 {QString("Increment"), 40, "set node exception: "},
                                                 {QString(" increment"), 40, "set node exception: "},
                                                 {QString("41"), 40, "set node exception: "},   // off the increment
                                                 {QString("102"), 40, "set node exception: "},  // over the maximum
                                                 {QVariant(), 40, "node: /Lin only accept string"},
                                                 {QVariant(8), 8, nullptr},
                                             },
                                             100, "set node exception: ");
}

// One refused write gives two ERROR lines: the accessor's with address and length, then the
// item's. The value read afterwards is the 10 from SetUp, fetched from the port because R0 is not
// cached.
TEST_F(integer_item, a_refused_port_write_is_not_taken_as_done) {
  genapi::CIntegerPtr lin = map._GetNode("Lin");
  auto it = item("Lin");
  ctl.fail("GCWritePort", GC_ERR_ACCESS_DENIED, "locked", 1);
  it->setValue(QString("20"));
  EXPECT_EQ(test_log::count("ERROR", "/System - write port at addr 0X000100 length 8 failed: locked"), 1);
  EXPECT_EQ(test_log::count("ERROR", "set node exception: "), 1);
  EXPECT_EQ(lin->GetValue(), 10);
}

}  // namespace
