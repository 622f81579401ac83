// The Windows back end under wine: the SetupAPI port device store with a test driver package
// beside the test program, the package found from another current directory, and the
// elevation step with a fake launcher. (The real ComDB is built but not run: wine's
// ComDBOpen aborts.)
#include <gtest/gtest.h>

#include <windows.h>

#include "vport/fakes.hpp"
#include "vport/win32.hpp"

using namespace vport;

namespace {

constexpr const char* kSerial = "ZTWINE01";

std::vector<port_device> ours(win32_port_store& store) {
  std::vector<port_device> out;
  for (auto& d : store.devices())
    if (d.location.rfind(kSerial, 0) == 0) out.push_back(d);
  return out;
}

// The wine prefix outlives a run: devices of an earlier, interrupted run go first.
void remove_leftovers(win32_port_store& store) {
  for (auto& d : ours(store)) store.remove(d.id);
}

}  // namespace

TEST(Win32Store, DriverPackageBesideTheProgram) {
  win32_port_store store;
  EXPECT_EQ(store.inf_path(), program_folder() + L"\\serial_cl.inf");
  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  wchar_t old[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, old);
  ASSERT_TRUE(SetCurrentDirectoryW(temp));
  EXPECT_TRUE(store.available());  // started from elsewhere, as an elevated copy is
  SetCurrentDirectoryW(old);
  win32_port_store missing(program_folder() + L"\\no_such_package.inf");
  EXPECT_FALSE(missing.available());
  EXPECT_TRUE(missing.devices().empty());
}

TEST(Win32Store, CreateFindRenameRemove) {
  win32_port_store store;
  DWORD box_code = 0;
  store.error_box = [&](DWORD code) { box_code = code; };
  remove_leftovers(store);
  fake_card_source cards;
  cards.list = {{kSerial, "Vantix Juniper", 2}};
  fake_com_database db;
  db.open();
  std::vector<std::string> diags;
  port_manager core(cards, store, db, [&](const std::string& l) { diags.push_back(l); });
  auto list = core.init_serial_list();
  ASSERT_EQ(list.size(), 2u);
  ASSERT_EQ(list[0].com_id, -1);

  ASSERT_TRUE(core.create_port_device(list[0])) << "error box code " << box_code;
  EXPECT_EQ(list[0].com_id, -1);  // wine's Ports class installer assigns no PortName
  auto found = ours(store);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].location, std::string(kSerial) + ",0");
  ASSERT_FALSE(found[0].hardware_ids.empty());
  EXPECT_EQ(found[0].hardware_ids.front(), kHardwareId);
  // Installed: the description is the package's.
  EXPECT_EQ(store.device_description(found[0].id), "Camera Link Serial");

  // A fresh list finds the device in its channel's row, no extra row.
  auto again = core.init_serial_list();
  EXPECT_EQ(again.size(), 2u);

  std::string hit;
  EXPECT_TRUE(core.find_port_device(list[0], [&](const std::string& id) {
    hit = id;
    return true;
  }));
  EXPECT_EQ(hit, found[0].id);
  EXPECT_FALSE(core.find_port_device(list[1], [](const std::string&) { return true; }));

  // With a PortName written (wine's installer gives none), the whole flow: claim, rename,
  // friendly name, the old number released.
  ASSERT_TRUE(store.set_port_name(found[0].id, "COM5"));
  ASSERT_TRUE(db.claim(5));
  EXPECT_EQ(store.port_name(found[0].id), std::optional<std::string>("COM5"));
  list[0].com_id = core.port_number(found[0].id);
  ASSERT_EQ(list[0].com_id, 5);
  ASSERT_TRUE(core.update(list[0], 7));
  EXPECT_EQ(list[0].com_id, 7);
  EXPECT_EQ(store.port_name(found[0].id), std::optional<std::string>("COM7"));
  EXPECT_EQ(db.used[6], 1);
  EXPECT_EQ(db.used[4], 0);

  ASSERT_TRUE(core.remove_port_device(list[0])) << GetLastError();
  EXPECT_EQ(list[0].com_id, -1);
  EXPECT_TRUE(ours(store).empty());
  EXPECT_FALSE(core.remove_port_device(list[0]));
}

TEST(Elevation, RestartsOnceThenGivesUp) {
  struct row {
    const char* name;
    bool admin;
    bool marker;
    int status;
    int launches;
    int boxes;
  } rows[] = {
      {"administrator", true, false, -1, 0, 0},
      {"administrator, restarted copy", true, true, -1, 0, 0},
      {"not elevated", false, false, 0, 1, 0},
      {"restarted copy still not elevated", false, true, 1, 0, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    int launches = 0, boxes = 0;
    std::wstring file, verb, params;
    elevation_hooks hooks{[&] { return r.admin; },
                          [&](const std::wstring& f, const std::wstring& v, const std::wstring& p) {
                            ++launches;
                            file = f;
                            verb = v;
                            params = p;
                            return true;
                          },
                          [&](const std::wstring&) { ++boxes; }};
    wchar_t prog[] = L"vport_util.exe";
    wchar_t marker[64];
    wcscpy(marker, kElevatedMarker);
    wchar_t* argv[] = {prog, marker};
    EXPECT_EQ(ensure_elevated(r.marker ? 2 : 1, argv, hooks), r.status);
    EXPECT_EQ(launches, r.launches);
    EXPECT_EQ(boxes, r.boxes);
    if (launches) {
      EXPECT_EQ(verb, L"runas");
      EXPECT_EQ(params, kElevatedMarker);
      EXPECT_EQ(file.substr(file.size() - 4), L".exe");
      EXPECT_NE(file.find(L"vport_win_tests"), std::wstring::npos);
    }
  }
  // The real check runs (wine 8 has no CheckTokenMembershipEx: the older call answers).
  (void)administrator_check();
}
