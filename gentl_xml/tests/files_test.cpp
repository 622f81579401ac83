// Feature values of in-memory node maps saved to and loaded from JSON and persistence files.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "gentl_xml/node_map_files.h"
#include "jsondoc/jsondoc.hpp"
#include "log_capture.h"
#include "values_xml.h"

using namespace xml_test;
namespace fs = std::filesystem;

namespace {

// Builds the description most tests share. Width, Height, Name, Reverse, Gain and LUTValue are
// streamable and end up in a saved file; Hidden and the two selectors are not, and the Reset
// command is not expected there either. Gain has one value per GainSelector entry, LUTValue one
// per LUTIndex from 0 to 3. `extra` is appended after these nodes.
std::string selector_xml(const std::string& extra = "") {
  return description(R"(<Category Name="Root"><pFeature>ImageFormatControl</pFeature><pFeature>AnalogControl</pFeature>
  <pFeature>LUTControl</pFeature><pFeature>Reset</pFeature></Category>
<Category Name="ImageFormatControl"><pFeature>Width</pFeature><pFeature>Height</pFeature><pFeature>Name</pFeature>
  <pFeature>Reverse</pFeature><pFeature>Hidden</pFeature></Category>
<Category Name="AnalogControl"><pFeature>GainSelector</pFeature><pFeature>Gain</pFeature></Category>
<Category Name="LUTControl"><pFeature>LUTIndex</pFeature><pFeature>LUTValue</pFeature></Category>
<Category Name="Empty"><pFeature>Reset</pFeature></Category>
<Integer Name="Width"><Streamable>Yes</Streamable><Value>1920</Value><Min>-64</Min><Max>4096</Max></Integer>
<Integer Name="Height"><Streamable>Yes</Streamable><Value>1080</Value><Min>1</Min><Max>4096</Max></Integer>
<Integer Name="Hidden"><Value>3</Value></Integer>
<String Name="Name"><Streamable>Yes</Streamable><Value>cam</Value></String>
<Boolean Name="Reverse"><Streamable>Yes</Streamable><Value>0</Value></Boolean>
<Command Name="Reset"><Streamable>Yes</Streamable><Value>0</Value><CommandValue>1</CommandValue></Command>
<Enumeration Name="GainSelector"><pSelected>Gain</pSelected>
  <EnumEntry Name="GainSelector_AnalogAll"><Value>0</Value><Symbolic>AnalogAll</Symbolic></EnumEntry>
  <EnumEntry Name="GainSelector_Tap"><pIsAvailable>Zero</pIsAvailable><Value>1</Value><Symbolic>Tap</Symbolic></EnumEntry>
  <EnumEntry Name="GainSelector_DigitalAll"><Value>2</Value><Symbolic>DigitalAll</Symbolic></EnumEntry>
  <Value>2</Value></Enumeration>
<Float Name="Gain"><Streamable>Yes</Streamable><pIndex>GainSelector</pIndex>
  <ValueIndexed Index="0">1.5</ValueIndexed><ValueIndexed Index="2">2.0</ValueIndexed><ValueDefault>0</ValueDefault>
  <Min>0</Min><Max>48</Max></Float>
<Integer Name="LUTIndex"><pSelected>LUTValue</pSelected><Value>1</Value><Min>0</Min><Max>3</Max><pInc>LUTInc</pInc></Integer>
<Integer Name="LUTInc"><Value>1</Value></Integer>
<Integer Name="LUTValue"><Streamable>Yes</Streamable><pIndex>LUTIndex</pIndex>
  <ValueIndexed Index="0">10</ValueIndexed><ValueIndexed Index="1">11</ValueIndexed><ValueIndexed Index="2">12</ValueIndexed>
  <ValueIndexed Index="3">-13</ValueIndexed><ValueDefault>0</ValueDefault><Min>-100</Min><Max>100</Max></Integer>
)" + extra);
}

// Gives each test its own folder, an empty log and a freshly loaded map, so values changed or
// messages logged by one test do not reach the next.
class node_map_files : public ::testing::Test {
 public:
  void SetUp() override {
    test_log::clear();
    // Process id and test name together keep test processes running at the same time out of each
    // other's folders.
    dir = fs::temp_directory_path() / ("gentl_xml_files_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    map._LoadXMLFromString(selector_xml());
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string file(const char* name) const { return (dir / name).string(); }
  // A file that cannot be opened reads as an empty text, not as an error.
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The temporary stream is closed at the end of the statement, so the text is on file before the
  // next call reads it.
  static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  // The name must be that of an Integer node of `map`; there is no check for a missing one.
  int64_t integer(const char* name) { return genapi::CIntegerPtr(map._GetNode(name))->GetValue(); }
  fs::path dir;
  genapi::CNodeMapRef map{"Device"};
};

TEST_F(node_map_files, the_width_height_gain_example) {
  ASSERT_TRUE(gentl_xml::save_node_map(file("a.json"), map));
  jsondoc::doc d = jsondoc::doc::from_file(file("a.json"));
  // The members follow the order of the category's pFeature entries. Hidden is listed there too
  // but is not streamable, so it is absent.
  EXPECT_EQ(d.get_const("/Root/ImageFormatControl").to_string(),
            R"({"Width":1920,"Height":1080,"Name":"cam","Reverse":false})");
  // A selected feature becomes an object with one member per selector entry. Tap is missing
  // because its availability hangs on the node Zero, and 2.0 keeps its decimal so that it loads
  // back as a real number.
  EXPECT_EQ(d.get_const("/Root/AnalogControl").to_string(), R"({"Gain":{"AnalogAll":1.5,"DigitalAll":2.0}})");
  EXPECT_TRUE(d.get_const("/Root/AnalogControl/Gain/AnalogAll").is_real());
  // Selectors are set back to where they were; the file is pretty-printed with four spaces.
  EXPECT_EQ(genapi::CEnumerationPtr(map._GetNode("GainSelector"))->GetIntValue(), 2);
  EXPECT_EQ(integer("LUTIndex"), 1);
  EXPECT_NE(read(file("a.json")).find("\n    \"Root\": {\n        \"ImageFormatControl\""), std::string::npos);
}

TEST_F(node_map_files, an_integer_selector_is_walked_from_minimum_to_maximum_and_loads_back) {
  ASSERT_TRUE(gentl_xml::save_node_map(file("a.json"), map));
  jsondoc::doc d = jsondoc::doc::from_file(file("a.json"));
  // The walk starts at Min 0 and goes to Max 3 in steps of LUTInc, which is 1, giving four keys.
  // JSON member names are strings, so the index values are written as text.
  EXPECT_EQ(d.get_const("/Root/LUTControl/LUTValue").to_string(), R"({"0":10,"1":11,"2":12,"3":-13})");
  // Key 3 stands before key 0, so index 0 is written last; the checks of LUTIndex and LUTValue
  // right after the load depend on that order.
  write(file("b.json"), R"({"Root":{"LUTControl":{"LUTValue":{"3":33,"0":-5}},
        "ImageFormatControl":{"Width":640,"Height":480,"Name":"x","Reverse":true},
        "AnalogControl":{"Gain":{"AnalogAll":3.0}}, "Unknown":{"a":1}}})");
  // A member no feature has is not applied, and said: the rest is loaded.
  std::vector<std::string> not_applied;
  EXPECT_FALSE(gentl_xml::load_node_map(file("b.json"), map, &not_applied));
  EXPECT_EQ(not_applied, std::vector<std::string>{"/Unknown: no such feature in Root"});
  EXPECT_EQ(integer("Width"), 640);
  EXPECT_EQ(integer("Height"), 480);
  EXPECT_TRUE(genapi::CBooleanPtr(map._GetNode("Reverse"))->GetValue());
  // Loading leaves a selector at the last value it selected.
  EXPECT_EQ(integer("LUTIndex"), 0);
  EXPECT_EQ(integer("LUTValue"), -5);
  // LUTValue shows only the selected index, so 3 has to be selected before the 33 loaded for it
  // can be seen. The same goes for Gain, where entry 0 is AnalogAll.
  genapi::CIntegerPtr(map._GetNode("LUTIndex"))->SetValue(3);
  EXPECT_EQ(integer("LUTValue"), 33);
  genapi::CEnumerationPtr(map._GetNode("GainSelector"))->SetIntValue(0);
  EXPECT_DOUBLE_EQ(genapi::CFloatPtr(map._GetNode("Gain"))->GetValue(), 3.0);
}

TEST_F(node_map_files, the_integer_selector_walk_is_bounded) {
  genapi::CIntegerPtr inc = map._GetNode("LUTInc");
  // With an increment of 0 a walk from 0 towards 3 would never get further. The feature is given
  // up with a warning while the save as a whole still succeeds.
  inc->SetValue(0);
  ASSERT_TRUE(gentl_xml::save_node_map(file("a.json"), map));
  jsondoc::doc d = jsondoc::doc::from_file(file("a.json"));
  EXPECT_EQ(d.get_const("/Root/LUTControl").to_string(), "");  // nothing to write for LUTValue
  EXPECT_EQ(d.get_const("/Root/ImageFormatControl/Width").get_int64(0), 1920);
  EXPECT_EQ(test_log::count("WARNING", "feature LUTValue not saved: Node 'LUTIndex': increment 0 is not positive"), 1);
  // The selector is back at its starting value although the walk was refused.
  EXPECT_EQ(integer("LUTIndex"), 1);

  // The range ends at the largest 64-bit integer, where one more step would overflow. The walk has
  // to notice the end before stepping on, and must give exactly the two keys ending in 806 and
  // 807.
  genapi::CNodeMapRef top{"Device"};
  top._LoadXMLFromString(description(R"(<Category Name="Root"><pFeature>V</pFeature></Category>
<Integer Name="S"><pSelected>V</pSelected><Value>9223372036854775807</Value><Min>9223372036854775806</Min>
  <Max>9223372036854775807</Max></Integer>
<Integer Name="V"><Streamable>Yes</Streamable><Value>4</Value></Integer>)"));
  ASSERT_TRUE(gentl_xml::save_node_map(file("b.json"), top));
  EXPECT_EQ(jsondoc::doc::from_file(file("b.json")).root().to_string(),
            R"({"Root":{"V":{"9223372036854775806":4,"9223372036854775807":4}}})");
}

// Wo is write-only and has no value to read, and JSON has no notation for NaN. Each costs one
// warning and its own member; A, B and Two around them are still written and the save answers
// true.
TEST_F(node_map_files, unreadable_and_non_finite_features_are_skipped_and_the_rest_written) {
  genapi::CNodeMapRef m{"Device"};
  m._LoadXMLFromString(description(R"(<Category Name="Root"><pFeature>A</pFeature><pFeature>Wo</pFeature>
  <pFeature>Nan</pFeature><pFeature>B</pFeature><pFeature>Two</pFeature></Category>
<Integer Name="A"><Streamable>Yes</Streamable><Value>-5</Value></Integer>
<Integer Name="Wo"><ImposedAccessMode>WO</ImposedAccessMode><Streamable>Yes</Streamable><Value>1</Value></Integer>
<Float Name="Nan"><Streamable>Yes</Streamable><Value>nan</Value></Float>
<Integer Name="B"><Streamable>Yes</Streamable><Value>7</Value></Integer>
<Float Name="Two"><Streamable>Yes</Streamable><Value>2.0</Value></Float>)"));
  ASSERT_TRUE(gentl_xml::save_node_map(file("a.json"), m));
  EXPECT_EQ(jsondoc::doc::from_file(file("a.json")).root().to_string(), R"({"Root":{"A":-5,"B":7,"Two":2.0}})");
  EXPECT_EQ(test_log::count("WARNING", "feature Wo not saved: "), 1);
  EXPECT_EQ(test_log::count("WARNING", "feature Nan not saved: "), 1);
  // An integer where a float belongs is a type mismatch: logged, the rest loaded, false.
  write(file("b.json"), R"({"Root":{"A":7,"Two":2,"B":-5}})");
  EXPECT_FALSE(gentl_xml::load_node_map(file("b.json"), m));
  EXPECT_EQ(test_log::count("WARNING", "feature /Two not loaded: 2 is no real number"), 1);
  EXPECT_EQ(genapi::CIntegerPtr(m._GetNode("A"))->GetValue(), 7);
  // B stands after the mismatched Two in the file, so its new value shows that loading went on
  // past the error.
  EXPECT_EQ(genapi::CIntegerPtr(m._GetNode("B"))->GetValue(), -5);
}

TEST_F(node_map_files, a_map_without_anything_to_save_writes_an_empty_object) {
  genapi::CNodeMapRef m{"Device"};
  m._LoadXMLFromString(description(R"(<Category Name="Root"><pFeature>Hidden</pFeature></Category>
<Integer Name="Hidden"><Value>3</Value></Integer>)"));
  ASSERT_TRUE(gentl_xml::save_node_map(file("a.json"), m));
  // Hidden is not streamable, so not even a Root member is written, but the file is still valid
  // JSON.
  EXPECT_EQ(read(file("a.json")), "{}");
}

TEST_F(node_map_files, several_maps_under_their_module_paths) {
  genapi::CNodeMapRef other{"Device"};
  other._LoadXMLFromString(selector_xml());
  genapi::CIntegerPtr(other._GetNode("Width"))->SetValue(100);
  // Each name is used as a JSON pointer: "/a/b" puts the map's Root under member b of member a.
  // "nope" lacks the leading slash, so that map is left out with a warning, and neither saving nor
  // loading fails because of it.
  const gentl_xml::named_maps maps = {{"/a/b", map}, {"/c", other}, {"nope", map}};
  ASSERT_TRUE(gentl_xml::save_node_map(file("a.json"), maps));
  jsondoc::doc d = jsondoc::doc::from_file(file("a.json"));
  EXPECT_EQ(d.get_const("/a/b/Root/ImageFormatControl/Width").get_int64(0), 1920);
  EXPECT_EQ(d.get_const("/c/Root/ImageFormatControl/Width").get_int64(0), 100);
  // The two top-level members are a and c.
  EXPECT_EQ(d.root().size(), 2u);
  EXPECT_EQ(test_log::count("WARNING", "node map nope not saved: its name is no JSON pointer"), 1);

  // Both widths are moved away from the saved values first, otherwise the checks after the load
  // would pass even if nothing had been loaded.
  genapi::CIntegerPtr(map._GetNode("Width"))->SetValue(8);
  genapi::CIntegerPtr(other._GetNode("Width"))->SetValue(8);
  ASSERT_TRUE(gentl_xml::load_node_map(file("a.json"), maps));
  EXPECT_EQ(integer("Width"), 1920);
  EXPECT_EQ(genapi::CIntegerPtr(other._GetNode("Width"))->GetValue(), 100);
  // A map the file has nothing for is left alone; the file's modules that no map is are said.
  genapi::CIntegerPtr(map._GetNode("Width"))->SetValue(8);
  std::vector<std::string> not_applied;
  EXPECT_FALSE(gentl_xml::load_node_map(file("a.json"), {{"/x", map}}, &not_applied));
  EXPECT_EQ(integer("Width"), 8);
  // The 10 values of each module are Width, Height, Name and Reverse, two Gain entries and four
  // LUTValue indexes: 4 + 2 + 4.
  EXPECT_EQ(not_applied,
            (std::vector<std::string>{"/a/b: no open module has this name; its 10 values were not applied",
                                      "/c: no open module has this name; its 10 values were not applied"}));
}

// A module is kept under the name that identifies it for its user; an older file knows it by
// another name (its alias), and two modules of one name go under their aliases.
TEST_F(node_map_files, names_aliases_and_two_modules_of_one_name) {
  genapi::CNodeMapRef other{"Device"};
  other._LoadXMLFromString(selector_xml());
  genapi::CIntegerPtr(other._GetNode("Width"))->SetValue(100);
  ASSERT_TRUE(gentl_xml::save_node_map(file("old.json"), {{"/old/path/cam.cti/dev", map}}));
  genapi::CIntegerPtr(map._GetNode("Width"))->SetValue(8);
  // The file holds the module only under its long path. The new name finds nothing there, so the
  // load has to fall back to the alias given as the third member.
  ASSERT_TRUE(gentl_xml::load_node_map(file("old.json"), {{"/cam.cti/dev", map, "/old/path/cam.cti/dev"}}));
  EXPECT_EQ(integer("Width"), 1920);

  // Under their common name the two maps would claim the same place in the file. The different
  // widths, 1920 and 100, show which map each alias received.
  const gentl_xml::named_maps twins = {{"/cam.cti/dev", map, "/a/cam.cti/dev"},
                                       {"/cam.cti/dev", other, "/b/cam.cti/dev"}};
  ASSERT_TRUE(gentl_xml::save_node_map(file("twins.json"), twins));
  jsondoc::doc d = jsondoc::doc::from_file(file("twins.json"));
  EXPECT_EQ(d.get_const("/a/cam.cti/dev/Root/ImageFormatControl/Width").get_int64(0), 1920);
  EXPECT_EQ(d.get_const("/b/cam.cti/dev/Root/ImageFormatControl/Width").get_int64(0), 100);
  EXPECT_EQ(
      test_log::count("WARNING", "node map /cam.cti/dev saved as /a/cam.cti/dev: another module has the same name"), 1);
  genapi::CIntegerPtr(map._GetNode("Width"))->SetValue(8);
  genapi::CIntegerPtr(other._GetNode("Width"))->SetValue(8);
  // Loading the same pair has to follow the aliases as well, or both maps would end up with one
  // width.
  ASSERT_TRUE(gentl_xml::load_node_map(file("twins.json"), twins));
  EXPECT_EQ(integer("Width"), 1920);
  EXPECT_EQ(genapi::CIntegerPtr(other._GetNode("Width"))->GetValue(), 100);
}

TEST_F(node_map_files, bad_files_are_refused_with_a_log_line_and_change_nothing) {
  // 2000 open brackets that are never closed: the parser has to answer with an error and not
  // exhaust the stack.
  std::string deep(2000, '[');
  struct row {
    const char* name;
    std::string text;
    const char* error;
  } rows[] = {
      {"bad.json", "{\"Root\": {", "Failed to load json file "},
      {"nan.json", "{\"Root\": NaN}", "Failed to load json file "},
      {"deep.json", "{\"Root\":" + deep, "Failed to load json file "},
      {"array.json", "[1, 2]", "the top level is no object"},
      {"empty.json", "", "Failed to load json file "},
  };
  for (const auto& r : rows) {
    // Clearing the log per row makes the count of one error belong to this file alone.
    test_log::clear();
    write(file(r.name), r.text);
    EXPECT_FALSE(gentl_xml::load_node_map(file(r.name), map)) << r.name;
    EXPECT_EQ(test_log::count("ERROR", r.error), 1) << r.name;
    EXPECT_EQ(integer("Width"), 1920) << r.name;
  }
  EXPECT_FALSE(gentl_xml::load_node_map(file("missing.json"), map));
  // The folders on the way to the file do not exist, and saving does not create them.
  EXPECT_FALSE(gentl_xml::save_node_map((dir / "no" / "such" / "a.json").string(), map));
  EXPECT_EQ(test_log::count("ERROR", "Failed to write JSON to file "), 1);
}

TEST_F(node_map_files, wrong_members_are_logged_and_the_rest_loaded) {
  // Mixes wrong types, a Height above its maximum of 4096, an unknown enumeration entry and
  // selector keys that are no number or lie outside 0 to 3. Among them stand two good values,
  // DigitalAll 4.0 and index 2 with 50, which must still arrive.
  write(file("a.json"), R"({"Root":{"ImageFormatControl":{"Width":"wide","Height":99999,"Name":5,"Reverse":1},
        "AnalogControl":{"GainSelector":"Nope","Gain":{"Nope":1.0,"AnalogAll":"x","DigitalAll":4.0}},
        "LUTControl":{"LUTValue":{"x":1,"99":2,"2":50}, "LUTIndex":[]}}})");
  std::vector<std::string> not_applied;
  EXPECT_FALSE(gentl_xml::load_node_map(file("a.json"), map, &not_applied));
  // Features are reported in the order of the category's pFeature list and not of the file:
  // LUTIndex comes before LUTValue here, though the file has them the other way round. Within one
  // feature the keys keep the file's order.
  const char* const refused[] = {"/ImageFormatControl/Width: \"wide\" is no 64-bit integer",
                                 "/ImageFormatControl/Height: ",
                                 "/ImageFormatControl/Name: 5 is no string",
                                 "/ImageFormatControl/Reverse: 1 is no boolean",
                                 "/AnalogControl/GainSelector: \"Nope\" is no entry name",
                                 "/AnalogControl/Gain[Nope]: no entry of GainSelector",
                                 "/AnalogControl/Gain[AnalogAll]: \"x\" is no real number",
                                 "/LUTControl/LUTIndex: [] is no 64-bit integer",
                                 "/LUTControl/LUTValue[x]: no integer selector value",
                                 "/LUTControl/LUTValue[99]: "};
  ASSERT_EQ(not_applied.size(), std::size(refused)) << ::testing::PrintToString(not_applied);
  for (size_t i = 0; i < std::size(refused); ++i) {
    // Only the beginning is compared, so an entry that ends after the colon leaves the reason
    // open.
    EXPECT_EQ(not_applied[i].rfind(refused[i], 0), 0u) << not_applied[i];
    // Cuts the entry at its first colon and blank, leaving the feature's place, such as
    // "/AnalogControl/Gain[Nope]". The log must name the same place exactly once.
    const std::string at = std::string(refused[i]).substr(0, std::string(refused[i]).find(": "));
    EXPECT_EQ(test_log::count("WARNING", "feature " + at + " not loaded: "), 1) << at;
  }
  EXPECT_EQ(integer("Width"), 1920);
  genapi::CEnumerationPtr(map._GetNode("GainSelector"))->SetIntValue(2);
  EXPECT_DOUBLE_EQ(genapi::CFloatPtr(map._GetNode("Gain"))->GetValue(), 4.0);
  genapi::CIntegerPtr(map._GetNode("LUTIndex"))->SetValue(2);
  EXPECT_EQ(integer("LUTValue"), 50);
}

TEST_F(node_map_files, a_persistence_file_round_trips) {
  ASSERT_TRUE(gentl_xml::save_persist(file("a.cfg"), map));
  const std::string text = read(file("a.cfg"));
  EXPECT_EQ(text.rfind("# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n", 0), 0u) << text;
  // Each feature is one line, its name and value separated by a tab.
  EXPECT_NE(text.find("Width\t1920\n"), std::string::npos) << text;
  genapi::CNodeMapRef other{"Device"};
  other._LoadXMLFromString(selector_xml());
  // The second map is made to differ first: Width becomes 2 and the value at LUT index 3 becomes
  // 0. The round trip has to bring back 1920 and -13.
  genapi::CIntegerPtr(other._GetNode("Width"))->SetValue(2);
  genapi::CIntegerPtr(other._GetNode("LUTIndex"))->SetValue(3);
  genapi::CIntegerPtr(other._GetNode("LUTValue"))->SetValue(0);
  ASSERT_TRUE(gentl_xml::load_persist(file("a.cfg"), other));
  EXPECT_EQ(genapi::CIntegerPtr(other._GetNode("Width"))->GetValue(), 1920);
  // The load may have moved the selector, so index 3 is selected again before reading.
  genapi::CIntegerPtr(other._GetNode("LUTIndex"))->SetValue(3);
  EXPECT_EQ(genapi::CIntegerPtr(other._GetNode("LUTValue"))->GetValue(), -13);
}

TEST_F(node_map_files, persistence_stream_errors_are_logged_and_answer_false) {
  ASSERT_TRUE(gentl_xml::save_node_map(file("a.json"), map));
  // The four files are JSON, an empty file, one with a different marker line and one with none.
  // Each is refused as a whole, so the Width of 8 that two of them carry must not reach the map.
  write(file("empty.cfg"), "");
  write(file("bagger.cfg"), "# {4709CB3C-7322-4460-84C3-DA11DDA09939}\nWidth\t8\n");
  write(file("noguid.cfg"), "Width\t8\n");
  for (const char* f : {"a.json", "empty.cfg", "bagger.cfg", "noguid.cfg"}) {
    test_log::clear();
    EXPECT_FALSE(gentl_xml::load_persist(file(f), map)) << f;
    EXPECT_EQ(test_log::count("ERROR", "failed to load node map to "), 1) << f;
    EXPECT_EQ(integer("Width"), 1920) << f;
  }
  EXPECT_FALSE(gentl_xml::load_persist(file("missing.cfg"), map));
  EXPECT_EQ(test_log::count("ERROR", "failed to open file "), 1);
  EXPECT_FALSE(gentl_xml::save_persist((dir / "no" / "a.cfg").string(), map));
  EXPECT_EQ(test_log::count("ERROR", "failed to save node map to " + (dir / "no" / "a.cfg").string() + ": "), 1);
  // A value out of range: the rest is written, the answer is false.
  write(file("range.cfg"), "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\nWidth\t99999\nHeight\t77\n");
  EXPECT_FALSE(gentl_xml::load_persist(file("range.cfg"), map));
  // Height stands after the refused Width, which is above its maximum of 4096, so 77 shows that
  // the remaining lines were still applied.
  EXPECT_EQ(integer("Height"), 77);
  EXPECT_EQ(test_log::count("ERROR", "failed to load node map to " + file("range.cfg")), 1);
}

// Lists the folder in sorted order, because directory_iterator promises none. Comparing with the
// full list also reveals a temporary file left behind.
std::vector<std::string> names_in(const fs::path& d) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// An existing file is replaced by a new one renamed over it (its own permissions kept, through a
// link where the link points); a write that fails midway leaves the old file whole and nothing else.
TEST_F(node_map_files, a_persistence_file_is_replaced_whole_or_not_at_all) {
  write(file("keep.cfg"), "GOOD CFG\n");
  ::chmod(file("keep.cfg").c_str(), 0640);
  struct stat before {};
  ASSERT_EQ(::stat(file("keep.cfg").c_str(), &before), 0);
  ASSERT_TRUE(gentl_xml::save_persist(file("keep.cfg"), map));
  struct stat after {};
  ASSERT_EQ(::stat(file("keep.cfg").c_str(), &after), 0);
  // A different inode shows that a new file took the place of the old one and that it was not
  // rewritten in place. The mask drops the file type bits and leaves the permissions, which must
  // be the 0640 set above.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_NE(read(file("keep.cfg")).find("Width\t1920\n"), std::string::npos);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"keep.cfg"});

  // The relative target is resolved from the link's own folder, so the link leads to keep.cfg
  // beside it.
  fs::create_symlink("keep.cfg", dir / "link.cfg");
  write(file("keep.cfg"), "GOOD CFG\n");
  ASSERT_TRUE(gentl_xml::save_persist(file("link.cfg"), map));
  EXPECT_TRUE(fs::is_symlink(dir / "link.cfg"));
  EXPECT_NE(read(file("keep.cfg")).find("Width\t1920\n"), std::string::npos);
  fs::remove(dir / "link.cfg");

  // A disk that fills up midway, as the file size limit makes it (this holds for root too).
  write(file("keep.cfg"), "GOOD CFG\n");
  // Writing past the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored the write fails with an error the code can report.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // The marker line alone takes 41 bytes, so a limit of 20 is passed within the first line. Only
  // the soft limit is lowered, which lets the old one be restored without privileges.
  small.rlim_cur = 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked later, since the limit holds for the whole process and has to
  // be lifted before anything else writes to a file.
  const bool saved = gentl_xml::save_persist(file("keep.cfg"), map);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(saved);
  EXPECT_EQ(read(file("keep.cfg")), "GOOD CFG\n");
  // The partly written new file must be gone as well.
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"keep.cfg"});
  EXPECT_EQ(
      test_log::count("ERROR", "failed to save node map to " + file("keep.cfg") + ": feature file " + file("keep.cfg") +
                                   " was not written: the file is larger than this process may write; the old "
                                   "file is kept as it was"),
      1);

  // Nothing is written over a folder.
  fs::create_directory(dir / "sub.cfg");
  EXPECT_FALSE(gentl_xml::save_persist(file("sub.cfg"), map));
  EXPECT_TRUE(fs::is_directory(dir / "sub.cfg"));
}

}  // namespace
