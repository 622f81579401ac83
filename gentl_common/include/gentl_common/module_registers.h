// The registers the producers' module ports answer, by the names their nodes
// carry in the module descriptions (gentl_producer/xml/ and the Windows Camera
// Link producer's windows/cl_producer/xml/). Addresses above 32 bits belong to
// the producer; 32-bit addresses reach the card. The test
// module_registers_test checks every name here against both producers'
// descriptions. Names marked "no node" are answered by the ports but not
// described; "Windows" marks what only the Windows producer answers.
#pragma once

#include <cstdint>

// System module (TLPort).
namespace system_reg {
constexpr uint64_t ScratchWord = 0x1E0000FFFF0000;  // no node, Windows: an 8-byte word kept as written
constexpr uint64_t Description = 0x1E0000FFFF0001;  // no node: the description's URL address
constexpr uint64_t GenTLVersionMajor = 0x1E0001FFFF0001;
constexpr uint64_t GenTLVersionMinor = 0x1E0002FFFF0001;
constexpr uint64_t TLPath = 0x1E0003FFFF0001;
constexpr uint64_t TLPathLength = 0x1E0003FFFF0201;
constexpr uint64_t InterfaceUpdateListReg = 0x1E0004FFFF0001;
constexpr uint64_t InterfaceCount = 0x1E0005FFFF0001;
// Of interface 0; each further interface 4096 higher.
constexpr uint64_t InterfaceID = 0x1E0006FFFF0001;
constexpr uint64_t InterfaceIDLength = 0x1E0006FFFF0201;
constexpr uint64_t interface_stride = 4096;
constexpr uint64_t InterfaceSelectorReg = 0x1E0007FFFF0001;
constexpr uint64_t TLVersion = 0x1E0008FFFF0001;
constexpr uint64_t TLVersionLength = 0x1E0008FFFF0201;
constexpr uint64_t TLVendorName = 0x1E0009FFFF0001;
constexpr uint64_t TLVendorNameLength = 0x1E0009FFFF0201;
constexpr uint64_t TLModelName = 0x1E000AFFFF0001;
constexpr uint64_t TLModelNameLength = 0x1E000AFFFF0201;
constexpr uint64_t TLID = 0x1E000BFFFF0001;
constexpr uint64_t TLIDLength = 0x1E000BFFFF0201;
}  // namespace system_reg

// Interface module (one card).
namespace interface_reg {
constexpr uint64_t Description = 0x2E0000FFFF0001;  // no node: the description's URL address
constexpr uint64_t DeviceUpdateListReg = 0x2E0001FFFF0001;
constexpr uint64_t DeviceCount = 0x2E0002FFFF0001;
// Of device 0; each further device per_device higher (the interface's stride).
constexpr uint64_t DeviceVendorName = 0x2E0003FFFF0001;
constexpr uint64_t DeviceVendorNameLength = 0x2E0003FFFF0081;
constexpr uint64_t DeviceModelName = 0x2E0004FFFF0001;
constexpr uint64_t DeviceModelNameLength = 0x2E0004FFFF0081;
constexpr uint64_t DeviceAccessStatusReg = 0x2E0005FFFF0001;
constexpr uint64_t CardType = 0x2E0006FFFF0001;
constexpr uint64_t CardTypeLength = 0x2E0006FFFF0011;
constexpr uint64_t CardSerialNumber = 0x2E0007FFFF0001;
constexpr uint64_t CardSerialNumberLength = 0x2E0007FFFF0011;
constexpr uint64_t CardReserved = 0x2E0008FFFF0001;        // no node: answers " "
constexpr uint64_t CardReservedLength = 0x2E0008FFFF0011;  // no node
constexpr uint64_t InterfaceID = 0x2E0009FFFF0001;
constexpr uint64_t InterfaceIDLength = 0x2E0009FFFF0081;
constexpr uint64_t DeviceID = 0x2E000AFFFF0001;
constexpr uint64_t DeviceIDLength = 0x2E000AFFFF0081;
constexpr uint64_t CardFirmwareVersion = 0x2E000BFFFF0001;
constexpr uint64_t CardFirmwareVersionLength = 0x2E000BFFFF0011;
constexpr uint64_t CardByteField = 0x2E000CFFFF0001;  // no node: the record's byte field
constexpr uint64_t DeviceSelectorReg = 0x2E000DFFFF0001;
constexpr uint64_t InterfaceVendorName = 0x2E000EFFFF0001;
constexpr uint64_t InterfaceVendorNameLength = 0x2E000EFFFF0081;
constexpr uint64_t InterfaceModelName = 0x2E000FFFFF0001;
constexpr uint64_t InterfaceModelNameLength = 0x2E000FFFFF0081;
constexpr uint64_t CardProductName = 0x2E0010FFFF0001;
constexpr uint64_t CardProductNameLength = 0x2E0010FFFF0081;
constexpr uint64_t ZarEvarConfigurationReg = 0x2E0000FFFE0010;  // CoaXPress
constexpr uint64_t DeviceLinkModeReg = 0x2E0000FFFE0011;        // Camera Link
constexpr uint64_t CardLinkCount = 0x2E0000FFFE0020;
constexpr uint64_t FirmwareModeReg = 0x2E0000FFFE0030;
constexpr uint64_t CardTemperature = 0x2E0000FFFE0040;  // Windows
constexpr uint64_t CxpMaxLinkCount = 0x2E0000FFFE0100;
// CoaXPress: of link 0; the link selector adds its index.
constexpr uint64_t CxpPoCxpVoltage = 0x2E0000FFFE0300;
constexpr uint64_t CxpPoCxpCurrent = 0x2E0000FFFE0400;
// Windows, Camera Link: the card's four voltages and currents.
constexpr uint64_t CardVoltage0 = 0x2E0000FFFE0300;
constexpr uint64_t CardVoltage1 = 0x2E0000FFFE0301;
constexpr uint64_t CardVoltage2 = 0x2E0000FFFE0302;
constexpr uint64_t CardVoltage3 = 0x2E0000FFFE0303;
constexpr uint64_t CardCurrent0 = 0x2E0000FFFE0400;
constexpr uint64_t CardCurrent1 = 0x2E0000FFFE0401;
constexpr uint64_t CardCurrent2 = 0x2E0000FFFE0402;
constexpr uint64_t CardCurrent3 = 0x2E0000FFFE0403;
// Windows: link A's counter; links B to D follow stream_crc_error_stride apart (no node).
constexpr uint64_t CxpStreamDataPacketCrcError_A = 0x2E0000FFFE1010;
constexpr uint64_t stream_crc_error_stride = 0x10;
constexpr uint64_t CofSupported = 0x2E0000FFFD0001;
constexpr uint64_t CofHighSpeedUpEn = 0x2E0000FFFD0010;
constexpr uint64_t CofFecEn = 0x2E0000FFFD0011;
constexpr uint64_t CardPulse0Reg = 0x2E0000FFFD0020;  // Camera Link
constexpr uint64_t CardPulse1Reg = 0x2E0000FFFD0021;  // Camera Link
constexpr uint64_t IfUserSetSelectorReg = 0x2D0000FFFE0000;
constexpr uint64_t IfUserSetLoadReg = 0x2D0000FFFE0004;
constexpr uint64_t IfUserSetSaveReg = 0x2D0000FFFE0008;
constexpr uint64_t IfUserSetDefaultReg = 0x2D0000FFFE000C;
constexpr uint64_t IfUserSet1Available = 0x2D0000FFFE0010;
constexpr uint64_t IfUserSet2Available = 0x2D0000FFFE0014;
constexpr uint64_t IfUserSetStatus = 0x2D0000FFFE0020;
constexpr uint64_t IfUserSetEnable = 0x2D0000FFFEFFFF;
}  // namespace interface_reg

// Device module (DevicePort).
namespace device_reg {
constexpr uint64_t Description = 0x3E0000FFFF0001;  // no node: the description's URL address
constexpr uint64_t DeviceID = 0x3E0001FFFF0001;
constexpr uint64_t DeviceIDLength = 0x3E0001FFFF0081;
// The information registers follow each other 1 << 32 apart.
constexpr uint64_t DeviceVendorName = 0x3E0002FFFF0001;
constexpr uint64_t DeviceVendorNameLength = 0x3E0002FFFF0081;
constexpr uint64_t DeviceModelName = 0x3E0003FFFF0001;
constexpr uint64_t DeviceModelNameLength = 0x3E0003FFFF0081;
constexpr uint64_t DeviceAccessStatusReg = 0x3E0004FFFF0001;
constexpr uint64_t DeviceAccessStatusLength = 0x3E0004FFFF0081;  // no node, Windows
constexpr uint64_t StreamCount = 0x3E0007FFFF0001;
// Of stream 0; each further stream 0x1000 higher.
constexpr uint64_t StreamID = 0x3E0008FFFF0001;
constexpr uint64_t StreamIDLength = 0x3E0008FFFF0081;
constexpr uint64_t stream_stride = 0x1000;
constexpr uint64_t CameraLinkSpeed = 0x3E0009FFFF0001;  // no node: from the card's channel word
constexpr uint64_t CameraScanTypeReg = 0x3E0000FFFD0010;
constexpr uint64_t AreaScanBufferUnitNum = 0x3E0000FFFD0011;
constexpr uint64_t AreaScanBufferHeight = 0x3E0000FFFD0012;
constexpr uint64_t LineScanBufferHeight = 0x3E0000FFFD0020;
constexpr uint64_t RemoteDeviceOnline = 0x3E0000FFFD0030;
constexpr uint64_t CxpCtrlPktPayloadSize = 0x3E0000FFFD0040;
constexpr uint64_t CxpTriggerDelayUnitReg = 0x3E0000FFFD0100;
constexpr uint64_t DeviceOpenTime = 0x3E0000FFFD0200;  // Windows: nanoseconds since the device opened
constexpr uint64_t CardioReserved = 0x3E0000FFFDFFFF;  // no node: refused on the first card family
constexpr uint64_t DevUserSetSelectorReg = 0x3D0000FFFE0000;
constexpr uint64_t DevUserSetLoadReg = 0x3D0000FFFE0004;
constexpr uint64_t DevUserSetSaveReg = 0x3D0000FFFE0008;
constexpr uint64_t DevUserSetDefaultReg = 0x3D0000FFFE000C;
constexpr uint64_t DevUserSet1Available = 0x3D0000FFFE0010;
constexpr uint64_t DevUserSet2Available = 0x3D0000FFFE0014;
constexpr uint64_t DevUserSetStatus = 0x3D0000FFFE0020;
constexpr uint64_t DevUserSetEnable = 0x3D0000FFFEFFFF;
// The device's settings the producer keeps in 32-bit addresses.
constexpr uint32_t CxpVersionUsed = 0x20000001;
constexpr uint32_t LineScanEnableReg = 0x20000004;
constexpr uint32_t LineScanHeight = 0x20000005;
constexpr uint32_t IspZKBufferUnitNum = 0x20000010;
constexpr uint32_t IspOutWidth = 0x20000011;
constexpr uint32_t IspOutHeight = 0x20000012;
}  // namespace device_reg

// Camera Link device module: the link's geometry and clock.
namespace cl_device_reg {
constexpr uint64_t CLStoredWord0 = 0x3E0000FFFE0000;  // the control word; a node in the Windows description only
constexpr uint64_t CLScanTypeReg = 0x3E0000FFFE0010;
constexpr uint64_t CLAreaTapGeometryReg = 0x3E0000FFFE0020;
constexpr uint64_t CLLineTapGeometryReg = 0x3E0000FFFE0021;
constexpr uint64_t CLTapConfigurationReg = 0x3E0000FFFE0030;
constexpr uint64_t CLImageWidth = 0x3E0000FFFE0040;
constexpr uint64_t CLImageHeight = 0x3E0000FFFE0050;
constexpr uint64_t CLBitsPerPixel = 0x3E0000FFFE0060;
constexpr uint64_t CLStoredWord1 = 0x3E0000FFFE0070;  // a node in the Windows description only
constexpr uint64_t CLPixelFormat = 0x3E0000FFFE0080;
constexpr uint64_t CLStreamControlApplyReg = 0x3E0000FFFE0100;
constexpr uint64_t CLPixelClockAutoReg = 0x3E0000FFFE0110;
constexpr uint64_t CLPixelClockMHz = 0x3E0000FFFE0120;
constexpr uint64_t CLLinkApplyReg = 0x3E0000FFFE0200;
constexpr uint64_t CLRgbOutputModeReg = 0x3E0000FFFE0210;
}  // namespace cl_device_reg

// Data stream module (StreamPort).
namespace stream_reg {
constexpr uint64_t Description = 0x4E0000FFFF0001;  // no node: the description's URL address
constexpr uint64_t StreamID = 0x4E0001FFFF0001;
constexpr uint64_t StreamIDLength = 0x4E0001FFFF0081;
constexpr uint64_t StreamAnnouncedBufferCount = 0x4E0002FFFF0001;
constexpr uint64_t StreamAnnounceBufferMinimum = 0x4E0003FFFF0001;
constexpr uint64_t OutputWidth = 0x4E0000FFFE0010;     // Camera Link
constexpr uint64_t OutputHeight = 0x4E0000FFFE0020;    // Camera Link
constexpr uint64_t OutputFormat = 0x4E0000FFFE0030;    // Camera Link
constexpr uint64_t StreamEnabled = 0x4E0000FFFE0040;   // no node: always 1
constexpr uint64_t StreamWord1010 = 0x4E0000FFFE1010;  // no node: the stream descriptor's word
}  // namespace stream_reg

// The camera's (remote device) port: the camera description the producer
// keeps in its configuration folder, served in place of the camera's own.
namespace remote_reg {
constexpr uint64_t KeptDescription = 0x3A0000FFFF0001;  // no node
}  // namespace remote_reg

// Card registers of a device's channel.
namespace card_reg {
constexpr uint32_t CxpPoCxpStatusReg = 0x300;
// Camera Link: the two pulse generators.
constexpr uint32_t CardPulse0 = 0x300;  // no node
constexpr uint32_t CardPulse1 = 0x301;  // no node
constexpr uint32_t PcieLink = 0x010;    // no node: the card's PCIe link word (link speed in bits 3 to 6)
// Windows, Camera Link: the card's voltage and current words, four each (no node).
constexpr uint32_t CardVoltageWord0 = 0x340;
constexpr uint32_t CardCurrentWord0 = 0x350;
constexpr uint32_t RgbOutputControl = 0x12A3;  // Windows, Camera Link: the RGB output word of the output mode (no node)
constexpr uint32_t LinkReset = 0xA30;          // one per link: 0xA30 + link
constexpr uint32_t PixelFormatApply = 0x2011;  // no node
constexpr uint32_t StandardFormat = 0x2012;    // no node: 1 for a standard pixel format
constexpr uint32_t FormatClear = 0x2013;       // no node
constexpr uint32_t LineScanMode = 0x2016;      // no node: 1 in line scan
constexpr uint32_t FrameAbandon = 0x2020;      // lost frames in the low 24 bits; a node in the Windows description
constexpr uint32_t FrameLostBefore = 0x2024;   // no node: FrameAbandon when the buffer taken last was filled
constexpr uint32_t BufferHeight = 0x2060;      // no node
constexpr uint32_t DeviceTriggerModeReg = 0x2800;
constexpr uint32_t DeviceExposureTime = 0x2802;
constexpr uint32_t DeviceFramePeriod = 0x2803;
constexpr uint32_t DevicePulseNumber = 0x2804;
constexpr uint32_t DeviceTriggerStartReg = 0x2805;
constexpr uint32_t CardioInMaskReg = 0x2810;
constexpr uint32_t DevicePulseClearReg = 0x2820;
constexpr uint32_t CardioGlitchTime = 0x2840;  // one of sixteen inputs, to 0x284F
constexpr uint32_t CardioGlitchTimeLast = 0x284F;
constexpr uint32_t SoftioTriggerDelay = 0x2850;
constexpr uint32_t HardioTriggerDelay = 0x2851;
constexpr uint32_t CardioOutDelay = 0x2852;
constexpr uint32_t DecoderResetReg = 0x286F;  // Windows
}  // namespace card_reg
