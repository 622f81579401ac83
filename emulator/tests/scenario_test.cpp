// Scenario files: the default machine, and clear errors for bad files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "busmaster/pcie_dma.h"
#include "card_model.hpp"
#include "emu/scenario.hpp"
#include "test_util.hpp"

using testing::HasSubstr;
using testing::StartsWith;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(Scenario, DefaultMachineHasTwoCoaXPressCardsAndOneCameraLinkCard) {
  const auto cards = emu::load_scenario(scenario_path("default.json"));
  // The fatal form ends the test here when the count is wrong, because the indexing below is not
  // bounds-checked.
  ASSERT_EQ(cards.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    const auto& c = cards[i].cfg;
    // Any type code from 384 to 392 passes for the first two cards, so the default file may change
    // its model within that range, while index and camera layout are pinned exactly.
    EXPECT_GE(c.type, 384);
    EXPECT_LE(c.type, 392);
    EXPECT_EQ(c.index, std::uint32_t(i));
    ASSERT_EQ(c.cameras.size(), 1u);
    EXPECT_EQ(c.cameras[0].kind, "cxp");
    EXPECT_EQ(c.cameras[0].links, 4u);
    EXPECT_FALSE(c.cameras[0].speed.empty());
    EXPECT_EQ(c.cameras[0].params["kind"], "cxp");  // the whole object is kept for the models
  }
  EXPECT_EQ(cards[2].cfg.type, 400);
  EXPECT_TRUE(cards[2].camera_link);
  ASSERT_EQ(cards[2].cfg.cameras.size(), 1u);
  EXPECT_EQ(cards[2].cfg.cameras[0].kind, "cl");
}

TEST(Scenario, EveryShippedScenarioLoads) {
  ::setenv("XDG_RUNTIME_DIR", temp_dir().c_str(), 1);  // the user's machine is made in the test's folder
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(EMU_SCENARIO_DIR)) {
    // Other files are passed over before the count goes up, so they cannot help reach the minimum
    // below.
    if (entry.path().extension() != ".json") continue;
    ++files;
    // A file that throws is recorded as a failure with its path and the loop goes on, so one run
    // names all the files that do not load.
    EXPECT_NO_THROW({
      const auto cards = emu::load_scenario(entry.path().string());
      EXPECT_FALSE(cards.empty()) << entry.path();
    }) << entry.path();
  }
  // Without a minimum the test would pass on a folder that holds no scenario at all, since the
  // loop would then check nothing.
  EXPECT_GE(files, 3);
}

TEST(Scenario, CameraGenericKeysAndModelKeys) {
  // Link 2 with two links takes links 2 and 3, the last that fit on a card with four. The values
  // differ from one field to the next where possible, so a key read into the wrong field shows up.
  const auto cards = emu::parse_scenario(R"({"cards": [{"type": 384, "cameras": [
      {"kind": "cxp", "link": 2, "links": 2, "speed": "CXP3", "width": 800, "height": 600,
       "pixel_format": "Mono12", "fps": 12.5, "pattern": "checker", "faults": {"drop_every": 4},
       "vendor_key": [1, 2]}]}]})",
                                         "inline.json");
  const auto& cam = cards.at(0).cfg.cameras.at(0);
  EXPECT_EQ(cam.link, 2u);
  EXPECT_EQ(cam.links, 2u);
  // No key in the text sets a DMA channel, so this 2 is a value that the parser has to supply
  // itself.
  EXPECT_EQ(cam.dma_channel, 2u);
  EXPECT_EQ(cam.speed, "CXP3");
  EXPECT_EQ(cam.width, 800u);
  EXPECT_EQ(cam.height, 600u);
  EXPECT_EQ(cam.pixel_format, "Mono12");
  EXPECT_DOUBLE_EQ(cam.fps, 12.5);
  EXPECT_EQ(cam.pattern, "checker");
  EXPECT_EQ(cam.faults["drop_every"], 4);
  // A camera key the parser does not know is no error at this stage: it stays in params for the
  // camera model to judge. Unknown keys of the file or of a card are refused while parsing, as the
  // next test shows.
  EXPECT_EQ(cam.params["vendor_key"][1], 2);
}

TEST(Scenario, BadFilesGiveAClearMessage) {
  struct row {
    const char* text;
    const char* message;
  };
  // Each text has one fault, and the message is only the part of the refusal that matters.
  // 1e999999 overflows a double and counts as invalid JSON, while the long run of nines still
  // parses as a floating-point number and must be caught by the field's own check. Other rows sit
  // just past a limit: the serial has 17 characters against 16, index 128 follows the last valid
  // 127, and links 2 to 5 do not fit a card with four.
  const row rows[] = {
      {"{", "not valid JSON"},
      {R"({"cards": [{"type": 1e999999}]})", "not valid JSON"},
      {R"({"cards": [{"type": 99999999999999999999999999}]})", "cards[0].type"},
      {R"([])", "scenario: expected an object"},
      {R"({"boards": []})", "scenario: unknown field \"boards\""},
      {R"({})", "missing \"cards\" array"},
      {R"({"cards": [{"tpye": 384}]})", "cards[0]: unknown field \"tpye\""},
      {R"({"cards": [{"type": 70000}]})", "cards[0].type: expected an integer 0..65535"},
      {R"({"cards": [{"type": -1}]})", "cards[0].type: expected an integer"},
      {R"({"cards": [{"serial": "01234567890123456"}]})", "cards[0].serial: text longer than 16"},
      {R"({"cards": [{"index": 0}, {"index": 0}]})", "cards[1].index: index 0 used twice"},
      {R"({"cards": [{"index": 128}]})", "cards[0].index"},
      {R"({"cards": [{"fan": {"speed": 3}}]})", "cards[0].fan: unknown field \"speed\""},
      {R"({"cards": [{"flash": {"info_block": "broken"}}]})", "cards[0].flash.info_block"},
      {R"({"cards": [{"faults": {"master_write": 2}}]})", "cards[0].faults.master_write"},
      {R"({"cards": [{"cameras": [{"link": 0}]}]})", "cards[0].cameras[0]: missing \"kind\""},
      {R"({"cards": [{"cameras": [{"kind": "usb"}]}]})", "cards[0].cameras[0].kind"},
      {R"({"cards": [{"cameras": [{"kind": "cxp", "link": 2, "links": 4}]}]})", "outside the card's 4 links"},
      {R"({"cards": [{"cameras": [{"kind": "cxp", "link": 0, "links": 2}, {"kind": "cxp", "link": 1}]}]})",
       "cards[0].cameras[1]: links overlap"},
      {R"({"cards": [{"cameras": [{"kind": "cxp", "pixel_format": "Mono9"}]}]})", "unsupported pixel format"},
      {R"({"cards": [{"cameras": [{"kind": "cxp", "pattern": "zebra"}]}]})", "unknown pattern \"zebra\""},
      {R"({"cards": [{"cameras": [{"kind": "cxp", "width": 0}]}]})", "width and height must be above 0"},
      {R"({"cards": [{"cameras": [{"kind": "cxp", "fps": -3}]}]})", "cameras[0].fps: number out of range"},
      {R"({"cards": [{"type": 400, "cameras": [{"kind": "cxp"}]}]})", "a Camera Link card takes \"cl\" cameras"},
      {R"({"cards": [{"registers": {"zz": 1}}]})", "cards[0].registers"},
      {R"({"cards": [{"type": "384"}]})", "cards[0].type: expected a card type code"},
      {R"({"cards": [{"link_count": 0}]})", "cards[0].link_count: expected 1 to 32 links"},
      {R"({"runtime_store": "", "cards": [{}]})", "scenario.runtime_store: expected a name"},
      {R"({"runtime_store": "../up", "cards": [{}]})", "scenario.runtime_store: expected a name"},
      {R"({"runtime_store": 3, "cards": [{}]})", "scenario.runtime_store"},
      {R"({"runtime_store": "a", "store": "b", "cards": [{}]})", "not both"},
  };
  for (const auto& r : rows) {
    try {
      // Only scenario_error is caught below. An exception of an unrelated type escapes the loop
      // and fails the test, so a JSON library error that leaks out unconverted is noticed too.
      emu::parse_scenario(r.text, "bad.json");
      // This line is reached only when the bad text was accepted. The failure is not fatal, so the
      // remaining rows still run.
      ADD_FAILURE() << "accepted: " << r.text;
    } catch (const emu::scenario_error& e) {
      EXPECT_THAT(e.what(), HasSubstr("bad.json: ")) << r.text;
      EXPECT_THAT(e.what(), HasSubstr(r.message)) << r.text;
    }
  }
}

// The README's machine: one store for every program of the user, in the user's runtime folder, and
// nothing beside the scenario file.
TEST(Scenario, RuntimeStoreIsInTheUsersRuntimeFolder) {
  // The folder has to be in the environment before the load, because the store paths compared
  // below begin with it.
  const std::string runtime = temp_dir();
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const auto cards = emu::load_scenario(scenario_path("machine.json"));
  ASSERT_EQ(cards.size(), 3u);
  // The card's index ends the path, which gives each of the three cards a store of its own under
  // the folder named for the machine.
  for (const auto& c : cards)
    EXPECT_EQ(c.store, runtime + "/zt-emulator/machine/pcie_dma" + std::to_string(c.cfg.index));
}

// What the camera models refuse when the card is built, with the key named.
TEST(Scenario, CoaXPressCameraKeysAreChecked) {
  struct row {
    const char* camera;
    const char* message;
  };
  // These texts must pass the parser and fail only in the card's constructor. A camera without
  // "links" has link 0 only, so link 1 is already foreign to it; with two links the valid numbers
  // are 0 and 1, so link 2 is the first one refused.
  const row rows[] = {
      {R"({"kind": "cxp", "widht": 640})", "cxp camera 0.widht: unknown key"},
      {R"({"kind": "cxp", "faults": {"drop_evrey": 2}})", "cxp camera 0.faults.drop_evrey: unknown key"},
      {R"({"kind": "cxp", "faults": {"link_drop": {"link": 0, "after": 50}}})",
       "cxp camera 0.faults.link_drop.after: unknown key"},
      {R"({"kind": "cxp", "faults": {"link_drop": {"link": 1}}})",
       "cxp camera 0.faults.link_drop.link: link 1 is not the camera's: it has link 0 only"},
      {R"({"kind": "cxp", "links": 2, "faults": {"link_drop": {"link": 2, "after_ms": 5}}})",
       "cxp camera 0.faults.link_drop.link: link 2 is not the camera's: it has links 0 to 1"},
      {R"({"kind": "cxp", "width": 8})", "cxp camera 0.width: below the camera's minimum width of 16"},
      {R"({"kind": "cxp", "speed": "CXP12", "revision": "1.1"})",
       "cxp camera 0.revision: CXP10 and CXP12 need revision 2.0"},
      {R"({"kind": "cxp", "width": 640, "width_max": 320})", "cxp camera 0.width_max"},
      {R"({"kind": "cxp", "trigger": "Line7"})", "cxp camera 0.trigger"},
  };
  for (const auto& r : rows) {
    // Parsing stands outside the try block, so a refusal by the parser is not mistaken for one by
    // the camera model. The cards are parsed anew for each row and are not const, because the card
    // is moved into the model.
    auto cards =
        emu::parse_scenario(std::string(R"({"cards": [{"type": 384, "cameras": [)") + r.camera + "]}]}", "cam.json");
    try {
      emu::card_model card(std::move(cards.at(0)));
      ADD_FAILURE() << "accepted: " << r.camera;
    } catch (const std::runtime_error& e) {
      // The file and the card are named once, at the start.
      EXPECT_THAT(e.what(), StartsWith("cam.json: card 0: ")) << r.camera;
      // The search starts at position 1, just past the start of the name that opens the message,
      // so a hit could only be a second mention of the file.
      EXPECT_EQ(std::string(e.what()).find("cam.json", 1), std::string::npos) << e.what();
      EXPECT_THAT(e.what(), HasSubstr(r.message)) << r.camera;
    }
  }
}

// A Camera Link camera's refusal names the file and the card once, with the link.
TEST(Scenario, CameraLinkRefusalsNameTheFileOnce) {
  // The key refused here is one that CoaXPress cameras do accept inside link_drop, so the check
  // has to belong to the Camera Link model.
  auto cards = emu::parse_scenario(
      R"({"cards": [{"type": 400, "cameras": [{"kind": "cl", "faults": {"link_drop": {"link": 1}}}]}]})", "cl.json");
  try {
    emu::card_model card(std::move(cards.at(0)));
    ADD_FAILURE() << "accepted a link_drop with a link";
  } catch (const std::runtime_error& e) {
    // The whole text is compared, not a part of it, so a file or card named twice would fail here.
    EXPECT_STREQ(e.what(), "cl.json: card 0, link 0: Camera Link camera: link_drop: unknown key \"link\"");
  }
}

// Hostile files: bounded nesting, size, kind of file and card count, each refused with the
// file and the limit named.
TEST(Scenario, HostileFilesAreBounded) {
  // The brackets balance, so the text is well-formed JSON and depth is the only reason to refuse
  // it.
  const std::string deep = std::string(50000, '[') + std::string(50000, ']');
  try {
    emu::parse_scenario(deep, "deep.json");
    ADD_FAILURE() << "accepted a 50000-deep file";
  } catch (const emu::scenario_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("deep.json: nested deeper than 1000 levels"));
  }
  std::string many = R"({"cards": [)";
  // Indexes run from 0 to 127 and the 129th card gets 128 % 128 = 0 again. No index is out of
  // range, but one repeats, so the message expected below also requires the card count to be
  // checked before duplicate indexes.
  for (int i = 0; i < 129; ++i) many += std::string(i ? "," : "") + R"({"index": )" + std::to_string(i % 128) + "}";
  many += "]}";
  try {
    emu::parse_scenario(many, "many.json");
    ADD_FAILURE() << "accepted 129 cards";
  } catch (const emu::scenario_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("many.json: scenario.cards: 129 cards, more than the 128"));
  }
  const std::string dir = temp_dir();
  const std::string fifo = dir + "/fifo.json";
  // If the FIFO could not be made, the loop below would meet a missing file and test something
  // else, so the test stops here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The kind of file has to be checked before any reading: opening a FIFO that has no writer
  // blocks, and /dev/zero has no end, so a plain read would hang the test instead of failing it.
  for (const std::string& path : {fifo, std::string("/dev/zero"), dir}) {
    try {
      emu::load_scenario(path);
      ADD_FAILURE() << "read " << path;
    } catch (const emu::scenario_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(path + ": not a regular file"));
    }
  }
  const std::string big = dir + "/big.json";
  {
    // The inner scope closes the stream, which flushes it, before the loader looks at the size.
    std::ofstream out(big);
    // The filler alone is as long as the limit, so the JSON around it puts the file just over. The
    // text is otherwise valid, which leaves size as the reason for the refusal. The limit is
    // spelled out as a number in the message below, so the two must change together.
    out << R"({"cards": [], "description": ")" << std::string(emu::kMaxScenarioBytes, 'x') << "\"}";
  }
  try {
    emu::load_scenario(big);
    ADD_FAILURE() << "read a file over the size limit";
  } catch (const emu::scenario_error& e) {
    EXPECT_THAT(e.what(), HasSubstr(big + ": larger than 16777216 bytes"));
  }
}

TEST(Scenario, MissingFileNamesTheFile) {
  try {
    emu::load_scenario("/nonexistent/machine.json");
    ADD_FAILURE();
  } catch (const emu::scenario_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("/nonexistent/machine.json: cannot be read"));
    // The system's own reason must follow the path, so that a missing file can be told from an
    // unreadable one.
    EXPECT_THAT(e.what(), HasSubstr("No such file"));
  }
}

TEST(Scenario, BadFileThroughTheLibraryMeansNoCard) {
  const std::string path = write_scenario(R"({"cards": [{"type": 384, "colour": "red"}]})");
  use_scenario(path);
  // The handle starts as a value other than null, so the last check proves that a failed create
  // sets it to null and does not merely leave it alone.
  pdd_hdl h = reinterpret_cast<pdd_hdl>(0x1);
  CaptureStderr();
  EXPECT_FALSE(pcie_dma_create_with_index(&h, 0, true));
  const std::string err = GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr(path));
  EXPECT_THAT(err, HasSubstr("unknown field \"colour\""));
  EXPECT_EQ(h, nullptr);
}

TEST(Scenario, CardIndexesFollowTheFile) {
  // The gap between 0 and 3 tells an index lookup from a lookup by position: the second card of
  // the file must answer to 3, not to 1.
  use_scenario(write_scenario(R"({"cards": [{"index": 0, "type": 384}, {"index": 3, "type": 385}]})"));
  pdd_hdl a = nullptr, b = nullptr, c = nullptr;
  EXPECT_TRUE(pcie_dma_create_with_index(&a, 0, true));
  EXPECT_FALSE(pcie_dma_create_with_index(&b, 1, true));  // node 1 missing
  EXPECT_TRUE(pcie_dma_create_with_index(&c, 3, true));
  pdd_channel_info_t ch{};
  ASSERT_TRUE(pcie_get_channel_info(c, &ch));
  // Type 385 belongs to the second entry alone, so it proves that index 3 opened that card and not
  // the first one.
  EXPECT_EQ(ch.card_type, 385);
  pcie_dma_destroy(a);
  pcie_dma_destroy(c);
}
