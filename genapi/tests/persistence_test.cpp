// Feature bags: the text format, a store/load round trip that restores every selected value, and
// the errors of bad streams and values that do not fit.
#include <gtest/gtest.h>

#include <sstream>

#include "register_port.h"

using namespace genapi;
using genapi_test::RegisterPort;

namespace {

// Each Device owns its map and its port, so nothing written to one can show up in another except
// by way of a bag.
struct Device {
  Device() {
    map._LoadXMLFromFile(genapi_test::fixture_path("all_nodes.xml"));
    map._Connect(&port, "Device");
  }
  template <class T>
  CPointer<T> get(const char* name) {
    return CPointer<T>(map._GetNode(name));
  }
  CNodeMapRef map;
  RegisterPort port;
};

TEST(Persistence, RoundTripRestoresEverySelectedValue) {
  Device a;
  a.get<IInteger>("Width")->SetValue(640);
  a.get<IInteger>("Height")->SetValue(480);
  a.get<IInteger>("OffsetX")->SetValue(-2);
  a.get<IEnumeration>("PixelFormat")->FromString("Mono16");
  a.get<IFloat>("Gain")->SetValue(12.5);
  // The many decimals are there to show up a text format that writes too few digits.
  a.get<IFloat>("ExposureAbs")->SetValue(1234.567891234);
  a.get<IBoolean>("ReverseX")->SetValue(true);
  a.get<IString>("DeviceUserID")->SetValue("cam-7");
  const char* sel[] = {"All", "Red", "Blue"};
  // SelGain stands for a different register for each selector entry, so the selector has to be set
  // before each write. The values become 11, 22 and 33.
  for (int i = 0; i < 3; ++i) {
    a.get<IEnumeration>("GainSelector")->FromString(sel[i]);
    a.get<IInteger>("SelGain")->SetValue(11 * (i + 1));
  }
  // Red is neither the first nor the last entry visited, so the check after storing can tell a
  // restored selector from one left where the walk ended.
  a.get<IEnumeration>("GainSelector")->FromString("Red");
  // An integer can act as selector too. Index 1 is filled first and index 0 left selected, so
  // storing has to move the index to find the 55.
  a.get<IInteger>("LutIndex")->SetValue(1);
  a.get<IInteger>("LutValue")->SetValue(55);
  a.get<IInteger>("LutIndex")->SetValue(0);
  a.get<IInteger>("LutValue")->SetValue(33);

  CFeatureBag bag;
  int64_t n = bag.StoreToBag(a.map._Ptr());
  EXPECT_GT(n, 10);
  EXPECT_EQ(a.get<IEnumeration>("GainSelector")->ToString(), "Red") << "storing leaves the selector as it was";
  std::stringstream file;
  file << bag;
  std::string text = file.str();
  // With a start position of 0, rfind can match only at the very beginning, which makes this a
  // prefix test.
  EXPECT_EQ(text.rfind("# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n", 0), 0u);
  EXPECT_NE(text.find("Width\t640\n"), std::string::npos);
  // The selector line must stand directly before the value it selects, because loading writes the
  // lines in order.
  EXPECT_NE(text.find("GainSelector\tBlue\nSelGain\t33\n"), std::string::npos);
  EXPECT_NE(text.find("GainSelector\tRed\n"), std::string::npos);
  EXPECT_NE(text.find("PixelFormat\tMono16\n"), std::string::npos);
  EXPECT_NE(text.find("DeviceUserID\tcam-7\n"), std::string::npos);
  EXPECT_EQ(text.find("DeviceVendorName"), std::string::npos) << "read-only features are not stored";
  EXPECT_EQ(text.find("AcquisitionStart"), std::string::npos) << "commands are not stored";

  Device b;
  CFeatureBag loaded;
  // Loading goes through the text and not through the first bag, so both the writer and the parser
  // are covered.
  file >> loaded;
  EXPECT_EQ(loaded.Entries(), bag.Entries());
  gcstring_vector errors;
  // The check for an empty list is needed, as front() on an empty vector is undefined.
  EXPECT_TRUE(loaded.LoadFromBag(b.map._Ptr(), true, &errors)) << (errors.empty() ? "" : errors.front());
  EXPECT_EQ(b.get<IInteger>("Width")->GetValue(), 640);
  EXPECT_EQ(b.get<IInteger>("Height")->GetValue(), 480);
  EXPECT_EQ(b.get<IInteger>("OffsetX")->GetValue(), -2);
  EXPECT_EQ(b.get<IEnumeration>("PixelFormat")->ToString(), "Mono16");
  EXPECT_DOUBLE_EQ(b.get<IFloat>("Gain")->GetValue(), 12.5);
  // EXPECT_EQ is deliberate here, since EXPECT_DOUBLE_EQ would let the last few bits differ.
  EXPECT_EQ(b.get<IFloat>("ExposureAbs")->GetValue(), 1234.567891234) << "floats survive exactly";
  EXPECT_TRUE(b.get<IBoolean>("ReverseX")->GetValue());
  EXPECT_EQ(b.get<IString>("DeviceUserID")->GetValue(), "cam-7");
  for (int i = 0; i < 3; ++i) {
    b.get<IEnumeration>("GainSelector")->FromString(sel[i]);
    EXPECT_EQ(b.get<IInteger>("SelGain")->GetValue(), 11 * (i + 1)) << sel[i];
  }
  // Reading the port's memory proves that Red's 22 arrived in its own register and was not merely
  // held in the map.
  EXPECT_EQ(b.port.get32le(0x204), 22u);
  b.get<IInteger>("LutIndex")->SetValue(1);
  EXPECT_EQ(b.get<IInteger>("LutValue")->GetValue(), 55);
  EXPECT_EQ(b.port.get32le(0x1F0), 55u);
}

TEST(Persistence, SelectorEndsAtItsStoredValue) {
  Device a;
  // Registers start at zero, which is below the minimum of Width and of ExposureAbs. Without valid
  // values here the load into b would report errors that have nothing to do with selectors.
  a.get<IInteger>("Width")->SetValue(64);
  a.get<IInteger>("Height")->SetValue(64);
  a.get<IFloat>("ExposureAbs")->SetValue(100);
  a.get<IEnumeration>("GainSelector")->FromString("Blue");
  CFeatureBag bag;
  bag.StoreToBag(a.map._Ptr());
  Device b;
  gcstring_vector errors;
  EXPECT_TRUE(bag.LoadFromBag(b.map._Ptr(), true, &errors)) << (errors.empty() ? "" : errors.front());
  // Loading SelGain moves the selector from entry to entry, so its own stored value has to be
  // written after those moves.
  EXPECT_EQ(b.get<IEnumeration>("GainSelector")->ToString(), "Blue");
}

TEST(Persistence, FilterAndBagName) {
  Device a;
  a.get<IInteger>("Width")->SetValue(64);
  CFeatureBag bag("MyCamera");
  gcstring_vector filter{"Width"};
  // The result counts the entries stored, and the filter leaves just one.
  EXPECT_EQ(bag.StoreToBag(a.map._Ptr(), -1, &filter), 1);
  std::ostringstream out;
  out << bag;
  EXPECT_EQ(
      out.str(),
      "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n# GenApi persistence file (version 3.2.0)\n# MyCamera\nWidth\t64\n");
}

TEST(Persistence, NothingToStoreWritesOnlyTheGuid) {
  CNodeMapRef map;
  // X is a feature of Root but carries no mark that makes it streamable, so it is passed over.
  map._LoadXMLFromString(R"(<RegisterDescription ModelName="M" VendorName="V">
        <Category Name="Root"><pFeature>X</pFeature></Category>
        <Integer Name="X"><Value>1</Value></Integer></RegisterDescription>)");
  CFeatureBag bag;
  EXPECT_EQ(bag.StoreToBag(map._Ptr()), 0);
  std::ostringstream out;
  out << bag;
  // An empty bag leaves out the version line as well as the name.
  EXPECT_EQ(out.str(), "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n");
}

TEST(Persistence, BadStreamsAreRefused) {
  // Each case has its own message: no input at all, text without the leading GUID line, and a file
  // that begins with a different GUID.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "The stream is eof"},
      {"{\"Root\": {}}\n", "missing the magic GUID"},
      {"# {4709CB3C-7322-4460-84C3-DA11DDA09939}\nWidth\t1\n", "CFeatureBagger"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    CFeatureBag bag;
    try {
      in >> bag;
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const RuntimeException& e) {
      EXPECT_NE(std::string(e.GetDescription()).find(c.message), std::string::npos) << e.GetDescription();
    }
  }
}

TEST(Persistence, ValuesThatDoNotFitAreReportedAndTheRestIsWritten) {
  // Width's 5000 is above its maximum of 4096 and NoSuch names no node. The comment line and the
  // carriage return must not cause errors of their own.
  std::istringstream in("# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n# comment\nWidth\t5000\nNoSuch\t1\r\nHeight\t200\n");
  CFeatureBag bag;
  in >> bag;
  Device d;
  gcstring_vector errors;
  EXPECT_FALSE(bag.LoadFromBag(d.map._Ptr(), true, &errors));
  // ASSERT stops the test here, because the next lines index into the list.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("Width"), std::string::npos);
  EXPECT_NE(errors[1].find("NoSuch"), std::string::npos);
  // Height comes after both bad lines, so its value shows that loading carries on past an error.
  EXPECT_EQ(d.get<IInteger>("Height")->GetValue(), 200);
  // Zero is what the register held at the start, so the refused value was not clipped to the
  // maximum and written.
  EXPECT_EQ(d.get<IInteger>("Width")->GetValue(), 0);
}

}  // namespace
