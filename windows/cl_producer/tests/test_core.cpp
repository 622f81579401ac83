// The producer files as a GenTL consumer sees them: loaded by path, exports
// bound by name, on the emulated card (and the real file without a card).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "capture_stdout.hpp"
#include "cti_consumer.hpp"

using namespace clw_test;

namespace {

// System port register that takes an interface index in four bytes. With one interface listed, 0
// is accepted, 5 is refused with -1009 and a 2-byte write with -1016.
constexpr uint64_t kSelector = 0x1E0007FFFF0001;

// EventGetInfo's answer to each command on one registered event: the value with its width and
// type, the type told with a size query too, and a buffer one byte short refused untouched.
struct event_info_row {
  EVENT_INFO_CMD cmd;
  // Held in 64 bits for both widths; expect_event_info narrows it again when the answer has 4
  // bytes.
  int64_t value;
  size_t width;
  INFO_DATATYPE type;
};

// Builds the expected answers for an event with no entries waiting, so it fits an event that has
// just been registered. Both size commands are expected to give the full record length, for
// example 16 for the new-buffer event.
std::vector<event_info_row> event_info_rows(int32_t kind, size_t record) {
  return {{EVENT_EVENT_TYPE, kind, 4, INFO_DATATYPE_INT32},
          {EVENT_NUM_IN_QUEUE, 0, 8, INFO_DATATYPE_SIZET},
          {EVENT_SIZE_MAX, static_cast<int64_t>(record), 8, INFO_DATATYPE_SIZET},
          {EVENT_INFO_DATA_SIZE_MAX, static_cast<int64_t>(record), 8, INFO_DATATYPE_SIZET}};
}

// Loads the producer for each test but does not initialise it, so tests can also check the calls
// before GCInitLib. The helpers then open one level each, from the system down to the stream, and
// take the handle of the level above.
class Core : public ::testing::Test {
 protected:
  // Names description files to keep out of the producer's folder. SetUp runs after the object is
  // constructed, so an override in a derived fixture is reached.
  virtual std::vector<std::string> leave_out() const { return {}; }
  void SetUp() override {
    // A module with its own C runtime copies the environment when it starts, so the variable has
    // to be set before the producer is loaded.
    _putenv("ZT_CLW_LOCK_CHECK=1");
    use_scenario(CLW_DEFAULT_SCENARIO);
    folder = std::make_unique<producer_folder>(emu_cti(), leave_out());
    ASSERT_TRUE(p.load(folder->cti_file)) << GetLastError();
  }
  // Tests that close the system themselves set tl to null, or it would be closed twice. GCCloseLib
  // answers 0 without an initialised library too, so it needs no test. Windows does not delete the
  // file of a loaded module, so the unload comes before the folder is let go.
  void TearDown() override {
    if (tl) p.TLClose(tl);
    p.GCCloseLib();
    p.unload();
    folder.reset();
  }
  void open_system() {
    ASSERT_EQ(p.GCInitLib(), 0);
    ASSERT_EQ(p.TLOpen(&tl), 0);
  }
  // The interface list is empty until it is updated, so the update has to come before the id at
  // index 0 is asked for.
  IF_HANDLE open_interface() {
    bool8_t changed = 0;
    EXPECT_EQ(p.TLUpdateInterfaceList(tl, &changed, 1000), 0);
    char id[256] = {};
    size_t size = sizeof id;
    EXPECT_EQ(p.TLGetInterfaceID(tl, 0, id, &size), 0);
    IF_HANDLE iface = nullptr;
    EXPECT_EQ(p.TLOpenInterface(tl, id, &iface), 0);
    return iface;
  }
  // Needs no update of the device list first, because IFOpenDevice fills the list itself.
  DEV_HANDLE open_device(IF_HANDLE iface, const char* id) {
    DEV_HANDLE dev = nullptr;
    EXPECT_EQ(p.IFOpenDevice(iface, id, DEVICE_ACCESS_CONTROL, &dev), 0);
    return dev;
  }
  // Takes the id from the device and opens the stream with it, which checks that the listed id is
  // one the device accepts.
  DS_HANDLE open_stream(DEV_HANDLE dev) {
    char id[64] = {};
    size_t size = sizeof id;
    EXPECT_EQ(p.DevGetDataStreamID(dev, 0, id, &size), 0);
    EXPECT_STREQ(id, "stream0");
    DS_HANDLE ds = nullptr;
    EXPECT_EQ(p.DevOpenDataStream(dev, id, &ds), 0);
    return ds;
  }
  // Gives the code of the last call that failed. Later successes do not clear it, so a test can
  // ask after several good calls.
  GC_ERROR last_error() {
    GC_ERROR code = 0;
    char text[512];
    size_t size = sizeof text;
    EXPECT_EQ(p.GCGetLastError(&code, text, &size), 0);
    return code;
  }
  // An error comes back as its code in angle brackets, which lets a table hold an expected failure
  // such as <-1014> beside expected names.
  std::string port_text(PORT_HANDLE h, PORT_INFO_CMD cmd) {
    char text[256] = {};
    size_t size = sizeof text;
    INFO_DATATYPE type = 0;
    const GC_ERROR r = p.GCGetPortInfo(h, cmd, &type, text, &size);
    return r == 0 ? std::string(text) : "<" + std::to_string(r) + ">";
  }
  // The size defaults to the width of the variable, so the type of the variable decides how many
  // bytes are asked for. The size reported back is lost, and tests that check it call GCReadPort
  // themselves.
  template <typename T>
  GC_ERROR read(PORT_HANDLE h, uint64_t address, T& value, size_t size = sizeof(T)) {
    return p.GCReadPort(h, address, &value, &size);
  }
  // Give the type in the call where the width matters: a plain 1 is sent as 4 bytes, which an
  // 8-byte register refuses.
  template <typename T>
  GC_ERROR write(PORT_HANDLE h, uint64_t address, T value, size_t size = sizeof(T)) {
    return p.GCWritePort(h, address, &value, &size);
  }
  // Asks for each value three times: with enough room, without a buffer, and with one byte too
  // few. No event may be waiting in the queue, as the rows expect a count of 0.
  void expect_event_info(EVENT_HANDLE ev, const std::vector<event_info_row>& rows) {
    for (const auto& r : rows) {
      SCOPED_TRACE(r.cmd);
      int64_t value = -1;
      size_t size = sizeof value;
      INFO_DATATYPE type = 0;
      ASSERT_EQ(p.EventGetInfo(ev, r.cmd, &type, &value, &size), 0);
      EXPECT_EQ(size, r.width);
      EXPECT_EQ(type, r.type);
      // A 4-byte answer fills the lower half of a value that started as -1. For event 4001 the
      // variable then holds 0xFFFFFFFF00000FA1, and the cast keeps the lower half, 4001.
      EXPECT_EQ(r.width == 4 ? static_cast<int32_t>(value) : value, r.value);
      // Asking the size alone tells the type too.
      type = 0;
      size = 0;
      ASSERT_EQ(p.EventGetInfo(ev, r.cmd, &type, nullptr, &size), 0);
      EXPECT_EQ(size, r.width);
      EXPECT_EQ(type, r.type);
      uint8_t small[8];
      std::memset(small, 0xAB, sizeof small);
      // One byte less than the width tests the exact limit: 3 bytes for the event type and 7 for
      // the other values.
      size = r.width - 1;
      EXPECT_EQ(p.EventGetInfo(ev, r.cmd, &type, small, &size), -1016);
      EXPECT_EQ(small[0], 0xAB);
    }
  }

  cti p;
  // Set by open_system and read by TearDown; it must be null again once a test has closed the
  // system.
  TL_HANDLE tl = nullptr;
  std::unique_ptr<producer_folder> folder;
};

// The export directory of a loaded module: every name it exports.
std::set<std::string> exported_names(HMODULE module) {
  // On Windows a module handle is the address where the image is mapped, so the offsets stored in
  // the image can be added to it directly.
  auto* base = reinterpret_cast<const std::uint8_t*>(module);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  // The name table holds 32-bit offsets from the image base, not pointers. Exports that have just
  // an ordinal are not in it.
  auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  std::set<std::string> out;
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) out.insert(reinterpret_cast<const char*>(base + names[i]));
  return out;
}

}  // namespace

TEST(Exports, BothFilesExportTheCoreNamesAndNothingElse) {
  // A set drops duplicates, so the check for 99 also catches a name listed twice. The 12 member
  // functions bring it to 111.
  std::set<std::string> expected(core_export_names().begin(), core_export_names().end());
  ASSERT_EQ(expected.size(), 99u);
  // Besides the C functions: the data stream's member functions, as a Windows C++ compiler names them.
  for (const char* member :
       {"?DSAllocAndAnnounceBuffer@CGentlDataStream@@QEAAH_KPEAXPEAPEAX@Z",
        "?DSAnnounceBuffer@CGentlDataStream@@QEAAHPEAX_K0PEAPEAX@Z", "?DSFlushQueue@CGentlDataStream@@QEAAHH@Z",
        "?DSGetBufferInfo@CGentlDataStream@@QEAAHPEAXHPEAH0PEA_K@Z",
        "?DSGetInfo@CGentlDataStream@@QEAAHHPEAHPEAXPEA_K@Z", "?DSGetParentDev@CGentlDataStream@@QEAAHPEAPEAX@Z",
        "?DSQueueBuffer@CGentlDataStream@@QEAAHPEAX@Z", "?DSRevokeBuffer@CGentlDataStream@@QEAAHPEAXPEAPEAX1_N@Z",
        "?DSStartAcquisition@CGentlDataStream@@QEAAHH_K@Z", "?DSStopAcquisition@CGentlDataStream@@QEAAHH@Z",
        "?vp_fifo_free_cancel@CGentlDataStream@@QEAAHI@Z", "?vp_fifo_free_start@CGentlDataStream@@QEAAHI@Z"})
    expected.insert(member);
  ASSERT_EQ(expected.size(), 111u);
  for (const auto& file : {emu_cti(), real_cti()}) {
    cti p;
    ASSERT_TRUE(p.load(file)) << file.string() << " error " << GetLastError();
    // Comparing whole sets catches an extra export as well as a missing one. The loop after it
    // also resolves each name as a consumer would.
    EXPECT_EQ(exported_names(p.module), expected) << file.string();
    for (const auto& name : expected) EXPECT_NE(p.symbol(name.c_str()), nullptr) << name;
    p.unload();
  }
}

TEST(Exports, StubsAnswerWithoutTheLibrary) {
  cti p;
  ASSERT_TRUE(p.load(emu_cti()));
  // The address of a local variable serves as a handle that is not null but belongs to no object.
  int anything = 0;
  void* h = &anything;
  struct row {
    const char* name;
    // The call is stored as a function and made later in the loop, so its result can be reported
    // together with its name.
    std::function<GC_ERROR()> call;
    GC_ERROR expected;
  };
  // The library is never initialised here. Some entries say so with -1002, others answer -1003 for
  // not implemented. The two event calls refuse a null handle with -1006; GCRegisterEvent with a
  // handle that is not null gets -1002 before initialisation, so the null test comes first.
  const row rows[] = {
      {"DSGetBufferID", [&] { return p.DSGetBufferID(h, 3, nullptr); }, -1002},
      {"EventFlush", [&] { return p.EventFlush(h); }, -1002},
      {"EventKill", [&] { return p.EventKill(nullptr); }, -1002},
      {"EventGetDataInfo", [&] { return p.EventGetDataInfo(h, nullptr, 0, 0, nullptr, nullptr, nullptr); }, -1002},
      {"DSGetBufferChunkData", [&] { return p.DSGetBufferChunkData(h, h, nullptr, nullptr); }, -1003},
      {"DSGetBufferPartInfo", [&] { return p.DSGetBufferPartInfo(h, h, 0, 0, nullptr, nullptr, nullptr); }, -1003},
      {"DSGetNumFlows", [&] { return p.DSGetNumFlows(h, nullptr); }, -1003},
      {"DSGetFlowInfo", [&] { return p.DSGetFlowInfo(h, 0, 0, nullptr, nullptr, nullptr); }, -1003},
      {"DSGetNumBufferSegments", [&] { return p.DSGetNumBufferSegments(h, h, nullptr); }, -1003},
      {"DSGetBufferSegmentInfo", [&] { return p.DSGetBufferSegmentInfo(h, h, 0, 0, nullptr, nullptr, nullptr); },
       -1003},
      {"GCReadPortStacked", [&] { return p.GCReadPortStacked(h, nullptr, nullptr); }, -1003},
      {"GCWritePortStacked", [&] { return p.GCWritePortStacked(h, nullptr, nullptr); }, -1003},
      {"DSGetNumBufferParts", [&] { return p.DSGetNumBufferParts(h, h, nullptr); }, -1003},
      {"DSAnnounceCompositeBuffer",
       [&] { return p.DSAnnounceCompositeBuffer(h, 0, nullptr, nullptr, nullptr, nullptr); }, -1003},
      {"DSGetBufferInfoStacked", [&] { return p.DSGetBufferInfoStacked(h, h, nullptr, 0); }, -1003},
      {"DSGetBufferPartInfoStacked", [&] { return p.DSGetBufferPartInfoStacked(h, h, nullptr, 0); }, -1003},
      {"GCRegisterEvent(null)", [&] { return p.GCRegisterEvent(nullptr, 1, nullptr); }, -1006},
      {"GCUnregisterEvent(null)", [&] { return p.GCUnregisterEvent(nullptr, 1); }, -1006},
      {"GCCloseLib", [&] { return p.GCCloseLib(); }, 0},
  };
  for (const auto& r : rows) EXPECT_EQ(r.call(), r.expected) << r.name;
  p.unload();
}

// A consumer that renames the producer file: alone in its GenTL folder it still finds the
// folder by its own name, reads the settings there and opens its system.
TEST(Lifecycle, RenamedFileAloneInItsFolderOpensAndReadsItsSettings) {
  use_scenario(CLW_DEFAULT_SCENARIO);
  producer_folder folder(emu_cti());
  // The file is renamed before it is loaded, so the producer never runs under its usual name here.
  const fs::path renamed = folder.dir / "site_grabber.cti";
  fs::rename(folder.cti_file, renamed);
  // OpenLog=1 leaves a trace on disk: if the settings were not found under the new file name, the
  // log folder checked at the end would be missing.
  folder.write_settings("[SystemInfo]\r\nOpenLog=1\r\nOpenPrintf=0\r\n");
  cti p;
  ASSERT_TRUE(p.load(renamed)) << GetLastError();
  ASSERT_EQ(p.GCInitLib(), 0);
  TL_HANDLE tl = nullptr;
  // A failed open is recorded without ending the test, so the library is still closed and the
  // module unloaded.
  EXPECT_EQ(p.TLOpen(&tl), 0);
  if (tl) {
    EXPECT_EQ(p.TLClose(tl), 0);
  }
  EXPECT_EQ(p.GCCloseLib(), 0);
  p.unload();
  // OpenLog=1 was read: the log folder holds the library's lines.
  EXPECT_TRUE(fs::is_directory(folder.dir / "CXP" / "clwin_core_tests" / "gentl_cxp_log"));
}

namespace {

// In C++20 u8string returns a string of char8_t, which does not convert to std::string, so the
// bytes are copied one by one. The two characters of 日本 become six bytes.
std::string utf8_of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The system's TL path and its description URL, after GCInitLib and TLOpen on `p`.
struct opened_system {
  // The results start as -1 so that a call that was not reached cannot look like a success.
  GC_ERROR init = -1, open = -1, url = -1;
  std::string path, description;
};

// Does not stop at the first failure: the results are stored and the caller judges them after the
// library is closed. The description is asked for while the system is open, since the handle ends
// with TLClose.
opened_system open_and_ask(cti& p) {
  opened_system r;
  r.init = p.GCInitLib();
  TL_HANDLE tl = nullptr;
  r.open = p.TLOpen(&tl);
  if (tl) {
    INFO_DATATYPE type = 0;
    char text[1024] = {};
    size_t size = sizeof text;
    if (p.TLGetInfo(tl, TL_INFO_PATHNAME, &type, text, &size) == 0) r.path = text;
    char url[256] = {};
    size = sizeof url;
    r.url = p.GCGetPortURLInfo(tl, 0, URL_INFO_URL, &type, url, &size);
    r.description = url;
    p.TLClose(tl);
  }
  p.GCCloseLib();
  return r;
}

}  // namespace

// A consumer loading the producer by full path from a folder of its own: outside the GenTL path
// (with the variable unset) and in folders named in Japanese or with an umlaut. The system opens,
// reports the file it was loaded from in UTF-8, and finds its descriptions beside that file.
TEST(Lifecycle, OpensFromAnyFolderByFullPath) {
  use_scenario(CLW_DEFAULT_SCENARIO);
  const std::u8string stems[] = {u8"clw_elsewhere", u8"日本", u8"Ordner_ü"};
  for (const std::u8string& stem : stems) {
    // The same bytes as a plain string, for the comparison below and for the failure messages.
    const std::string name(stem.begin(), stem.end());
    producer_folder folder(emu_cti(), {}, stem);
    const producer_folder other(emu_cti(), {"CL_TLSystem_1_0_1.zip"});  // where the variable would lead
    // For the first name the variable is cleared; for the other two it points at a folder whose
    // copy lacks the system description. A producer that followed the variable would then have no
    // URL to give.
    set_env(L"GENICAM_GENTL64_PATH", name == "clw_elsewhere" ? fs::path() : other.dir);
    set_env(L"USERPROFILE", folder.dir);
    cti p;
    ASSERT_TRUE(p.load(folder.cti_file)) << name << ": " << GetLastError();
    const opened_system r = open_and_ask(p);
    p.unload();
    EXPECT_EQ(r.init, 0) << name;
    EXPECT_EQ(r.open, 0) << name;
    EXPECT_EQ(r.path, utf8_of(fs::absolute(folder.cti_file))) << name;
    // A question mark is what Windows puts in place of a character that a code page cannot hold,
    // so finding one would mean that the path went through a lossy conversion.
    EXPECT_EQ(r.path.find('?'), std::string::npos) << name << ": " << r.path;
    EXPECT_EQ(r.url, 0) << name;
    EXPECT_EQ(r.description.rfind("local:CL_TLSystem_1_0_1.zip;", 0), 0u) << name << ": " << r.description;
  }
}

// Two copies of the producer: the one earlier in the GenTL path asks for a log, the one loaded
// does not. The loaded copy's own settings hold; loading the other copy shows its settings work.
TEST(Lifecycle, TheSettingsAreTheLoadedCopys) {
  use_scenario(CLW_DEFAULT_SCENARIO);
  const producer_folder earlier(emu_cti(), {}, u8"clw_earlier");
  earlier.write_settings("[SystemInfo]\r\nOpenLog=1\r\nOpenPrintf=0\r\n");
  const producer_folder loaded(emu_cti(), {}, u8"clw_loaded_日本");
  loaded.write_settings("[SystemInfo]\r\nOpenLog=0\r\nOpenPrintf=0\r\n");
  // The variable holds a list of folders separated by semicolons, with the copy that asks for a
  // log first. A producer that took its settings from the first folder in the list would write a
  // log in both rounds.
  set_env(L"GENICAM_GENTL64_PATH", fs::path(earlier.dir.wstring() + L";" + loaded.dir.wstring()));
  // The log library takes ANSI paths: the log goes to a folder with a plain name.
  const fs::path profile = earlier.dir / "profile";
  fs::create_directories(profile);
  set_env(L"USERPROFILE", profile);
  const fs::path log_folder = profile / "CXP" / "clwin_core_tests" / "gentl_cxp_log";
  // The order matters: the copy without a log runs first, while the log folder does not exist yet.
  // In the other order the folder left by the first round would make the second check fail.
  for (const producer_folder* copy : {&loaded, &earlier}) {
    cti p;
    ASSERT_TRUE(p.load(copy->cti_file)) << GetLastError();
    const opened_system r = open_and_ask(p);
    p.unload();
    EXPECT_EQ(r.open, 0);
    EXPECT_EQ(r.path, utf8_of(fs::absolute(copy->cti_file)));
    // OpenLog=1 makes the log folder; OpenLog=0 does not.
    EXPECT_EQ(fs::is_directory(log_folder), copy == &earlier) << utf8_of(copy->dir);
  }
}

// Runs the file built for a real card, so the expected results hold on a machine that has none.
TEST(Lifecycle, TheRealFileWithoutACardFailsWith1001) {
  producer_folder folder(real_cti());
  cti p;
  ASSERT_TRUE(p.load(folder.cti_file));
  EXPECT_EQ(p.GCInitLib(), -1001);
  // The failed initialisation leaves nothing open, so even the question for the last error is
  // refused with -1002, and TLOpen gets the same answer. GCCloseLib still returns 0.
  GC_ERROR code = 0;
  size_t size = 0;
  EXPECT_EQ(p.GCGetLastError(&code, nullptr, &size), -1002);  // still not initialised
  TL_HANDLE tl = nullptr;
  EXPECT_EQ(p.TLOpen(&tl), -1002);
  EXPECT_EQ(p.GCCloseLib(), 0);
  p.unload();
}

TEST_F(Core, InitTwiceAndTheLastError) {
  size_t size = 0;
  // An odd start value shows whether a call wrote the code: it must still be 12345 after the size
  // query.
  GC_ERROR code = 12345;
  EXPECT_EQ(p.GCGetLastError(&code, nullptr, &size), -1002);
  ASSERT_EQ(p.GCInitLib(), 0);
  EXPECT_EQ(last_error(), 0);
  // The second call is refused but does not undo the first, and its failure becomes the last error
  // that the rest of the test reads.
  EXPECT_EQ(p.GCInitLib(), -1004);
  EXPECT_EQ(p.GCGetLastError(&code, nullptr, &size), 0);
  EXPECT_EQ(code, 12345);  // the size query leaves the code alone
  const std::string text = "Requested resource is already in use";
  // The text has 36 characters, so the size with the terminating zero is 37. A buffer of 36 bytes
  // is therefore one too short.
  EXPECT_EQ(size, text.size() + 1);
  std::vector<char> buffer(size - 1, 'x');
  size_t short_size = buffer.size();
  EXPECT_EQ(p.GCGetLastError(&code, buffer.data(), &short_size), -1016);
  buffer.resize(size);
  EXPECT_EQ(p.GCGetLastError(&code, buffer.data(), &size), 0);
  // Still -1004: the refusal of the short buffer just before did not replace the stored error.
  EXPECT_EQ(code, -1004);
  EXPECT_EQ(std::string(buffer.data()), text);
}

TEST_F(Core, CloseLibWithTheSystemOpenClosesIt) {
  open_system();
  TL_HANDLE second = nullptr;
  // One system can be open at a time, and the refused second open leaves the first one usable.
  EXPECT_EQ(p.TLOpen(&second), -1004);
  EXPECT_EQ(p.GCCloseLib(), 0);
  EXPECT_EQ(p.TLClose(tl), -1002);  // gone with the library
  // Without this TearDown would close a handle that ended with the library.
  tl = nullptr;
  EXPECT_EQ(p.GCInitLib(), 0);  // starts over
  EXPECT_EQ(p.TLOpen(&second), 0);
  EXPECT_EQ(p.TLClose(second), 0);
}

TEST_F(Core, GetInfoWithoutASystem) {
  INFO_DATATYPE type = 0;
  char text[64] = {};
  size_t size = sizeof text;
  // The same query answers once the library is initialised, with no system open.
  EXPECT_EQ(p.GCGetInfo(TL_INFO_DISPLAYNAME, &type, text, &size), -1002);
  ASSERT_EQ(p.GCInitLib(), 0);
  EXPECT_EQ(p.GCGetInfo(TL_INFO_DISPLAYNAME, &type, text, &size), 0);
  EXPECT_STREQ(text, "Zentrova VantixCL");
  EXPECT_EQ(type, INFO_DATATYPE_STRING);
  uint32_t minor = 0;
  size = sizeof minor;
  EXPECT_EQ(p.GCGetInfo(TL_INFO_GENTL_VER_MINOR, &type, &minor, &size), 0);
  EXPECT_EQ(minor, 5u);
  EXPECT_EQ(type, INFO_DATATYPE_UINT32);
  // The id has 17 characters and a terminating zero, so 2 bytes are refused and the size comes
  // back as 18.
  size = 2;
  EXPECT_EQ(p.GCGetInfo(TL_INFO_ID, &type, text, &size), -1016);
  EXPECT_EQ(size, std::strlen("Zentrova VantixCL") + 1);
  // A missing size pointer is a bad parameter, -1009, while an unknown command is not available,
  // -1014.
  EXPECT_EQ(p.GCGetInfo(TL_INFO_ID, &type, text, nullptr), -1009);
  EXPECT_EQ(p.GCGetInfo(static_cast<TL_INFO_CMD>(99), &type, text, &size), -1014);
  // The file loaded, by name and full path.
  size = sizeof text;
  ASSERT_EQ(p.GCGetInfo(TL_INFO_NAME, &type, text, &size), 0);
  EXPECT_STREQ(text, "cl_producer_win_emu.cti");
  char path[1024] = {};
  size = sizeof path;
  ASSERT_EQ(p.GCGetInfo(TL_INFO_PATHNAME, &type, path, &size), 0);
  // Compares the files themselves and not the spelling of the paths, which may differ for one and
  // the same file.
  EXPECT_TRUE(fs::equivalent(fs::path(path), folder->cti_file)) << path;
}

TEST_F(Core, EntryPointsBeforeInit) {
  // A handle that belongs to nothing is enough here, as these calls must give their answer without
  // a library to look it up in.
  int stray = 0;
  void* h = &stray;
  size_t size = 4;
  uint32_t n = 0;
  INFO_DATATYPE type = 0;
  struct row {
    const char* name;
    std::function<GC_ERROR()> call;
    GC_ERROR expected;
  };
  // The table fixes which check comes first in each call. DSAnnounceBuffer reports the missing
  // initialisation even for a null stream, while DSAllocAndAnnounceBuffer, DSGetParentDev and
  // DSQueueBuffer report the null handle. GCGetPortInfo looks at the size pointer before either.
  const row rows[] = {
      {"TLClose", [&] { return p.TLClose(h); }, -1002},
      {"TLGetNumInterfaces", [&] { return p.TLGetNumInterfaces(h, &n); }, -1002},
      {"IFClose", [&] { return p.IFClose(h); }, -1002},
      {"IFGetNumDevices", [&] { return p.IFGetNumDevices(h, &n); }, -1002},
      {"DevClose", [&] { return p.DevClose(h); }, -1002},
      {"DevGetPort", [&] { return p.DevGetPort(h, &h); }, -1002},
      {"DSAnnounceBuffer(null)", [&] { return p.DSAnnounceBuffer(nullptr, h, 4, nullptr, nullptr); }, -1002},
      {"DSAllocAndAnnounceBuffer(null)", [&] { return p.DSAllocAndAnnounceBuffer(nullptr, 4, nullptr, nullptr); },
       -1006},
      {"DSGetParentDev(null)", [&] { return p.DSGetParentDev(nullptr, &h); }, -1006},
      {"DSQueueBuffer(null)", [&] { return p.DSQueueBuffer(nullptr, nullptr); }, -1006},
      {"GCReadPort", [&] { return p.GCReadPort(h, 0, &n, &size); }, -1002},
      {"GCGetPortInfo(null size)", [&] { return p.GCGetPortInfo(h, PORT_INFO_ID, &type, nullptr, nullptr); }, -1009},
      {"GCRegisterEvent", [&] { return p.GCRegisterEvent(h, 1, &h); }, -1002},
      {"EventGetData", [&] { return p.EventGetData(h, &n, &size, 0); }, -1002},
  };
  for (const auto& r : rows) EXPECT_EQ(r.call(), r.expected) << r.name;
}

TEST_F(Core, HandleTestsAfterOpen) {
  open_system();
  // Stands for a handle that the producer never gave out. The table also passes real handles of
  // the wrong level, and both kinds must give -1006.
  int stray_object = 0;
  void* stray = &stray_object;
  IF_HANDLE iface = open_interface();
  ASSERT_NE(iface, nullptr);
  DEV_HANDLE dev = open_device(iface, "device0");
  ASSERT_NE(dev, nullptr);
  DS_HANDLE ds = open_stream(dev);
  ASSERT_NE(ds, nullptr);
  uint32_t n = 0;
  INFO_DATATYPE type = 0;
  size_t size = 64;
  char text[64];
  void* out = nullptr;
  struct row {
    const char* name;
    std::function<GC_ERROR()> call;
    GC_ERROR expected;
  };
  // An already open stream, an unknown id and an index past the end have codes of their own:
  // -1004, -1007 and -1017.
  const row rows[] = {
      {"TLClose(interface)", [&] { return p.TLClose(iface); }, -1006},
      {"TLGetInfo(interface)", [&] { return p.TLGetInfo(iface, TL_INFO_ID, &type, text, &size); }, -1006},
      {"TLGetInfo(null size)", [&] { return p.TLGetInfo(tl, TL_INFO_ID, &type, text, nullptr); }, -1009},
      {"IFClose(device)", [&] { return p.IFClose(dev); }, -1006},
      {"IFGetNumDevices(null)", [&] { return p.IFGetNumDevices(iface, nullptr); }, -1009},
      {"IFGetParentTL(stray)", [&] { return p.IFGetParentTL(stray, &out); }, -1006},
      {"IFGetParentTL(device)", [&] { return p.IFGetParentTL(dev, &out); }, -1006},
      {"DevGetParentIF(stray)", [&] { return p.DevGetParentIF(stray, &out); }, -1006},
      {"DevGetParentIF(interface)", [&] { return p.DevGetParentIF(iface, &out); }, -1006},
      {"DSGetParentDev(stray)", [&] { return p.DSGetParentDev(stray, &out); }, -1006},
      {"DevGetInfo(stream)", [&] { return p.DevGetInfo(ds, DEVICE_INFO_ID, &type, text, &size); }, -1006},
      {"DSGetInfo(device)", [&] { return p.DSGetInfo(dev, STREAM_INFO_ID, &type, text, &size); }, -1006},
      {"vp_fifo_free_start(device)", [&] { return p.vp_fifo_free_start(dev, 1); }, -1006},
      {"vp_fifo_free_cancel(stray)", [&] { return p.vp_fifo_free_cancel(stray, 1); }, -1006},
      {"GCReadRemotePortPri", [&] { return p.GCReadRemotePortPri(iface, text, 0, 4, nullptr); }, 0},
      {"GCReadRemotePortPri(null)", [&] { return p.GCReadRemotePortPri(iface, nullptr, 0, 4, nullptr); }, -1006},
      {"DevOpenDataStream(again)", [&] { return p.DevOpenDataStream(dev, "stream0", &out); }, -1004},
      {"DevOpenDataStream(unknown)", [&] { return p.DevOpenDataStream(dev, "stream1", &out); }, -1007},
      {"DevGetDataStreamID(index 1)", [&] { return p.DevGetDataStreamID(dev, 1, text, &size); }, -1017},
  };
  for (const auto& r : rows) EXPECT_EQ(r.call(), r.expected) << r.name;
  // Walks back up from stream to device to interface to system, so each level must return the
  // handle its consumer was given.
  EXPECT_EQ(p.IFGetParentTL(iface, &out), 0);
  EXPECT_EQ(out, tl);
  EXPECT_EQ(p.DevGetParentIF(dev, &out), 0);
  EXPECT_EQ(out, iface);
  EXPECT_EQ(p.DSGetParentDev(ds, &out), 0);
  EXPECT_EQ(out, dev);
  EXPECT_EQ(p.DevGetNumDataStreams(dev, &n), 0);
  EXPECT_EQ(n, 1u);
  // After the close the handle counts as unknown: queueing on it and closing it again both give
  // -1006.
  EXPECT_EQ(p.DSClose(ds), 0);
  EXPECT_EQ(p.DSQueueBuffer(ds, nullptr), -1006);
  EXPECT_EQ(p.DSClose(ds), -1006);
}

// A buffer too short for an id gets -1016 with its size left as given (the
// Linux producers report the size needed instead).
TEST_F(Core, ShortIdBufferKeepsItsSize) {
  open_system();
  IF_HANDLE iface = open_interface();
  DEV_HANDLE dev = open_device(iface, "device0");
  open_stream(dev);
  char small[2] = {'x', 'x'};
  // The size is set once for three calls, which works because these calls leave it alone.
  // DevGetInfo differs: for a short id buffer it writes back the size needed.
  size_t size = sizeof small;
  EXPECT_EQ(p.TLGetInterfaceID(tl, 0, small, &size), -1016);
  EXPECT_EQ(size, sizeof small);
  EXPECT_EQ(p.IFGetDeviceID(iface, 0, small, &size), -1016);
  EXPECT_EQ(size, sizeof small);
  EXPECT_EQ(p.DevGetDataStreamID(dev, 0, small, &size), -1016);
  EXPECT_EQ(size, sizeof small);
  EXPECT_EQ(small[0], 'x');  // nothing written
}

TEST_F(Core, PortsDispatchByLevel) {
  open_system();
  IF_HANDLE iface = open_interface();
  DEV_HANDLE dev = open_device(iface, "device0");
  DS_HANDLE ds = open_stream(dev);
  PORT_HANDLE remote = nullptr;
  ASSERT_EQ(p.DevGetPort(dev, &remote), 0);
  ASSERT_NE(remote, nullptr);
  int stray_object = 0;
  struct row {
    const char* kind;
    void* handle;
    GC_ERROR read;
    const char* module;
  };
  // The read column belongs to the address chosen in the loop. Device, camera and stream do not
  // have the system's register and answer -1015; the stray handle has no level at all and answers
  // -1014, also for its module name.
  const row rows[] = {
      {"system", tl, 0, "TLSystem"},
      {"interface", iface, 0, "TLInterface"},
      {"device", dev, -1015, "TLDevice"},
      // the camera answers an address it does not have with GenCP's invalid-address status,
      // which the consumer gets as GenTL's
      {"remote", remote, -1015, "Device"},
      {"stream", ds, -1015, "TLDataStream"},
      {"stray", &stray_object, -1014, "<-1014>"},
  };
  for (const auto& r : rows) {
    uint16_t v = 0;
    // The interface is read at an address of its own; the other handles get the system's register,
    // so that the same address shows different answers by level.
    const uint64_t address = r.handle == iface ? 0x2E0002FFFF0001 : 0x1E0001FFFF0001;
    EXPECT_EQ(read(r.handle, address, v), r.read) << r.kind;
    EXPECT_EQ(port_text(r.handle, PORT_INFO_MODULE), r.module) << r.kind;
  }
  uint16_t v = 0;
  EXPECT_EQ(read(tl, 0x1E0001FFFF0001, v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(read(iface, 0x2E0002FFFF0001, v), 0);
  EXPECT_EQ(v, 2);                 // device count: two links
  EXPECT_EQ(last_error(), -1014);  // the stray handle's answer, still the last failure
}

TEST_F(Core, SystemPortRegisters) {
  open_system();
  const auto zip = build_lib_dir() / "xml" / "cl" / "CL_TLSystem_1_0_1.zip";
  // The URL is put together from the file name, the register that holds the description, and the
  // length of the zip in hexadecimal, so it follows the file in the build folder.
  std::ostringstream expected;
  expected << "local:CL_TLSystem_1_0_1.zip;1e0000ffff0001;" << std::hex << fs::file_size(zip);
  char url[256] = {};
  size_t size = sizeof url;
  ASSERT_EQ(p.GCGetPortURL(tl, url, &size), 0);
  EXPECT_EQ(std::string(url), expected.str());
  char info_url[256] = {};
  size = sizeof info_url;
  INFO_DATATYPE type = 0;
  ASSERT_EQ(p.GCGetPortURLInfo(tl, 0, URL_INFO_URL, &type, info_url, &size), 0);
  // The older URL call and the information call must give the same text.
  EXPECT_STREQ(info_url, url);
  uint32_t count = 0;
  EXPECT_EQ(p.GCGetNumPortURLs(tl, &count), 0);
  EXPECT_EQ(count, 1u);

  // A fixed-width register read into a smaller size: refused with its width, nothing written.
  uint8_t bytes[8];
  std::memset(bytes, 0xAB, sizeof bytes);
  size = 2;
  EXPECT_EQ(p.GCReadPort(tl, kSelector, bytes, &size), -1016);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(bytes[0], 0xAB);
  EXPECT_EQ(bytes[1], 0xAB);
  // The count is 0 until the update register is written, then 1. Opening the system alone does not
  // list the interfaces.
  uint16_t interfaces = 0;
  EXPECT_EQ(read(tl, 0x1E0005FFFF0001, interfaces), 0);
  EXPECT_EQ(interfaces, 0);                                // nothing listed yet
  EXPECT_EQ(write<uint32_t>(tl, 0x1E0004FFFF0001, 1), 0);  // lists the interfaces
  EXPECT_EQ(read(tl, 0x1E0005FFFF0001, interfaces), 0);
  EXPECT_EQ(interfaces, 1);
  uint32_t sink = 0;
  // The update register can be written but not read. The value goes to a variable that is not
  // looked at.
  EXPECT_EQ(read(tl, 0x1E0004FFFF0001, sink), -1014);
  // An index beyond the list is a bad parameter, -1009. The next line sends a valid index in 2
  // bytes and fails on the width instead, with -1016.
  EXPECT_EQ(write<int32_t>(tl, kSelector, 5), -1009);
  EXPECT_EQ(write<int32_t>(tl, kSelector, 0, 2), -1016);
  EXPECT_EQ(write<int32_t>(tl, kSelector, 0), 0);
  char id[128] = {};
  size = sizeof id;
  EXPECT_EQ(p.GCReadPort(tl, 0x1E0006FFFF0001, id, &size), 0);
  EXPECT_STREQ(id, "Vantix Juniper(ZJ2403)");
  // Eight different bytes, so that a swapped half or a reversed order would show when the value is
  // read back.
  uint64_t scratch = 0x0123456789ABCDEFull, back = 0;
  EXPECT_EQ(write(tl, 0x1E0000FFFF0000, scratch), 0);
  EXPECT_EQ(read(tl, 0x1E0000FFFF0000, back), 0);
  EXPECT_EQ(back, scratch);
  EXPECT_EQ(write<uint32_t>(tl, 0x1E0000FFFF0000, 1), -1016);  // 8-byte register, 4 bytes given
  char version[16] = {};
  size = sizeof version;
  EXPECT_EQ(p.GCReadPort(tl, 0x1E0008FFFF0001, version, &size), 0);
  EXPECT_STREQ(version, "1.1.4.23");
  EXPECT_EQ(read(tl, 0x1E00FFFFFF0001, sink), -1015);
  EXPECT_EQ(port_text(tl, PORT_INFO_PORTNAME), "TLPort");
  EXPECT_EQ(port_text(tl, static_cast<PORT_INFO_CMD>(13)), "<-1003>");
}

// Runs the fixture with the system's description left out of the folder, so the tests see how the
// producer opens without it.
class CoreNoSystemXml : public Core {
  std::vector<std::string> leave_out() const override { return {"CL_TLSystem_1_0_1.zip"}; }
};

TEST_F(CoreNoSystemXml, TheSystemOpensWithoutItsDescription) {
  open_system();
  size_t size = 0;
  // Without the file there is no URL to give, but the system handle is valid and the interface
  // below it can still be opened.
  EXPECT_EQ(p.GCGetPortURL(tl, nullptr, &size), -1014);
  IF_HANDLE iface = open_interface();
  EXPECT_NE(iface, nullptr);
}

// The same idea one level down, with the interface's description left out.
class CoreNoInterfaceXml : public Core {
  std::vector<std::string> leave_out() const override { return {"CL_Interface_1_0_1.zip"}; }
};

TEST_F(CoreNoInterfaceXml, TheInterfaceOpensWithoutItsDescriptionAndItsCard) {
  open_system();
  IF_HANDLE iface = open_interface();
  ASSERT_NE(iface, nullptr);
  // The interface handle stays usable for questions, yet it has no URL, and the read of a card
  // register ends in an input or output error.
  size_t size = 0;
  EXPECT_EQ(p.GCGetPortURL(iface, nullptr, &size), -1014);
  uint32_t word = 0;
  EXPECT_EQ(read(iface, 0x2000, word), -1010);  // the card was closed again
}

TEST_F(Core, InterfacePortRegisters) {
  open_system();
  IF_HANDLE iface = open_interface();
  ASSERT_NE(iface, nullptr);
  char text[128] = {};
  size_t size = sizeof text;
  ASSERT_EQ(p.GCReadPort(iface, 0x2E0007FFFF0001, text, &size), 0);
  EXPECT_STREQ(text, "ZJ2403");
  size = sizeof text;
  ASSERT_EQ(p.GCReadPort(iface, 0x2E0009FFFF0001, text, &size), 0);
  EXPECT_STREQ(text, "Vantix Juniper(ZJ2403)");
  // The register 0x80 above the name gives its length. The name has 22 characters, so with the
  // terminating zero the answer is 23.
  uint32_t length = 0;
  EXPECT_EQ(read(iface, 0x2E0009FFFF0081, length), 0);
  EXPECT_EQ(length, std::strlen("Vantix Juniper(ZJ2403)") + 1);

  // Device selector: above 4 stores 0; 4 is kept until a per-device register is read.
  uint16_t selector = 9;
  EXPECT_EQ(write<uint32_t>(iface, 0x2E000DFFFF0001, 7), 0);
  EXPECT_EQ(read(iface, 0x2E000DFFFF0001, selector), 0);
  EXPECT_EQ(selector, 0);
  EXPECT_EQ(write<uint32_t>(iface, 0x2E000DFFFF0001, 4), 0);
  EXPECT_EQ(read(iface, 0x2E000DFFFF0001, selector), 0);
  EXPECT_EQ(selector, 4);
  // Reading a per-device register while the selector is 4 answers for the card and sets the
  // selector back to 0. A read can therefore change what the next per-device access refers to.
  int32_t per_device = -1;
  EXPECT_EQ(read(iface, 0x2E0000FFFE0011, per_device), 0);
  EXPECT_EQ(per_device, 0);  // the Camera Link card
  EXPECT_EQ(read(iface, 0x2E000DFFFF0001, selector), 0);
  EXPECT_EQ(selector, 0);

  // Fixed width: link count read into 2 bytes is refused, nothing written.
  uint8_t bytes[8];
  std::memset(bytes, 0xAB, sizeof bytes);
  // The first read of the link count offers 2 bytes and learns the width, 4; the second, with a
  // 4-byte variable, succeeds.
  size = 2;
  EXPECT_EQ(p.GCReadPort(iface, 0x2E0000FFFE0020, bytes, &size), -1016);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(bytes[0], 0xAB);
  int32_t links = 0;
  EXPECT_EQ(read(iface, 0x2E0000FFFE0020, links), 0);
  EXPECT_EQ(links, 2);
  int32_t mode = 0;
  EXPECT_EQ(write<int32_t>(iface, 0x2E0000FFFE0030, 5), 0);
  EXPECT_EQ(read(iface, 0x2E0000FFFE0030, mode), 0);
  EXPECT_EQ(mode, 5);  // two links keep the mode word

  // A card register wider than 4 bytes: refused, nothing written (it read as success before).
  std::memset(bytes, 0xAB, sizeof bytes);
  // Card registers are taken in words of 4 bytes, so 8 bytes are a bad parameter for the read and
  // for the write. The 4-byte read after them shows that the address itself is good.
  size = 8;
  EXPECT_EQ(p.GCReadPort(iface, 0x2000, bytes, &size), -1009);
  EXPECT_EQ(bytes[0], 0xAB);
  EXPECT_EQ(write<uint64_t>(iface, 0x2000, 1), -1009);
  uint32_t word = 0;
  EXPECT_EQ(read(iface, 0x2000, word), 0);
  EXPECT_EQ(read(iface, 0x2E00F0FFFF0001, word), -1015);
  // The driver measures once a second: the first value may still be 0.
  float temperature = 0;
  // Looks up to 50 times with 100 milliseconds between, which gives the driver about five seconds
  // for its first measurement. The loop ends at the first value other than 0.
  for (int i = 0; i < 50 && temperature == 0.0f; ++i) {
    EXPECT_EQ(read(iface, 0x2E0000FFFE0040, temperature), 0);
    if (temperature == 0.0f) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GT(temperature, 0.0f);
  EXPECT_LT(temperature, 150.0f);
  EXPECT_EQ(port_text(iface, PORT_INFO_PORTNAME), "InterfacePort");
  EXPECT_EQ(port_text(iface, static_cast<PORT_INFO_CMD>(13)), "<-1003>");
}

TEST_F(Core, CardPulseIsSeenInTheDriversRegisterLog) {
  open_system();
  IF_HANDLE iface = open_interface();
  ASSERT_NE(iface, nullptr);
  // Writing 0 does not start a pulse and is refused; the same register takes 1 further down.
  EXPECT_EQ(write<int32_t>(iface, 0x2E0000FFFD0020, 0), -1015);
  // The log is switched on and emptied right before the pulse, so the two writes counted below
  // belong to it.
  log_register_writes(true);
  clear_register_writes();
  // The write is expected to return after the pulse is over and not just start it, so the call
  // itself must last at least 450 milliseconds.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(write<int32_t>(iface, 0x2E0000FFFD0020, 1), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
  const auto writes = register_writes();
  // Switched off before the assertions, because a failing one would leave the test with the log
  // still on.
  log_register_writes(false);
  ASSERT_EQ(writes.size(), 2u);
  // The pulse is two writes to the same card word, 0x300: first 3, then 0. Their order in the log
  // matters as much as their values.
  EXPECT_EQ(writes[0].value, 3u);
  EXPECT_EQ(writes[1].value, 0u);
  EXPECT_EQ(writes[0].word, writes[1].word);
  EXPECT_EQ(writes[0].word, 0x300u);
}

TEST_F(Core, VoltagesAndCurrentsScaleTheCardRegisters) {
  open_system();
  IF_HANDLE iface = open_interface();
  ASSERT_NE(iface, nullptr);
  // The test plants a raw value in a card register and reads the scaled one from another address:
  // 0x00010FA0 must come back as 5 volts, and 0x000207D0 below as 2 amperes.
  EXPECT_EQ(write<uint32_t>(iface, 0x341, 0x00010FA0), 0);
  uint32_t back = 0;
  ASSERT_EQ(read(iface, 0x341, back), 0);
  // The scaled reads mean something just when the card kept the raw value, so the test is skipped
  // where the register reads back differently.
  if (back != 0x00010FA0) GTEST_SKIP() << "the emulated card does not keep register 0x341";
  float volts = 0;
  EXPECT_EQ(read(iface, 0x2E0000FFFE0301, volts), 0);
  EXPECT_FLOAT_EQ(volts, 5.0f);
  EXPECT_EQ(write<uint32_t>(iface, 0x352, 0x000207D0), 0);
  float amperes = 0;
  EXPECT_EQ(read(iface, 0x2E0000FFFE0402, amperes), 0);
  EXPECT_FLOAT_EQ(amperes, 2.0f);
}

TEST_F(Core, InterfaceAndDeviceLists) {
  open_system();
  // Starts as 99 so that the 0 must come from the call.
  uint32_t n = 99;
  EXPECT_EQ(p.TLGetNumInterfaces(tl, &n), 0);
  EXPECT_EQ(n, 0u);
  INFO_DATATYPE type = 0;
  char text[128] = {};
  size_t size = sizeof text;
  // Asking about an interface before the first update gives -1002, although the id is a real one.
  EXPECT_EQ(p.TLGetInterfaceInfo(tl, "Vantix Juniper(ZJ2403)", INTERFACE_INFO_ID, &type, text, &size), -1002);
  bool8_t changed = 0;
  // A time-out of 0 succeeds but lists nothing. The update with 1000 milliseconds finds the card
  // and reports a change, and the same update repeated reports none.
  EXPECT_EQ(p.TLUpdateInterfaceList(tl, &changed, 0), 0);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(p.TLUpdateInterfaceList(tl, &changed, 1000), 0);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(p.TLUpdateInterfaceList(tl, &changed, 1000), 0);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(p.TLGetNumInterfaces(tl, &n), 0);
  EXPECT_EQ(n, 1u);
  size = sizeof text;
  EXPECT_EQ(p.TLGetInterfaceInfo(tl, "Vantix Juniper(ZJ2403)", INTERFACE_INFO_DISPLAYNAME, &type, text, &size), 0);
  EXPECT_STREQ(text, "Vantix Juniper(ZJ2403)[2d2s]");
  IF_HANDLE iface = nullptr;
  // An id that is not in the list gives -1007, and an interface that is already open gives -1004.
  EXPECT_EQ(p.TLOpenInterface(tl, "Vantix Oak(none)", &iface), -1007);
  ASSERT_EQ(p.TLOpenInterface(tl, "Vantix Juniper(ZJ2403)", &iface), 0);
  IF_HANDLE again = nullptr;
  EXPECT_EQ(p.TLOpenInterface(tl, "Vantix Juniper(ZJ2403)", &again), -1004);

  EXPECT_EQ(p.IFGetNumDevices(iface, &n), 0);
  EXPECT_EQ(n, 0u);  // nothing listed yet
  DEV_HANDLE dev = nullptr;
  ASSERT_EQ(p.IFOpenDevice(iface, "device0", DEVICE_ACCESS_CONTROL, &dev), 0);  // lists first
  EXPECT_EQ(p.IFGetNumDevices(iface, &n), 0);
  EXPECT_EQ(n, 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    size = sizeof text;
    EXPECT_EQ(p.IFGetDeviceID(iface, i, text, &size), 0);
    EXPECT_EQ(std::string(text), "device" + std::to_string(i));
  }
  // Opening device0 has already filled the list, so this update finds nothing new and reports no
  // change.
  EXPECT_EQ(p.IFUpdateDeviceList(iface, &changed, 1000), 0);
  EXPECT_EQ(changed, 0);
  DEV_HANDLE other = nullptr;
  EXPECT_EQ(p.IFOpenDevice(iface, "device0", DEVICE_ACCESS_CONTROL, &other), -1004);
  EXPECT_EQ(p.IFOpenDevice(iface, "device9", DEVICE_ACCESS_CONTROL, &other), -1007);
  // Both devices are asked through the interface: the one opened above shows as open, the other as
  // free to open.
  int32_t status = 0;
  size = sizeof status;
  EXPECT_EQ(p.IFGetDeviceInfo(iface, "device0", DEVICE_INFO_ACCESS_STATUS, &type, &status, &size), 0);
  EXPECT_EQ(status, DEVICE_ACCESS_STATUS_OPEN_READWRITE);
  EXPECT_EQ(p.IFGetDeviceInfo(iface, "device1", DEVICE_INFO_ACCESS_STATUS, &type, &status, &size), 0);
  EXPECT_EQ(status, DEVICE_ACCESS_STATUS_READWRITE);
  size = sizeof text;
  EXPECT_EQ(p.IFGetDeviceInfo(iface, "device1", DEVICE_INFO_TLTYPE, &type, text, &size), 0);
  EXPECT_STREQ(text, "CL");
  EXPECT_EQ(p.IFGetDeviceInfo(iface, "device7", DEVICE_INFO_ID, &type, text, &size), -1007);
  size = sizeof text;
  EXPECT_EQ(p.DevGetInfo(dev, DEVICE_INFO_ID, &type, text, &size), 0);
  EXPECT_STREQ(text, "device0");
  size = sizeof text;
  EXPECT_EQ(p.IFGetInfo(iface, INTERFACE_INFO_DISPLAYNAME, &type, text, &size), 0);
  EXPECT_STREQ(text, "Vantix Juniper(ZJ2403)[2d2s]");
  // The selected device's identity through the interface port.
  EXPECT_EQ(write<uint32_t>(iface, 0x2E000DFFFF0001, 1), 0);
  // The selector was set to 1 just before. The address is the id register moved up by 0x1000, and
  // the answer is the id of the second device.
  size = 16;
  EXPECT_EQ(p.GCReadPort(iface, 0x2E000AFFFF0001 + 0x1000, text, &size), 0);
  EXPECT_STREQ(text, "device1");
}

TEST_F(Core, IFCloseClosesTwoDevicesWithTheirStreams) {
  open_system();
  IF_HANDLE iface = open_interface();
  DEV_HANDLE dev0 = open_device(iface, "device0");
  DEV_HANDLE dev1 = open_device(iface, "device1");
  DS_HANDLE ds0 = open_stream(dev0);
  DS_HANDLE ds1 = open_stream(dev1);
  // One event sits on a stream and one on a device, so closing the interface has to clear events
  // at both levels.
  EVENT_HANDLE e0 = nullptr, e1 = nullptr;
  ASSERT_EQ(p.GCRegisterEvent(ds0, EVENT_NEW_BUFFER, &e0), 0);
  ASSERT_EQ(p.GCRegisterEvent(dev1, 4001, &e1), 0);
  ASSERT_EQ(p.IFClose(iface), 0);
  INFO_DATATYPE type = 0;
  char text[64];
  size_t size = sizeof text;
  // Handles from before the close must be refused with -1006 at each level: devices, streams and
  // events. The consumer closed none of them itself.
  EXPECT_EQ(p.DevGetInfo(dev0, DEVICE_INFO_ID, &type, text, &size), -1006);
  EXPECT_EQ(p.DevGetInfo(dev1, DEVICE_INFO_ID, &type, text, &size), -1006);
  EXPECT_EQ(p.DSQueueBuffer(ds0, nullptr), -1006);
  EXPECT_EQ(p.DSQueueBuffer(ds1, nullptr), -1006);
  size = sizeof text;
  EXPECT_EQ(p.EventGetData(e0, text, &size, 0), -1006);
  EXPECT_EQ(p.EventGetData(e1, text, &size, 0), -1006);
  // The interface opens again, with its devices.
  IF_HANDLE reopened = nullptr;
  ASSERT_EQ(p.TLOpenInterface(tl, "Vantix Juniper(ZJ2403)", &reopened), 0);
  EXPECT_NE(open_device(reopened, "device0"), nullptr);
}

TEST_F(Core, DeviceEvents) {
  open_system();
  IF_HANDLE iface = open_interface();
  DEV_HANDLE dev = open_device(iface, "device0");
  EVENT_HANDLE ev = nullptr, again = nullptr;
  // The new-buffer event belongs to streams and is not available on a device, -1014. An event
  // number the device does not know gives -1003, as does a link event on the interface.
  EXPECT_EQ(p.GCRegisterEvent(dev, EVENT_NEW_BUFFER, &ev), -1014);
  EXPECT_EQ(p.GCRegisterEvent(iface, 4001, &ev), -1003);
  EXPECT_EQ(p.GCRegisterEvent(dev, 4010, &ev), -1003);
  ASSERT_EQ(p.GCRegisterEvent(dev, 4004, &ev), 0);
  EXPECT_EQ(p.GCRegisterEvent(dev, 4004, &again), -1004);
  struct row {
    size_t given;
    GC_ERROR expected;
    size_t after;
  };
  // 4004 writes 121 bytes: a shorter buffer is refused before the event is taken.
  const row rows[] = {{16, -1016, 121}, {120, -1016, 121}, {121, -1011, 121}, {200, -1011, 121}};
  for (const auto& r : rows) {
    // The eight extra bytes are a guard: with 16 bytes offered, bytes 16 to 23 must keep 0xAB.
    std::vector<uint8_t> buffer(r.given + 8, 0xAB);
    size_t size = r.given;
    // No event arrives during the test, so a buffer that is long enough waits 30 milliseconds and
    // ends in a time-out. The size comes back as 121 in each case, even when 200 bytes were
    // offered.
    EXPECT_EQ(p.EventGetData(ev, buffer.data(), &size, 30), r.expected) << r.given;
    EXPECT_EQ(size, r.after) << r.given;
    for (size_t i = r.given; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xAB) << "written past " << r.given;
  }
  size_t size = 0;
  EXPECT_EQ(p.EventGetData(ev, nullptr, &size, 10), -1011);  // a null buffer waits and discards
  EXPECT_EQ(p.EventGetData(ev, nullptr, nullptr, 10), -1009);
  INFO_DATATYPE type = 0;
  int64_t value = 0;
  size = sizeof value;
  // The link events answer their information as the new-buffer event does.
  EVENT_HANDLE online = nullptr, lost = nullptr;
  ASSERT_EQ(p.GCRegisterEvent(dev, 4001, &online), 0);
  ASSERT_EQ(p.GCRegisterEvent(dev, 4003, &lost), 0);
  // The three events have records of different lengths, 81, 84 and 121 bytes, so an answer taken
  // from the wrong event would show.
  const std::pair<EVENT_HANDLE, std::vector<event_info_row>> events[] = {
      {online, event_info_rows(4001, 81)}, {lost, event_info_rows(4003, 84)}, {ev, event_info_rows(4004, 121)}};
  for (const auto& [handle, rows] : events) expect_event_info(handle, rows);
  EXPECT_EQ(p.GCUnregisterEvent(dev, 4001), 0);
  EXPECT_EQ(p.GCUnregisterEvent(dev, 4003), 0);
  int stray = 0;
  EXPECT_EQ(p.EventGetInfo(&stray, EVENT_EVENT_TYPE, &type, &value, &size), -1006);
  EXPECT_EQ(p.EventGetData(&stray, &value, &size, 0), -1006);
  EXPECT_EQ(p.GCUnregisterEvent(dev, 4004), 0);
  size = 128;
  std::vector<uint8_t> buffer(128);
  EXPECT_EQ(p.EventGetData(ev, buffer.data(), &size, 0), -1006);
  // Unregistering frees the event number, so the same event can be registered again although the
  // old handle stays refused.
  EXPECT_EQ(p.GCRegisterEvent(dev, 4004, &again), 0);  // registered anew
  EXPECT_EQ(p.GCRegisterEvent(dev, 4003, &again), 0);
}

TEST_F(Core, NewBufferEvents) {
  open_system();
  IF_HANDLE iface = open_interface();
  DEV_HANDLE dev = open_device(iface, "device0");
  DS_HANDLE ds = open_stream(dev);
  EVENT_HANDLE ev = nullptr;
  // The split works both ways: a stream does not take the device's link events.
  EXPECT_EQ(p.GCRegisterEvent(ds, 4001, &ev), -1003);
  ASSERT_EQ(p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &ev), 0);
  INFO_DATATYPE type = 0;
  // The record of a new-buffer event is 16 bytes long: two pointers of 8 bytes, the buffer handle
  // and the user pointer.
  expect_event_info(ev, event_info_rows(EVENT_NEW_BUFFER, 16));
  size_t size = 8;
  int64_t value = 0;
  EXPECT_EQ(p.EventGetInfo(ev, static_cast<EVENT_INFO_CMD>(2), &type, &value, &size), -1014);
  uint8_t data[32];
  std::memset(data, 0xAB, sizeof data);
  // The length is checked before any waiting, so 8 bytes are refused at once with the needed 16,
  // although no event is there.
  size = 8;
  EXPECT_EQ(p.EventGetData(ev, data, &size, 0), -1016);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(data[0], 0xAB);
  size = sizeof data;
  EXPECT_EQ(p.EventGetData(ev, data, &size, 20), -1011);
  // A kill ends a wait without a time-out.
  std::atomic<GC_ERROR> waited{1};
  std::thread waiter([&] {
    uint8_t d[16];
    size_t s = sizeof d;
    waited = p.EventGetData(ev, d, &s, GENTL_INFINITE);
  });
  // Gives the thread time to enter the wait. An unregister that came first would leave it an
  // unknown handle, with -1006 instead of the abort.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(p.GCUnregisterEvent(ds, EVENT_NEW_BUFFER), 0);
  // The join comes before the result is read, so the value is final; it would hang if the
  // unregister did not end the wait.
  waiter.join();
  EXPECT_EQ(waited.load(), -1012);
  EXPECT_EQ(p.EventGetData(ev, data, &size, 0), -1006);
  EXPECT_EQ(p.GCUnregisterEvent(ds, EVENT_NEW_BUFFER), -1001);  // none registered
}

// A log folder that cannot be made, or that the log library cannot open, is said in words with
// the reason; the library still opens and logs to the debugger output.
TEST_F(Core, ALogFolderThatCannotTakeTheLogIsSaidInWords) {
  // OpenPrintf=1 matters here: the message is looked for in the captured standard output, not in a
  // log file.
  folder->write_settings("[SystemInfo]\r\nOpenLog=1\r\nOpenPrintf=1\r\n");
  // A plain file used as the profile folder, so no folder can be made below it.
  const fs::path blocker = folder->dir / "blocker";
  std::ofstream(blocker) << "x";
  const fs::path taken = folder->dir / "taken";
  // Here the folders above are real, and a file takes the name that the log folder itself should
  // have.
  fs::create_directories(taken / "CXP" / "clwin_core_tests");
  std::ofstream(taken / "CXP" / "clwin_core_tests" / "gentl_cxp_log") << "x";
  const fs::path japanese = folder->dir / u8"日本";
  // With UTF-8 as the system code page the Japanese path can be opened, so no message is expected
  // and the row carries an empty text.
  const bool utf8_code_page = GetACP() == CP_UTF8;
  const struct {
    const char* what;
    fs::path profile;
    std::string said;
  } rows[] = {
      {"a file on the way", blocker, "cannot be made: .+ \\(error [0-9]+\\)"},
      {"a file at the folder's name", taken, "cannot be made: a file of that name is in the way"},
      {"outside the code page", japanese,
       utf8_code_page ? "" : "has characters the system code page lacks, which the log library cannot open"},
  };
  for (const auto& r : rows) {
    set_env(L"USERPROFILE", r.profile);
    // Captures what the producer prints during GCInitLib, which must succeed in each row even
    // though the log folder cannot be used.
    std::string out = stdout_of([&] { EXPECT_EQ(p.GCInitLib(), 0) << r.what; });
    EXPECT_EQ(p.GCCloseLib(), 0);
    // A fresh load before the next row keeps state inside the module from carrying over. It comes
    // before the early continue, so that TearDown finds the module loaded whichever way the row
    // ends.
    p.unload();
    ASSERT_TRUE(p.load(folder->cti_file));
    if (r.said.empty()) continue;
    EXPECT_TRUE(std::regex_search(out, std::regex("the log folder .+ " + r.said))) << r.what << ": " << out;
    EXPECT_NE(out.find("Start log(windbg mode:)"), std::string::npos) << r.what << ": " << out;
  }
}

TEST_F(Core, LogFileLines) {
  // The settings are written before the library is initialised. OpenPortLog=1 is there for the one
  // failed port read, which has its own line among the expected ones.
  folder->write_settings("[SystemInfo]\r\nOpenLog=1\r\nOpenPrintf=0\r\nOpenPortLog=1\r\nOpenFuncLog=0\r\n");
  open_system();
  // A read on a handle of no level gives a log line with level -1, placed between opening the
  // system and closing the interface.
  int stray = 0;
  uint32_t word = 0;
  EXPECT_EQ(read(&stray, 0x2000, word), -1014);
  IF_HANDLE iface = open_interface();
  DEV_HANDLE dev0 = open_device(iface, "device0");
  DEV_HANDLE dev1 = open_device(iface, "device1");
  open_stream(dev0);
  open_stream(dev1);
  // Closes both devices and their streams in one call, which produces the nested lines that the
  // list below expects in order.
  ASSERT_EQ(p.IFClose(iface), 0);
  ASSERT_EQ(p.TLClose(tl), 0);
  tl = nullptr;
  // The library closes its log here, so the files are read after this call.
  ASSERT_EQ(p.GCCloseLib(), 0);
  std::vector<std::string> lines;
  const fs::path logs = folder->dir / "CXP" / "clwin_core_tests" / "gentl_cxp_log";
  ASSERT_TRUE(fs::is_directory(logs)) << logs.string();
  for (const auto& f : fs::recursive_directory_iterator(logs)) {
    if (!f.is_regular_file()) continue;
    std::ifstream in(f.path());
    for (std::string line; std::getline(in, line);) {
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      lines.push_back(line);
    }
  }
  // Matches a handle or pointer printed in hexadecimal, as its value differs from run to run.
  const std::string p_ = "0x[0-9A-Fa-f]+";
  // The entries must appear in this order, but other lines may stand between them. The two
  // _DevClose blocks belong to the two devices; the first is followed by index 0 and the second by
  // index 1.
  const std::vector<std::string> expected = {
      "\\[INFO\\]  \\[\\d+\\] _GCInitLib Start",
      "\\[INFO\\]  \\[\\d+\\] GCInitLib Result:0",
      "\\[INFO\\]  \\[\\d+\\] _TLOpen Result:0",
      "\\[DEBUG\\] \\[\\d+\\] GCReadPort hPort=" + p_ + ", addr=0x0000000000002000, level:-1, res:GC_ERR_NOT_AVAILABLE",
      "\\[INFO\\]  \\[\\d+\\] _IFClose Start",
      "\\[INFO\\]  \\[\\d+\\] _DevClose \\(" + p_ + "\\) Start",
      "\\[INFO\\]  \\[\\d+\\] _DSClose \t start, \\(hDs=" + p_ + "\\)",
      "\\[INFO\\]  \\[\\d+\\] _DSClose \t res=0, \\(hDs=" + p_ + "\\)",
      "\\[INFO\\]  \\[\\d+\\] _DevClose::_DSClose\\(Index 0\\)",
      "\\[INFO\\]  \\[\\d+\\] hDevice\\([0-9A-Fa-f]+\\) begin close",
      "\\[INFO\\]  \\[\\d+\\] hDevice\\([0-9A-Fa-f]+\\) close ok",
      "\\[INFO\\]  \\[\\d+\\] _DevClose \t res=0, \\(hDev=" + p_ + "\\)",
      "\\[INFO\\]  \\[\\d+\\] _IFClose::_DevClose\\(Index 0\\)",
      "\\[INFO\\]  \\[\\d+\\] _DevClose \\(" + p_ + "\\) Start",
      "\\[INFO\\]  \\[\\d+\\] _DevClose::_DSClose\\(Index 0\\)",
      "\\[INFO\\]  \\[\\d+\\] _DevClose \t res=0, \\(hDev=" + p_ + "\\)",
      "\\[INFO\\]  \\[\\d+\\] _IFClose::_DevClose\\(Index 1\\)",
      "\\[INFO\\]  \\[\\d+\\] _IFClose \t res=0, \\(hIf=" + p_ + "\\)",
      "\\[INFO\\]  \\[\\d+\\] _TLClose: clear_handle",
      "\\[INFO\\]  \\[\\d+\\] _TLClose Result:0",
      "\\[INFO\\]  \\[\\d+\\] _GCCloseLib OK, start to close Log",
  };
  // Index of the entry still waited for. A line that matches it moves the index on by one and
  // cannot count twice; a line that does not match is passed over. The pattern is tied to the end
  // of the line but not to its start, so text in front of the level is accepted.
  size_t next = 0;
  for (const auto& line : lines) {
    if (next < expected.size() && std::regex_search(line, std::regex(expected[next] + "$"))) ++next;
  }
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  // When the index stops short, the message names the first entry that was not found and prints
  // the whole log after it. The bounds test keeps the message from reading past the list.
  EXPECT_EQ(next, expected.size()) << "missing: " << (next < expected.size() ? expected[next] : "") << "\n" << all;
}
