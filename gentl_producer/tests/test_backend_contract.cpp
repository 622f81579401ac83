// What the framework relies on from every card family, asked through
// card_backend alone: the CoaXPress and Camera Link back ends on the emulated
// cards of the default scenario, the third (fake) family of fake_family/ and
// the fake back end of the framework's tests (no cards). Then the producer
// of each family end to end through its exports.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <gentl_common/module_registers.h>

#include "backend/cl/cl_backend.h"
#include "backend/cxp/cxp_backend.h"
#include "fake_backend.h"
#include "fake_family.h"
#include "gentl_modules.h"
#include "producer_fixture.h"
#include "temp_dir.h"

namespace {

// Puts the same questions to each card family, first to its back end as an object and then to its
// built producer library through the exports. The tables families and producers hold the
// parameters, and each TEST_P runs once per row. backend_contract makes a new back end for each
// test and scans it, and the count found decides which cards must open and which must be refused.
// producer_contract opens system, interface and device in SetUp, so its tests begin with a device
// in hand. Between the two, a table test fixes how back-end answers turn into GenTL codes and
// words.
struct family {
  const char* title;
  std::function<std::unique_ptr<card_backend>()> make;
  bool has_cards;  // the scenario holds cards of this family
};

// gtest finds this by argument-dependent lookup and prints the title in failure messages instead
// of the bytes of the struct.
void PrintTo(const family& f, std::ostream* os) { *os << f.title; }

// Rows hold a factory and not a back end, so no state passes from one test to the next through the
// object. In the last row the scan may find nothing, and the loops over cards then run no round.
const family families[] = {
    {"cxp",
     [] {
       return std::make_unique<cxp::cxp_backend>(producer_names{"CxpProducer", "Frame Grabber CoaXPress", TLTypeCXPName,
                                                                "CXP_PRODUCERlink_TLSystem_1_0_1.xml"});
     },
     true},
    {"cl",
     [] {
       return std::make_unique<cl::cl_backend>(
           producer_names{"ClProducer", "Frame Grabber Camera Link", TLTypeCLName, "CL_PRODUCER_TLSystem_1_0_1.xml"});
     },
     true},
    {"fake_family",
     [] {
       return std::make_unique<fake::fake_backend>(producer_names{
           "FakeProducer", "Frame Grabber Fake", TLTypeCustomName, "CXP_PRODUCERlink_TLSystem_1_0_1.xml"});
     },
     true},
    {"fake", [] { return std::make_unique<fake_backend>(); }, false},
};

class backend_contract : public ::testing::TestWithParam<family> {
 protected:
  void SetUp() override {
    backend = GetParam().make();
    ASSERT_TRUE(backend->init_driver());
    count = backend->fill_interfaces(records);
  }
  // Declared before the back end, so it is built first and destroyed last: the back end lives
  // wholly inside the temporary HOME.
  temp_env env;
  std::unique_ptr<card_backend> backend;
  interface_info records[max_interface_records];
  int count = 0;
};

TEST_P(backend_contract, names_a_transport_type_and_its_system_description) {
  const producer_names& n = backend->names();
  for (const char* text : {n.tl_id, n.display_name, n.tl_type, n.system_xml}) {
    ASSERT_NE(text, nullptr);
    EXPECT_GT(std::strlen(text), 0u);
  }
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(ZT_MODULE_XML_DIR) / n.system_xml)) << n.system_xml;
}

TEST_P(backend_contract, interface_records_are_complete_and_distinct) {
  ASSERT_GE(count, 0);
  // These two stop the test on failure, because the loop below uses count to index the fixed
  // array.
  ASSERT_LE(count, max_interface_records);
  if (GetParam().has_cards) {
    EXPECT_GE(count, 1);
  }
  std::set<std::string> ids;
  for (int j = 0; j < count; ++j) {
    const interface_info& r = records[j];
    SCOPED_TRACE(r.id);
    EXPECT_FALSE(r.id.empty());
    // insert() reports false in second when the ID is already in the set.
    EXPECT_TRUE(ids.insert(r.id).second) << "interface ID twice";
    // A record's position must be its card index, since later tests open card j and expect to
    // reach the card of records[j].
    EXPECT_EQ(r.card_index, static_cast<uint32_t>(j));
    EXPECT_GE(r.link_count, 1u);
    EXPECT_LE(r.link_count, 4u);
    EXPECT_EQ(r.texts.type, std::to_string(r.card_type));
    EXPECT_FALSE(r.vendor.empty());
    EXPECT_FALSE(r.model.empty());
    // The family's choices the framework takes as they are.
    ASSERT_NE(r.interface_xml, nullptr);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(ZT_MODULE_XML_DIR) / r.interface_xml)) << r.interface_xml;
    EXPECT_LE(r.device_link_mode, 1u);
  }
}

TEST_P(backend_contract, device_layouts_split_the_links_without_overlap) {
  // A family whose scan found nothing must still answer with a layout, so a bare record with one
  // link is used for a single round.
  interface_info none;
  none.link_count = 1;
  const int n = count > 0 ? count : 1;
  for (int j = 0; j < n; ++j) {
    const interface_info* record = count > 0 ? &records[j] : &none;
    for (uint32_t mode = 0; mode <= 7; ++mode) {
      // The mode is passed by reference and may be rewritten, so each round works on a copy and
      // the loop counter stays intact. The masks start at 0, so an entry the family did not fill
      // shows up as a device without links.
      uint32_t link_mode = mode;
      uint32_t masks[4] = {};
      const int32_t devices = backend->device_layout(record, link_mode, masks);
      SCOPED_TRACE(testing::Message() << "card " << j << " link mode " << mode);
      ASSERT_GE(devices, 1);
      ASSERT_LE(devices, 4);
      uint32_t seen = 0;
      for (int32_t d = 0; d < devices; ++d) {
        EXPECT_NE(masks[d], 0u) << "device " << d << " without links";
        EXPECT_EQ(masks[d] & ~0xFu, 0u) << "device " << d << " beyond the four links";
        // seen collects the links already given out. Masks 0x3 and 0xC pass, while 0x3 and 0x6
        // fail, because 0x6 & 0x3 leaves 0x2: link 1 would belong to two devices.
        EXPECT_EQ(masks[d] & seen, 0u) << "device " << d << " shares a link";
        seen |= masks[d];
      }
    }
  }
}

TEST_P(backend_contract, card_port_opens_each_card_and_no_further_one) {
  for (int j = 0; j < count; ++j) {
    SCOPED_TRACE(records[j].id);
    std::unique_ptr<card_port> port = backend->new_card_port();
    card_settings settings;
    ASSERT_EQ(port->open(j, settings), 0);
    EXPECT_FALSE(port->serial.empty());
    // A word register keeps what was written to it, at most four bytes at a time.
    const uint32_t value = 0x5A + static_cast<uint32_t>(j);
    // The size goes in and out by pointer, so it is set again before each access.
    size_t size = 4;
    EXPECT_EQ(port->write(card_reg::FormatClear, &value, &size), 0);
    // Eight bytes must be refused without changing the word: the read that follows still expects
    // the first value, 0x5A for card 0.
    uint64_t wide = 0;
    size = sizeof wide;
    EXPECT_NE(port->write(card_reg::FormatClear, &wide, &size), 0) << "a write wider than a register";
    uint32_t back = 0;
    size = sizeof back;
    EXPECT_EQ(port->read(card_reg::FormatClear, &back, &size), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(back, value);
    port->close();
    // A second close must be allowed, and the port must count as closed afterwards.
    port->close();
    size = sizeof back;
    EXPECT_NE(port->read(card_reg::FormatClear, &back, &size), 0) << "a read on a closed port";
  }
  std::unique_ptr<card_port> port = backend->new_card_port();
  card_settings settings;
  // Indexes start at 0, so count is the first one past the last card; with no cards this asks for
  // card 0.
  EXPECT_EQ(port->open(count, settings), GC_ERR_INVALID_INDEX);
  EXPECT_EQ(port->open(-1, settings), GC_ERR_INVALID_INDEX);
  // Both opens above were refused, so this also checks that a failed open does not leave the port
  // usable.
  uint32_t word = 0;
  size_t size = sizeof word;
  EXPECT_NE(port->read(0, &word, &size), 0) << "a read on a port never opened";
}

TEST_P(backend_contract, device_link_never_opened_refuses_registers_and_closes) {
  std::unique_ptr<device_link> link = backend->new_device_link();
  ASSERT_NE(link, nullptr);
  uint32_t word = 0;
  uint64_t size = sizeof word;
  EXPECT_NE(link->read_register(card_reg::FormatClear, &word, &size), 0);
  size = sizeof word;
  EXPECT_NE(link->write_register(card_reg::FormatClear, &word, &size), 0);
  EXPECT_EQ(link->dma().device(), nullptr);
  // The answers of stop() and close() are not checked; what counts is that they return on a link
  // without a card, and that close() can be repeated.
  link->stop();
  link->close();
  link->close();
}

TEST_P(backend_contract, device_link_refuses_a_card_that_is_not_there) {
  std::unique_ptr<device_link> link = backend->new_device_link();
  link_address address;
  address.card = static_cast<uint32_t>(count);
  address.link_mask = 1;
  EXPECT_NE(link->open(address), 0);
  // A refused open must not leave a card handle behind, or the link would look attached.
  EXPECT_EQ(link->dma().device(), nullptr);
  link->close();
}

TEST_P(backend_contract, probing_a_missing_card_answers_success_and_stays_inside_the_slots) {
  // Card 8 link 3 lies beyond the 32 information slots: nothing may be written for it.
  for (const uint32_t card : {static_cast<uint32_t>(count), 8u}) {
    link_address address;
    address.card = card;
    address.link = 3;
    // The mask names the same link as the number above: 1 << 3 is 8.
    address.link_mask = 8;
    EXPECT_EQ(backend->probe_device(address), GC_ERR_SUCCESS) << "card " << card;
  }
}

TEST_P(backend_contract, interface_registers_of_other_modules_are_not_the_family_s) {
  CGentlInterface iface;
  uint32_t word = 0;
  // False tells the framework that the family did not handle the address, so rc is not looked at.
  // InterfaceID is in the list because the framework answers it for every family.
  for (uint64_t address : {system_reg::TLID, device_reg::DeviceID, interface_reg::InterfaceID}) {
    size_t size = sizeof word;
    GC_ERROR rc = GC_ERR_SUCCESS;
    EXPECT_FALSE(backend->interface_read(iface, address, &word, &size, rc)) << std::hex << address;
    EXPECT_FALSE(backend->interface_write(iface, address, &word, &size, rc)) << std::hex << address;
  }
}

// Each cause has a value and words of its own and one GenTL code; GenTL codes
// pass, and a link library's own code is an I/O failure in words.
TEST(backend_error, each_cause_has_one_gentl_code_and_words) {
  // Several causes share GC_ERR_IO, so the code alone cannot tell them apart; the loop below
  // therefore checks the words as well.
  const struct {
    int answer;
    GC_ERROR code;
  } table[] = {
      {code(backend_error::no_card), GC_ERR_IO},
      {code(backend_error::refused), GC_ERR_INVALID_PARAMETER},
      {code(backend_error::queue_refused), GC_ERR_IO},
      {code(backend_error::start_failed), GC_ERR_IO},
      {code(backend_error::camera_no_answer), GC_ERR_IO},
      {code(backend_error::camera_text_failed), GC_ERR_IO},
      {code(backend_error::camera_crc_error), GC_ERR_IO},
      {code(backend_error::camera_bad_url), GC_ERR_INVALID_ADDRESS},
      {code(backend_error::not_supported), GC_ERR_NOT_IMPLEMENTED},
      {-3, GC_ERR_IO},  // a link library's own code
      {-11, GC_ERR_IO},
      {GC_ERR_BUSY, GC_ERR_BUSY},
      {GC_ERR_INVALID_PARAMETER, GC_ERR_INVALID_PARAMETER},
      {0, GC_ERR_SUCCESS},
  };
  std::set<std::string> words;
  for (const auto& row : table) {
    SCOPED_TRACE(row.answer);
    EXPECT_EQ(to_gentl(row.answer), row.code);
    // Success and GenTL codes pass through to_gentl() unchanged, so only the back end's own causes
    // and the link libraries' codes are asked for words.
    if (row.answer == 0 || is_gentl_code(row.answer)) continue;
    const std::string text = answer_text(row.answer);
    // The number has to appear in brackets, as in "(-3)", which keeps -3 and -11 apart although
    // both become GC_ERR_IO.
    EXPECT_NE(text.find("(" + std::to_string(row.answer) + ")"), std::string::npos) << text;
    EXPECT_TRUE(words.insert(text).second) << "one text for two answers: " << text;
  }
}

// The title becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(all, backend_contract, ::testing::ValuesIn(families),
                         [](const auto& info) { return std::string(info.param.title); });

// --- each family's producer, end to end through its exports -----------------------------

struct producer {
  const char* title;
  const char* path;
  const char* tl_type;  // what its back end names
};

void PrintTo(const producer& p, std::ostream* os) { *os << p.title; }

const producer producers[] = {
    {"cxp", ZT_CXP_PRODUCER_PATH, TLTypeCXPName},
    {"cl", ZT_CL_PRODUCER_PATH, TLTypeCLName},
    {"fake_family", ZT_FAKE_PRODUCER_PATH, TLTypeCustomName},
};

// Loads each path once and keeps it for the rest of the process. The map owns the libraries
// through pointers, so a reference handed out stays valid when another one is added.
ztp::library& loaded(const producer& p) {
  static std::map<std::string, std::unique_ptr<ztp::library>> libraries;
  auto& l = libraries[p.path];
  if (!l) l = std::make_unique<ztp::library>(p.path);
  return *l;
}

class producer_contract : public ::testing::TestWithParam<producer> {
 protected:
  // Each step needs the handle or ID from the one before, so the first failure ends the setup and
  // gtest skips the test body. The description files are copied before GCInitLib so that they are
  // in place when the producer starts.
  void SetUp() override {
    l = &loaded(GetParam());
    ASSERT_NE(l->handle, nullptr) << dlerror();
    for (const auto& e : std::filesystem::directory_iterator(ZT_MODULE_XML_DIR))
      std::filesystem::copy_file(e.path(), env.cfg() / e.path().filename());
    ASSERT_EQ(l->GCInitLib(), GC_ERR_SUCCESS);
    ASSERT_EQ(l->TLOpen(&tl), GC_ERR_SUCCESS);
    bool8_t changed = 0;
    ASSERT_EQ(l->TLUpdateInterfaceList(tl, &changed, 100), GC_ERR_SUCCESS);
    char id[256] = {};
    size_t size = sizeof id;
    ASSERT_EQ(l->TLGetInterfaceID(tl, 0, id, &size), GC_ERR_SUCCESS);
    ASSERT_EQ(l->TLOpenInterface(tl, id, &iface), GC_ERR_SUCCESS) << last_words();
    ASSERT_EQ(l->IFUpdateDeviceList(iface, &changed, 100), GC_ERR_SUCCESS);
    // The previous call stored the length of the interface ID here; without the reset a longer
    // device ID would not fit.
    size = sizeof id;
    ASSERT_EQ(l->IFGetDeviceID(iface, 0, id, &size), GC_ERR_SUCCESS);
    ASSERT_EQ(l->IFOpenDevice(iface, id, DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS) << last_words();
  }
  void TearDown() override {
    // Handles are not closed one by one: the library is closed until it answers an error, so the
    // next test can initialise it again.
    while (l && l->GCCloseLib() == 0) {
    }
  }
  // Call this right after the export that failed, since a later failure replaces the recorded code
  // and text.
  std::string last_words(GC_ERROR* code = nullptr) {
    GC_ERROR c = 0;
    char text[1024] = {};
    size_t size = sizeof text;
    EXPECT_EQ(l->GCGetLastError(&c, text, &size), GC_ERR_SUCCESS);
    if (code) *code = c;
    return text;
  }
  temp_env env;
  ztp::library* l = nullptr;
  TL_HANDLE tl = nullptr;
  IF_HANDLE iface = nullptr;
  DEV_HANDLE dev = nullptr;
};

TEST_P(producer_contract, every_module_reports_its_back_end_s_transport_type) {
  // Takes any callable with the type, buffer and size arguments, so each line below differs only
  // in the export, the handle and the info command.
  auto text = [](auto get) {
    char buffer[64] = {};
    size_t size = sizeof buffer;
    INFO_DATATYPE type = 0;
    EXPECT_EQ(get(&type, buffer, &size), GC_ERR_SUCCESS);
    return std::string(buffer);
  };
  const std::string want = GetParam().tl_type;
  EXPECT_EQ(text([&](auto t, auto b, auto s) { return l->TLGetInfo(tl, TL_INFO_TLTYPE, t, b, s); }), want);
  EXPECT_EQ(text([&](auto t, auto b, auto s) { return l->IFGetInfo(iface, INTERFACE_INFO_TLTYPE, t, b, s); }), want);
  EXPECT_EQ(text([&](auto t, auto b, auto s) { return l->DevGetInfo(dev, DEVICE_INFO_TLTYPE, t, b, s); }), want);
  EXPECT_EQ(text([&](auto t, auto b, auto s) { return l->GCGetPortInfo(iface, PORT_INFO_TLTYPE, t, b, s); }), want);
}

// A camera without a port is a refusal in words, never success with a null handle.
TEST_P(producer_contract, camera_port_is_a_handle_or_a_refusal_in_words) {
  // Starting from a value that is not null shows whether a refusal really clears the handle: one
  // left at 1 fails the check below.
  PORT_HANDLE remote = reinterpret_cast<PORT_HANDLE>(1);
  const GC_ERROR rc = l->DevGetPort(dev, &remote);
  if (rc == GC_ERR_SUCCESS) {
    EXPECT_NE(remote, nullptr);
    return;
  }
  EXPECT_EQ(remote, nullptr);
  GC_ERROR code = 0;
  const std::string words = last_words(&code);
  EXPECT_EQ(code, rc);
  EXPECT_FALSE(words.empty());
}

// A stream opens, or its refusal says why.
TEST_P(producer_contract, stream_opens_or_says_why_not) {
  char id[64] = {};
  size_t size = sizeof id;
  // The stream ID must be available even in a family that has no image stream; only opening it may
  // be refused.
  ASSERT_EQ(l->DevGetDataStreamID(dev, 0, id, &size), GC_ERR_SUCCESS);
  DS_HANDLE stream = nullptr;
  const GC_ERROR rc = l->DevOpenDataStream(dev, id, &stream);
  if (rc == GC_ERR_SUCCESS) {
    EXPECT_NE(stream, nullptr);
    EXPECT_EQ(l->DSClose(stream), GC_ERR_SUCCESS);
    return;
  }
  GC_ERROR code = 0;
  const std::string words = last_words(&code);
  EXPECT_EQ(code, rc);
  // The refusal has to name the stream that was asked for, not just give a general reason.
  EXPECT_NE(words.find(id), std::string::npos) << words;
}

// One back-end failure (a card register access wider than a register) gives
// the same GenTL code and words from every export that meets it.
TEST_P(producer_contract, a_refused_access_answers_alike_from_every_port) {
  // The expected words and code come from the shared conversion functions, so this test checks
  // that the exports agree with them; the table test above fixes the code itself,
  // GC_ERR_INVALID_PARAMETER.
  const std::string want_words = answer_text(code(backend_error::refused));
  const GC_ERROR want = to_gentl(code(backend_error::refused));
  // Eight bytes, twice the width of a register, which is what makes each access below fail.
  uint64_t wide = 0x5A;
  struct road {
    const char* title;
    std::function<GC_ERROR()> call;
  } roads[] = {
      {"interface port write",
       [&] {
         size_t size = sizeof wide;
         return l->GCWritePort(iface, card_reg::FormatClear, &wide, &size);
       }},
      {"device port write",
       [&] {
         size_t size = sizeof wide;
         return l->GCWritePort(dev, card_reg::FormatClear, &wide, &size);
       }},
      {"device port read",
       [&] {
         size_t size = sizeof wide;
         return l->GCReadPort(dev, card_reg::FormatClear, &wide, &size);
       }},
  };
  // The lambdas hold references to locals of this test, so they are called here and not kept. Each
  // sets its own size, so one call cannot change the next.
  for (const road& r : roads) {
    SCOPED_TRACE(r.title);
    EXPECT_EQ(r.call(), want);
    GC_ERROR recorded = 0;
    // This call fills recorded, so it has to come before the check on it, and directly after the
    // failing export.
    EXPECT_EQ(last_words(&recorded), want_words);
    EXPECT_EQ(recorded, want);
  }
}

INSTANTIATE_TEST_SUITE_P(all, producer_contract, ::testing::ValuesIn(producers),
                         [](const auto& info) { return std::string(info.param.title); });

}  // namespace
