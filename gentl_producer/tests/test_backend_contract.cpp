// What the framework relies on from every card family, asked through
// card_backend alone: the CoaXPress and Camera Link back ends on the emulated
// cards of the default scenario, and the fake back end of the framework's
// tests (no cards).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <gentl_common/module_registers.h>

#include "backend/cl/cl_backend.h"
#include "backend/cxp/cxp_backend.h"
#include "fake_backend.h"
#include "gentl_modules.h"
#include "temp_dir.h"

namespace {

struct family {
  const char* title;
  std::function<std::unique_ptr<card_backend>()> make;
  bool has_cards;  // the scenario holds cards of this family
};

void PrintTo(const family& f, std::ostream* os) { *os << f.title; }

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
    {"fake", [] { return std::make_unique<fake_backend>(); }, false},
};

class backend_contract : public ::testing::TestWithParam<family> {
 protected:
  void SetUp() override {
    backend = GetParam().make();
    ASSERT_TRUE(backend->init_driver());
    count = backend->fill_interfaces(records);
  }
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
  EXPECT_TRUE(std::string(n.tl_type) == TLTypeCXPName || std::string(n.tl_type) == TLTypeCLName) << n.tl_type;
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(ZT_MODULE_XML_DIR) / n.system_xml)) << n.system_xml;
}

TEST_P(backend_contract, interface_records_are_complete_and_distinct) {
  ASSERT_GE(count, 0);
  ASSERT_LE(count, max_interface_records);
  if (GetParam().has_cards) {
    EXPECT_GE(count, 1);
  }
  std::set<std::string> ids;
  for (int j = 0; j < count; ++j) {
    const interface_info& r = records[j];
    SCOPED_TRACE(r.id);
    EXPECT_FALSE(r.id.empty());
    EXPECT_TRUE(ids.insert(r.id).second) << "interface ID twice";
    EXPECT_EQ(r.card_index, static_cast<uint32_t>(j));
    EXPECT_GE(r.link_count, 1u);
    EXPECT_LE(r.link_count, 4u);
    EXPECT_EQ(r.texts.type, std::to_string(r.card_type));
    EXPECT_FALSE(r.vendor.empty());
    EXPECT_FALSE(r.model.empty());
  }
}

TEST_P(backend_contract, device_layouts_split_the_links_without_overlap) {
  interface_info none;
  none.link_count = 1;
  const int n = count > 0 ? count : 1;
  for (int j = 0; j < n; ++j) {
    const interface_info* record = count > 0 ? &records[j] : &none;
    for (uint32_t mode = 0; mode <= 7; ++mode) {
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
    size_t size = 4;
    EXPECT_EQ(port->write(card_reg::FormatClear, &value, &size), 0);
    uint64_t wide = 0;
    size = sizeof wide;
    EXPECT_NE(port->write(card_reg::FormatClear, &wide, &size), 0) << "a write wider than a register";
    uint32_t back = 0;
    size = sizeof back;
    EXPECT_EQ(port->read(card_reg::FormatClear, &back, &size), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(back, value);
    port->close();
    port->close();
    size = sizeof back;
    EXPECT_NE(port->read(card_reg::FormatClear, &back, &size), 0) << "a read on a closed port";
  }
  std::unique_ptr<card_port> port = backend->new_card_port();
  card_settings settings;
  EXPECT_EQ(port->open(count, settings), GC_ERR_INVALID_INDEX);
  EXPECT_EQ(port->open(-1, settings), GC_ERR_INVALID_INDEX);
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
  EXPECT_EQ(link->dma().device(), nullptr);
  link->close();
}

TEST_P(backend_contract, probing_a_missing_card_answers_success_and_stays_inside_the_slots) {
  // Card 8 link 3 lies beyond the 32 information slots: nothing may be written for it.
  for (const uint32_t card : {static_cast<uint32_t>(count), 8u}) {
    link_address address;
    address.card = card;
    address.link = 3;
    address.link_mask = 8;
    EXPECT_EQ(backend->probe_device(address), GC_ERR_SUCCESS) << "card " << card;
  }
}

TEST_P(backend_contract, interface_registers_of_other_modules_are_not_the_family_s) {
  CGentlInterface iface;
  uint32_t word = 0;
  for (uint64_t address : {system_reg::TLID, device_reg::DeviceID, interface_reg::InterfaceID}) {
    size_t size = sizeof word;
    GC_ERROR rc = GC_ERR_SUCCESS;
    EXPECT_FALSE(backend->interface_read(iface, address, &word, &size, rc)) << std::hex << address;
    EXPECT_FALSE(backend->interface_write(iface, address, &word, &size, rc)) << std::hex << address;
  }
}

// Each cause has a value of its own, and the exports answer for it what the
// producer has always answered; GenTL codes and link library codes pass.
TEST(backend_error, causes_are_distinct_and_keep_their_exported_answers) {
  const struct {
    backend_error error;
    int answer;
  } table[] = {
      {backend_error::no_card, -1},          {backend_error::refused, -2},
      {backend_error::queue_refused, -3},    {backend_error::start_failed, -4},
      {backend_error::camera_no_answer, -1}, {backend_error::camera_text_failed, -2},
      {backend_error::camera_crc_error, -3}, {backend_error::camera_bad_url, -1},
  };
  std::set<int> codes;
  for (const auto& row : table) {
    SCOPED_TRACE(code(row.error));
    EXPECT_TRUE(codes.insert(code(row.error)).second) << "one value for two causes";
    EXPECT_FALSE(is_gentl_code(code(row.error)));
    EXPECT_NE(code(row.error), 0);
    EXPECT_EQ(to_gentl(code(row.error)), row.answer);
    // A caller that turns a library answer into its own GenTL code still does.
    EXPECT_EQ(gentl_code(to_gentl(code(row.error)), GC_ERR_IO), GC_ERR_IO);
  }
  for (int passed : {0, -1, -3, -11, int{GC_ERR_IO}, int{GC_ERR_BUSY}, int{GC_ERR_INVALID_PARAMETER}})
    EXPECT_EQ(to_gentl(passed), passed) << passed;
}

INSTANTIATE_TEST_SUITE_P(all, backend_contract, ::testing::ValuesIn(families),
                         [](const auto& info) { return std::string(info.param.title); });

}  // namespace
