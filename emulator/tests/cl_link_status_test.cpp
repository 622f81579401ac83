// The Camera Link link-status word of each link window (0x1102 + 0x800 × link): 0 while the
// link is online; the scenario's link_drop fault and the test interface drop and restore it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "card_model.hpp"
#include "emu/scenario.hpp"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kStatus0 = 0x1102, kStatus1 = 0x1902;  // links 0 and 1

std::unique_ptr<emu::card_model> make_card(const std::string& card_json) {
  auto cards = emu::parse_scenario(R"({"cards": [)" + card_json + "]}", "test.json");
  return std::make_unique<emu::card_model>(std::move(cards.at(0)));
}

std::string cl_card(const std::string& faults = "{}") {
  return R"({"type": 400, "cameras": [{"kind": "cl", "link": 0, "width": 64, "height": 16, "faults": )" + faults +
         "}]}";
}

// Polls until `done` holds; generous, the machine may be loaded.
bool eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

TEST(ClLinkStatus, OnlineWithACameraOfflineWithout) {
  auto card = make_card(cl_card());
  EXPECT_EQ(card->bus_read(kStatus0), 0u);
  EXPECT_EQ(card->bus_read(kStatus1), 1u);  // nothing cabled on link 1
  EXPECT_EQ(card->bus_read(0x1100) & 1u, 1u);
  EXPECT_EQ(card->bus_read(0x1101), 8500000u);
  // A written value does not stick: the word is the link's, not a store.
  card->bus_write(kStatus1, 0);
  EXPECT_EQ(card->bus_read(kStatus1), 1u);
}

TEST(ClLinkStatus, TestInterfaceDropsAndRestoresTheLink) {
  auto card = make_card(cl_card());
  ASSERT_TRUE(card->set_link_dropped(0, true));
  EXPECT_EQ(card->bus_read(kStatus0), 1u);
  EXPECT_EQ(card->bus_read(0x1100), 0u);  // no camera, receiver not locked
  EXPECT_EQ(card->bus_read(0x1101), 0u);  // no pixel clock
  EXPECT_EQ(card->bus_read(kStatus1), 1u);
  ASSERT_TRUE(card->set_link_dropped(0, false));
  EXPECT_EQ(card->bus_read(kStatus0), 0u);
  EXPECT_EQ(card->bus_read(0x1101), 8500000u);
  // Links the card does not have, and cards without Camera Link links.
  EXPECT_FALSE(card->set_link_dropped(2, true));
  EXPECT_FALSE(make_card(R"({"type": 384})")->set_link_dropped(0, true));
}

TEST(ClLinkStatus, ScenarioDropsTheLinkForAWhile) {
  auto card = make_card(cl_card(R"({"link_drop": {"after_ms": 0, "for_ms": 300}})"));
  const auto t0 = std::chrono::steady_clock::now();
  const std::uint32_t first = card->bus_read(kStatus0);
  if (std::chrono::steady_clock::now() - t0 < 250ms) {
    EXPECT_EQ(first, 1u);  // down from the start
  }
  EXPECT_TRUE(eventually([&] { return card->bus_read(kStatus0) == 0; }));
  EXPECT_EQ(card->bus_read(0x1100) & 1u, 1u);
  // The test interface holds a link down whatever the scenario says.
  card->set_link_dropped(0, true);
  EXPECT_EQ(card->bus_read(kStatus0), 1u);
}

TEST(ClLinkStatus, ScenarioDropForGood) {
  auto later = make_card(cl_card(R"({"link_drop": {"after_ms": 3600000}})"));
  EXPECT_EQ(later->bus_read(kStatus0), 0u);  // not yet
  auto card = make_card(cl_card(R"({"link_drop": {"after_ms": 50}})"));
  EXPECT_TRUE(eventually([&] { return card->bus_read(kStatus0) == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(card->bus_read(kStatus0), 1u);
  // Restored by the test interface, the link stays down: the scenario's window has no end.
  card->set_link_dropped(0, false);
  EXPECT_EQ(card->bus_read(kStatus0), 1u);
}

TEST(ClLinkStatus, BadLinkDropIsRefusedWithItsPlace) {
  for (const char* faults :
       {R"({"link_drop": 5})", R"({"link_drop": {"after": 1}})", R"({"link_drop": {"for_ms": -1}})",
        R"({"link_drop": {"after_ms": 1.5}})", R"({"link_drop": {"after_ms": 86400001}})"}) {
    try {
      make_card(cl_card(faults));
      ADD_FAILURE() << faults << " accepted";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("test.json"), std::string::npos) << what;
      EXPECT_NE(what.find("link 0"), std::string::npos) << what;
      EXPECT_NE(what.find("link_drop"), std::string::npos) << what;
    }
  }
}

}  // namespace
