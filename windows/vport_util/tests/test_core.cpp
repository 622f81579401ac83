// vport_core on fakes and on the emulated cards: the list, the port device identity, the
// three operations and what each failure leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "vport/core.hpp"
#include "vport/emu_io.hpp"
#include "vport/fakes.hpp"

using namespace vport;

namespace {

// Members are built in this order: store takes the address of db, and core is built on cards,
// store and db, so core has to stay below them. The callback holds this, so a fixture must not be
// copied or moved.
struct fixture {
  fake_card_source cards;
  fake_com_database db;
  fake_port_store store{&db};
  std::vector<std::string> diags;
  port_manager core{cards, store, db, [this](const std::string& l) { diags.push_back(l); }};
  fixture() { db.open(); }
  void two_cards() { cards.list = {{"ZJ2403A01", "Vantix Juniper", 2}, {"ZJ2403B02", "Vantix Juniper", 2}}; }
  // Puts a device straight into the store, past create, and marks its number as used. IDs count
  // from DEV0. The reference points into list, so use it before the next add_port.
  fake_device& add_port(const std::string& location, std::optional<std::string> name) {
    fake_device d;
    d.id = "DEV" + std::to_string(store.list.size());
    d.location = location;
    d.description = location;
    d.port_name = name;
    if (name) {
      int32_t n = parse_port_name(name);
      // There is no upper check, so the number has to lie within the size of the fake database.
      if (n > 0) db.used[size_t(n) - 1] = 1;
    }
    store.list.push_back(d);
    return store.list.back();
  }
  // Throws if the row is missing, which fails the test at that point with the location in the
  // message.
  serial_info& row(std::vector<serial_info>& l, const std::string& loc) {
    for (auto& r : l)
      if (r.location == loc) return r;
    throw std::runtime_error("no row " + loc);
  }
};

}  // namespace

// Upper and lower case are both accepted, and the number has to be at least 1 with nothing after
// it. COM99999999999 does not fit an int32_t and has to give -1, not a wrapped value.
TEST(PortName, Table) {
  struct row {
    std::optional<std::string> value;
    int32_t number;
  } rows[] = {{"COM1", 1},   {"COM12", 12}, {"com7", 7},   {"COM", -1}, {"COM0", -1},       {"COMx", -1},
              {"COM5x", -1}, {"LPT5", -1},  {"COM-3", -1}, {"", -1},    {std::nullopt, -1}, {"COM99999999999", -1}};
  for (const auto& r : rows) {
    std::vector<std::string> lines;
    EXPECT_EQ(parse_port_name(r.value, [&](const std::string& l) { lines.push_back(l); }), r.number)
        << r.value.value_or("<none>");
    // Text that is not COM<n> is said once; a missing value is simply no port.
    EXPECT_EQ(lines.size(), (r.number < 0 && r.value) ? 1u : 0u) << r.value.value_or("<none>");
  }
}

// The split is at the last comma, so "A,B,12" gives the serial "A,B" and the index 12. The serial
// must not be empty, and a sign, a blank or a letter in the index turns the text down.
TEST(Location, Table) {
  struct row {
    std::string text;
    bool ok;
    std::string sn;
    int32_t idx;
  } rows[] = {{"ZJ2403A01,0", true, "ZJ2403A01", 0},
              {"A,B,12", true, "A,B", 12},
              {",1", false, "", 0},
              {"ZJ,", false, "", 0},
              {"ZJ1", false, "", 0},
              {"ZJ,x", false, "", 0},
              {"ZJ,1x", false, "", 0},
              {"ZJ,-1", false, "", 0},
              {"", false, "", 0},
              {"ZJ, 1", false, "", 0}};
  for (const auto& r : rows) {
    auto got = parse_location(r.text);
    ASSERT_EQ(got.has_value(), r.ok) << r.text;
    if (got) {
      EXPECT_EQ(got->first, r.sn);
      EXPECT_EQ(got->second, r.idx);
    }
  }
  EXPECT_EQ(location_key("ZJ2403A01", 1), "ZJ2403A01,1");
}

// Only the text after the last semicolon of a description is kept. "a;b;" leaves nothing there, so
// the fallback SERIALCL is used, as for an empty description.
TEST(FriendlyName, Table) {
  EXPECT_EQ(friendly_name("ZJ2403A01,0", "COM3"), "ZJ2403A01,0 (COM3)");
  EXPECT_EQ(friendly_name("@oem3.inf,%desc%;Camera Link Serial", "COM4"), "Camera Link Serial (COM4)");
  EXPECT_EQ(friendly_name("a;b;", "COM5"), "SERIALCL (COM5)");
  EXPECT_EQ(friendly_name("", "COM6"), "SERIALCL (COM6)");
}

// Rows follow the order of the cards and, within a card, of the channels: two cards with two
// channels each give four.
TEST(List, TwoCardsWithoutPortsGiveFourRows) {
  fixture f;
  f.two_cards();
  auto l = f.core.init_serial_list();
  ASSERT_EQ(l.size(), 4u);
  const char* keys[] = {"ZJ2403A01,0", "ZJ2403A01,1", "ZJ2403B02,0", "ZJ2403B02,1"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(l[i].location, keys[i]);
    EXPECT_TRUE(l[i].has_card);
    EXPECT_EQ(l[i].com_id, -1);
    EXPECT_EQ(l[i].card_model, "Vantix Juniper");
  }
}

TEST(List, PortsJoinTheirChannelsAndOrphansAddRows) {
  fixture f;
  f.two_cards();
  f.add_port("ZJ2403A01,1", "COM3");
  f.add_port("GONE0001,0", "COM9");   // its card is not installed
  f.add_port("ZJ2403B02,0", "LPT1");  // present, but no COM number
  f.add_port("nocomma", "COM4");      // ignored
  f.add_port("ZJ2403B02,x", "COM5");  // ignored
  auto& other = f.add_port("ZJ2403B02,1", "COM6");
  other.hardware_ids = {"other_id", kHardwareId};  // ours only as its first entry
  auto l = f.core.init_serial_list();
  // Four channel rows plus one for GONE0001,0, the only port whose location is well formed but has
  // no channel here.
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(f.row(l, "ZJ2403A01,1").com_id, 3);
  EXPECT_EQ(f.row(l, "ZJ2403B02,0").com_id, -1);
  EXPECT_EQ(f.row(l, "ZJ2403B02,1").com_id, -1);
  // Rows without a card come after those of the installed channels.
  auto& orphan = l[4];
  EXPECT_EQ(orphan.location, "GONE0001,0");
  EXPECT_FALSE(orphan.has_card);
  EXPECT_EQ(orphan.card_model, "");
  // The three lines are for LPT1, nocomma and ZJ2403B02,x. The device with another first hardware
  // ID is passed over without a line.
  EXPECT_EQ(orphan.com_id, 9);
  // Each ignored device and the bad PortName is said in the log.
  EXPECT_EQ(f.diags.size(), 3u);
}

TEST(List, NoDriverPackageFindsNoPorts) {
  fixture f;
  f.two_cards();
  f.add_port("ZJ2403A01,0", "COM3");
  // The fake's devices() does not look at inf_present, so the manager itself has to leave the port
  // out.
  f.store.inf_present = false;
  auto l = f.core.init_serial_list();
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0].com_id, -1);
  EXPECT_FALSE(f.core.create_port_device(l[1]));
  EXPECT_EQ(l[1].com_id, -1);
  EXPECT_TRUE(f.store.list.size() == 1);
}

TEST(Operations, CreateTakesTheInstallersNumberAndRemoveKeepsItClaimed) {
  fixture f;
  f.two_cards();
  // COM1 and COM2 are taken, so claim_lowest gives the new device COM3, which is used[2].
  f.db.used[0] = f.db.used[1] = 1;
  auto l = f.core.init_serial_list();
  ASSERT_TRUE(f.core.create_port_device(l[2]));
  EXPECT_EQ(l[2].com_id, 3);
  ASSERT_EQ(f.store.list.size(), 1u);
  EXPECT_EQ(f.store.list[0].location, "ZJ2403B02,0");
  EXPECT_EQ(f.store.list[0].friendly, "ZJ2403B02,0 (COM3)");
  ASSERT_TRUE(f.core.remove_port_device(l[2]));
  EXPECT_EQ(l[2].com_id, -1);
  EXPECT_TRUE(f.store.list.empty());
  EXPECT_EQ(f.db.used[2], 1);  // this program does not release a removed port's number
  // No device is left for this channel, so a second removal has nothing to find and fails.
  EXPECT_FALSE(f.core.remove_port_device(l[2]));
}

TEST(Operations, FailedCreateAndRemoveLeaveTheRecord) {
  fixture f;
  f.two_cards();
  auto l = f.core.init_serial_list();
  // The record may change only after the store has succeeded, so com_id stays -1 here and keeps
  // its number after the refused removal below.
  f.store.fail_install = true;
  EXPECT_FALSE(f.core.create_port_device(l[0]));
  EXPECT_EQ(l[0].com_id, -1);
  f.store.fail_install = false;
  ASSERT_TRUE(f.core.create_port_device(l[0]));
  f.store.fail_remove = true;
  serial_info before = l[0];
  EXPECT_FALSE(f.core.remove_port_device(l[0]));
  EXPECT_EQ(l[0].com_id, before.com_id);
}

// Both devices share one location, so only the number tells them apart: COM5 is DEV1, the second
// one added. A number that no device has must not fall back to a match on location alone.
TEST(Operations, FindMatchesLocationAndNumber) {
  fixture f;
  f.add_port("SN1,0", "COM4");
  f.add_port("SN1,0", "COM5");  // a second device for the same channel
  serial_info rec;
  rec.location = "SN1,0";
  std::string found;
  auto take = [&](const std::string& id) {
    found = id;
    return true;
  };
  rec.com_id = 5;
  ASSERT_TRUE(f.core.find_port_device(rec, take));
  EXPECT_EQ(found, "DEV1");
  rec.com_id = -1;  // without a number the first device of the channel
  ASSERT_TRUE(f.core.find_port_device(rec, take));
  EXPECT_EQ(found, "DEV0");
  rec.com_id = 7;
  EXPECT_FALSE(f.core.find_port_device(rec, take));
  rec.location = "SN1,1";
  rec.com_id = -1;
  EXPECT_FALSE(f.core.find_port_device(rec, take));
}

// The update flow: each row starts from one record and machine and ends in a known state.
TEST(Operations, UpdateTable) {
  // claim_in_use sets no flag, because its rows aim at COM1, which is taken in every run. The
  // other faults switch on flags of the fake store.
  enum fault {
    none,
    claim_in_use,
    set_name,
    friendly,
    friendly_and_write_back,
    install
  };
  // In "create then renumber" the new device first gets COM2, the lowest free number, then moves
  // to COM7 and COM2 is released, which leaves {1, 7}. If the target is in use, the new port stays
  // at COM2 and the update still returns true.
  struct row {
    const char* name;
    int32_t start_com;  // -1: no port yet
    int32_t target;
    // With friendly, COM7 is claimed and written, then the old name is put back and COM7 released.
    // If that second write is refused too, the device keeps the name COM7, while the record and
    // the claimed numbers go back to 3.
    fault what;
    bool result;
    int32_t end_com;
    std::vector<int> used_after;  // COM numbers in use afterwards
    std::optional<std::string> port_name_after;
  } rows[] = {
      {"renumber", 3, 7, none, true, 7, {1, 7}, "COM7"},
      {"same number", 3, 3, none, true, 3, {1, 3}, "COM3"},
      {"create then renumber", -1, 7, none, true, 7, {1, 7}, "COM7"},
      {"target in use", 3, 1, claim_in_use, false, 3, {1, 3}, "COM3"},
      {"create, target in use", -1, 1, claim_in_use, true, 2, {1, 2}, "COM2"},
      {"name not written", 3, 7, set_name, false, 3, {1, 3}, "COM3"},
      {"friendly name refused", 3, 7, friendly, false, 3, {1, 3}, "COM3"},
      {"write back refused too", 3, 7, friendly_and_write_back, false, 3, {1, 3}, "COM7"},
      {"create fails", -1, 7, install, false, -1, {1}, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // A new fixture per row, because port_name_writes and the used numbers have to start afresh
    // for the faults to hit the intended call.
    fixture f;
    f.db.used[0] = 1;
    serial_info rec;
    rec.loc_sn = "SN1";
    rec.loc_idx = 0;
    rec.location = "SN1,0";
    rec.has_card = true;
    if (r.start_com > 0) {
      f.add_port(rec.location, "COM" + std::to_string(r.start_com));
      rec.com_id = r.start_com;
    }
    f.store.fail_set_port_name = r.what == set_name;
    f.store.fail_friendly = r.what == friendly || r.what == friendly_and_write_back;
    f.store.fail_port_name_write_back = r.what == friendly_and_write_back;
    f.store.fail_install = r.what == install;
    EXPECT_EQ(f.core.update(rec, r.target), r.result);
    EXPECT_EQ(rec.com_id, r.end_com);
    std::vector<int> used;
    for (size_t i = 0; i < f.db.used.size(); ++i)
      if (f.db.used[i]) used.push_back(int(i + 1));
    EXPECT_EQ(used, r.used_after);
    // No expected name means that no device may be left in the store, as after a failed create.
    if (r.port_name_after) {
      ASSERT_EQ(f.store.list.size(), 1u);
      EXPECT_EQ(f.store.list[0].port_name, r.port_name_after);
      // Checked only where the number really changed. A device from add_port has no friendly name,
      // so the "same number" row has none to compare.
      if (r.result && r.end_com == r.target && r.start_com != r.target) {
        EXPECT_EQ(f.store.list[0].friendly, "SN1,0 (COM" + std::to_string(r.target) + ")");
      }
    } else {
      EXPECT_TRUE(f.store.list.empty());
    }
  }
}

// A port whose card is gone can still be renumbered and removed. Its old number COM9, used[8], is
// free after the move to COM4.
TEST(Operations, UpdateOfAnOrphanRow) {
  fixture f;
  f.add_port("GONE0001,1", "COM9");
  auto l = f.core.init_serial_list();
  ASSERT_EQ(l.size(), 1u);
  ASSERT_TRUE(f.core.update(l[0], 4));
  EXPECT_EQ(l[0].com_id, 4);
  EXPECT_EQ(f.db.used[8], 0);
  ASSERT_TRUE(f.core.remove_port_device(l[0]));
}

// The device interface: a gap in the instances does not end the scan, texts end at their
// field, a failed record request is said and the card skipped.
namespace {
// Answers the two card requests from a map. A handle is the instance plus one, since instance 0
// would otherwise be null, which means not opened; request takes the one off again.
struct scripted_io : device_io {
  std::map<uint32_t, std::pair<std::string, std::string>> cards;  // instance → {model, serial}
  // No card in the map has this number, so nothing fails until a test sets another.
  uint32_t failing_instance = 999;
  int open_count = 0, close_count = 0;
  void* open(uint32_t n) override {
    if (!cards.count(n)) return nullptr;
    ++open_count;
    return reinterpret_cast<void*>(uintptr_t(n + 1));
  }
  bool request(void* h, uint32_t code, const void*, uint32_t, void* out, uint32_t len) override {
    uint32_t n = uint32_t(reinterpret_cast<uintptr_t>(h)) - 1;
    if (n == failing_instance) return false;
    auto* o = static_cast<uint8_t*>(out);
    // The model takes up to 64 bytes from offset 80 and the serial up to 20 from offset 208, hence
    // the minimum of 228. No NUL is added, so the reader has to stop at the end of the field.
    if (code == kIoctlGetChannelInfo && len >= 228) {
      std::memcpy(o + 80, cards[n].first.data(), std::min<size_t>(cards[n].first.size(), 64));
      std::memcpy(o + 208, cards[n].second.data(), std::min<size_t>(cards[n].second.size(), 20));
    } else if (code == kIoctlGetDeviceInfo && len >= 40) {
      // The channel count, which the test expects back as 2.
      o[24] = 2;
    } else {
      return false;
    }
    return true;
  }
  uint32_t last_error() override { return 31; }
  void close(void*) override { ++close_count; }
};
}  // namespace

TEST(Cards, ScanSkipsGapsAndBoundsTexts) {
  scripted_io io;
  io.cards[0] = {"Vantix Juniper", "SN0"};
  // The 70 characters of the model come back as 64, and the 19 of the serial as 16.
  io.cards[5] = {std::string(70, 'M'), "SERIAL0123456789XYZ"};  // no NUL inside either field
  io.cards[7] = {"Bad", "SN7"};
  io.failing_instance = 7;
  device_card_source src(io);
  // The message about the failed request goes to standard output, so it is captured to compare it.
  testing::internal::CaptureStdout();
  auto cards = src.cards();
  std::string out = testing::internal::GetCapturedStdout();
  // Instances 0 and 5 are left: the gap between them does not stop the scan, and 7 opens but its
  // request fails.
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].model, "Vantix Juniper");
  EXPECT_EQ(cards[0].serial, "SN0");
  EXPECT_EQ(cards[0].channels, 2u);
  EXPECT_EQ(cards[1].model, std::string(64, 'M'));
  EXPECT_EQ(cards[1].serial, "SERIAL0123456789");
  EXPECT_EQ(out, "pcie_get_channel_info failed.  Error:31\n");
  // Three handles were opened, and the one whose request failed has to be closed as well.
  EXPECT_EQ(io.open_count, io.close_count);
}

// The driver pads the serial with blanks to 15 characters; the location key keeps them, as
// port devices made by earlier versions carry them.
TEST(Cards, EmulatedTwoCardsGiveFourChannels) {
  emu_device_io io;
  device_card_source src(io);
  fake_com_database db;
  fake_port_store store(&db);
  port_manager core(src, store, db);
  auto l = core.init_serial_list();
  ASSERT_EQ(l.size(), 4u);
  // Nine characters and six blanks make the 15, and the comma follows directly. Trimming the
  // serial would change the key, and existing port devices would no longer match their channels.
  EXPECT_EQ(l[0].location, "ZJ2403A01      ,0");
  EXPECT_EQ(l[1].location, "ZJ2403A01      ,1");
  EXPECT_EQ(l[2].location, "ZJ2403B02      ,0");
  EXPECT_EQ(l[3].location, "ZJ2403B02      ,1");
  EXPECT_EQ(l[0].card_model, "Vantix Juniper");
  EXPECT_TRUE(l[3].has_card);
}

TEST(State, TwoCardsFileAndBadFiles) {
  std::string dir = VPORT_TEST_STATE_DIR;
  fake_card_source cards;
  fake_com_database db;
  fake_port_store store(&db);
  std::string error;
  ASSERT_TRUE(load_state(dir + "/two_cards.json", cards, store, db, &error)) << error;
  // load_state replaces the used numbers but does not open the database, so that is done here.
  db.open();
  port_manager core(cards, store, db, [](const std::string&) {});
  auto l = core.init_serial_list();
  // At least four, since ports in the file without a card would add rows.
  ASSERT_GE(l.size(), 4u);
  EXPECT_EQ(l[0].com_id, -1);

  const char* bad[] = {"/nonexistent/state.json", "bad_not_json.json", "bad_comdb.json", "bad_card.json"};
  for (const char* b : bad) {
    // A name that starts with a slash is taken as it is; the others are looked up in the state
    // folder.
    std::string p = b[0] == '/' ? b : dir + "/" + b;
    fake_card_source c2;
    fake_com_database d2;
    fake_port_store s2(&d2);
    std::string err;
    EXPECT_FALSE(load_state(p, c2, s2, d2, &err)) << p;
    // Both kinds of message, for a file that does not open and for bad content, have to name the
    // file.
    EXPECT_NE(err.find(p), std::string::npos) << err;
  }
}
