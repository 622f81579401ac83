// The producer binding against the shared test producer.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "log_capture.h"
#include "sdk_helper/cti_cdtor.h"
#include "test_producer_control.h"

namespace {

using zentrova::cti;
using buffer = GenTL::dynamic_buffer;
const std::string fake = TEST_PRODUCER_CTI;
const std::string partial = TEST_PRODUCER_PARTIAL_CTI;
const std::string not_a_producer = NOT_A_PRODUCER;

// Tests compare absolute call and log counts, so both are reset before each one. CTI_OPEN_MODE is
// removed as well, since it changes how every cti in the process loads.
class binding : public ::testing::Test {
 protected:
  void SetUp() override {
    ctl.reset();
    test_log::clear();
    ::unsetenv("CTI_OPEN_MODE");
  }
  test_producer::control ctl{fake};
};

// Keeps a reference to the cti, so it has to be declared after it; reverse destruction then closes
// the handle while the library is still loaded.
struct open_tl {
  explicit open_tl(const cti& c) : p(c) { EXPECT_EQ(p.TLOpen(&h), GC_ERR_SUCCESS); }
  ~open_tl() { p.TLClose(h); }
  const cti& p;
  TL_HANDLE h = nullptr;
};

TEST_F(binding, binds_links_the_logger_and_initialises_then_closes_in_order) {
  {
    cti c(fake);
    EXPECT_TRUE(c.loaded());
    EXPECT_EQ(c.name(), fake);
    EXPECT_EQ(ctl.calls("LinkLogger"), 1);
    EXPECT_EQ(ctl.calls("GCInitLib"), 1);
    EXPECT_EQ(ctl.calls("GCCloseLib"), 0);
    open_tl tl(c);
    uint32_t n = 0;
    EXPECT_EQ(c.TLGetNumInterfaces(tl.h, &n), GC_ERR_SUCCESS);
    EXPECT_EQ(n, 2u);
  }
  // Read after the scope has ended, because the destructor makes these two calls.
  EXPECT_EQ(ctl.calls("GCCloseLib"), 1);
  EXPECT_EQ(ctl.calls("UnlinkLogger"), 1);
}

TEST_F(binding, a_partial_producer_binds_what_it_exports) {
  cti c(partial);
  ASSERT_TRUE(c.loaded());
  TL_HANDLE h = nullptr;
  ASSERT_EQ(c.TLOpen(&h), GC_ERR_SUCCESS);
  // A value the producer would not leave by chance: a missing entry point must not touch the
  // caller's variable.
  uint32_t n = 7;
  EXPECT_EQ(c.TLGetNumInterfaces(h, &n), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(n, 7u);
  buffer b(64);
  // Marked as filled beforehand, so that the size of 0 below proves the missing call emptied the
  // buffer.
  b.set_size(10);
  EXPECT_EQ(c.TLGetInterfaceID(h, 0, b), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(b.size(), 0u);
  // The 64 bytes of capacity survived the clearing, so the same buffer serves the next call.
  EXPECT_EQ(c.TLGetInfo(h, TL_INFO_DISPLAYNAME, nullptr, b), GC_ERR_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<const char*>(b.data()), "Fake Producer");
  EXPECT_EQ(c.GCGetLastError(), "");
  EXPECT_EQ(c.EventGetData(nullptr, b, 0), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(c.TLClose(h), GC_ERR_SUCCESS);
}

// The buffer scheme: offer the capacity, else ask the size, grow once, fill.
TEST_F(binding, buffer_overloads_ask_grow_once_and_reuse) {
  cti c(fake);
  open_tl tl(c);
  struct row {
    std::size_t capacity;
    int64_t calls;
  };
  // Capacity 0 asks the size and fills; capacity 3 is offered first, found too small, then asks
  // and fills; capacity 64 holds the name at the first offer.
  for (const row& r : {row{0, 2}, row{3, 3}, row{64, 1}}) {
    SCOPED_TRACE(r.capacity);
    buffer b(r.capacity);
    // The count runs on through the rows, so each row compares the difference.
    const int64_t before = ctl.calls("TLGetInfo");
    INFO_DATATYPE type = 0;
    ASSERT_EQ(c.TLGetInfo(tl.h, TL_INFO_DISPLAYNAME, &type, b), GC_ERR_SUCCESS);
    EXPECT_EQ(ctl.calls("TLGetInfo") - before, r.calls);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), b.size()),
              test_producer::control::z("Fake Producer"));
    // The same buffer again: its capacity is enough now.
    ASSERT_EQ(c.TLGetInfo(tl.h, TL_INFO_DISPLAYNAME, &type, b), GC_ERR_SUCCESS);
    EXPECT_EQ(ctl.calls("TLGetInfo") - before, r.calls + 1);
  }
}

TEST_F(binding, a_second_too_small_is_returned_with_an_empty_buffer) {
  cti c(fake);
  open_tl tl(c);
  buffer b;
  // The first call, the size query of a buffer without capacity, goes through; the filling call
  // then fails. Two calls in all show that it is not tried again.
  ctl.fail_after("TLGetInfo", 1, GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(c.TLGetInfo(tl.h, TL_INFO_DISPLAYNAME, nullptr, b), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(ctl.calls("TLGetInfo"), 2);
  // A failing size query ends at once with its code.
  ctl.fail("TLGetInfo", GC_ERR_IO, "no", 1);
  // The buffer still has the storage made for the first attempt, so the failing call is the direct
  // offer; a code other than "too small" ends the scheme there.
  EXPECT_EQ(c.TLGetInfo(tl.h, TL_INFO_DISPLAYNAME, nullptr, b), GC_ERR_IO);
  EXPECT_EQ(b.size(), 0u);
}

TEST_F(binding, event_data_grows_by_doubling) {
  cti c(fake);
  open_tl tl(c);
  EVENT_HANDLE ev = nullptr;
  ASSERT_EQ(c.GCRegisterEvent(tl.h, EVENT_MODULE, &ev), GC_ERR_SUCCESS);
  test_producer::control::event e;
  e.id = test_producer::control::u64(0);
  e.data_size = 5000;
  ASSERT_TRUE(ctl.post(tl.h, EVENT_MODULE, e));
  buffer b(1024);
  EXPECT_EQ(c.EventGetData(ev, b, 1000), GC_ERR_SUCCESS);
  EXPECT_EQ(b.size(), 5000u);
  // 4096 bytes are too few for 5000, so 8192 is the first capacity that holds the event. The size
  // is the delivered length, not the capacity.
  EXPECT_EQ(b.capacity(), 8192u);
  EXPECT_EQ(ctl.calls("EventGetData"), 4);  // 1024, 2048, 4096, 8192
  EXPECT_EQ(c.GCUnregisterEvent(tl.h, EVENT_MODULE), GC_ERR_SUCCESS);
}

TEST_F(binding, event_data_growth_is_capped) {
  cti c(fake);
  open_tl tl(c);
  EVENT_HANDLE ev = nullptr;
  ASSERT_EQ(c.GCRegisterEvent(tl.h, EVENT_MODULE, &ev), GC_ERR_SUCCESS);
  test_producer::control::event e;
  // One byte above the limit, so even the largest buffer the wait may offer is too small.
  e.data_size = zentrova::max_event_size + 1;
  ASSERT_TRUE(ctl.post(tl.h, EVENT_MODULE, e));
  buffer b(1024);
  EXPECT_EQ(c.EventGetData(ev, b, 1000), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(b.size(), 0u);
  // 1024 doubled 16 times is exactly the limit, and the storage stays when the event fails; a
  // capacity of twice the limit would mean the check came after the allocation.
  EXPECT_EQ(b.capacity(), zentrova::max_event_size);
  EXPECT_EQ(test_log::count("ERROR", "exceeds"), 1);
}

TEST_F(binding, last_error_text) {
  cti c(fake);
  uint32_t n = 0;
  ctl.fail("TLGetNumInterfaces", GC_ERR_IO, "card gone", 1);
  EXPECT_EQ(c.TLGetNumInterfaces(nullptr, &n), GC_ERR_IO);
  // The comparison is with a std::string, so a terminating zero left in the text would fail it.
  EXPECT_EQ(c.GCGetLastError(), "card gone");
  // Success with size 0: nothing to read, no underflow.
  ctl.set("last_error_size0", 1);
  EXPECT_EQ(c.GCGetLastError(), "");
  ctl.set("last_error_size0", 0);
  // Now the query itself fails; the reader gives an empty text rather than the code.
  ctl.fail("GCGetLastError", GC_ERR_ERROR);
  EXPECT_EQ(c.GCGetLastError(), "");
}

// dlinfo() gives the link-map namespace of the handle; LM_ID_BASE is the one the program itself
// lives in.
Lmid_t namespace_of(const cti& c) {
  Lmid_t id = -1;
  EXPECT_EQ(::dlinfo(c.library(), RTLD_DI_LMID, &id), 0);
  return id;
}

TEST_F(binding, only_the_exact_word_NEW_loads_into_a_namespace_of_its_own) {
  struct row {
    const char* value;
    bool own;
  };
  // Lower case, a trailing blank and an empty value all have to count as unset, since the
  // comparison is exact.
  for (const row& r : {row{nullptr, false}, row{"new", false}, row{"NEW ", false}, row{"", false}, row{"NEW", true}}) {
    SCOPED_TRACE(r.value ? r.value : "(unset)");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    if (r.own) continue;  // the sanitizer runtimes cannot follow a second namespace
#endif
    if (r.value)
      ::setenv("CTI_OPEN_MODE", r.value, 1);
    else
      ::unsetenv("CTI_OPEN_MODE");
    // Made anew in each pass and destroyed at its end; a cti kept from an earlier row would make
    // this load a refused duplicate.
    cti c(fake);
    ASSERT_TRUE(c.loaded()) << c.load_error();
    if (r.own)
      EXPECT_NE(namespace_of(c), LM_ID_BASE);
    else
      EXPECT_EQ(namespace_of(c), LM_ID_BASE);
    TL_HANDLE h = nullptr;
    EXPECT_EQ(c.TLOpen(&h), GC_ERR_SUCCESS);
    EXPECT_EQ(c.TLClose(h), GC_ERR_SUCCESS);
  }
}

TEST_F(binding, integrated_loads_nothing_and_answers_not_implemented) {
  cti c("integrated");
  EXPECT_FALSE(c.loaded());
  EXPECT_TRUE(c.load_error().empty());
  TL_HANDLE h = nullptr;
  EXPECT_EQ(c.TLOpen(&h), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(c.GCGetLastError(), "");
  buffer b(16);
  EXPECT_EQ(c.EventGetData(nullptr, b, 0), GC_ERR_NOT_IMPLEMENTED);
  // The missing library is expected here, so it must not be logged as a failed load.
  EXPECT_EQ(test_log::count("ERROR", "open cti"), 0);
}

TEST_F(binding, files_that_cannot_be_loaded_are_logged_and_leave_an_empty_table) {
  // The process id keeps test runs that go on at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("cti_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // loaded.
  std::ofstream(dir / "text.cti") << "not a library\n";
  ::setenv("GENICAM_GENTL64_PATH_CTI", dir.c_str(), 1);
  // "Integrated" is here because the built-in name is compared with its case: with a capital it is
  // an ordinary file name, searched for and not found.
  for (const std::string name : {"missing.cti", "text.cti", "Integrated"}) {
    SCOPED_TRACE(name);
    test_log::clear();
    cti c(name);
    EXPECT_FALSE(c.loaded());
    // The variable set above is searched first, so even a name found nowhere is reported with this
    // folder.
    const std::string path = (dir / name).string();
    // rfind() from position 0 is a starts-with test; the loader's own words after the prefix are
    // left open.
    EXPECT_EQ(c.load_error().rfind("open cti \"" + path + "\" failed: ", 0), 0u) << c.load_error();
    EXPECT_EQ(test_log::count("ERROR", "open cti \"" + path + "\" failed: "), 1);
    TL_HANDLE h = nullptr;
    EXPECT_EQ(c.TLOpen(&h), GC_ERR_NOT_IMPLEMENTED);
  }
  ::unsetenv("GENICAM_GENTL64_PATH_CTI");
  std::filesystem::remove_all(dir);
}

TEST_F(binding, a_library_that_is_no_producer_is_unloaded_with_the_reason) {
  // The loader accepts this file, so the refusal comes from the check for GCInitLib after binding.
  cti c(not_a_producer);
  EXPECT_FALSE(c.loaded());
  EXPECT_EQ(c.load_error(),
            "open cti \"" + not_a_producer + "\" failed: not a GenTL producer (it exports no GCInitLib)");
  EXPECT_EQ(test_log::count("ERROR", "not a GenTL producer"), 1);
  TL_HANDLE h = nullptr;
  // Names that the library may have bound must be gone as well, as the table is emptied on
  // refusal.
  EXPECT_EQ(c.TLOpen(&h), GC_ERR_NOT_IMPLEMENTED);
}

// A library whose initialisation failed is neither used nor closed; its reason is kept.
TEST_F(binding, a_failed_GCInitLib_unloads_with_the_producers_reason) {
  ctl.fail("GCInitLib", GC_ERR_IO, "the card is gone", 1);
  {
    cti c(fake);
    EXPECT_FALSE(c.loaded());
    // GC_ERR_IO is -1010. The text has to be read from the producer before it is unloaded, or the
    // part after the code would be missing.
    EXPECT_EQ(c.load_error(), "open cti \"" + fake + "\" failed: GCInitLib answered -1010: the card is gone");
    EXPECT_EQ(test_log::count("ERROR", "GCInitLib answered -1010: the card is gone"), 1);
    TL_HANDLE h = nullptr;
    EXPECT_EQ(c.TLOpen(&h), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(ctl.calls("UnlinkLogger"), 1);
  }
  // The destructor finds no handle and returns before GCCloseLib.
  EXPECT_EQ(ctl.calls("GCCloseLib"), 0);
  cti again(fake);  // nothing of the failed load is left behind
  EXPECT_TRUE(again.loaded()) << again.load_error();
}

// A producer file is loaded once per process, whatever name reaches it.
TEST_F(binding, links_and_other_paths_to_a_loaded_producer_are_refused) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("cti_links_" + std::to_string(::getpid()));
  fs::create_directories(dir / "sub");
  // A copy of its own, so that a hard link lies on the same file system.
  const std::string first = (dir / "producer.cti").string();
  fs::copy_file(fake, first, fs::copy_options::overwrite_existing);
  fs::create_symlink(first, dir / "symlink.cti");
  fs::create_hard_link(first, dir / "hardlink.cti");
  // The last entry is the first path itself: the very same name is refused like the link, the hard
  // link and the detour through "sub".
  const std::string other_names[] = {(dir / "symlink.cti").string(), (dir / "hardlink.cti").string(),
                                     (dir / "sub/../producer.cti").string(), first};
  for (const char* mode : {"", "NEW"}) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    if (*mode) continue;  // the sanitizer runtimes cannot follow a second namespace
#endif
    SCOPED_TRACE(*mode ? mode : "(plain)");
    ::setenv("CTI_OPEN_MODE", mode, 1);
    // The copy is another file than the shared test producer and is loaded as a library of its
    // own, so its calls are counted through its own control.
    test_producer::control own(first);
    {
      cti loaded(first);
      ASSERT_TRUE(loaded.loaded()) << loaded.load_error();
      for (const auto& name : other_names) {
        SCOPED_TRACE(name);
        test_log::clear();
        // With NEW each open would get a new handle, so only the device and inode comparison can
        // catch the second name.
        cti twice(name);
        EXPECT_FALSE(twice.loaded());
        // The message names the path the first cti used, whichever name was tried now.
        EXPECT_EQ(twice.load_error(), "open cti \"" + name + "\" refused: already loaded as " + first);
        EXPECT_EQ(test_log::count("WARNING", "already loaded as " + first), 1);
      }
      // In a namespace of its own the library has separate static data, so the counts are compared
      // only for the plain load.
      if (!*mode) {
        EXPECT_EQ(own.calls("GCInitLib"), 1);
      }
    }
    if (!*mode) {
      EXPECT_EQ(own.calls("GCCloseLib"), 1);
    }
    // The registry entry went away with the first cti, so the symbolic link is now accepted as the
    // first name.
    cti by_link(other_names[0]);  // unloaded: any name loads it again
    EXPECT_TRUE(by_link.loaded()) << by_link.load_error();
  }
  ::unsetenv("CTI_OPEN_MODE");
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) { return test_log::run_all(argc, argv, "cti_test"); }
