// The register names of module_registers.h against the module descriptions of
// both producers (the Linux producers' and the Windows Camera Link producer's):
// a name stands for the address its node has in every description that holds
// it, every producer register a description holds has its name, and an
// address the ports answer without a node is not some node's address. A name
// held by one producer's descriptions only is fine.
#include <gtest/gtest.h>

#include <cstdint>
#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gentl_common/module_registers.h>

namespace {

// Pairs the spelling of a register constant with its value. The text is compared with a node's
// Name attribute and the value with its address, so both have to come from the same constant.
struct named_register {
  const char* name;
  // Needs 64 bits: the producer's own registers lie above 0xFFFFFFFF, and a narrower field would
  // cut them down to values that could match a card register.
  uint64_t address;
};

// Stringizes the constant's own identifier, so ZT_REG(system_reg, TLPath) becomes {"TLPath",
// system_reg::TLPath}. Renaming a constant in the header therefore also changes the node name the
// test looks for.
#define ZT_REG(ns, n) \
  named_register { #n, ns::n }

// A description file: its folder and its path in it.
struct description {
  // Both pointers are borrowed, not copied, so they must refer to text that outlives the static
  // table, as string literals do.
  const char* folder;
  const char* file;
};

// The folder is what tells the two producers' files apart: both sides use relative paths that
// start with "cl/".
description linux_xml(const char* file) { return {ZT_MODULE_XML_SOURCE, file}; }
description windows_xml(const char* file) { return {ZT_WIN_MODULE_XML_SOURCE, file}; }

// One row of the table and one run of the parameterized test. Kinds are kept apart because a name
// such as InterfaceID exists in both system_reg and interface_reg, and each must be compared only
// with the nodes of its own module.
struct module_kind {
  // Appears in failure messages and, with spaces turned into underscores, as the suffix of the
  // test's name. It must therefore be unique and hold just letters, digits and spaces.
  const char* title;
  // The registers of these files are pooled: a name has to occur in at least one of them, and
  // wherever it occurs its address has to match.
  std::vector<description> files;
  std::vector<named_register> named;   // nodes of these names carry these addresses
  std::vector<uint64_t> without_node;  // answered by the port, claimed by no node
};

// Built on the first call and kept for the program's life, so references into it stay valid. Tests
// address the kinds by index, and the range in INSTANTIATE_TEST_SUITE_P must grow with this list,
// or an added kind is not run.
const std::vector<module_kind>& module_kinds() {
  // An address may stand in `named` or in `without_node` of a kind, not in both: the first demands
  // a node there and the second forbids one. The stream CRC counters show the split:
  // CxpStreamDataPacketCrcError_A has a node, while the addresses one, two and three strides
  // further on are answered without one.
  static const std::vector<module_kind> kinds = {
      {"system",
       {linux_xml("cxp/CXP_PRODUCERlink_TLSystem_1_0_1.xml"), linux_xml("cl/CL_PRODUCER_TLSystem_1_0_1.xml"),
        windows_xml("cl/CL_TLSystem_1_0_1.xml")},
       {ZT_REG(system_reg, GenTLVersionMajor), ZT_REG(system_reg, GenTLVersionMinor), ZT_REG(system_reg, TLPath),
        ZT_REG(system_reg, TLPathLength), ZT_REG(system_reg, InterfaceUpdateListReg),
        ZT_REG(system_reg, InterfaceCount), ZT_REG(system_reg, InterfaceID), ZT_REG(system_reg, InterfaceIDLength),
        ZT_REG(system_reg, InterfaceSelectorReg), ZT_REG(system_reg, TLVersion), ZT_REG(system_reg, TLVersionLength),
        ZT_REG(system_reg, TLVendorName), ZT_REG(system_reg, TLVendorNameLength), ZT_REG(system_reg, TLModelName),
        ZT_REG(system_reg, TLModelNameLength), ZT_REG(system_reg, TLID), ZT_REG(system_reg, TLIDLength)},
       {system_reg::Description, system_reg::ScratchWord}},
      {"interface",
       {linux_xml("cxp/CXP_PRODUCERlink_TLInterface_1_0_1.xml"), linux_xml("cl/CL_PRODUCER_Interface_1_0_1.xml"),
        windows_xml("cl/CL_Interface_1_0_1.xml")},
       {ZT_REG(interface_reg, DeviceUpdateListReg),
        ZT_REG(interface_reg, DeviceCount),
        ZT_REG(interface_reg, DeviceVendorName),
        ZT_REG(interface_reg, DeviceVendorNameLength),
        ZT_REG(interface_reg, DeviceModelName),
        ZT_REG(interface_reg, DeviceModelNameLength),
        ZT_REG(interface_reg, DeviceAccessStatusReg),
        ZT_REG(interface_reg, CardType),
        ZT_REG(interface_reg, CardTypeLength),
        ZT_REG(interface_reg, CardSerialNumber),
        ZT_REG(interface_reg, CardSerialNumberLength),
        ZT_REG(interface_reg, InterfaceID),
        ZT_REG(interface_reg, InterfaceIDLength),
        ZT_REG(interface_reg, DeviceID),
        ZT_REG(interface_reg, DeviceIDLength),
        ZT_REG(interface_reg, CardFirmwareVersion),
        ZT_REG(interface_reg, CardFirmwareVersionLength),
        ZT_REG(interface_reg, DeviceSelectorReg),
        ZT_REG(interface_reg, InterfaceVendorName),
        ZT_REG(interface_reg, InterfaceVendorNameLength),
        ZT_REG(interface_reg, InterfaceModelName),
        ZT_REG(interface_reg, InterfaceModelNameLength),
        ZT_REG(interface_reg, CardProductName),
        ZT_REG(interface_reg, CardProductNameLength),
        ZT_REG(interface_reg, ZarEvarConfigurationReg),
        ZT_REG(interface_reg, DeviceLinkModeReg),
        ZT_REG(interface_reg, CardLinkCount),
        ZT_REG(interface_reg, FirmwareModeReg),
        ZT_REG(interface_reg, CxpMaxLinkCount),
        ZT_REG(interface_reg, CxpPoCxpVoltage),
        ZT_REG(interface_reg, CxpPoCxpCurrent),
        ZT_REG(interface_reg, CardTemperature),
        ZT_REG(interface_reg, CardVoltage0),
        ZT_REG(interface_reg, CardVoltage1),
        ZT_REG(interface_reg, CardVoltage2),
        ZT_REG(interface_reg, CardVoltage3),
        ZT_REG(interface_reg, CardCurrent0),
        ZT_REG(interface_reg, CardCurrent1),
        ZT_REG(interface_reg, CardCurrent2),
        ZT_REG(interface_reg, CardCurrent3),
        ZT_REG(interface_reg, CxpStreamDataPacketCrcError_A),
        ZT_REG(interface_reg, CofSupported),
        ZT_REG(interface_reg, CofHighSpeedUpEn),
        ZT_REG(interface_reg, CofFecEn),
        ZT_REG(interface_reg, CardPulse0Reg),
        ZT_REG(interface_reg, CardPulse1Reg),
        ZT_REG(interface_reg, IfUserSetSelectorReg),
        ZT_REG(interface_reg, IfUserSetLoadReg),
        ZT_REG(interface_reg, IfUserSetSaveReg),
        ZT_REG(interface_reg, IfUserSetDefaultReg),
        ZT_REG(interface_reg, IfUserSet1Available),
        ZT_REG(interface_reg, IfUserSet2Available),
        ZT_REG(interface_reg, IfUserSetStatus),
        ZT_REG(interface_reg, IfUserSetEnable),
        ZT_REG(card_reg, CxpPoCxpStatusReg)},
       {interface_reg::Description, interface_reg::CardReserved, interface_reg::CardReservedLength,
        interface_reg::CardByteField,
        interface_reg::CxpStreamDataPacketCrcError_A + interface_reg::stream_crc_error_stride,
        interface_reg::CxpStreamDataPacketCrcError_A + 2 * interface_reg::stream_crc_error_stride,
        interface_reg::CxpStreamDataPacketCrcError_A + 3 * interface_reg::stream_crc_error_stride,
        card_reg::CardVoltageWord0, card_reg::CardVoltageWord0 + 3, card_reg::CardCurrentWord0,
        card_reg::CardCurrentWord0 + 3}},
      {"device",
       {linux_xml("cxp/CXP_PRODUCERlink_TLDevice_1_1_0.xml"), linux_xml("cxp/CXP_PRODUCERlink_TLDevice_2_1_0.xml"),
        linux_xml("cxp/CXP_PRODUCERlink_TLSim_1_1_0.xml"), linux_xml("cl/CL_PRODUCER_TLDevice_1_0_0.xml"),
        windows_xml("Vantix_CL_TLDevice_1_0_0.xml")},
       {ZT_REG(device_reg, DeviceID),
        ZT_REG(device_reg, DeviceIDLength),
        ZT_REG(device_reg, DeviceVendorName),
        ZT_REG(device_reg, DeviceVendorNameLength),
        ZT_REG(device_reg, DeviceModelName),
        ZT_REG(device_reg, DeviceModelNameLength),
        ZT_REG(device_reg, DeviceAccessStatusReg),
        ZT_REG(device_reg, StreamCount),
        ZT_REG(device_reg, StreamID),
        ZT_REG(device_reg, StreamIDLength),
        ZT_REG(device_reg, CameraScanTypeReg),
        ZT_REG(device_reg, AreaScanBufferUnitNum),
        ZT_REG(device_reg, AreaScanBufferHeight),
        ZT_REG(device_reg, LineScanBufferHeight),
        ZT_REG(device_reg, RemoteDeviceOnline),
        ZT_REG(device_reg, CxpCtrlPktPayloadSize),
        ZT_REG(device_reg, CxpTriggerDelayUnitReg),
        ZT_REG(device_reg, DeviceOpenTime),
        ZT_REG(device_reg, DevUserSetSelectorReg),
        ZT_REG(device_reg, DevUserSetLoadReg),
        ZT_REG(device_reg, DevUserSetSaveReg),
        ZT_REG(device_reg, DevUserSetDefaultReg),
        ZT_REG(device_reg, DevUserSet1Available),
        ZT_REG(device_reg, DevUserSet2Available),
        ZT_REG(device_reg, DevUserSetStatus),
        ZT_REG(device_reg, DevUserSetEnable),
        ZT_REG(device_reg, CxpVersionUsed),
        ZT_REG(device_reg, LineScanEnableReg),
        ZT_REG(device_reg, LineScanHeight),
        ZT_REG(device_reg, IspZKBufferUnitNum),
        ZT_REG(device_reg, IspOutWidth),
        ZT_REG(device_reg, IspOutHeight),
        ZT_REG(cl_device_reg, CLStoredWord0),
        ZT_REG(cl_device_reg, CLStoredWord1),
        ZT_REG(cl_device_reg, CLScanTypeReg),
        ZT_REG(cl_device_reg, CLAreaTapGeometryReg),
        ZT_REG(cl_device_reg, CLLineTapGeometryReg),
        ZT_REG(cl_device_reg, CLTapConfigurationReg),
        ZT_REG(cl_device_reg, CLImageWidth),
        ZT_REG(cl_device_reg, CLImageHeight),
        ZT_REG(cl_device_reg, CLBitsPerPixel),
        ZT_REG(cl_device_reg, CLPixelFormat),
        ZT_REG(cl_device_reg, CLStreamControlApplyReg),
        ZT_REG(cl_device_reg, CLPixelClockAutoReg),
        ZT_REG(cl_device_reg, CLPixelClockMHz),
        ZT_REG(cl_device_reg, CLLinkApplyReg),
        ZT_REG(cl_device_reg, CLRgbOutputModeReg),
        ZT_REG(card_reg, DeviceTriggerModeReg),
        ZT_REG(card_reg, DeviceExposureTime),
        ZT_REG(card_reg, DeviceFramePeriod),
        ZT_REG(card_reg, DevicePulseNumber),
        ZT_REG(card_reg, DeviceTriggerStartReg),
        ZT_REG(card_reg, CardioInMaskReg),
        ZT_REG(card_reg, DevicePulseClearReg),
        ZT_REG(card_reg, CardioGlitchTime),
        ZT_REG(card_reg, SoftioTriggerDelay),
        ZT_REG(card_reg, HardioTriggerDelay),
        ZT_REG(card_reg, CardioOutDelay),
        ZT_REG(card_reg, FrameAbandon),
        ZT_REG(card_reg, DecoderResetReg)},
       {device_reg::Description, device_reg::DeviceAccessStatusLength, device_reg::CameraLinkSpeed,
        device_reg::CardioReserved, card_reg::LinkReset, card_reg::PixelFormatApply, card_reg::StandardFormat,
        card_reg::FormatClear, card_reg::LineScanMode, card_reg::BufferHeight, card_reg::PcieLink,
        card_reg::RgbOutputControl}},
      {"data stream",
       {linux_xml("cxp/CXP_PRODUCERlink_TLDataStream_1_0_1.xml"), linux_xml("cl/CL_PRODUCER_TLDataStream_1_0_1.xml"),
        windows_xml("Vantix_TLDataStream_1_0_1.xml")},
       {ZT_REG(stream_reg, StreamID), ZT_REG(stream_reg, StreamIDLength),
        ZT_REG(stream_reg, StreamAnnouncedBufferCount), ZT_REG(stream_reg, StreamAnnounceBufferMinimum),
        ZT_REG(stream_reg, OutputWidth), ZT_REG(stream_reg, OutputHeight), ZT_REG(stream_reg, OutputFormat)},
       {stream_reg::Description, stream_reg::StreamEnabled, stream_reg::StreamWord1010}},
  };
  return kinds;
}

#undef ZT_REG

// Holds copies of the strings, because the text they are cut from is gone once registers_of
// returns. The file name is carried along for the failure messages.
struct xml_register {
  std::string file;
  std::string name;
  uint64_t address;
};

// The nodes with a fixed <Address> of one description.
std::vector<xml_register> registers_of(const description& d) {
  const std::string file = d.file;
  std::ifstream in(std::string(d.folder) + "/" + file);
  // EXPECT rather than ASSERT, since ASSERT needs a function that returns void. After a failed
  // open the text is empty, the result is empty too, and the caller reports the file a second time
  // as holding no register.
  EXPECT_TRUE(in) << d.folder << "/" << file;
  std::stringstream text;
  text << in.rdbuf();
  const std::string xml = text.str();
  // Scanned by hand: std::regex matches a node's body recursively, one stack frame per
  // character, which overflows the smaller main-thread stack of the Windows build.
  static const std::regex address(R"(<Address>\s*(0x[0-9A-Fa-f]+)\s*</Address>)");
  std::vector<xml_register> out;
  // The leading space belongs to the match: it makes sure the tag's name ended right there and
  // that Name is the first attribute.
  const std::string name_attr = " Name=\"";
  for (size_t open = xml.find('<'); open != std::string::npos; open = xml.find('<', open + 1)) {
    size_t tag_end = open + 1;
    // The cast matters for bytes above 0x7F, as in UTF-8 text: passing a negative char to isalnum
    // is undefined behaviour.
    while (tag_end < xml.size() && (std::isalnum(static_cast<unsigned char>(xml[tag_end])) || xml[tag_end] == '_'))
      ++tag_end;
    // Drops everything that is not the start of a named node. "</Address>" and "<?xml" have no tag
    // name directly after the bracket, and "<Address>" is followed by ">" instead of the Name
    // attribute.
    if (tag_end == open + 1 || xml.compare(tag_end, name_attr.size(), name_attr) != 0) continue;
    const std::string tag = xml.substr(open + 1, tag_end - open - 1);
    const size_t name_begin = tag_end + name_attr.size();
    const size_t name_end = xml.find('"', name_begin);
    const size_t head_end = xml.find('>', name_begin);
    // With no further quote or bracket in the text, no later node can be complete either, so the
    // scan ends instead of moving on.
    if (name_end == std::string::npos || head_end == std::string::npos) break;
    if (xml[head_end - 1] == '/') continue;  // an empty element has no body
    // The first closing tag of the same name ends the node, which relies on no node holding a
    // child with its own tag.
    const size_t close = xml.find("</" + tag + ">", head_end);
    if (close == std::string::npos) continue;
    const std::string body = xml.substr(head_end + 1, close - head_end - 1);
    open = close;  // the next node starts after this one's end: a node's body is not scanned for nodes
    std::smatch a;
    // Takes the first literal hexadecimal address in the body. A node whose body has none is left
    // out, and the scan still goes on behind it because `open` has already moved.
    if (!std::regex_search(body, a, address)) continue;
    // Base 16 accepts the "0x" prefix that the capture includes, so "0x1E0003FFFF0201" is read as
    // that number. A value beyond 64 bits throws, which fails the test.
    out.push_back({file, xml.substr(name_begin, name_end - name_begin), std::stoull(a[1].str(), nullptr, 16)});
  }
  return out;
}

// A feature and the register behind it carry one name between them: one
// description names the register "CameraScanTypeReg" behind its feature
// "CameraScanType", another gives the register the feature's name.
bool same_register(const std::string& node, const std::string& name) {
  // The suffix may be on either side: node "CameraScanType" fits constant "CameraScanTypeReg", and
  // the reverse fits too. Just the check from node to constant is this lenient; the one from
  // constant to node wants the exact name.
  return node == name || node + "Reg" == name || node == name + "Reg";
}

// The parameter is an index into module_kinds(), so the table's vectors are not copied into each
// test instance.
class module_registers : public ::testing::TestWithParam<size_t> {};

// Checks in both directions, from constants to nodes and from nodes to constants, then the
// addresses without a node. It uses EXPECT throughout, so one run reports every mismatch of the
// kind.
TEST_P(module_registers, names_agree_with_the_descriptions) {
  const module_kind& kind = module_kinds()[GetParam()];
  std::vector<xml_register> nodes;
  for (const description& d : kind.files) {
    const std::vector<xml_register> found = registers_of(d);
    // Without this, a file that yields nothing would go unnoticed: the later loops over nodes
    // would have nothing of it to compare.
    EXPECT_FALSE(found.empty()) << d.file << " holds no register";
    nodes.insert(nodes.end(), found.begin(), found.end());
  }

  // Every name is some node's, at the same address in every description.
  for (const named_register& r : kind.named) {
    int seen = 0;
    for (const xml_register& n : nodes) {
      // No early exit after a match: the other descriptions may hold the same name, and each
      // occurrence has to carry the same address.
      if (n.name != r.name) continue;
      ++seen;
      EXPECT_EQ(n.address, r.address) << kind.title << " register " << r.name << " in " << n.file;
    }
    // Catches a constant whose spelling matches no node, for which the comparison above would
    // never have run.
    EXPECT_GT(seen, 0) << kind.title << " register " << r.name << " is in no description";
  }
  // Every producer register (above 32 bits) a description holds is named
  // here, by the name its node carries. (Card registers below go by several
  // names across the descriptions' versions.)
  for (const xml_register& n : nodes) {
    // 0x1E0003FFFF0201, for example, is above the limit and gets checked, while an address that
    // fits in 32 bits is skipped.
    if (n.address <= 0xFFFFFFFFull) continue;
    std::string names;
    bool agrees = false;
    // Several constants may share one address, so all of them are gathered and a single fitting
    // name is enough.
    for (const named_register& r : kind.named) {
      if (r.address != n.address) continue;
      names += names.empty() ? r.name : std::string(" or ") + r.name;
      agrees = agrees || same_register(n.name, r.name);
    }
    // Covers two failures at once: no constant has this address ("unnamed"), or those that have it
    // go by other names, which the message lists joined with " or ".
    EXPECT_TRUE(agrees) << n.name << " at 0x" << std::hex << n.address << " in " << n.file << " is "
                        << (names.empty() ? std::string("unnamed") : names) << " in module_registers.h";
  }
  // What the ports answer on their own is no node's address.
  for (uint64_t a : kind.without_node) {
    // Unlike the loop before, this one has no 32-bit limit, so card registers are compared as
    // well.
    for (const xml_register& n : nodes)
      EXPECT_NE(n.address, a) << n.name << " in " << n.file << " sits on an address the port answers itself";
  }
}

// The range excludes its end, so 0 to 4 gives the indexes 0, 1, 2 and 3. The lambda makes readable
// test names; "data stream" has to become "data_stream" because a test name may not contain
// spaces.
INSTANTIATE_TEST_SUITE_P(all, module_registers, ::testing::Range<size_t>(0, 4), [](const auto& info) {
  std::string title = module_kinds()[info.param].title;
  for (char& c : title)
    if (c == ' ') c = '_';
  return title;
});

// The scanner itself: a wrong address in a copy of a description is caught.
TEST(module_registers_scanner, reads_names_and_addresses) {
  // Runs on a real description, so it also shows that the files' layout is still one the scanner
  // can read.
  const std::vector<xml_register> nodes = registers_of(linux_xml("cxp/CXP_PRODUCERlink_TLSystem_1_0_1.xml"));
  bool found = false;
  for (const xml_register& n : nodes)
    if (n.name == "TLPathLength") {
      found = true;
      // Written out as a number instead of taken from system_reg, so that the scanner is checked
      // independently of the header.
      EXPECT_EQ(n.address, 0x1E0003FFFF0201ull);
    }
  // Keeps the test from passing when the node is not found and the comparison in the loop is never
  // reached.
  EXPECT_TRUE(found);
  // A node without a fixed address (a selector or a converter) is not a register here.
  for (const xml_register& n : nodes) EXPECT_NE(n.name, "InterfaceSelector");
}

}  // namespace
