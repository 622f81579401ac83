// A node map of in-memory value features of every kind, access mode and representation.
#pragma once

#include <string>

namespace xml_test {

// Assembles one GenICam register description as text. values_xml() collects the nodes, taking
// their access restrictions from access() and the floats from float_node(), and description()
// closes them into the root element. Pieces are joined unescaped, so names and values must already
// be valid XML text. Zero goes into each document because the fragments of access() refer to it.
inline std::string description(const std::string& body) {
  return std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Values" VendorName="Zentrova" StandardNameSpace="None"
    SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0"
    MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
    ProductGuid="11111111-2222-3333-4444-555555555555" VersionGuid="66666666-7777-8888-9999-AAAAAAAAAAAA"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">
)") + body +
         "<Integer Name=\"Zero\"><Value>0</Value></Integer>\n</RegisterDescription>\n";
}

// `access`: "RW", "RO", "WO", "NA" (not available), "NI" (not implemented).
inline std::string access(const std::string& a) {
  // Availability is a reference to another node: Zero holds 0, so the feature reads as not
  // available, and on the next line as not implemented.
  if (a == "NA") return "<pIsAvailable>Zero</pIsAvailable>";
  if (a == "NI") return "<pIsImplemented>Zero</pIsImplemented>";
  if (a == "RW") return "";
  return "<ImposedAccessMode>" + a + "</ImposedAccessMode>";
}

// With inc false the Inc element is left out altogether, so the feature declares no increment.
inline std::string float_node(const std::string& name, const std::string& acc, const std::string& value,
                              const std::string& rep, const std::string& notation, int precision, bool inc = true,
                              const std::string& min = "0", const std::string& max = "10") {
  return "<Float Name=\"" + name + "\">" + access(acc) + "<Value>" + value + "</Value><Min>" + min + "</Min><Max>" +
         max + "</Max>" + (inc ? "<Inc>0.5</Inc>" : "") + "<Unit>dB</Unit><Representation>" + rep +
         "</Representation><DisplayNotation>" + notation + "</DisplayNotation><DisplayPrecision>" +
         std::to_string(precision) + "</DisplayPrecision></Float>\n";
}

inline std::string values_xml() {
  std::string b;
  b += float_node("FSpin", "RW", "2.5", "Linear", "Automatic", 0);
  b += float_node("FNoInc", "RW", "2.5", "Logarithmic", "Automatic", 8, false);
  b += float_node("FPure", "RW", "0.001", "PureNumber", "Fixed", 3);
  // 1234567 lies above the default maximum of 10, so the limits are given, and inc has to be
  // spelled out to reach them.
  b += float_node("FSci", "RW", "1234567", "PureNumber", "Scientific", 3, true, "0", "1e9");
  b += float_node("FBig", "RW", "1234567", "Linear", "Automatic", 0, true, "0", "1e9");
  b += float_node("FIp", "RW", "2.5", "IPV4Address", "Automatic", 0);
  // The value sits exactly on a limit: 0 here, 10 on the next line.
  b += float_node("FMin", "RW", "0", "Linear", "Automatic", 0);
  b += float_node("FMax", "RW", "10", "Linear", "Automatic", 0);
  b += float_node("FNeg", "RW", "2.5", "Linear", "Fixed", -4);
  b += float_node("FRo", "RO", "2.5", "Linear", "Automatic", 0);
  b += float_node("FWo", "WO", "2.5", "Linear", "Automatic", 0);
  b += float_node("FNa", "NA", "2.5", "Linear", "Automatic", 0);
  b += float_node("FNi", "NI", "2.5", "Linear", "Automatic", 0);
  for (const char* a : {"RW", "RO", "WO", "NA", "NI"}) {
    b += std::string("<Boolean Name=\"B") + a + "\">" + access(a) + "<Value>1</Value></Boolean>\n";
    b += std::string("<Command Name=\"C") + a + "\">" + access(a) +
         "<Value>0</Value><CommandValue>1</CommandValue></Command>\n";
    b += std::string("<String Name=\"S") + a + "\">" + access(a) + "<Value>hello</Value></String>\n";
    // Node names must be unique in the document, so entries carry their enumeration's name
    // (ERW_Mono8, ERO_Mono8) while Symbolic stays Mono8. The closing Value equals that of Mono8,
    // which makes it the current entry.
    b += std::string("<Enumeration Name=\"E") + a + "\">" + access(a) + "<EnumEntry Name=\"E" + a +
         "_Mono8\"><DisplayName>Mono 8</DisplayName><ToolTip>eight</ToolTip>"
         "<Description>8 bit</Description><Value>17301505</Value><Symbolic>Mono8</Symbolic></EnumEntry>"
         "<EnumEntry Name=\"E" +
         a +
         "_Mono10\"><pIsAvailable>MonoAvail</pIsAvailable><Value>17825795</Value>"
         "<Symbolic>Mono10</Symbolic></EnumEntry>"
         "<EnumEntry Name=\"E" +
         a +
         "_RGB8\"><Value>35127316</Value><Symbolic>RGB8</Symbolic></EnumEntry>"
         "<Value>17301505</Value></Enumeration>\n";
  }
  // The value 7 matches no entry, as the only one has 1.
  b += "<Enumeration Name=\"ENone\"><EnumEntry Name=\"ENone_A\"><Value>1</Value><Symbolic>A</Symbolic></EnumEntry>"
       "<Value>7</Value></Enumeration>\n";
  // Makes Mono10 unavailable in all five enumerations, independently of Zero and so of the NA and
  // NI features.
  b += "<Integer Name=\"MonoAvail\"><Value>0</Value></Integer>\n";
  return description(b);
}

}  // namespace xml_test
