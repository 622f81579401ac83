// Loads the built producer with dlopen and drives it through its exported
// entry points only, as any GenTL consumer does.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"
#include "zt_gentl_api.h"

namespace {

// One typed pointer for each entry of ZT_GENTL_FUNCTIONS, named like the exported symbol, so the
// list drives declaration, binding and the export check alike. The two logger calls are declared
// and bound by hand.
struct producer_library {
  void* handle = nullptr;
#define ZT_SLOT(name, args) P##name name = nullptr;
  ZT_GENTL_FUNCTIONS(ZT_SLOT)
#undef ZT_SLOT
  PLinkLogger LinkLogger = nullptr;
  PUnlinkLogger UnlinkLogger = nullptr;

  producer_library() {
    // RTLD_NOW makes an unresolved function fail here instead of at its first call, and RTLD_LOCAL
    // keeps the producer's symbols out of the test program's global scope.
    handle = dlopen(ZT_PRODUCER_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
// A symbol that is not exported leaves its pointer null; EveryEntryPointIsExported reports it by
// name.
#define ZT_BIND(name, args) name = reinterpret_cast<P##name>(dlsym(handle, #name));
    ZT_GENTL_FUNCTIONS(ZT_BIND)
#undef ZT_BIND
    LinkLogger = reinterpret_cast<PLinkLogger>(dlsym(handle, "LinkLogger"));
    UnlinkLogger = reinterpret_cast<PUnlinkLogger>(dlsym(handle, "UnlinkLogger"));
  }
};

// Loaded on first use and shared by the tests that follow in the process, so whatever state the
// library holds carries over from one test to the next.
producer_library& lib() {
  static producer_library l;
  return l;
}

// Gives a marker text instead of failing the test when the call is refused; code is written only
// on success.
std::string last_error_text(GC_ERROR* code = nullptr) {
  GC_ERROR c = 0;
  char text[256] = {};
  size_t size = sizeof text;
  if (lib().GCGetLastError(&c, text, &size) != 0) return "<GCGetLastError failed>";
  if (code) *code = c;
  return text;
}

GC_ERROR last_error_code() {
  GC_ERROR c = 0;
  last_error_text(&c);
  return c;
}

// Gives each test its own configuration folder and a library that is not initialised. A test that
// needs the library running calls GCInitLib itself.
class Consumer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(lib().handle, nullptr) << dlerror();
    // The port tests expect the description under exactly this name, and compare what the producer
    // serves with the same fixture.
    temp_env::write(env.cfg() / "CXP_PRODUCERlink_TLSystem_1_0_1.xml", temp_env::read(ZT_SYSTEM_FIXTURE));
  }
  // Closes until the library refuses. After one successful GCInitLib the first close answers 0 and
  // the next GC_ERR_NOT_INITIALIZED, which ends the loop; this also cleans up after a test that
  // stopped at an ASSERT.
  void TearDown() override {
    // Leave the library uninitialised for the next test.
    while (lib().GCCloseLib() == 0) {
    }
  }
  temp_env env;
};

TEST_F(Consumer, EveryEntryPointIsExported) {
#define ZT_CHECK(name, args) EXPECT_NE(reinterpret_cast<void*>(lib().name), nullptr) << #name;
  ZT_GENTL_FUNCTIONS(ZT_CHECK)
#undef ZT_CHECK
  EXPECT_NE(reinterpret_cast<void*>(lib().LinkLogger), nullptr);
  EXPECT_NE(reinterpret_cast<void*>(lib().UnlinkLogger), nullptr);
  EXPECT_NE(dlsym(lib().handle, "pcie_dma_create"), nullptr);
  // Internals stay hidden.
  EXPECT_EQ(dlsym(lib().handle, "_Z13gc_error_texti"), nullptr);
  // dlsym on a handle also searches the libraries it depends on, so null means none of those
  // offers the name either.
  EXPECT_EQ(dlsym(lib().handle, "card_flash_info_valid"), nullptr);
  // Both logger calls accept null arguments and answer 0 although this test never initialises the
  // library.
  EXPECT_EQ(lib().LinkLogger(nullptr, nullptr), 0);
  EXPECT_EQ(lib().UnlinkLogger(nullptr, nullptr), 0);
}

// The expected codes pin the order of checks. The GC and TL calls here report the missing
// initialisation, while IFClose, DevGetInfo and DSQueueBuffer reject the handle first. The address
// of a local serves as a handle that is not null but belongs to no module.
TEST_F(Consumer, CallsBeforeInit) {
  auto& p = lib();
  size_t size = 64;
  INFO_DATATYPE type = 0;
  char buffer[64];
  EXPECT_EQ(p.GCGetInfo(TL_INFO_ID, &type, buffer, &size), GC_ERR_NOT_INITIALIZED);
  GC_ERROR code = 0;
  EXPECT_EQ(p.GCGetLastError(&code, buffer, &size), GC_ERR_NOT_INITIALIZED);
  TL_HANDLE tl = nullptr;
  EXPECT_EQ(p.TLOpen(&tl), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(p.TLClose(&tl), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(p.IFClose(&tl), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(p.DevGetInfo(&tl, DEVICE_INFO_ID, &type, buffer, &size), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(p.DSQueueBuffer(&tl, nullptr), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(p.DevGetParentIF(&tl, nullptr), GC_ERR_NOT_INITIALIZED);
  // Null is refused as a handle before the initialisation check; the next line passes a non-null
  // handle and gets as far as that check.
  EXPECT_EQ(p.DSGetParentDev(nullptr, nullptr), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(p.DSGetParentDev(&tl, nullptr), GC_ERR_NOT_INITIALIZED);
  size = 4;
  EXPECT_EQ(p.GCReadPort(&tl, 0, buffer, &size), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(p.GCCloseLib(), GC_ERR_NOT_INITIALIZED);
}

TEST_F(Consumer, InitCloseCycles) {
  auto& p = lib();
  EXPECT_EQ(p.GCInitLib(), 0);
  // The refused second call is not counted: a single GCCloseLib below ends the session, and
  // another one fails.
  EXPECT_EQ(p.GCInitLib(), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(p.GCCloseLib(), 0);
  EXPECT_EQ(p.GCCloseLib(), GC_ERR_NOT_INITIALIZED);
  // Opening the system in each round shows that a close leaves nothing behind that would make the
  // next TLOpen answer GC_ERR_RESOURCE_IN_USE.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p.GCInitLib(), 0);
    TL_HANDLE tl = nullptr;
    EXPECT_EQ(p.TLOpen(&tl), 0);
    EXPECT_EQ(p.TLClose(tl), 0);
    EXPECT_EQ(p.GCCloseLib(), 0);
  }
}

TEST_F(Consumer, FreshLibraryLastErrorIsNoError) {
  // Process-wide state: checked in a re-executed child that loads the library anew.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each exit code names the failed step: 2 for initialisation, 3 for the size query, 4 for the
  // text. The query must answer 9, the 8 letters of "No error" plus the terminator, and leave code
  // at -1. _Exit ends the child without running TearDown or static destructors.
  EXPECT_EXIT(
      {
        void* h = dlopen(ZT_PRODUCER_PATH, RTLD_NOW | RTLD_LOCAL);
        auto init = reinterpret_cast<PGCInitLib>(dlsym(h, "GCInitLib"));
        auto last = reinterpret_cast<PGCGetLastError>(dlsym(h, "GCGetLastError"));
        if (init() != 0) std::_Exit(2);
        GC_ERROR code = -1;
        size_t size = 0;
        if (last(&code, nullptr, &size) != 0 || size != 9 || code != -1) std::_Exit(3);
        char text[16];
        size = sizeof text;
        if (last(&code, text, &size) != 0 || code != 0 || std::strcmp(text, "No error") != 0) std::_Exit(4);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Consumer, LibraryInformation) {
  auto& p = lib();
  ASSERT_EQ(p.GCInitLib(), 0);
  struct text_case {
    TL_INFO_CMD command;
    const char* value;
  };
  const text_case texts[] = {{TL_INFO_ID, "CxpProducer"},
                             {TL_INFO_VENDOR, "Frame Grabber"},
                             {TL_INFO_MODEL, "CxpProducer"},
                             {TL_INFO_VERSION, "1.1.4.9"},
                             {TL_INFO_TLTYPE, "CXP"},
                             {TL_INFO_NAME, "cxp_producer.cti"},
                             {TL_INFO_DISPLAYNAME, "Frame Grabber CoaXPress"}};
  for (const auto& c : texts) {
    // Texts are fetched in two calls: a null buffer asks for the size, then a buffer of that size
    // takes the text. The size counts the terminator, so "CXP" needs 4 bytes.
    size_t size = 0;
    INFO_DATATYPE type = 0;
    ASSERT_EQ(p.GCGetInfo(c.command, &type, nullptr, &size), 0) << c.command;
    EXPECT_EQ(size, std::strlen(c.value) + 1) << c.command;
    std::vector<char> buffer(size);
    ASSERT_EQ(p.GCGetInfo(c.command, &type, buffer.data(), &size), 0);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    EXPECT_STREQ(buffer.data(), c.value);
  }
  size_t size = 0;
  INFO_DATATYPE type = 0;
  ASSERT_EQ(p.GCGetInfo(TL_INFO_PATHNAME, &type, nullptr, &size), 0);
  std::vector<char> path(size);
  ASSERT_EQ(p.GCGetInfo(TL_INFO_PATHNAME, &type, path.data(), &size), 0);
  EXPECT_NE(std::string(path.data()).find("/lib/cxp_producer.cti"), std::string::npos);

  struct number_case {
    TL_INFO_CMD command;
    INFO_DATATYPE type;
    int32_t value;
  };
  const number_case numbers[] = {{TL_INFO_CHAR_ENCODING, INFO_DATATYPE_INT32, 0},
                                 {TL_INFO_GENTL_VER_MAJOR, INFO_DATATYPE_UINT32, 1},
                                 {TL_INFO_GENTL_VER_MINOR, INFO_DATATYPE_UINT32, 5}};
  for (const auto& c : numbers) {
    // Starts at -1 because 0 is a valid answer here, the character encoding's; a value that was
    // never filled in would otherwise pass.
    int32_t v = -1;
    size = sizeof v;
    ASSERT_EQ(p.GCGetInfo(c.command, &type, &v, &size), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(v, c.value);
  }

  // The refused call must report the size needed, 13 letters of "Frame Grabber" plus the
  // terminator, and leave the buffer as it was.
  char small[4] = {'q', 'q', 'q', 'q'};
  size = sizeof small;
  EXPECT_EQ(p.GCGetInfo(TL_INFO_VENDOR, &type, small, &size), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 14u);
  EXPECT_EQ(small[0], 'q');
  EXPECT_EQ(p.GCGetInfo(TL_INFO_VENDOR, &type, small, nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(p.GCGetInfo(11, &type, small, &size), GC_ERR_NOT_AVAILABLE);
  // The refused command has also been recorded as the last error.
  EXPECT_EQ(last_error_code(), GC_ERR_NOT_AVAILABLE);
}

TEST_F(Consumer, LastErrorTextsAndSizes) {
  auto& p = lib();
  ASSERT_EQ(p.GCInitLib(), 0);
  int not_a_module = 0;
  EXPECT_EQ(p.TLClose(&not_a_module), GC_ERR_INVALID_HANDLE);

  // A value no call here returns, so an unwanted write to code shows.
  GC_ERROR code = 12345;
  size_t size = 0;
  ASSERT_EQ(p.GCGetLastError(&code, nullptr, &size), 0);
  // The 43 characters of the text expected below, plus its terminator.
  EXPECT_EQ(size, 44u);
  EXPECT_EQ(code, 12345);  // a size query leaves the code alone

  char small[10];
  size = sizeof small;
  EXPECT_EQ(p.GCGetLastError(&code, small, &size), GC_ERR_BUFFER_TOO_SMALL);
  // Unlike GCGetInfo, a too small buffer does not get the needed size back: size stays at the 10
  // passed in. A caller has to ask with a null buffer first.
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(code, 12345);

  // Reading the error does not clear it; the later checks in this test find the same code again.
  EXPECT_EQ(last_error_text(&code), "Given handle does not support the operation");
  EXPECT_EQ(code, GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(p.GCGetLastError(nullptr, small, &size), GC_ERR_INVALID_PARAMETER);

  // Failures that are not recorded leave it alone.
  EXPECT_EQ(p.TLOpen(nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(last_error_code(), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(p.GCInitLib(), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(last_error_code(), GC_ERR_INVALID_HANDLE);

  ASSERT_EQ(p.GCCloseLib(), 0);
  EXPECT_EQ(p.GCGetLastError(&code, small, &size), GC_ERR_NOT_INITIALIZED);
}

TEST_F(Consumer, SystemOpenCloseAndHandleChecks) {
  auto& p = lib();
  ASSERT_EQ(p.GCInitLib(), 0);
  TL_HANDLE tl = nullptr;
  ASSERT_EQ(p.TLOpen(&tl), 0);
  ASSERT_NE(tl, nullptr);
  // A recognisable value that is never followed: the refused open has to leave the caller's handle
  // untouched.
  TL_HANDLE second = reinterpret_cast<TL_HANDLE>(0x1234);
  EXPECT_EQ(p.TLOpen(&second), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(second, reinterpret_cast<TL_HANDLE>(0x1234));

  // 99 here and 1 for changed below are starting values that the calls must overwrite with 0.
  uint32_t count = 99;
  EXPECT_EQ(p.TLGetNumInterfaces(tl, &count), 0);
  EXPECT_EQ(count, 0u);
  bool8_t changed = 1;
  EXPECT_EQ(p.TLUpdateInterfaceList(tl, &changed, 0), 0);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(p.TLUpdateInterfaceList(tl, &changed, 100), 0);
  // The ID is unknown too, so this answer shows that the missing output pointer is checked before
  // the ID is looked up.
  EXPECT_EQ(p.TLOpenInterface(tl, "nothing", nullptr), GC_ERR_INVALID_PARAMETER);
  IF_HANDLE iface = nullptr;
  EXPECT_EQ(p.TLOpenInterface(tl, "nothing", &iface), GC_ERR_INVALID_ID);

  size_t size = 16;
  INFO_DATATYPE type = 0;
  char buffer[64];
  // Wrong kinds: the system handle is no interface, device or stream.
  EXPECT_EQ(p.IFGetInfo(tl, INTERFACE_INFO_ID, &type, buffer, &size), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(p.DevGetInfo(tl, DEVICE_INFO_ID, &type, buffer, &size), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(p.DSQueueBuffer(tl, nullptr), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(p.DSClose(tl), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(p.TLGetInfo(nullptr, TL_INFO_ID, &type, buffer, &size), GC_ERR_INVALID_HANDLE);
  int bogus = 0;
  EXPECT_EQ(p.TLGetNumInterfaces(&bogus, &count), GC_ERR_INVALID_HANDLE);
  // The calls use size as the buffer's capacity on entry and may change it, so it is set again
  // before a call that must succeed.
  size = sizeof buffer;
  ASSERT_EQ(p.TLGetInfo(tl, TL_INFO_MODEL, &type, buffer, &size), 0);
  EXPECT_STREQ(buffer, "CxpProducer");

  EXPECT_EQ(p.TLClose(tl), 0);
  // Closed handle.
  EXPECT_EQ(p.TLGetInfo(tl, TL_INFO_ID, &type, buffer, &size), GC_ERR_INVALID_HANDLE);
  // tl still holds the old address; closing does not clear the caller's copy, so the library has
  // to recognise it as closed.
  EXPECT_EQ(p.TLClose(tl), GC_ERR_INVALID_HANDLE);
}

// Closing the library must also release a system left open. Otherwise the second TLOpen would
// answer GC_ERR_RESOURCE_IN_USE.
TEST_F(Consumer, CloseLibWithOpenSystemDoesNotBlockNextOpen) {
  auto& p = lib();
  ASSERT_EQ(p.GCInitLib(), 0);
  TL_HANDLE old_tl = nullptr;
  ASSERT_EQ(p.TLOpen(&old_tl), 0);
  ASSERT_EQ(p.GCCloseLib(), 0);
  ASSERT_EQ(p.GCInitLib(), 0);
  TL_HANDLE tl = nullptr;
  EXPECT_EQ(p.TLOpen(&tl), 0);
  // The new system may be given the address of the old one. The old handle is then valid again,
  // and closing it here would close the new system.
  if (tl != old_tl) {
    EXPECT_EQ(p.TLClose(old_tl), GC_ERR_INVALID_HANDLE);
  }
  EXPECT_EQ(p.TLClose(tl), 0);
}

TEST_F(Consumer, PortCallsOnTheSystem) {
  auto& p = lib();
  ASSERT_EQ(p.GCInitLib(), 0);
  char buffer[256];
  size_t size = sizeof buffer;
  // The library is initialised at this point, yet the port call answers as if it were not until a
  // system is open.
  EXPECT_EQ(p.GCReadPort(buffer, 0, buffer, &size), GC_ERR_NOT_INITIALIZED);  // no system yet
  TL_HANDLE tl = nullptr;
  ASSERT_EQ(p.TLOpen(&tl), 0);

  int bogus = 0;
  // With a system open, an unknown handle gets GC_ERR_NOT_AVAILABLE, which is recorded, while null
  // gets GC_ERR_INVALID_HANDLE.
  EXPECT_EQ(p.GCReadPort(&bogus, 0, buffer, &size), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(last_error_code(), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(p.GCReadPort(nullptr, 0, buffer, &size), GC_ERR_INVALID_HANDLE);

  const std::string xml = temp_env::read(ZT_SYSTEM_FIXTURE);
  char hex[32];
  // The URL ends with the file size in upper-case hexadecimal without a prefix: 4096 bytes would
  // read "1000".
  std::snprintf(hex, sizeof hex, "%zX", xml.size());
  const std::string expected_url = std::string("local:CXP_PRODUCERlink_TLSystem_1_0_1.xml;1e0000ffff0001;") + hex;
  size_t url_size = 0;
  ASSERT_EQ(p.GCGetPortURL(tl, nullptr, &url_size), 0);
  EXPECT_EQ(url_size, expected_url.size() + 1);
  std::vector<char> url(url_size);
  ASSERT_EQ(p.GCGetPortURL(tl, url.data(), &url_size), 0);
  EXPECT_EQ(std::string(url.data()), expected_url);

  uint32_t urls = 0;
  ASSERT_EQ(p.GCGetNumPortURLs(tl, &urls), 0);
  EXPECT_EQ(urls, 1u);

  // The address is the one announced in the URL, so a consumer that follows the URL receives the
  // file byte for byte.
  std::vector<char> file(xml.size());
  size = file.size();
  ASSERT_EQ(p.GCReadPort(tl, 0x1e0000ffff0001ull, file.data(), &size), 0);
  EXPECT_EQ(std::string(file.data(), size), xml);

  uint16_t major = 0;
  size = sizeof major;
  ASSERT_EQ(p.GCReadPort(tl, 0x1e0001ffff0001ull, &major, &size), 0);
  EXPECT_EQ(major, 1);
  size = 4;
  // Two different refusals: this address is known but has no value to read, the next one is not
  // accepted as an address at all.
  EXPECT_EQ(p.GCReadPort(tl, 0x1e0004ffff0001ull, buffer, &size), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(p.GCReadPort(tl, 0x1e00ffffff0001ull, buffer, &size), GC_ERR_INVALID_ADDRESS);

  int32_t selector = 1;
  size = sizeof selector;
  EXPECT_EQ(p.GCWritePort(tl, 0x1e0007ffff0001ull, &selector, &size), GC_ERR_INVALID_PARAMETER);
  size = 0;
  // A write of no bytes to the same address that refused the read succeeds.
  // ConcurrentPortAndModuleCalls relies on this to go through the write path without changing a
  // value.
  EXPECT_EQ(p.GCWritePort(tl, 0x1e0004ffff0001ull, &selector, &size), 0);

  size = sizeof buffer;
  INFO_DATATYPE type = 0;
  ASSERT_EQ(p.GCGetPortInfo(tl, PORT_INFO_PORTNAME, &type, buffer, &size), 0);
  EXPECT_STREQ(buffer, "TLPort");
  size = sizeof buffer;
  // An unknown command has no value: never a silent success.
  EXPECT_EQ(p.GCGetPortInfo(tl, 13, &type, buffer, &size), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(p.TLClose(tl), 0);
}

TEST_F(Consumer, MissingSystemDescriptionKeepsSystemUsable) {
  // Removed before GCInitLib, so the library never sees the file. Only the URL query may suffer;
  // opening the system and counting interfaces still work.
  std::filesystem::remove(env.cfg() / "CXP_PRODUCERlink_TLSystem_1_0_1.xml");
  auto& p = lib();
  ASSERT_EQ(p.GCInitLib(), 0);
  TL_HANDLE tl = nullptr;
  ASSERT_EQ(p.TLOpen(&tl), 0);
  size_t size = 0;
  EXPECT_EQ(p.GCGetPortURL(tl, nullptr, &size), GC_ERR_NOT_AVAILABLE);
  uint32_t count = 0;
  EXPECT_EQ(p.TLGetNumInterfaces(tl, &count), 0);
  EXPECT_EQ(p.TLClose(tl), 0);
}

// Called without GCInitLib and with null arguments throughout: the answer must come before any
// look at the library's state or the parameters.
TEST_F(Consumer, UnimplementedCallsAnswerNotImplemented) {
  auto& p = lib();
  EXPECT_EQ(p.GCReadPortStacked(nullptr, nullptr, nullptr), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(p.GCWritePortStacked(nullptr, nullptr, nullptr), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(p.DSGetBufferChunkData(nullptr, nullptr, nullptr, nullptr), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(p.DSGetNumBufferParts(nullptr, nullptr, nullptr), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(p.DSGetBufferPartInfo(nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(p.DSAnnounceCompositeBuffer(nullptr, 0, nullptr, nullptr, nullptr, nullptr), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(p.DSGetBufferInfoStacked(nullptr, nullptr, nullptr, 0), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(p.DSGetBufferPartInfoStacked(nullptr, nullptr, nullptr, 0), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(p.DSGetNumFlows(nullptr, nullptr), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(p.DSGetFlowInfo(nullptr, 0, 0, nullptr, nullptr, nullptr), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(p.DSGetNumBufferSegments(nullptr, nullptr, nullptr), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(p.DSGetBufferSegmentInfo(nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr), GC_ERR_NOT_IMPLEMENTED);
  // DSGetBufferID does check its handle, and on refusal leaves the output as it was.
  BUFFER_HANDLE untouched = reinterpret_cast<BUFFER_HANDLE>(0x42);
  EXPECT_EQ(p.DSGetBufferID(nullptr, 0, &untouched), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(untouched, reinterpret_cast<BUFFER_HANDLE>(0x42));
}

// Port writes (which take both entry locks) beside port reads and module
// calls from other threads: nothing deadlocks, every answer is expected.
TEST_F(Consumer, ConcurrentPortAndModuleCalls) {
  auto& p = lib();
  ASSERT_EQ(p.GCInitLib(), 0);
  TL_HANDLE tl = nullptr;
  ASSERT_EQ(p.TLOpen(&tl), 0);
  std::atomic<bool> stop{false};
  // The threads count unexpected answers and the test checks the total once, after they have all
  // stopped.
  std::atomic<int> odd_answers{0};
  auto writer = [&] {
    while (!stop) {
      size_t size = 0;
      int32_t v = 0;
      // Of the failures, the two codes for a system or value that is not there are tolerated;
      // others count as odd.
      const GC_ERROR rc = p.GCWritePort(tl, 0x1e0004ffff0001ull, &v, &size);
      if (rc != 0 && rc != GC_ERR_NOT_INITIALIZED && rc != GC_ERR_NOT_AVAILABLE) ++odd_answers;
      // Refreshes the producer information that the port reads below serve.
      char path[1024];
      size_t path_size = sizeof path;
      INFO_DATATYPE type = 0;
      if (p.GCGetInfo(TL_INFO_PATHNAME, &type, path, &path_size) != 0) ++odd_answers;
    }
  };
  auto reader = [&] {
    while (!stop) {
      uint16_t v = 0;
      size_t size = sizeof v;
      const GC_ERROR rc = p.GCReadPort(tl, 0x1e0002ffff0001ull, &v, &size);
      if (rc != 0 && rc != GC_ERR_NOT_INITIALIZED && rc != GC_ERR_NOT_AVAILABLE) ++odd_answers;
      char path[1024];
      size_t path_size = sizeof path;
      // No failure is tolerated here: the path must stay readable while the writer refreshes the
      // information behind it.
      if (p.GCReadPort(tl, 0x1e0003ffff0001ull, path, &path_size) != 0) ++odd_answers;
      uint32_t count = 0;
      const GC_ERROR rc2 = p.TLGetNumInterfaces(tl, &count);
      if (rc2 != 0 && rc2 != GC_ERR_INVALID_HANDLE && rc2 != GC_ERR_NOT_INITIALIZED) ++odd_answers;
    }
  };
  std::thread a(writer), b(reader), c(reader);
  // Lets the threads collide for at least 40 ms. A deadlock would show as a join below that never
  // returns.
  for (int i = 0; i < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  stop = true;
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(odd_answers.load(), 0);
  // Closed after the joins, so no thread still uses the handle.
  EXPECT_EQ(p.TLClose(tl), 0);
}

// The installed system description (the build tree's configuration folder)
// is served through the system port and its registers answer its nodes.
TEST_F(Consumer, ShippedSystemDescriptionIsServed) {
  const std::filesystem::path shipped =
      std::filesystem::path(ZT_MODULE_XML_DIR) / "CXP_PRODUCERlink_TLSystem_1_0_1.xml";
  if (!std::filesystem::exists(shipped)) GTEST_SKIP() << "no shipped system description in " << ZT_MODULE_XML_DIR;
  // Replaces the fixture's folder, and has to come before GCInitLib so that the library starts
  // with the installed files.
  setenv("GENICAM_GENTL64_PATH_ZENTROVA_CFG", ZT_MODULE_XML_DIR, 1);
  auto& p = lib();
  ASSERT_EQ(p.GCInitLib(), 0);
  TL_HANDLE tl = nullptr;
  ASSERT_EQ(p.TLOpen(&tl), 0);
  size_t size = 0;
  ASSERT_EQ(p.GCGetPortURL(tl, nullptr, &size), 0);
  std::vector<char> url(size);
  ASSERT_EQ(p.GCGetPortURL(tl, url.data(), &size), 0);
  // Compares the beginning only; the size at the end of the URL depends on the installed file,
  // whose full content is compared below.
  EXPECT_EQ(std::string(url.data()).rfind("local:CXP_PRODUCERlink_TLSystem_1_0_1.xml;1e0000ffff0001;", 0), 0u);
  const std::string xml = temp_env::read(shipped);
  std::vector<char> file(xml.size());
  size = file.size();
  ASSERT_EQ(p.GCReadPort(tl, 0x1e0000ffff0001ull, file.data(), &size), 0);
  EXPECT_EQ(std::string(file.data(), size), xml);
  EXPECT_EQ(p.TLClose(tl), 0);
}

}  // namespace
