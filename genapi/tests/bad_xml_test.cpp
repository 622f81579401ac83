// Descriptions that cannot be loaded: each gives a clear message naming the node and the problem,
// and the reference stays empty (no half-built node map), ready for a good description.
#include <gtest/gtest.h>

#include "register_port.h"

using namespace genapi;

namespace {

std::string wrap(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<RegisterDescription ModelName=\"M\" VendorName=\"V\">\n" + body +
         "\n<Port Name=\"Device\"/>\n</RegisterDescription>";
}

// A four-byte read-write register at address 0, added to a body when a node there needs a target
// to point at.
const char* kReg =
    R"(<IntReg Name="R"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>)";

// Loads each text into a fresh reference and expects an exception whose description holds all the
// listed fragments. Only fragments are compared, so the wording around them may change. Whatever
// the outcome, the reference must not count as initialised afterwards.
TEST(BadXml, EachProblemIsNamed) {
  struct Case {
    std::string what;
    // A std::string and not a character pointer, because some texts contain NUL bytes. Those cases
    // pass an explicit length, without which the text would end at its first NUL.
    std::string xml;
    std::vector<std::string> message;  // all must appear
  } cases[] = {
      {"empty text", "", {"no root element"}},
      {"UTF-16 with its mark", std::string("\xFF\xFE<\0R\0", 6), {"the text is UTF-16"}},
      {"UTF-16 without a mark", std::string("<\0R\0/\0>\0", 8), {"the text is UTF-16"}},
      {"big-endian UTF-16", std::string("\0<\0R\0/\0>", 8), {"the text is UTF-16"}},
      {"a zip archive", std::string("PK\x03\x04\x14\0\0\0", 8), {"a zip archive, not XML"}},
      {"NUL inside", std::string("<RegisterDescription>\n\n<A\0/></RegisterDescription>", 46), {"NUL byte", "line 3"}},
      {"not closed", "<RegisterDescription ModelName=\"M\">", {"missing end tag", "RegisterDescription"}},
      {"mismatched tags", wrap("<Integer Name=\"A\"><Value>1</Valu></Integer>"), {"does not match", "line 3"}},
      {"end tag longer than its start tag",
       wrap("<Integer Name=\"A\"><Value>1</ValueDefault></Integer>"),
       {"end tag </ValueDefault> does not match <Value>"}},
      {"text cut in an end tag", "<RegisterDescription ModelName=\"M\"></Register", {"does not match"}},
      {"text cut after a name", "<RegisterDescription ModelName=\"M\"><IntReg", {"unterminated start tag <IntReg>"}},
      {"wrong root", "<Foo/>", {"not <RegisterDescription>"}},
      {"unknown entity",
       wrap("<Integer Name=\"A\"><ToolTip>&foo;</ToolTip><Value>1</Value></Integer>"),
       {"unknown entity"}},
      {"attribute without quotes", wrap("<Integer Name=A><Value>1</Value></Integer>"), {"quoted attribute"}},
      {"'<' in an attribute",
       wrap("<Integer Name=\"A<B\"><Value>1</Value></Integer>"),
       {"'<' in attribute value", "line 3"}},
      {"attribute not closed", "<RegisterDescription ModelName=\"M", {"unterminated attribute value"}},
      {"entity in an attribute",
       wrap("<Integer Name=\"A&amp;B\"><pValue>X</pValue></Integer>"),
       {"Node 'A&B'", "unknown node 'X'"}},
      {"garbage after root", wrap("") + "<x/>", {"after the root element"}},
      {"unknown reference",
       wrap("<Integer Name=\"A\"><pValue>Nope</pValue></Integer>"),
       {"Node 'A'", "unknown node 'Nope'"}},
      {"duplicate name",
       wrap("<Integer Name=\"A\"><Value>1</Value></Integer><Integer Name=\"A\"><Value>2</Value></Integer>"),
       {"Node 'A'", "duplicate node name", "second definition at line 3"}},
      {"duplicate entry",
       wrap("<Enumeration Name=\"E\"><EnumEntry Name=\"X\"><Value>1</Value></EnumEntry>"
            "<EnumEntry Name=\"X\"><Value>2</Value></EnumEntry><Value>1</Value></Enumeration>"),
       {"EnumEntry_E_X", "duplicate node name"}},
      {"reference cycle",
       wrap("<Integer Name=\"A\"><pValue>B</pValue></Integer><Integer Name=\"B\"><pValue>C</pValue></Integer>"
            "<Integer Name=\"C\"><pValue>A</pValue></Integer>"),
       {"reference cycle", "A -> B -> C -> A"}},
      {"self reference",
       wrap("<IntSwissKnife Name=\"K\"><pVariable Name=\"X\">K</pVariable><Formula>X</Formula></IntSwissKnife>"),
       {"reference cycle", "K -> K"}},
      {"category cycle",
       wrap("<Category Name=\"A\"><pFeature>B</pFeature></Category><Category "
            "Name=\"B\"><pFeature>A</pFeature></Category>"),
       {"category cycle"}},
      {"formula missing",
       wrap(std::string("<SwissKnife Name=\"K\"><pVariable Name=\"X\">R</pVariable></SwissKnife>") + kReg),
       {"Node 'K'", "no Formula"}},
      {"bad integer",
       wrap("<Integer Name=\"A\"><Value>12x</Value></Integer>"),
       {"Node 'A'", "'12x' is not an integer"}},
      {"integer past 64 bits",
       wrap("<Integer Name=\"A\"><Value>18446744073709551616</Value></Integer>"),
       {"Node 'A'", "'18446744073709551616' is not an integer"}},
      {"hexadecimal integer past 64 bits",
       wrap("<Integer Name=\"A\"><Value>0x10000000000000000</Value></Integer>"),
       {"Node 'A'", "'0x10000000000000000' is not an integer"}},
      {"hexadecimal digit past f",
       wrap("<Integer Name=\"A\"><Value>0x1g</Value></Integer>"),
       {"Node 'A'", "'0x1g' is not an integer"}},
      {"integer with a plus sign",
       wrap("<Integer Name=\"A\"><Value>+5</Value></Integer>"),
       {"Node 'A'", "'+5' is not an integer"}},
      {"minus sign alone",
       wrap("<Integer Name=\"A\"><Value>-</Value></Integer>"),
       {"Node 'A'", "'-' is not an integer"}},
      {"hexadecimal prefix alone",
       wrap("<Integer Name=\"A\"><Value>0x</Value></Integer>"),
       {"Node 'A'", "'0x' is not an integer"}},
      {"bad float", wrap("<Float Name=\"F\"><Value>1.5.5</Value></Float>"), {"Node 'F'", "not a number"}},
      {"register without port",
       wrap("<IntReg Name=\"R2\"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode></IntReg>"),
       {"Node 'R2'", "without pPort"}},
      {"pPort not a port",
       wrap("<Integer Name=\"A\"><Value>1</Value></Integer><IntReg Name=\"R2\"><Address>0</Address>"
            "<Length>4</Length><AccessMode>RW</AccessMode><pPort>A</pPort></IntReg>"),
       {"Node 'R2'", "not a Port"}},
      {"register without length",
       wrap("<IntReg Name=\"R2\"><Address>0</Address><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>"),
       {"Node 'R2'", "Length"}},
      {"node without name", wrap("<Integer><Value>1</Value></Integer>"), {"<Integer>", "at line 3", "has no Name"}},
      {"bad visibility",
       wrap("<Integer Name=\"A\"><Visibility>Everyone</Visibility><Value>1</Value></Integer>"),
       {"Node 'A'", "Visibility"}},
      {"bad access mode",
       wrap("<IntReg "
            "Name=\"R2\"><Address>0</Address><Length>4</Length><AccessMode>XX</AccessMode><pPort>Device</pPort></"
            "IntReg>"),
       {"Node 'R2'", "access mode 'XX'"}},
      {"masked bits reversed",
       wrap("<MaskedIntReg Name=\"M\"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>"
            "<pPort>Device</pPort><LSB>7</LSB><MSB>4</MSB></MaskedIntReg>"),
       {"Node 'M'", "MSB below LSB"}},
      {"masked without bits",
       wrap("<MaskedIntReg Name=\"M\"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>"
            "<pPort>Device</pPort></MaskedIntReg>"),
       {"Node 'M'", "Bit"}},
      {"command without value",
       wrap(std::string("<Command Name=\"C\"><pValue>R</pValue></Command>") + kReg),
       {"Node 'C'", "CommandValue"}},
      {"boolean on equals off",
       wrap("<Boolean Name=\"B\"><Value>1</Value><OnValue>1</OnValue><OffValue>1</OffValue></Boolean>"),
       {"Node 'B'", "OnValue"}},
      {"converter without formulas",
       wrap(std::string("<Converter Name=\"C\"><pValue>R</pValue></Converter>") + kReg),
       {"Node 'C'", "FormulaTo"}},
      {"NUL inside", std::string("<RegisterDescription>\0</RegisterDescription>", 44), {"NUL"}},
  };
  for (const auto& c : cases) {
    CNodeMapRef map;
    try {
      map._LoadXMLFromString(c.xml);
      // Reached only when the load did not throw. ADD_FAILURE records this and goes on, so one
      // accepted text does not hide the cases after it.
      ADD_FAILURE() << "accepted: " << c.what;
    } catch (const GenericException& e) {
      std::string msg = e.GetDescription();
      for (const auto& m : c.message) EXPECT_NE(msg.find(m), std::string::npos) << c.what << ": " << msg;
    }
    EXPECT_FALSE(map._IsInitialized()) << c.what;
  }
}

// Formulas are compiled when first evaluated, not at load: a formula that does not parse fails the
// read of its node (and of whatever reads that node) with the node's name, the element and the
// problem, every time; while nobody reads it the description loads and every other feature works.
TEST(BadXml, MalformedFormulaIsReportedWhenItsNodeIsRead) {
  // Healthy neighbours for each malformed formula: Good passes its value through to R, and Twice
  // computes from R. They show that the rest of the description works while K or C is broken.
  const std::string good =
      "<Integer Name=\"Good\"><pValue>R</pValue></Integer>"
      "<IntSwissKnife Name=\"Twice\"><pVariable Name=\"X\">R</pVariable><Formula>X * 2</Formula></IntSwissKnife>" +
      std::string(kReg);
  // In the first case "position 4" is the star in "1 + * X", counted from 0. The two Expression
  // cases differ in kind: one does not parse, while the other parses but names X before its
  // pVariable has appeared, and so finds it unknown.
  struct Case {
    std::string what;
    std::string node;  // the node with the malformed formula
    std::string body;
    std::string read;  // the node read (the malformed one, or one reading it): its value, or with "max" its maximum
    std::vector<std::string> message;
  } cases[] = {
      {"swiss knife does not parse",
       "K",
       "<IntSwissKnife Name=\"K\"><pVariable Name=\"X\">R</pVariable><Formula>1 + * X</Formula></IntSwissKnife>",
       "K",
       {"Node 'K'", "Formula", "position 4"}},
      {"unknown variable",
       "K",
       "<SwissKnife Name=\"K\"><Formula>Y + 1</Formula></SwissKnife>",
       "K",
       {"Node 'K'", "Formula", "unknown variable Y"}},
      {"empty formula",
       "K",
       "<SwissKnife Name=\"K\"><Formula>  </Formula></SwissKnife>",
       "K",
       {"Node 'K'", "Formula", "formula is empty"}},
      {"expression does not parse",
       "K",
       "<SwissKnife Name=\"K\"><pVariable Name=\"X\">R</pVariable><Expression Name=\"E\">X +</Expression>"
       "<Formula>E * 2</Formula></SwissKnife>",
       "K",
       {"Node 'K'", "Expression E", "position"}},
      {"expression names a later variable",
       "K",
       "<SwissKnife Name=\"K\"><Expression Name=\"E\">X + 1</Expression><pVariable Name=\"X\">R</pVariable>"
       "<Formula>E</Formula></SwissKnife>",
       "K",
       {"Node 'K'", "Expression E", "unknown variable X"}},
      {"converter FormulaFrom",
       "C",
       "<Converter Name=\"C\"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO )</FormulaFrom><pValue>R</pValue>"
       "</Converter>",
       "C",
       {"Node 'C'", "FormulaFrom", "unexpected ')'"}},
      {"read through a maximum",
       "K",
       "<Integer Name=\"A\"><pValue>R</pValue><Min>0</Min><pMax>K</pMax></Integer>"
       "<IntSwissKnife Name=\"K\"><Formula>(3</Formula></IntSwissKnife>",
       "A max",
       {"Node 'K'", "Formula", "')' expected"}},
  };
  for (const auto& c : cases) {
    CNodeMapRef map;
    // Loading must succeed despite the bad formula. ASSERT is used because the steps below need a
    // loaded map.
    ASSERT_NO_THROW(map._LoadXMLFromString(wrap(good + c.body))) << c.what;
    genapi_test::RegisterPort port;
    map._Connect(&port, "Device");
    // Goes through pValue into R, so Twice then reads 21 * 2 = 42.
    CIntegerPtr(map._GetNode("Good"))->SetValue(21);
    EXPECT_EQ(CIntegerPtr(map._GetNode("Twice"))->GetValue(), 42) << c.what;
    // A second attempt shows that the failure is not remembered as a finished compilation: the
    // same message has to come again.
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        // "A max" loses its last four characters and becomes a GetMax call on A, which reaches the
        // broken K through pMax. The length test makes sure that a name is left in front of the
        // suffix.
        if (c.read.size() > 4 && c.read.ends_with(" max"))
          CIntegerPtr(map._GetNode(c.read.substr(0, c.read.size() - 4).c_str()))->GetMax();
        else
          CValuePtr(map._GetNode(c.read.c_str()))->ToString();
        ADD_FAILURE() << "read: " << c.what;
      } catch (const GenericException& e) {
        std::string msg = e.GetDescription();
        for (const auto& m : c.message) EXPECT_NE(msg.find(m), std::string::npos) << c.what << ": " << msg;
      }
    }
    // The failed reads must not have disturbed the register.
    EXPECT_EQ(CIntegerPtr(map._GetNode("Good"))->GetValue(), 21) << c.what;
  }
}

// The converter's formula for writes is read only by writes and by its limits.
TEST(BadXml, MalformedConverterFormulaToIsReportedByItsWritesAndLimits) {
  CNodeMapRef map;
  // "FROM **" lacks its right operand, while "TO * 2" is complete, so the two directions of the
  // converter can be told apart.
  map._LoadXMLFromString(
      wrap("<Converter Name=\"C\"><FormulaTo>FROM **</FormulaTo><FormulaFrom>TO * 2</FormulaFrom>"
           "<pValue>R</pValue></Converter>" +
           std::string(kReg)));
  genapi_test::RegisterPort port;
  map._Connect(&port, "Device");
  // With 5 in R, FormulaFrom gives 5 * 2 = 10, which shows that reads work although FormulaTo is
  // broken.
  CIntegerPtr(map._GetNode("R"))->SetValue(5);
  CFloatPtr c = map._GetNode("C");
  EXPECT_EQ(c->GetValue(), 10.0);  // FormulaFrom parses
  // Runs one call and demands an exception that names both the node and the element. A call that
  // returns normally is reported under the label in what.
  auto expect_named = [](auto f, const char* what) {
    try {
      f();
      ADD_FAILURE() << what;
    } catch (const GenericException& e) {
      std::string msg = e.GetDescription();
      EXPECT_NE(msg.find("Node 'C'"), std::string::npos) << what << ": " << msg;
      EXPECT_NE(msg.find("FormulaTo"), std::string::npos) << what << ": " << msg;
    }
  };
  // The failure has to come before anything reaches the port: R is checked below and must still
  // hold 5.
  expect_named([&] { c->SetValue(4.0); }, "write");
  expect_named([&] { c->GetMax(); }, "limits");
  EXPECT_EQ(CIntegerPtr(map._GetNode("R"))->GetValue(), 5);  // nothing written
}

// A converter's limits try its formulas where the target's range has poles; an Expression that does
// not parse is still reported, not taken for a pole and an unbounded range.
TEST(BadXml, MalformedExpressionOfAConverterIsReportedByItsLimits) {
  CNodeMapRef map;
  // Both formulas use G, so whichever of them the limits evaluate, they run into the Expression
  // that does not parse.
  map._LoadXMLFromString(
      wrap("<Converter Name=\"C\"><Expression Name=\"G\">2 *</Expression><FormulaTo>FROM / G</FormulaTo>"
           "<FormulaFrom>TO * G</FormulaFrom><pValue>R</pValue></Converter>" +
           std::string(kReg)));
  genapi_test::RegisterPort port;
  map._Connect(&port, "Device");
  try {
    CFloatPtr(map._GetNode("C"))->GetMin();
    ADD_FAILURE() << "the range was reported";
  } catch (const GenericException& e) {
    std::string msg = e.GetDescription();
    // Looks for the node and the element as one piece, which also fixes their order and the text
    // between them.
    EXPECT_NE(msg.find("Node 'C': Expression G"), std::string::npos) << msg;
  }
}

// Both descriptions name their node A. Anything left over from the failed load could clash with
// the second definition or answer in its place, so reading 5 shows that the reference started
// afresh.
TEST(BadXml, ReferenceStaysUsableAfterAFailedLoad) {
  CNodeMapRef map;
  EXPECT_THROW(map._LoadXMLFromString(wrap("<Integer Name=\"A\"><pValue>Nope</pValue></Integer>")), GenericException);
  map._LoadXMLFromString(wrap("<Integer Name=\"A\"><Value>5</Value></Integer>"));
  EXPECT_EQ(CIntegerPtr(map._GetNode("A"))->GetValue(), 5);
}

// One description gathers what a reader has to pass over: a byte order mark, a DOCTYPE with an
// internal subset, comments, and Groups nested in each other. Tags appear both with and without
// the namespace prefix, even side by side, and the node inside the Groups is still found by its
// plain name.
TEST(BadXml, TolerantOfCommentsCdataEntitiesAndGroups) {
  CNodeMapRef map;
  // The byte order mark sits in an ordinary literal, because a raw one would keep the escapes as
  // text.
  map._LoadXMLFromString(std::string("\xEF\xBB\xBF") + R"(<?xml version="1.0"?>
<!DOCTYPE x [ <!ELEMENT x ANY> ]>
<!-- comment -->
<g:RegisterDescription xmlns:g="http://www.genicam.org/GenApi/Version_1_1" ModelName="M" VendorName="V">
  <g:Group Comment="outer"><Group Comment="inner">
    <Integer Name="A"><ToolTip><![CDATA[a < b]]> &amp; &#65;&#x42;</ToolTip><!-- c --><Value>0x10</Value></Integer>
  </Group></g:Group>
  <IntKey Name="Legacy"/>
</g:RegisterDescription>)");
  INode* a = map._GetNode("A");
  ASSERT_NE(a, nullptr);
  // The CDATA section and the characters after it join into one text, with the space between them
  // kept. The references to 65 and to hexadecimal 42 give A and B.
  EXPECT_EQ(a->GetToolTip(), "a < b & AB");
  EXPECT_EQ(CIntegerPtr(a)->GetValue(), 16);
  EXPECT_NE(map._GetNode("Legacy"), nullptr);
}

// Integers at the edges of what a description may write: 64 bits read as two's complement, either
// case of hexadecimal digits, a minus sign before either base.
TEST(BadXml, IntegersAtTheEdgesAreRead) {
  // 18446744073709551615 is 2^64 - 1, with all 64 bits set, and so reads as -1; one more is among
  // the texts refused in EachProblemIsNamed. 0x8000000000000000 has only the top bit set, which is
  // INT64_MIN. For "-0x10" the digits give 16 and the sign then makes it -16.
  const struct {
    const char* text;
    int64_t value;
  } cases[] = {
      {"18446744073709551615", -1},
      {"0xFFFFFFFFFFFFFFFF", -1},
      {"9223372036854775807", INT64_MAX},
      {"0x8000000000000000", INT64_MIN},
      {"0xaBcDeF", 0xABCDEF},
      {"-0x10", -16},
      {"-42", -42},
      {"007", 7},
  };
  for (const auto& c : cases) {
    CNodeMapRef map;
    map._LoadXMLFromString(wrap(std::string("<Integer Name=\"A\"><Value>") + c.text + "</Value></Integer>"));
    EXPECT_EQ(CIntegerPtr(map._GetNode("A"))->GetValue(), c.value) << c.text;
  }
}

}  // namespace

// Replaced entities of every length, in texts and attributes, many of them (the decoded texts share
// blocks: each must keep its own characters), and formulas written with entities.
TEST(BadXml, EntitiesOfEveryLengthDecode) {
  std::string body;
  for (int i = 0; i < 3000; ++i) {
    std::string n = std::to_string(i);
    // The tool tip opens with characters that take one, two, three and four bytes in UTF-8, and
    // the node's number behind them makes each text different, so a mix-up between nodes would
    // show. The formula decodes to (n > 5) && (n <= 2000) ? 1 : 0, with even the equals sign
    // written as a reference.
    body += "<IntSwissKnife Name=\"K" + n + "\"><ToolTip>&#x41;&#233;&#x20AC;&#x1F600;&lt;" + n +
            "&gt;</ToolTip><Formula>(" + n + " &gt; 5) &amp;&amp; (" + n +
            " &lt;&#61; 2000) ? 1 : 0</Formula></IntSwissKnife>";
  }
  CNodeMapRef map;
  map._LoadXMLFromString(wrap(body + "<Integer Name=\"Q&quot;&apos;\"><Value>7</Value></Integer>"));
  // Takes the first and the last node made and values around the formula's bounds: 6, 1999 and
  // 2000 give 1, while 0, 2001 and 2999 give 0.
  for (int i : {0, 6, 1999, 2000, 2001, 2999}) {
    std::string n = std::to_string(i);
    INode* k = map._GetNode(("K" + n).c_str());
    ASSERT_NE(k, nullptr) << n;
    // Ten bytes stand before the '<': one for A, then two, three and four for the other
    // characters.
    EXPECT_EQ(k->GetToolTip(), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80<" + n + ">");
    EXPECT_EQ(CIntegerPtr(k)->GetValue(), i > 5 && i <= 2000 ? 1 : 0) << n;
  }
  // Attributes are decoded too, so the node is found under a name that holds a real quote and
  // apostrophe.
  EXPECT_EQ(CIntegerPtr(map._GetNode("Q\"'"))->GetValue(), 7);
}

// The reader scans sixteen characters a step: names, values and texts of every length around a
// step, with their '<', entity, quote or end at each offset, and descriptions cut there, read and
// fail as they would a character at a time.
TEST(BadXml, ScansStopAtEveryOffset) {
  // Lengths 1 to 40 let a run end at each of the sixteen offsets of a step at least twice, and
  // reach past two whole steps.
  for (size_t len = 1; len <= 40; ++len) {
    const std::string word(len, 'w'), pad(len, ' ');
    // The derived strings shift the offsets further: name is one character longer than word, and
    // tip is twice as long plus one, up to 81 characters, with a space in its middle.
    const std::string name = "N" + word, tip = word + " " + word;
    {
      CNodeMapRef map;
      // An entity directly after the run: the text before it, the decoded character and the text
      // after it must join without loss.
      map._LoadXMLFromString(wrap("<Integer Name=\"" + name + "\"><ToolTip>" + tip + "&amp;" + word +
                                  "</ToolTip><Value>1</Value></Integer>"));
      INode* n = map._GetNode(name.c_str());
      ASSERT_NE(n, nullptr) << len;
      EXPECT_EQ(n->GetToolTip(), tip + "&" + word) << len;
    }
    {
      CNodeMapRef map;
      // Here the runs are blanks as well: before the ToolTip tag, at the end of its text, and
      // inside its end tag in front of the closing bracket. The name stands in single quotes, so
      // that quote has to end the scan too.
      map._LoadXMLFromString(wrap("<Integer Name='" + name + "'>\n" + pad + "<ToolTip>" + tip + pad + "</ToolTip" +
                                  pad + "><Value>1</Value></Integer>"));
      INode* n = map._GetNode(name.c_str());
      ASSERT_NE(n, nullptr) << len;
      // The blanks after the text are not expected back, while the one between the two words is.
      EXPECT_EQ(n->GetToolTip(), tip) << len;
    }
    // Four of the expected messages can show where a scan stopped, as word or the closing root
    // name has to come out whole. In the last case the end tag is just one character longer than
    // the start tag, so comparing only the start tag's length would wrongly accept it.
    const struct {
      std::string xml, message;
    } bad[] = {
        {wrap("<Integer Name=\"" + word + "<" + word + "\"><Value>1</Value></Integer>"), "'<' in attribute value"},
        {"<RegisterDescription ModelName=\"" + word, "unterminated attribute value"},
        {"<RegisterDescription ModelName=\"M\"><" + word, "unterminated start tag <" + word + ">"},
        {"<RegisterDescription ModelName=\"M\">" + tip, "missing end tag </RegisterDescription>"},
        {"<RegisterDescription ModelName=\"M\"><" + word + ">" + tip + "</" + word + "x>",
         "end tag </" + word + "x> does not match <" + word + ">"},
    };
    // Each text gets its own reference, so a failure cannot carry over into the next load. The
    // length is printed with a wrong message, because it tells at which offset the scan went
    // astray.
    for (const auto& b : bad) {
      CNodeMapRef map;
      try {
        map._LoadXMLFromString(b.xml);
        ADD_FAILURE() << "accepted: " << b.xml;
      } catch (const GenericException& e) {
        EXPECT_NE(std::string(e.GetDescription()).find(b.message), std::string::npos)
            << len << ": " << e.GetDescription();
      }
    }
  }
}
