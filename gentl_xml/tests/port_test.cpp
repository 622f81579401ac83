// The port accessor and the loading of a module's description over the fake producer's port.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "fixture.h"
#include "gentl_xml/xml_accessor.h"
#include "gentl_xml/xml_description.h"

using namespace xml_test;
using gentl_xml::xml_accessor;

namespace {

// Tests the path from a module's port to a connected GenApi map, one stage per group. The accessor
// tests cover port flags and raw reads and writes, where a failed or short transfer must end in a
// log line and an exception. The url tests cover cutting the URL text out of raw bytes and parsing
// it. The loading tests run the whole chain: fetch the URL, read the description from port memory,
// fill the map and connect it by port name. The private_copy tests check the folder and file in
// which a zipped description is kept.
class accessor : public port_fixture {};

// The flags are asked one at a time and the first decisive one ends the search. Not implemented
// wins over not available, and only after both are clear do read and write decide.
TEST_F(accessor, access_mode_follows_the_port_flags_in_order) {
  struct row {
    int ni, na, r, w;
    genapi::EAccessMode want;
    int64_t queries;  // GCGetPortInfo calls made
  };
  // The early rows leave the later flags at 1 to show that they do not matter. Not implemented
  // takes 1 query, not available 2, and the rest take 4, as both read and write have to be known.
  const row rows[] = {
      {1, 1, 1, 1, genapi::NI, 1}, {0, 1, 1, 1, genapi::NA, 2}, {0, 0, 1, 1, genapi::RW, 4},
      {0, 0, 1, 0, genapi::RO, 4}, {0, 0, 0, 1, genapi::WO, 4}, {0, 0, 0, 0, genapi::NA, 4},
  };
  // One accessor serves all rows, so a mode remembered from an earlier call would fail the next
  // row.
  xml_accessor a(cti, tl, "/sys");
  for (const auto& r : rows) {
    // The query counts are exact per row, so the calls of the row before must be wiped; port_info
    // then has to be set again.
    ctl.reset();
    ctl.set("port_info", 1);
    ctl.set("port.ni", r.ni);
    ctl.set("port.na", r.na);
    ctl.set("port.read", r.r);
    ctl.set("port.write", r.w);
    EXPECT_EQ(a.GetAccessMode(), r.want) << r.ni << r.na << r.r << r.w;
    EXPECT_EQ(ctl.calls("GCGetPortInfo"), r.queries);
  }
}

TEST_F(accessor, a_failed_flag_query_answers_na_and_logs_once) {
  xml_accessor a(cti, tl, "/sys");
  // The first two queries pass, so the third, for the read flag, is the one that fails. The write
  // flag is then not asked, hence 3 calls and not 4.
  ctl.fail_after("GCGetPortInfo", 2, GC_ERR_IO, "flag gone", 1);
  EXPECT_EQ(a.GetAccessMode(), genapi::NA);
  EXPECT_EQ(ctl.calls("GCGetPortInfo"), 3);
  EXPECT_EQ(test_log::count("ERROR", "/sys - get port access mode failed: flag gone"), 1);
}

TEST_F(accessor, reads_and_writes_reach_the_port_memory) {
  xml_accessor a(cti, tl, "/sys");
  const uint32_t v = 0x11223344;
  a.Write(&v, 0x100, 4);
  uint32_t back = 0;
  a.Read(&back, 0x100, 4);
  EXPECT_EQ(back, v);
}

// The exception is what keeps the caller from using a buffer that was not filled. The address is
// logged as at least six hexadecimal digits, so 4096 shows as 0X001000.
TEST_F(accessor, a_failed_read_is_logged_and_thrown_not_shown_as_a_value) {
  xml_accessor a(cti, tl, "/sys");
  ctl.fail("GCReadPort", GC_ERR_IO, "link down", 1);
  uint32_t buf = 0xDEADBEEF;
  EXPECT_THROW(a.Read(&buf, 4096, 4), genapi::AccessException);
  EXPECT_EQ(test_log::count("ERROR", "/sys - read port at addr 0X001000 length 4 failed: link down"), 1);
}

// A call that delivers too few bytes counts as a failure too, with the byte count as the reason in
// the log. The full read at the end shows that the accessor keeps no error state.
TEST_F(accessor, a_short_read_is_logged_and_thrown_not_shown_as_a_value) {
  xml_accessor a(cti, tl, "/sys");
  const uint32_t v = 0x11223344;
  a.Write(&v, 0x100, 4);
  ctl.set("port.short_read", 2);
  uint32_t back = 0;
  EXPECT_THROW(a.Read(&back, 0x100, 4), genapi::AccessException);
  EXPECT_EQ(test_log::count("ERROR", "/sys - read port at addr 0X000100 length 4 failed: 2 bytes delivered"), 1);
  ctl.set("port.short_read", 0);
  a.Read(&back, 0x100, 4);
  EXPECT_EQ(back, v);
}

TEST_F(accessor, a_refused_write_is_logged_and_thrown_not_taken_as_done) {
  xml_accessor a(cti, tl, "/sys");
  ctl.fail("GCWritePort", GC_ERR_ACCESS_DENIED, "locked", 1);
  const uint32_t v = 7;
  EXPECT_THROW(a.Write(&v, 0x20, 4), genapi::AccessException);
  EXPECT_EQ(test_log::count("ERROR", "/sys - write port at addr 0X000020 length 4 failed: locked"), 1);
}

TEST_F(accessor, a_short_write_is_logged_and_thrown_not_taken_as_done) {
  xml_accessor a(cti, tl, "/sys");
  // Covers nothing taken and all but one byte taken. The setting is the number of bytes held back,
  // so taken 3 sets 1. The log is not cleared in between because the two messages differ in their
  // count.
  for (const int64_t taken : {0, 3}) {
    ctl.set("port.short_write", 4 - taken);
    const uint32_t v = 0xA1B2C3D4;
    EXPECT_THROW(a.Write(&v, 0x40, 4), genapi::AccessException) << taken << " bytes taken";
    EXPECT_EQ(test_log::count("ERROR", "/sys - write port at addr 0X000040 length 4 failed: " + std::to_string(taken) +
                                           " bytes taken"),
              1);
  }
  ctl.set("port.short_write", 0);
  const uint32_t v = 0x01020304;
  a.Write(&v, 0x40, 4);
  uint32_t back = 0;
  a.Read(&back, 0x40, 4);
  EXPECT_EQ(back, v);
}

// Here the failure passes through GenApi: Width asks WidthReg, which calls the accessor's Read.
// The exception must come out of GetValue as a GenApi one, and the next read must give 640 from
// the port again.
TEST_F(accessor, a_feature_over_a_failed_read_raises_the_access_error_in_genapi) {
  genapi::CNodeMapRef map("Device");
  map._LoadXMLFromString(camera_xml());
  xml_accessor a(cti, tl, "/sys");
  ASSERT_TRUE(map._Connect(&a, "Device"));
  genapi::CIntegerPtr width = map._GetNode("Width");
  width->SetValue(640);
  EXPECT_EQ(width->GetValue(), 640);
  ctl.fail("GCReadPort", GC_ERR_IO, "link down", 1);
  EXPECT_THROW(width->GetValue(), genapi::GenericException);
  EXPECT_EQ(width->GetValue(), 640);
}

TEST(url, parse_table) {
  struct row {
    const char* url;
    bool ok;
    const char* file;
    bool zipped;
    uint64_t address, length;
  };
  // Address and length are hexadecimal without a prefix, so 2A4 is 676 bytes. The scheme may be
  // "local" or "Local" but not "LOCAL", and a trailing space spoils the match. Leading zeros do no
  // harm, while an address too big for 64 bits still parses and comes out as 0.
  const row rows[] = {
      {"local:///Device.xml;1000;2A4", true, "Device", false, 0x1000, 0x2A4},
      {"Local:tl.zip;0;1F", true, "tl", true, 0, 0x1F},
      {"local:tl.xml;0;10?SchemaVersion=1.1.0", true, "tl", false, 0, 0x10},
      {"local:a_b-c.d.xml;0000000000000000000010;8", true, "a_b-c.d", false, 0x10, 8},
      {"local:tl.xml;1FFFFFFFFFFFFFFFF;8", true, "tl", false, 0, 8},  // over 64 bits
      {"local:tlXxml;0;8", true, "tl", false, 0, 8},                  // any character before the kind
      {"file:///tmp/tl.xml?SchemaVersion=1.0.0", false, "", false, 0, 0},
      {"LOCAL:tl.xml;0;8", false, "", false, 0, 0},
      {"local:tl.txt;0;8", false, "", false, 0, 0},
      {"local:tl.xml;0;8 ", false, "", false, 0, 0},
      {"local:tl.xml;0x10;8", false, "", false, 0, 0},
      {"", false, "", false, 0, 0},
  };
  for (const auto& r : rows) {
    const auto u = gentl_xml::parse_port_url(r.url);
    // Has to be an ASSERT, as the checks below read through u. For refused rows the remaining
    // columns are not looked at.
    ASSERT_EQ(u.has_value(), r.ok) << r.url;
    if (!u) continue;
    EXPECT_EQ(u->file, r.file) << r.url;
    EXPECT_EQ(u->zipped, r.zipped) << r.url;
    EXPECT_EQ(u->address, r.address) << r.url;
    EXPECT_EQ(u->length, r.length) << r.url;
  }
}

TEST(url, text_is_cut_at_the_first_invisible_byte) {
  test_log::clear();
  // The zero is added as a char so that it counts in size(); inside the literal it would end the
  // string and be lost.
  const std::string bytes = std::string("local:a.xml;0;8\r;junk") + '\0';
  EXPECT_EQ(gentl_xml::url_text(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), "local:a.xml;0;8");
  EXPECT_EQ(test_log::count("WARNING", "url contains invisible char 0XD"), 1);
  // Bytes above 0x7F count as invisible, so UTF-8 text is cut at its first byte, here 0xC3.
  const std::string high = std::string("local:\xC3\xA9.xml") + '\0';
  EXPECT_EQ(gentl_xml::url_text(reinterpret_cast<const unsigned char*>(high.data()), high.size()), "local:");
  EXPECT_EQ(test_log::count("WARNING", "url contains invisible char 0XC3"), 1);
  // Not a non-empty zero-terminated text.
  const unsigned char unterminated[] = {'l', 'o'};
  const unsigned char only_zero[] = {0};
  EXPECT_EQ(gentl_xml::url_text(unterminated, 2), "");
  EXPECT_EQ(gentl_xml::url_text(only_zero, 1), "");
}

// Runs load_description as a client would, with the members it fills kept for the tests to look
// at. The order of SetUp matters: the runtime folder is in place before the system is opened, and
// the accessor is made last because it needs cti and tl.
class loading : public port_fixture {
 protected:
  bool load() {
    // Each load begins with a new map, since one that already holds a description cannot take a
    // second.
    map = genapi::CNodeMapRef("Device");
    return gentl_xml::load_description(*cti, tl, "/System", map, *acc, loaded_url);
  }
  std::unique_ptr<xml_accessor> acc;
  genapi::CNodeMapRef map{"Device"};
  std::string loaded_url;
  void SetUp() override {
    // A private-copy folder of this test's own: tests run side by side in other processes write
    // copies of the same module name.
    char tmpl[] = "/tmp/gentl_xml_runtime_XXXXXX";
    // mkdtemp writes the real name over the X's, so it needs a writable array, and tmpl is the
    // finished path only after the call.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    runtime = tmpl;
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    port_fixture::SetUp();
    acc = std::make_unique<xml_accessor>(cti, tl, "/System");
  }
  void TearDown() override {
    port_fixture::TearDown();
    std::error_code ec;
    // With an error code the removal does not throw, so a leftover file cannot fail a test that
    // has passed.
    std::filesystem::remove_all(runtime, ec);
  }
  std::string runtime;
};

TEST_F(loading, a_plain_description_loads_and_connects) {
  // The served length includes a zero byte after the XML, which the loader has to cope with.
  serve(camera_xml() + std::string(1, '\0'), 0x1000, false);
  ASSERT_TRUE(load());
  genapi::CIntegerPtr width = map._GetNode("Width");
  width->SetValue(1024);
  EXPECT_EQ(width->GetValue(), 1024);
  // The first 21 characters end with the first digit of the address, so the check does not depend
  // on how long the XML is.
  EXPECT_EQ(loaded_url.substr(0, 21), "local:///Device.xml;1");
}

TEST_F(loading, a_zipped_description_loads_from_memory_and_leaves_a_private_copy) {
  const std::string zip = stored_zip(camera_xml());
  // Uses the other accepted spelling of the scheme, without slashes: "Local:Device.zip;200;" and
  // the length.
  serve(zip, 0x200, true, "Local:");
  const std::string folder = gentl_xml::private_folder();
  ASSERT_FALSE(folder.empty());
  ASSERT_TRUE(load());
  EXPECT_NE(map._GetNode("Width"), nullptr);
  // The file is named after the module "/System" with the slash replaced, and holds the zip bytes
  // as served, not the unpacked XML.
  std::ifstream in(folder + "/_System.zip", std::ios::binary);
  std::stringstream copy;
  copy << in.rdbuf();
  EXPECT_EQ(copy.str(), zip);
  struct stat st {};
  // lstat looks at the folder entry itself, so a link would not pass for a private folder.
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(loading, refusals_are_logged_and_leave_the_map_empty) {
  struct row {
    std::function<void(loading&)> set;
    const char* log;
  };
  const std::string xml = camera_xml();
  // Rows follow the load from URL to connection, each breaking one step. 0x4000001 is 67108865,
  // one byte more than 64 MiB. The last row serves a good description, but its port is called
  // Device, so the name Other finds nothing to connect to.
  const row rows[] = {
      {[](loading& t) { t.ctl.forget("port_url"); }, "get port url size failed"},
      {[](loading& t) { t.url("file:///tmp/tl.xml?SchemaVersion=1.0.0"); },
       "parse url failed: file:///tmp/tl.xml?SchemaVersion=1.0.0"},
      {[](loading& t) { t.url("local:a.xml;0;4000001"); }, "description length 67108865 refused"},
      {[](loading& t) { t.url("local:a.xml;0;0"); }, "description length 0 refused"},
      {[](loading& t) { t.url("local:a.xml;0;FFFFFFFFFFFFFFFF"); }, "refused"},
      {[](loading& t) { t.ctl.text("port_url", "local:a.xml;0;8"); }, "port url is not a text"},
      {[&](loading& t) {
         t.serve(xml, 0, false);
         t.ctl.fail("GCReadPort", GC_ERR_IO, "bus error", 1);
       },
       "read port xml failed bus error"},
      {[](loading& t) { t.serve("<nonsense", 0, false); }, "update xml failed"},
      {[](loading& t) { t.serve("PK\x03\x04 broken", 0, true); }, "update xml failed"},
      {[&](loading& t) {
         t.serve(xml, 0, false);
         t.ctl.fail("GCGetPortInfo", GC_ERR_IO, "no name", 1);
       },
       "get port name size failed no name"},
      {[&](loading& t) {
         t.serve(xml, 0, false);
         t.ctl.set("type.port_name", INFO_DATATYPE_INT64);
       },
       "port name is not a text"},
      {[&](loading& t) {
         t.serve(xml, 0, false);
         t.ctl.text("port_name", test_producer::control::z("Other"));
       },
       "connect port failed"},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    ctl.reset();
    ctl.set("port_info", 1);
    // With port_name forgotten a good description connects, as the retry test below shows, so a
    // refusal comes from the row's own change.
    ctl.forget("port_name");
    test_log::clear();
    rows[i].set(*this);
    EXPECT_FALSE(load()) << i;
    EXPECT_EQ(test_log::count("ERROR", rows[i].log), 1) << i << " " << rows[i].log;
  }
}

// The first load gets as far as connecting, so the XML has already been read into the map. The
// second can succeed only because load() puts a new map in its place.
TEST_F(loading, a_failed_load_is_retried_with_a_fresh_map) {
  serve(camera_xml(), 0, false);
  ctl.text("port_name", test_producer::control::z("Other"));
  EXPECT_FALSE(load());
  ctl.forget("port_name");
  EXPECT_TRUE(load());
  EXPECT_NE(map._GetNode("Width"), nullptr);
}

TEST(private_copy, a_folder_of_another_mode_or_a_link_is_not_used) {
  test_log::clear();
  char tmpl[] = "/tmp/gentl_xml_base_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string base = tmpl;
  // Must spell the folder name just as save_private_copy does, user id included, or the folders
  // prepared here would go unnoticed.
  const std::string folder = base + "/zentrova-genapi-" + std::to_string(::getuid());
  // Open to others: refused.
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ::chmod(folder.c_str(), 0755);
  // An empty path is the sign of refusal; a successful save returns the path of the copy.
  EXPECT_EQ(gentl_xml::save_private_copy("m", "ab", 2, base), "");
  EXPECT_EQ(test_log::count("ERROR", "is not a private folder"), 1);
  // A link to a private folder: refused as well.
  ::rmdir(folder.c_str());
  // The target has the right mode, so only the fact that the folder is a link can cause the
  // refusal.
  const std::string elsewhere = base + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
  EXPECT_EQ(gentl_xml::save_private_copy("m", "ab", 2, base), "");
  // A planted link in place of the copy is replaced, its target untouched.
  ::unlink(folder.c_str());
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // If the save wrote through the link, "keep" would be overwritten. The copy has to replace the
  // directory entry instead.
  const std::string victim = base + "/victim";
  { std::ofstream(victim) << "keep"; }
  ASSERT_EQ(::symlink(victim.c_str(), (folder + "/m.zip").c_str()), 0);
  EXPECT_EQ(gentl_xml::save_private_copy("m", "ab", 2, base), folder + "/m.zip");
  std::ifstream v(victim);
  std::string kept;
  v >> kept;
  EXPECT_EQ(kept, "keep");
  struct stat st {};
  // stat would follow a link and report the victim as a regular file; lstat shows what m.zip
  // itself is.
  ASSERT_EQ(::lstat((folder + "/m.zip").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // One file per module name, names made safe.
  EXPECT_EQ(gentl_xml::save_private_copy("/Card0/Dev 1", "x", 1, base), folder + "/_Card0_Dev_1.zip");
  std::filesystem::remove_all(base);
}

// Programs loading one camera at once each leave the copy; the last one stays, and none of them
// counts another's newer copy as a failure.
TEST(private_copy, programs_loading_one_description_at_once_all_keep_it) {
  test_log::clear();
  char tmpl[] = "/tmp/gentl_xml_base_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string base = tmpl;
  const std::string zip(4096, 'z');
  // Each thread counts only in its own element, so no lock is needed; the vector must not be
  // resized while they run.
  std::vector<int> refused(4, 0);
  std::vector<std::thread> loaders;
  for (std::size_t t = 0; t < refused.size(); ++t)
    loaders.emplace_back([&, t] {
      // Four threads saving 150 times make 600 saves of one file name, enough for them to overlap.
      for (int i = 0; i < 150; ++i)
        if (gentl_xml::save_private_copy("Cam_device0", zip.data(), zip.size(), base).empty()) ++refused[t];
    });
  // The counts, the log and the folder are looked at only after all threads have ended.
  for (auto& l : loaders) l.join();
  for (std::size_t t = 0; t < refused.size(); ++t) EXPECT_EQ(refused[t], 0) << "loader " << t;
  EXPECT_EQ(test_log::count("ERROR", ""), 0);
  const std::string folder = base + "/zentrova-genapi-" + std::to_string(::getuid());
  std::ifstream in(folder + "/Cam_device0.zip", std::ios::binary);
  std::stringstream copy;
  copy << in.rdbuf();
  // A full match shows that the last save left a complete file, not one cut short by another
  // thread.
  EXPECT_EQ(copy.str(), zip);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 1u);  // no temporary left behind
  std::filesystem::remove_all(base);
}

}  // namespace

// The result of run_all becomes the exit code.
int main(int argc, char** argv) { return test_log::run_all(argc, argv, "gentl_xml_tests"); }
