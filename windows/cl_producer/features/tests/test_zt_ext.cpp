// The zt_* functions: dispatch by handle type over a small module tree of fixture node maps.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cl_features/zt_ext.hpp"
#include "fake_host.hpp"
#include "temp_folder.hpp"

using namespace clwin;
using clwin_test::fake_host;

namespace {

// Calls the zt_* functions on a fake host that stands for a small module tree, with handles for
// the system, interface, device, remote device and stream, and one stray address that is no
// module. The host is the first argument of every call and records what is asked of it: levels
// looked up, last errors, trace lines, files read. A test gives registers a value through the port
// of a map, calls a function and compares both its answer and those records. Each test has its own
// host; where only part of a test matters, the record is cleared in between.
class ZtExt : public ::testing::Test {
 protected:
  fake_host h;
};

TEST_F(ZtExt, DispatchByHandleType) {
  // The four maps hold different values at the same offset, so the number that comes back tells
  // which map answered.
  h.system_map.port.put<std::int32_t>(0x4, 11);  // "Plain" of the system map
  h.remote_map.port.put<std::int32_t>(0x4, 33);
  h.iface_map.port.put<std::int32_t>(0x4, 22);  // "Gain" of the interface map
  h.device_map.port.put<std::int32_t>(0x4, 44);
  struct row {
    void* handle;
    const char* feature;
    gc_error rc;
    std::int64_t value;
    // The one level the call must look up, from 0 for the system to 4 for the stream; -1 when the
    // handle has to be turned away before any lookup.
    int level;
  };
  const row rows[] = {
      {&h.system_handle_, "Plain", 0, 11, 0},
      {&h.iface_handle, "Gain", 0, 22, 1},
      {&h.device_handle, "Gain", 0, 44, 2},
      {&h.remote_handle, "Plain", 0, 33, 3},
      {&h.stream_handle, "Plain", GC_ERR_ERROR, -1, 4},  // no node map at this level
      {&h.iface_handle, "Plain", ZT_ERR_NOT_FOUND, -1, 1},
      {nullptr, "Plain", GC_ERR_NOT_INITIALIZED, -1, -1},
      {&h.stray, "Plain", GC_ERR_NOT_AVAILABLE, -1, -1},
  };
  for (const auto& r : rows) {
    h.levels.clear();
    // A call that fails must leave this -1 untouched.
    std::int64_t v = -1;
    EXPECT_EQ(zt_genapi_get_integer(h, r.handle, r.feature, &v), r.rc) << r.feature << " " << r.level;
    EXPECT_EQ(v, r.value);
    if (r.level >= 0) {
      EXPECT_EQ(h.levels, std::vector<int>{r.level});
    } else {
      EXPECT_TRUE(h.levels.empty());
    }
  }
  // Before initialisation even a valid handle gets the code that a null handle gets.
  h.initialised = false;
  std::int64_t v = 0;
  EXPECT_EQ(zt_genapi_get_integer(h, &h.system_handle_, "Plain", &v), GC_ERR_NOT_INITIALIZED);
}

TEST_F(ZtExt, OnlyTheFeatureFamilyRecordsTheLastError) {
  std::int64_t v = 0;
  EXPECT_EQ(zt_genapi_get_integer(h, &h.iface_handle, "Nope", &v), ZT_ERR_NOT_FOUND);
  EXPECT_EQ(zt_genapi_set_integer(h, &h.stray, "Gain", 1), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(zt_genapi_get_integer(h, nullptr, "Gain", &v), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(h.last_errors, (std::vector<gc_error>{ZT_ERR_NOT_FOUND, GC_ERR_NOT_AVAILABLE, GC_ERR_NOT_INITIALIZED}));
  // From here on the calls still fail but must record nothing, so a caller of these functions has
  // only the return value to go by.
  h.last_errors.clear();
  std::int32_t mode = 0;
  // The same unknown name gave ZT_ERR_NOT_FOUND above; this function answers the general error for
  // it.
  EXPECT_EQ(zt_get_access(h, &h.iface_handle, "Nope", &mode), GC_ERR_ERROR);
  std::uint32_t count = 0;
  EXPECT_EQ(zt_get_features(h, &h.stray, nullptr, &count), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(zt_get_features(h, nullptr, nullptr, &count), GC_ERR_NOT_INITIALIZED);
  EXPECT_TRUE(h.last_errors.empty());
}

TEST_F(ZtExt, FeatureListsAndNodeRecords) {
  std::uint32_t count = 0;
  // A null buffer asks for the count alone. The caller then makes room for that many records and
  // calls again.
  ASSERT_EQ(zt_get_features(h, &h.system_handle_, nullptr, &count), 0);
  EXPECT_EQ(count, 2u);  // Root: A and B
  std::vector<feature_record> records(count);
  // One too few: the call fails and puts the needed 2 back into the variable.
  std::uint32_t small = count - 1;
  EXPECT_EQ(zt_get_features(h, &h.system_handle_, records.data(), &small), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(small, 2u);
  ASSERT_EQ(zt_get_features(h, &h.system_handle_, records.data(), &count), 0);
  EXPECT_STREQ(records[0].name, "A");
  EXPECT_EQ(records[0].interface_type, 8);
  EXPECT_EQ(zt_get_features(h, &h.system_handle_, records.data(), nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(zt_get_features(h, &h.stream_handle, nullptr, &count), GC_ERR_NOT_AVAILABLE);  // no node map
  for (void* module : {static_cast<void*>(&h.system_handle_), static_cast<void*>(&h.iface_handle)}) {
    const char* category = module == &h.system_handle_ ? "A" : "Settings";
    // A record takes 13 bytes, and byte 12 is its last, for example offset 13 * 2 + 12 = 38 for
    // record 2. The 0xEE fill makes a byte that was never written stand out from the 0 that is
    // expected.
    std::vector<std::uint8_t> bytes(64 * 13, 0xEE);
    count = 64;
    ASSERT_EQ(zt_get_nodes(h, module, category, reinterpret_cast<node_record*>(bytes.data()), &count), 0);
    ASSERT_GT(count, 5u);
    for (std::uint32_t i = 0; i < count; ++i) EXPECT_EQ(bytes[13 * i + 12], 0) << category << " " << i;
  }
  EXPECT_EQ(zt_get_nodes(h, &h.system_handle_, "Nope", nullptr, &count), ZT_ERR_NOT_FOUND);
  EXPECT_EQ(zt_get_nodes(h, &h.system_handle_, nullptr, nullptr, &count), GC_ERR_INVALID_PARAMETER);
}

TEST_F(ZtExt, InformationFunctions) {
  xml_info_record info{};
  ASSERT_EQ(zt_get_xml_info(h, &h.system_handle_, &info), 0);
  EXPECT_STREQ(info.first, "");
  EXPECT_STREQ(info.second, "Zentrova");
  ASSERT_EQ(zt_get_xml_info(h, &h.iface_handle, &info), 0);
  EXPECT_STREQ(info.second, "Vantix");
  EXPECT_EQ(zt_get_xml_info(h, &h.system_handle_, nullptr), GC_ERR_ERROR);
  std::size_t size = 0;
  ASSERT_EQ(zt_get_xml(h, &h.remote_handle, 0, nullptr, &size), 0);
  ASSERT_EQ(h.xml_asked.size(), 1u);
  // Asking for the XML of the remote device passes type 3 to the host, the same number as its
  // level in the dispatch test.
  EXPECT_EQ(h.xml_asked[0].type, 3);
  std::string current;
  // Starts with an old entry to show that the list is replaced: 3 entries come back, not 4.
  std::vector<std::string> entries{"old"};
  ASSERT_EQ(zt_get_enum_info(h, &h.system_handle_, "Mode", &current, &entries), 0);
  EXPECT_EQ(current, "Off");
  EXPECT_EQ(entries.size(), 3u);
  EXPECT_EQ(zt_get_enum_info(h, &h.system_handle_, "Mode", nullptr, &entries), GC_ERR_ERROR);
  std::int64_t v = 0, lo = 0, hi = 0, inc = 0;
  ASSERT_EQ(zt_get_integer_info(h, &h.system_handle_, "Stepped", &v, &lo, &hi, &inc), 0);
  EXPECT_EQ(inc, 4);
  EXPECT_EQ(zt_get_integer_info(h, &h.system_handle_, "Stepped", nullptr, &lo, &hi, &inc), GC_ERR_ERROR);
  // Static, because the callback is a plain function pointer and its lambda can capture nothing.
  // The separate reset matters when the test is run repeatedly in one process.
  static int calls = 0;
  calls = 0;
  genapi::INode* node = nullptr;
  ASSERT_EQ(zt_node_register(
                h, &h.system_handle_, "Stepped", [](genapi::INode*) { ++calls; }, &node),
            0);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->GetName(), "Stepped");
  ASSERT_EQ(zt_genapi_set_integer(h, &h.system_handle_, "Stepped", 8), 0);
  // At least one call, not exactly one: a single write may notify the node more than once.
  EXPECT_GE(calls, 1);
  EXPECT_EQ(zt_node_register(
                h, &h.system_handle_, "Nope", [](genapi::INode*) {}, &node),
            GC_ERR_ERROR);
}

// The handle is judged first. A stray or null handle therefore gets its usual code, and only a
// real module hears that callbacks are not implemented.
TEST_F(ZtExt, EventCallbacksAreNotOffered) {
  EXPECT_EQ(zt_register_event_cb(h, &h.system_handle_, 0, nullptr, nullptr), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(zt_register_event_cb(h, &h.device_handle, 0, nullptr, nullptr), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(zt_register_event_cb(h, &h.stray, 0, nullptr, nullptr), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(zt_register_event_cb(h, nullptr, 0, nullptr, nullptr), GC_ERR_NOT_INITIALIZED);
}

TEST_F(ZtExt, LanguageAndLogControl) {
  struct row {
    int in, tag;
  };
  // 0 and 1 go through as they are; every other number tried here, negative ones included, ends up
  // as 4096.
  for (const row r : {row{0, 0}, row{1, 1}, row{7, 4096}, row{-1, 4096}, row{4096, 4096}}) {
    EXPECT_EQ(zt_set_language(h, r.in), 0);
    EXPECT_EQ(h.language, r.tag) << r.in;
  }
  EXPECT_EQ(zt_init_log(h, "C:\\logs", 2), 0);
  EXPECT_EQ(h.log_started, "C:\\logs:2");
  EXPECT_EQ(zt_uninit_log(h), 0);
  EXPECT_EQ(h.log_started, "");
}

TEST_F(ZtExt, TraceLines) {
  // Stepped reads register 0x0, so this 12 is the value expected in the first result line.
  h.system_map.port.put<std::int32_t>(0x0, 12);
  std::int64_t v = 0;
  ASSERT_EQ(zt_genapi_get_integer(h, &h.system_handle_, "Stepped", &v), 0);
  EXPECT_EQ(zt_genapi_get_integer(h, &h.system_handle_, "Stepped", nullptr), GC_ERR_ERROR);
  double d = 0;
  EXPECT_EQ(zt_genapi_get_float(h, &h.system_handle_, nullptr, &d), GC_ERR_ERROR);
  EXPECT_EQ(zt_genapi_call_command(h, &h.system_handle_, "Plain"), ZT_ERR_NOT_COMMAND);
  char text[4];
  // The array has room for four characters, but only three are announced. The function has to go
  // by the announced size, and it puts the needed 4 back.
  std::size_t size = 3;
  EXPECT_EQ(zt_genapi_get_string(h, &h.system_handle_, "Mode", text, &size), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 4u);  // "Off" and its zero
  EXPECT_EQ(zt_genapi_get_integer(h, nullptr, "Stepped", &v), GC_ERR_NOT_INITIALIZED);
  // Matched character by character, including the leading underscore that some start lines have
  // and their result lines lack. A null feature name is written as Null.
  const std::vector<std::string> expect = {
      "T zt_genapi_get_integer Stepped: Start...\n", "T zt_genapi_get_integer Stepped(12): 0\n",
      "T zt_genapi_get_integer Stepped: Start...\n",
      "T zt_genapi_get_integer Stepped(0): -1001\n",  // no value pointer: 0, nothing read through it
      "T _zt_genapi_get_float Null: Start...\n",     "T zt_genapi_get_float Null(0.000000): -1001\n",
      "T _zt_genapi_call_command Plain start\n",
  };
  // Stops the test here if lines are missing, since the code below reads up to index 7.
  ASSERT_GE(h.lines.size(), 8u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(h.lines[i], expect[i]) << i;
  // The line holds a handle address that changes from run to run, so only its beginning and its
  // end are compared.
  EXPECT_EQ(h.lines[7].rfind("3 _zt_genapi_call_command \t res=-10001, (hPt=0x", 0), 0u) << h.lines[7];
  EXPECT_NE(h.lines[7].find("pFeature=Plain)\n"), std::string::npos);
  EXPECT_EQ(h.lines.back(), "T zt_genapi_get_integer Stepped: Start...\n");  // no result line after -1002
}

TEST_F(ZtExt, SetRegisterTestsItsArgumentsFirst) {
  std::size_t size = 4;
  EXPECT_EQ(zt_genapi_set_register(h, &h.system_handle_, "Blob", nullptr, &size), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(zt_genapi_set_register(h, &h.system_handle_, "Blob", "abc", nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(zt_genapi_set_register(h, nullptr, "Blob", "abc", &size), GC_ERR_NOT_INITIALIZED);
  // Calls refused for a bad argument are recorded as last errors too, one for each of the three.
  EXPECT_EQ(h.last_errors.size(), 3u);
}

TEST_F(ZtExt, SimulatorHandles) {
  // Not null at first, so the check after the refused call shows that the output is cleared.
  void* sim = reinterpret_cast<void*>(1);
  EXPECT_EQ(zt_sim_register_handle(h, &h.iface_handle, &sim), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(sim, nullptr);
  EXPECT_EQ(zt_sim_register_handle(h, nullptr, &sim), GC_ERR_INVALID_HANDLE);
  ASSERT_EQ(zt_sim_register_handle(h, &h.device_handle, &sim), 0);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(sim),
            reinterpret_cast<std::uintptr_t>(&h.device_handle) + kSimHandleOffset);
  void* again = nullptr;
  // Registering a device twice is an error, but the handle already given out is returned with it.
  EXPECT_EQ(zt_sim_register_handle(h, &h.device_handle, &again), GC_ERR_INVALID_ADDRESS);
  EXPECT_EQ(again, sim);
  void* stream_sim = nullptr;
  ASSERT_EQ(zt_sim_register_handle(h, &h.stream_handle, &stream_sim), 0);

  // Lookups in the order device, remote device, interface, system, stream.
  struct row {
    void* sim;
    const char* feature;
    gc_error rc;
    void* found;
  };
  // Gain is in the device's own description, so the search ends there. Stepped is not, and is
  // found one step later in the remote device. An unknown feature, an unknown handle and a null
  // name each give their own code.
  const row rows[] = {
      {sim, "Gain", 0, &h.device_handle},
      {sim, "Stepped", 0, &h.remote_handle},
      {stream_sim, "Temperature", 0, &h.remote_handle},
      {sim, "Nope", GC_ERR_ERROR, nullptr},
      {reinterpret_cast<void*>(0x1234), "Gain", GC_ERR_INVALID_ADDRESS, nullptr},
      {sim, nullptr, GC_ERR_INVALID_HANDLE, nullptr},
  };
  for (const auto& r : rows) {
    void* found = nullptr;
    EXPECT_EQ(zt_sim_find(h, r.sim, r.feature, &found), r.rc) << (r.feature ? r.feature : "null");
    EXPECT_EQ(found, r.found);
  }
  // A feature only the system map has (the interface and device share another description).
  h.remote.attach(nullptr, &h.remote_handle);
  void* found = nullptr;
  ASSERT_EQ(zt_sim_find(h, sim, "Stepped", &found), 0);
  EXPECT_EQ(found, &h.system_handle_);

  std::size_t size = 0;
  EXPECT_EQ(zt_sim_get_xml(h, sim, 2, nullptr, &size), GC_ERR_NOT_IMPLEMENTED);
  // The kind 2 is refused with the same code for a handle that was never registered, so the kind
  // is tested before the handle.
  EXPECT_EQ(zt_sim_get_xml(h, reinterpret_cast<void*>(0x99), 2, nullptr, &size), GC_ERR_NOT_IMPLEMENTED);
  ASSERT_EQ(zt_sim_get_xml(h, sim, 0, nullptr, &size), 0);
  // The card kind picks the file: the first number in the archive name goes from 1 to 2, and the
  // call before this one read the other archive.
  h.card_kind = 2;
  ASSERT_EQ(zt_sim_get_xml(h, stream_sim, 0, nullptr, &size), 0);
  EXPECT_EQ(h.files_read,
            (std::vector<std::string>{"Vantix_Zarevarl_TLSim_1_1_0.zip", "Vantix_Zarevarl_TLSim_2_1_0.zip"}));
  ASSERT_EQ(zt_sim_get_xml(h, sim, 1, nullptr, &size), 0);
  // Kind 1 reads no archive; it asks the host for the XML of the remote device that belongs to the
  // handle.
  EXPECT_EQ(h.xml_asked.back().h, &h.remote_handle);
  EXPECT_EQ(h.xml_asked.back().type, 3);

  EXPECT_EQ(zt_sim_unregister_handle(h, sim), 0);
  // The first call removed the entry, so the same handle is now unknown.
  EXPECT_EQ(zt_sim_unregister_handle(h, sim), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(zt_sim_unregister_handle(h, nullptr), GC_ERR_INVALID_HANDLE);
  h.initialised = false;
  EXPECT_EQ(zt_sim_register_handle(h, &h.device_handle, &sim), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(zt_sim_find(h, stream_sim, "Gain", &found), GC_ERR_NOT_INITIALIZED);
  EXPECT_TRUE(h.last_errors.empty());  // none of these records the last error
}

TEST_F(ZtExt, UserSetsOnAModuleHandle) {
  clwin_test::temp_folder folder;
  const auto file = folder.file("if.txt").wstring();
  h.iface_map.port.put<std::int32_t>(0x4, 321);
  ASSERT_EQ(zt_genapi_save_ini(h, &h.iface_handle, file.c_str()), 0);
  // Overwrites the saved 321 and drops cached values, so the check after the load can only pass if
  // the file was applied.
  h.iface_map.port.put<std::int32_t>(0x4, 0);
  h.iface_map.ref._InvalidateNodes();
  userset_buffers buffers;
  userset_entry* entries = nullptr;
  std::uint32_t count = 0;
  ASSERT_EQ(zt_genapi_load_ini(h, &buffers, &h.iface_handle, file.c_str(), &entries, &count), 0);
  ASSERT_GT(count, 5u);
  for (std::uint32_t i = 0; i < count; ++i) EXPECT_EQ(entries[i].result, 0) << entries[i].name;
  EXPECT_EQ(h.iface_map.port.get<std::int32_t>(0x4), 321);
  const std::string& done = h.lines.back();
  EXPECT_EQ(done.rfind("1 _zt_genapi_load_ini(Interface: 0x", 0), 0u) << done;
  // The last five characters close the handle and give the result; the address before them is left
  // out of the comparison.
  EXPECT_EQ(done.substr(done.size() - 5), "): 0\n") << done;
  EXPECT_EQ(zt_genapi_save_ini(h, &h.stray, file.c_str()), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(zt_genapi_load_ini(h, &buffers, &h.stray, file.c_str(), &entries, &count), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(zt_genapi_load_ini(h, &buffers, nullptr, file.c_str(), &entries, &count), GC_ERR_NOT_INITIALIZED);
  // The closing line is written even when the handle is refused, with Null in place of the module
  // type.
  EXPECT_EQ(h.lines.back().rfind("1 _zt_genapi_load_ini(Null: 0x", 0), 0u) << h.lines.back();
  EXPECT_EQ(h.last_errors.back(), GC_ERR_NOT_INITIALIZED);
}

}  // namespace
