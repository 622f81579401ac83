#!/usr/bin/env python3
"""Structure and register-map check of the producers' module descriptions.

For every module description file:
  * node names are unique and every node reference resolves;
  * "Root" is a category that holds only categories;
  * every node that no other node uses is reachable from Root (helper nodes hang off features);
  * all registers use the file's single port, little-endian byte order and an address of the module;
  * no feature writes where the module's port refuses writes;
  * the features the producers, the viewers and the capture library rely on sit at the register
    addresses, widths and access modes of the module's register map (table below);
  * enumeration entries the producers compare with carry the values the producers use;
  * the built-in user-set documents apply cleanly to the features the file declares.

Usage: check_module_xml.py --cfg DIR --source DIR    check the configuration copy and the sources
       check_module_xml.py --self-test --source DIR  prove that each check catches a broken file
"""
import argparse
import copy
import os
import sys
import xml.etree.ElementTree as ET

NS = "{http://www.genicam.org/GenApi/Version_1_1}"

FILES = {
    "cxp": ["CXP_PRODUCERlink_TLSystem_1_0_1.xml", "CXP_PRODUCERlink_TLInterface_1_0_1.xml",
            "CXP_PRODUCERlink_TLDevice_1_1_0.xml", "CXP_PRODUCERlink_TLDevice_2_1_0.xml",
            "CXP_PRODUCERlink_TLDataStream_1_0_1.xml", "CXP_PRODUCERlink_TLSim_1_1_0.xml"],
    "cl": ["CL_PRODUCER_TLSystem_1_0_1.xml", "CL_PRODUCER_Interface_1_0_1.xml",
           "CL_PRODUCER_TLDevice_1_0_0.xml", "CL_PRODUCER_TLDataStream_1_0_1.xml"],
}

# Port node name each module connects its node map to.
PORT_NAMES = {
    "TLSystem": "TLPort", "Interface": "InterfacePort", "TLDevice": "DevicePort",
    "TLDataStream": "StreamPort", "TLSim": "DevicePort",
}

# Address prefixes (top 16 bits) of each module's virtual registers; below 2^32 are card registers.
MODULE_PREFIXES = {
    "TLSystem": {0x1e},  "Interface": {0x2e, 0x2d}, "TLDevice": {0x3e, 0x3d},
    "TLDataStream": {0x4e}, "TLSim": {0x3e, 0x3d},
}

REGISTER_TAGS = {"IntReg", "MaskedIntReg", "FloatReg", "StringReg", "Register", "StructReg"}
REFERENCE_TAGS = {"pFeature", "pValue", "pValueCopy", "pIsImplemented", "pIsAvailable", "pIsLocked",
                  "pBlockPolling", "pError", "pAlias", "pCastAlias", "pInvalidator", "pSelected", "pMin",
                  "pMax", "pInc", "pIndex", "pAddress", "pLength", "pPort", "pVariable", "pCommandValue",
                  "pValueDefault", "pValueIndexed", "pChunkID", "p1212Parser"}

T = "text"  # a text register; the width column then names the length register's address
# (file, feature, address, width or T, access, kind); kind: int, float32, raw, enum, cmd, bool, str, any
SYSTEM_MAP = [
    ("TLID", 0x1e000bffff0001, 0x1e000bffff0201, "RO", "str"),
    ("TLVendorName", 0x1e0009ffff0001, 0x1e0009ffff0201, "RO", "str"),
    ("TLModelName", 0x1e000affff0001, 0x1e000affff0201, "RO", "str"),
    ("TLVersion", 0x1e0008ffff0001, 0x1e0008ffff0201, "RO", "str"),
    ("TLPath", 0x1e0003ffff0001, 0x1e0003ffff0201, "RO", "str"),
    ("GenTLVersionMajor", 0x1e0001ffff0001, 2, "RO", "int"),
    ("GenTLVersionMinor", 0x1e0002ffff0001, 2, "RO", "int"),
    ("InterfaceUpdateList", 0x1e0004ffff0001, 4, "WO", "cmd"),
    ("InterfaceCount", 0x1e0005ffff0001, 2, "RO", "int"),
    ("InterfaceSelector", 0x1e0007ffff0001, 4, "RW", "int"),
    ("InterfaceID", 0x1e0006ffff0001, 0x1e0006ffff0201, "RO", "str"),
]
INTERFACE_MAP = [
    ("InterfaceID", 0x2e0009ffff0001, 0x2e0009ffff0081, "RO", "str"),
    ("InterfaceVendorName", 0x2e000effff0001, 0x2e000effff0081, "RO", "str"),
    ("InterfaceModelName", 0x2e000fffff0001, 0x2e000fffff0081, "RO", "str"),
    ("CardType", 0x2e0006ffff0001, 0x2e0006ffff0011, "RO", "str"),
    ("CardSerialNumber", 0x2e0007ffff0001, 0x2e0007ffff0011, "RO", "str"),
    ("CardFirmwareVersion", 0x2e000bffff0001, 0x2e000bffff0011, "RO", "str"),
    ("CardLinkCount", 0x2e0000fffe0020, 4, "RO", "int"),
    ("FirmwareMode", 0x2e0000fffe0030, 4, "RW", "enum"),
    ("DeviceUpdateList", 0x2e0001ffff0001, 4, "WO", "cmd"),
    ("DeviceCount", 0x2e0002ffff0001, 2, "RO", "int"),
    ("DeviceSelector", 0x2e000dffff0001, 2, "RW", "int"),
    ("DeviceID", 0x2e000affff0001, 0x2e000affff0081, "RO", "str"),
    ("DeviceVendorName", 0x2e0003ffff0001, 0x2e0003ffff0081, "RO", "str"),
    ("DeviceModelName", 0x2e0004ffff0001, 0x2e0004ffff0081, "RO", "str"),
    ("DeviceAccessStatus", 0x2e0005ffff0001, 4, "RO", "enum"),
    ("CofSupported", 0x2e0000fffd0001, 4, "RO", "int"),
    ("IfUserSetDefault", 0x2d0000fffe000c, 4, None, "enum"),
    ("IfUserSetSelector", 0x2d0000fffe0000, 4, None, "enum"),
    ("IfUserSetEnable", 0x2d0000fffeffff, 4, "RO", "int"),
]
CXP_INTERFACE_MAP = INTERFACE_MAP + [
    ("ZarEvarConfiguration", 0x2e0000fffe0010, 4, "RW", "enum"),
    ("CofFecEn", 0x2e0000fffd0011, 4, "RW", "int"),
    ("CofHighSpeedUpEn", 0x2e0000fffd0010, 4, "RW", "int"),
    ("IfUserSetLoad", 0x2d0000fffe0004, 4, "WO", "cmd"),
    ("IfUserSetSave", 0x2d0000fffe0008, 4, "WO", "cmd"),
    ("CxpMaxLinkCount", 0x2e0000fffe0100, 8, "RO", "int"),
    ("CxpPoCxpVoltage", 0x2e0000fffe0300, 4, "RO", "float32"),
    ("CxpPoCxpCurrent", 0x2e0000fffe0400, 4, "RO", "float32"),
    ("CxpPoCxpStatus", 0x300, 4, "RW", "enum"),
    ("CardFpgaVersion", 0x111, 4, "RO", "int"),
    ("CardFpgaBuildDate", 0x113, 4, "RO", "int"),
]
CL_INTERFACE_MAP = INTERFACE_MAP + [
    ("DeviceLinkMode", 0x2e0000fffe0011, 4, "RW", "enum"),
    ("CofFecEn", 0x2e0000fffd0011, 4, "RO", "int"),
    ("CofHighSpeedUpEn", 0x2e0000fffd0010, 4, "RO", "int"),
    ("CardPulse0", 0x2e0000fffd0020, 4, "WO", "cmd"),
    ("CardPulse1", 0x2e0000fffd0021, 4, "WO", "cmd"),
]
DEVICE_IDENTITY = [
    ("DeviceID", 0x3e0001ffff0001, 0x3e0001ffff0081, "RO", "str"),
    ("DeviceVendorName", 0x3e0002ffff0001, 0x3e0002ffff0081, "RO", "str"),
    ("DeviceModelName", 0x3e0003ffff0001, 0x3e0003ffff0081, "RO", "str"),
    ("DeviceAccessStatus", 0x3e0004ffff0001, 4, "RO", "enum"),
    ("StreamCount", 0x3e0007ffff0001, 2, "RO", "int"),
    ("StreamID", 0x3e0008ffff0001, 0x3e0008ffff0081, "RO", "str"),
]
CXP_DEVICE_MAP = DEVICE_IDENTITY + [
    ("CameraScanType", 0x3e0000fffd0010, 4, "RW", "enum"),
    ("AreaScanBufferUnitNum", 0x3e0000fffd0011, 4, "RW", "int"),
    ("AreaScanBufferHeight", 0x3e0000fffd0012, 4, "RO", "int"),
    ("LineScanBufferHeight", 0x3e0000fffd0020, 4, "RW", "int"),
    ("RemoteDeviceOnline", 0x3e0000fffd0030, 4, "RO", "int"),
    ("CxpCtrlPktPayloadSize", 0x3e0000fffd0040, 4, "RW", "int"),
    ("CxpTriggerDelayUnit", 0x3e0000fffd0100, 4, "RW", "enum"),
    ("CxpVersionUsed", 0x20000001, 4, "RO", "int"),
    ("LineScanEnable", 0x20000004, 4, "RW", "bool"),
    ("LineScanHeight", 0x20000005, 4, "RW", "int"),
    ("DeviceTriggerMode", 0x2800, 4, "RW", "enum"),
    ("DevicePulseNumber", 0x2804, 4, "RW", "int"),
    ("DevicePulseClear", 0x2820, 4, "WO", "cmd"),
    ("DeviceTriggerStart", 0x2805, 4, "WO", "cmd"),
    ("TriggerSend", 0x2830, 4, "RO", "int"),
    ("TriggerAck", 0x2831, 4, "RO", "int"),
    ("CardioInMask", 0x2810, 4, "RW", "enum"),
    ("CardioOutDelay", 0x2852, 4, "RW", None),
    ("DeviceExposureTime", 0x2802, 4, "RW", None),
    ("DeviceFramePeriod", 0x2803, 4, "RW", None),
    ("IspBayerEnable", 0x2072, 4, "RW", "int"),
    ("IspOutputFormat", 0x2073, 4, "RW", "enum"),
    ("DevUserSetSelector", 0x3d0000fffe0000, 4, "RW", "enum"),
    ("DevUserSetLoad", 0x3d0000fffe0004, 4, "WO", "cmd"),
    ("DevUserSetSave", 0x3d0000fffe0008, 4, "WO", "cmd"),
    ("DevUserSetDefault", 0x3d0000fffe000c, 4, "RW", "enum"),
    ("DevUserSetEnable", 0x3d0000fffeffff, 4, "RO", "int"),
]
# Family 1 cards: the producer converts these card registers to float32 (register / 125) and
# the input mask to an input index; newer families hand out the raw card values.
FAMILY1_DEVICE_MAP = CXP_DEVICE_MAP + [
    ("DeviceExposureTime", 0x2802, 4, "RW", "float32"),
    ("DeviceFramePeriod", 0x2803, 4, "RW", "float32"),
    ("CardioGlitchTime", 0x2840, 4, "RW", "float32"),
    ("SoftioTriggerDelay", 0x2850, 4, "RW", "float32"),
    ("HardioTriggerDelay", 0x2851, 4, "RW", "float32"),
    ("CardioOutDelay", 0x2852, 4, "RW", "float32"),
    ("IspSwitch", 0x2070, 4, "RW", "enum"),
    ("IspZKFuncMode", 0x2071, 4, "RW", "int"),
    ("IspZKBufferUnitNum", 0x20000010, 4, "RW", "int"),
    ("IspOutWidth", 0x20000011, 4, "RO", "int"),
    ("IspOutHeight", 0x20000012, 4, "RO", "int"),
]
NEWER_DEVICE_MAP = CXP_DEVICE_MAP + [
    ("DeviceExposureTime", 0x2802, 4, "RW", "raw"),
    ("DeviceFramePeriod", 0x2803, 4, "RW", "raw"),
    ("CardioInGlitchTime", 0x2840, 4, "RW", "raw"),
    ("PulseGenInDelay", 0x2850, 4, "RW", "raw"),
    ("CameraTriggerDelay", 0x2851, 4, "RW", "raw"),
    ("CardioOutDelay", 0x2852, 4, "RW", "raw"),
]
CL_DEVICE_MAP = DEVICE_IDENTITY + [
    ("CLScanType", 0x3e0000fffe0010, 4, "RW", "enum"),
    ("CLAreaTapGeometry", 0x3e0000fffe0020, 4, "RW", "enum"),
    ("CLLineTapGeometry", 0x3e0000fffe0021, 4, "RW", "enum"),
    ("CLTapConfiguration", 0x3e0000fffe0030, 4, "RW", "enum"),
    ("CLImageWidth", 0x3e0000fffe0040, 4, "RW", "int"),
    ("CLImageHeight", 0x3e0000fffe0050, 4, "RW", "int"),
    ("CLBitsPerPixel", 0x3e0000fffe0060, 4, "RW", "int"),
    ("CLPixelFormat", 0x3e0000fffe0080, 4, "RW", "int"),
    ("CLStreamControlApply", 0x3e0000fffe0100, 4, "WO", "cmd"),
    ("CLPixelClockAuto", 0x3e0000fffe0110, 4, "RW", "bool"),
    ("CLPixelClockMHz", 0x3e0000fffe0120, 4, "RW", "int"),
    ("CLLinkApply", 0x3e0000fffe0200, 4, "WO", "cmd"),
    ("CLRgbOutputMode", 0x3e0000fffe0210, 4, "RW", "enum"),
]
STREAM_MAP = [
    ("StreamID", 0x4e0001ffff0001, 0x4e0001ffff0081, "RO", "str"),
    ("StreamAnnouncedBufferCount", 0x4e0002ffff0001, 8, "RO", "int"),
    ("StreamAnnounceBufferMinimum", 0x4e0003ffff0001, 8, "RO", "int"),
]
CXP_STREAM_MAP = STREAM_MAP + [
    ("StreamCameraFrameRate", 0x2021, 4, "RO", "int"),
    ("StreamReceivedFrameCount", 0x2022, 4, "RO", "int"),
    ("StreamLostFrameCount", 0x2023, 4, "RO", "int"),
]
CL_STREAM_MAP = STREAM_MAP + [
    ("OutputWidth", 0x4e0000fffe0010, 4, "RO", "int"),
    ("OutputHeight", 0x4e0000fffe0020, 4, "RO", "int"),
    ("OutputFormat", 0x4e0000fffe0030, 4, "RO", "int"),
]
SIM_MAP = [
    ("DeviceID", 0x3e0001ffff0001, 0x3e0001ffff0081, "RO", "str"),
    ("CameraScanType", 0x3e0000fffd0010, 4, "RW", "enum"),
    ("AreaScanBufferUnitNum", 0x3e0000fffd0011, 4, "RW", "int"),
    ("DeviceExposureTime", 0x2802, 4, "RW", "float32"),
    ("DeviceFramePeriod", 0x2803, 4, "RW", "float32"),
    ("DevicePulseClear", 0x2820, 4, "WO", "cmd"),
    ("CardioInMask", 0x2810, 4, "RW", "enum"),
]
REGISTER_MAPS = {
    "CXP_PRODUCERlink_TLSystem_1_0_1.xml": SYSTEM_MAP,
    "CL_PRODUCER_TLSystem_1_0_1.xml": SYSTEM_MAP,
    "CXP_PRODUCERlink_TLInterface_1_0_1.xml": CXP_INTERFACE_MAP,
    "CL_PRODUCER_Interface_1_0_1.xml": CL_INTERFACE_MAP,
    "CXP_PRODUCERlink_TLDevice_1_1_0.xml": FAMILY1_DEVICE_MAP,
    "CXP_PRODUCERlink_TLDevice_2_1_0.xml": NEWER_DEVICE_MAP,
    "CL_PRODUCER_TLDevice_1_0_0.xml": CL_DEVICE_MAP,
    "CXP_PRODUCERlink_TLDataStream_1_0_1.xml": CXP_STREAM_MAP,
    "CL_PRODUCER_TLDataStream_1_0_1.xml": CL_STREAM_MAP,
    "CXP_PRODUCERlink_TLSim_1_1_0.xml": SIM_MAP,
}

# Addresses above 2^32 that each module's port accepts writes at; every other such address answers
# -1015 to a write. Card registers (below 2^32) take writes on every port but the stream's.
_CL_BLOCK = 0x3e0000fffe0000
WRITE_MAPS = {
    "TLSystem": {0x1e0004ffff0001, 0x1e0007ffff0001},
    "CXP_Interface": {0x2e0001ffff0001, 0x2e0000fffe0010, 0x2e000dffff0001, 0x2e0000fffe0030, 0x2e0000fffd0010,
                      0x2e0000fffd0011, 0x2d0000fffe0000, 0x2d0000fffe0004, 0x2d0000fffe0008, 0x2d0000fffe000c},
    "CL_Interface": {0x2e0001ffff0001, 0x2e0000fffe0011, 0x2e0000fffd0020, 0x2e0000fffd0021, 0x2e0000fffe0010,
                     0x2e000dffff0001, 0x2e0000fffe0030},
    "CXP_TLDevice": {0x3d0000fffe0000, 0x3d0000fffe0004, 0x3d0000fffe0008, 0x3d0000fffe000c, 0x3e0000fffd0010,
                     0x3e0000fffd0011, 0x3e0000fffd0020, 0x3e0000fffd0040, 0x3e0000fffd0100},
    "CL_TLDevice": {_CL_BLOCK + o for o in (0x00, 0x10, 0x20, 0x21, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x100,
                                            0x110, 0x120, 0x200, 0x210)},
    "TLDataStream": set(),
}
WRITE_MAPS["CXP_TLSim"] = WRITE_MAPS["CXP_TLDevice"]


def _ffff(prefix, *regs):
    return {(prefix << 48) | (r << 32) | 0xFFFF0000 | low for r, low in regs}


# Addresses above 2^32 that each module's port answers reads at (text registers with their length
# registers); every other such address answers -1015.
_IF_COMMON = (_ffff(0x2e, (0x02, 0x01), (0x06, 0x01), (0x06, 0x11), (0x07, 0x01), (0x07, 0x11), (0x08, 0x01),
                    (0x08, 0x11), (0x09, 0x01), (0x09, 0x81), (0x0a, 0x01), (0x0a, 0x81), (0x03, 0x01), (0x03, 0x81),
                    (0x04, 0x01), (0x04, 0x81), (0x05, 0x01), (0x0b, 0x01), (0x0b, 0x11), (0x0c, 0x01), (0x0d, 0x01),
                    (0x0e, 0x01), (0x0e, 0x81), (0x0f, 0x01), (0x0f, 0x81), (0x10, 0x01), (0x10, 0x81))
              | {0x2e0000fffe0020, 0x2e0000fffe0030, 0x2e0000fffd0001, 0x2e0000fffd0010, 0x2e0000fffd0011}
              | {0x2d0000fffe0000 + o for o in (0x0, 0x4, 0x8, 0xc, 0x10, 0x14, 0x20, 0xffff)})
_DEV_COMMON = (_ffff(0x3e, (0x01, 0x01), (0x01, 0x81), (0x02, 0x01), (0x02, 0x81), (0x03, 0x01), (0x03, 0x81),
                     (0x04, 0x01), (0x04, 0x81), (0x07, 0x01), (0x08, 0x01), (0x08, 0x81), (0x09, 0x01))
               | {0x3e0000fffd0000 + o for o in (0x10, 0x11, 0x12, 0x20, 0x40, 0x100)})
_STREAM_COMMON = (_ffff(0x4e, (0x01, 0x01), (0x01, 0x81), (0x02, 0x01), (0x03, 0x01))
                  | {0x4e0000fffe0040, 0x4e0000fffe1010})
READ_MAPS = {
    "TLSystem": _ffff(0x1e, (0x01, 0x01), (0x02, 0x01), (0x03, 0x01), (0x03, 0x201), (0x05, 0x01), (0x06, 0x01),
                      (0x06, 0x201), (0x07, 0x01), (0x08, 0x01), (0x08, 0x201), (0x09, 0x01), (0x09, 0x201),
                      (0x0a, 0x01), (0x0a, 0x201), (0x0b, 0x01), (0x0b, 0x201)),
    "CXP_Interface": _IF_COMMON | {0x2e0000fffe0010, 0x2e0000fffe0100} | {0x2e0000fffe0300 + i for i in range(4)}
                     | {0x2e0000fffe0400 + i for i in range(4)},
    "CL_Interface": _IF_COMMON | {0x2e0000fffe0011},
    "CXP_TLDevice": _DEV_COMMON | {0x3e0000fffd0030} | {0x3d0000fffe0000 + o for o in (0x0, 0x4, 0x8, 0xc, 0x10, 0x14,
                                                                                     0x20, 0xffff)},
    "CL_TLDevice": _DEV_COMMON | {_CL_BLOCK + o for o in (0x00, 0x10, 0x20, 0x21, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80,
                                                          0x110, 0x120, 0x210)},
    "CXP_TLDataStream": _STREAM_COMMON,
    "CL_TLDataStream": _STREAM_COMMON | {0x4e0000fffe0010, 0x4e0000fffe0020, 0x4e0000fffe0030},
}
READ_MAPS["CXP_TLSim"] = READ_MAPS["CXP_TLDevice"]


def _map_key(fname):
    module = next(k for k in PORT_NAMES if k in fname)
    if module == "TLSystem":
        return module
    return ("CL_" if fname.startswith("CL_") else "CXP_") + module


def _reads_refused(fname, addr):
    return addr > 0xFFFFFFFF and addr not in READ_MAPS[_map_key(fname)]


def _writes_refused(fname, addr):
    module = next(k for k in PORT_NAMES if k in fname)
    if module == "TLDataStream":
        return True                                   # the stream port takes no writes at all
    if addr <= 0xFFFFFFFF:
        return False
    key = module if module in WRITE_MAPS else ("CL_" if fname.startswith("CL_") else "CXP_") + module
    return addr not in WRITE_MAPS[key]


# Enumeration entries whose values the producers and tools compare with.
ENTRY_VALUES = {
    "ZarEvarConfiguration": {"Default": 0, "Auto": 1, "CXP3_X1": 0x10038, "CXP6_X4": 0x40048, "CXP12_X4": 0x40058},
    "FirmwareMode": {"AAAA": 0, "ABCD": 3, "A": 6},
    "CameraScanType": {"AreaScan": 1, "LineScan": 2},
    "DeviceTriggerMode": {"Software": 0, "Internal": 1, "Hardware": 2},
    "CxpTriggerDelayUnit": {"Standard": 0, "TwoNanoseconds": 1},
    "IspSwitch": {"NULL": 0, "ZKFunction": 2},
    "IspOutputFormat": {"BGR": 0},
    "DevUserSetDefault": {"Default": 0, "UserSet1": 1},
    "DevUserSetSelector": {"Default": 0, "UserSet1": 1},
    "IfUserSetDefault": {"Default": 0, "UserSet1": 1},
    "IfUserSetSelector": {"Default": 0, "UserSet1": 1},
    "DeviceAccessStatus": {"ReadWrite": 1, "NoAccess": 3, "OpenReadWrite": 5},
    "DeviceLinkMode": {"NoProtocol": 0, "GenCP": 1, "CLProtocol": 2},
    "CLTapConfiguration": {"BASE_1T8": 0x01010801, "FULL_8T8": 0x03080801, "DECA_10T24B3": 0x040A1803},
    "CLAreaTapGeometry": {"Geometry_1X_1Y": 0x01110110, "Geometry_2X2E_1Y2": 0x08221120,
                          "Geometry_1X_2YE": 0x02110211, "Geometry_3X_1Y3": 0x09310130, "Geometry_1X8_1Y": 0x08180110},
    "CLLineTapGeometry": {"Geometry_1X": 0x01110000, "Geometry_1X2": 0x02120000, "Geometry_10X": 0x0AA10000},
    "CLRgbOutputMode": {"PixelFormat": 0, "BGR8": 1, "RGB8": 2},
}
FAMILY1_ENTRIES = {"CardioInMask": {"NULL": 255, "IIN0": 0, "IIN11": 11}}
NEWER_ENTRIES = {"CardioInMask": {"NULL": 0, "IIN0": 1, "IIN11": 0x800}}

# Category paths the viewers address features by.
CATEGORY_PATHS = {
    "CXP_PRODUCERlink_TLInterface_1_0_1.xml": [("InterfaceInformation", "FirmwareMode"),
        ("DeviceEnumeration", "ZarEvarConfiguration"), ("DeviceEnumeration", "DeviceSelector"),
        ("CoaXPress", "CxpPoCxpStatus")],
    "CXP_PRODUCERlink_TLDevice_1_1_0.xml": [("IspFunc", "IspSwitch")],
}

# Built-in user sets (category, feature, JSON value) applied when a module opens.
IF_DEFAULTS = [("InterfaceInformation", "FirmwareMode", "AAAA"), ("DeviceEnumeration", "DeviceSelector", 0),
               ("DeviceEnumeration", "ZarEvarConfiguration", "Auto"), ("CxpOverFiber", "CofFecEn", 1),
               ("IfUserSetControl", "IfUserSetDefault", "Default")]
DOC_COMMON = [("StreamEnumeration", "StreamSelector", 0), ("DeviceGlobalSetting", "CameraScanType", "AreaScan"),
              ("DeviceGlobalSetting", "AreaScanBufferUnitNum", 1),
              ("CameraAndIlluminationControl", "TriggerType", "CxpTriggerBothEdge"),
              ("CameraAndIlluminationControl", "DeviceTriggerMode", "Software"),
              ("CameraAndIlluminationControl", "DeviceExposureTime", 1000.0),
              ("CameraAndIlluminationControl", "DeviceFramePeriod", 10000.0),
              ("CameraAndIlluminationControl", "DevicePulseNumber", 0),
              ("RotaryDecoderControl", "DecoderMode", "AnyDirection"), ("RotaryDecoderControl", "DecoderMulti", "1"),
              ("RotaryDecoderControl", "DecoderDiv", 1), ("RotaryDecoderControl", "DecoderMaxReverseNum", 0),
              ("CardioOutControl", "OutputBridgeMode", "Bypass"), ("CardioOutControl", "OutputBridgeFixedTime", 0.0),
              ("CardioOutControl", "OutputBridgeExtendTime", 0.0),
              ("FreeRunGrabberControl", "FRGrabberMode", "Continue"), ("FreeRunGrabberControl", "FRGrabberInMask", "IIN11"),
              ("FreeRunGrabberControl", "FRGrabberInReverse", "OFF"), ("FreeRunGrabberControl", "FRGrabberInGlitchTime", 1.0),
              ("ColorTransformationControl", "IspBayerEnable", 0), ("ColorTransformationControl", "IspOutputFormat", "BGR"),
              ("DeviceCompatibility", "CxpCtrlPktPayloadSize", 100), ("DevUserSetControl", "DevUserSetDefault", "Default")]
DOC_A = DOC_COMMON + [
    ("GpioConfig", "GpioSyncPart", "Slave"), ("GpioConfig", "GpioPortInSelect", "DB26"),
    ("GpioConfig", "GpioPortOutDB26", "Enable"), ("GpioConfig", "GpioPortOut26Pin", "Enable"),
    ("CameraAndIlluminationControl", "PulseGenInDelay", 0.0), ("CameraAndIlluminationControl", "CameraTriggerDelay", 0.0),
    ("CardioInControl", "CardioInMask", "IIN11"), ("CardioInControl", "CardioInReverse", "OFF"),
    ("CardioInControl", "CardioInGlitchTime", 1.0), ("CardioOutControl", "CardioOutMask", "NULL"),
    ("CardioOutControl", "CardioOutDelay", 0.0), ("CardioOutControl", "CardioOutReverse", "OFF"),
    ("CardioOutControl", "OutputSignalSource", "CameraTriggerRaw"), ("CardioOutControl", "TTL2_1_OutMaskEn", "NULL"),
    ("CardioOutControl", "TTL2_1_OutValue", "LowLow"), ("FreeRunGrabberControl", "FRGrabberUnitNum", 0)]
DOC_B = DOC_COMMON + [
    ("CameraAndIlluminationControl", n, v) for n, v in [
        ("CardioInMask", "IIN11"), ("CardioOutMask", "NULL"), ("CardioOutMaskOpen", "NULL"), ("TTL2_1_OutValue", "LowLow"),
        ("CardioOutMode", "Software_trigger_out"), ("CardioGlitchTime", 1.0), ("SoftioTriggerReverse", "OFF"),
        ("HardioTriggerReverse", "OFF"), ("CardioOutReverse", "OFF"), ("SoftioTriggerDelay", 0.0),
        ("HardioTriggerDelay", 0.0), ("CardioOutDelay", 0.0)]] + [
    ("IspFunc", "IspSwitch", "NULL"), ("DeviceCompatibility", "CxpTriggerDelayUnit", "Standard")]
USER_SETS = {
    "CXP_PRODUCERlink_TLInterface_1_0_1.xml": IF_DEFAULTS,
    "CL_PRODUCER_Interface_1_0_1.xml": IF_DEFAULTS,
    "CXP_PRODUCERlink_TLDevice_2_1_0.xml": DOC_A,
    "CXP_PRODUCERlink_TLDevice_1_1_0.xml": DOC_B,
}


class Model:
    """The nodes of one description file, by name."""

    def __init__(self, root):
        self.root = root
        self.nodes = {}
        self.entry_names = set()   # entry names may repeat across enumerations, like "Off" in cameras
        self.duplicates = []
        for el in root.iter():
            name = el.get("Name")
            tag = el.tag.replace(NS, "")
            if name is None or tag in ("pVariable", "Constant", "Expression", "StructEntry"):
                continue
            if tag == "EnumEntry":
                self.entry_names.add(name)
                continue
            if name in self.nodes:
                self.duplicates.append(name)
            self.nodes[name] = el

    @staticmethod
    def tag(el):
        return el.tag.replace(NS, "")

    def child(self, el, tag):
        c = el.find(NS + tag)
        return None if c is None else (c.text or "").strip()

    def references(self, el):
        for c in el:
            if self.tag(c) in REFERENCE_TAGS:
                yield self.tag(c), (c.text or "").strip()

    def register_of(self, name):
        """The register a feature reads and writes, following pValue."""
        seen = set()
        while name in self.nodes and name not in seen:
            seen.add(name)
            el = self.nodes[name]
            if self.tag(el) in REGISTER_TAGS:
                return el
            name = self.child(el, "pValue")
        return None


def parse_int(text):
    return int(text, 0)


def check_file(fname, root, errors):
    def err(msg):
        errors.append("%s: %s" % (fname, msg))

    m = Model(root)
    module = next(k for k in PORT_NAMES if k in fname)
    for d in m.duplicates:
        err("node name %s is used twice" % d)
    for e in sorted(m.entry_names & set(m.nodes)):
        err("enumeration entry %s has the name of a node" % e)

    # Every reference resolves; collect which nodes are used by others.
    used = set()
    for el in root.iter():
        if Model.tag(el) in ("Category",):
            continue
        for tag, ref in m.references(el):
            if ref not in m.nodes:
                err("%s of %s names the missing node %s" % (tag, el.get("Name"), ref))
            used.add(ref)
    for cat in root.iter(NS + "Category"):
        for f in cat.findall(NS + "pFeature"):
            if (f.text or "").strip() not in m.nodes:
                err("category %s lists the missing node %s" % (cat.get("Name"), f.text))

    # Root holds only categories.
    rootcat = m.nodes.get("Root")
    if rootcat is None or Model.tag(rootcat) != "Category":
        err("no category named Root")
        return
    for f in rootcat.findall(NS + "pFeature"):
        n = (f.text or "").strip()
        if n in m.nodes and Model.tag(m.nodes[n]) != "Category":
            err("Root holds %s, which is not a category" % n)

    # Reachability from Root through categories.
    reach, todo, paths = set(), ["Root"], {}
    while todo:
        c = todo.pop()
        if c in reach or c not in m.nodes:
            continue
        reach.add(c)
        el = m.nodes[c]
        if Model.tag(el) == "Category":
            for f in el.findall(NS + "pFeature"):
                n = (f.text or "").strip()
                paths.setdefault(n, c)
                todo.append(n)
    for name, el in m.nodes.items():
        if Model.tag(el) == "Port" or name in used or name in reach:
            continue
        err("feature %s cannot be reached from Root" % name)

    # Every feature a user sees explains itself briefly.
    for name in reach:
        el = m.nodes[name]
        if Model.tag(el) == "Port" or m.child(el, "Visibility") == "Invisible":
            continue
        tip, disp = m.child(el, "ToolTip"), m.child(el, "DisplayName")
        if not tip or not disp:
            err("feature %s lacks a tool tip or a display name" % name)
        elif len(tip) > 120:
            err("tool tip of %s is longer than 120 characters" % name)

    # Ports, byte order and addresses of every register.
    ports = [n for n, el in m.nodes.items() if Model.tag(el) == "Port"]
    if ports != [PORT_NAMES[module]]:
        err("port nodes %s, expected exactly %s" % (ports, PORT_NAMES[module]))
    for name, el in m.nodes.items():
        if Model.tag(el) not in REGISTER_TAGS:
            continue
        if m.child(el, "pPort") != PORT_NAMES[module]:
            err("register %s is not on port %s" % (name, PORT_NAMES[module]))
        if Model.tag(el) != "StringReg" and m.child(el, "Endianess") != "LittleEndian":
            err("register %s is not little-endian" % name)
        addr = parse_int(m.child(el, "Address"))
        if addr > 0xFFFFFFFF and (addr >> 48) not in MODULE_PREFIXES[module]:
            err("register %s at 0x%X is outside the module's register space" % (name, addr))
        if m.child(el, "AccessMode") in ("RW", "WO") and _writes_refused(fname, addr):
            err("register %s writes 0x%X, where the module refuses writes" % (name, addr))
        if m.child(el, "AccessMode") in ("RW", "RO") and _reads_refused(fname, addr):
            err("register %s reads 0x%X, which the module's port does not serve" % (name, addr))

    # The register map.
    for feature, addr, width, access, kind in REGISTER_MAPS[fname]:
        if feature not in m.nodes:
            err("feature %s (0x%X) is missing" % (feature, addr))
            continue
        reg = m.register_of(feature)
        if reg is None:
            err("feature %s reaches no register" % feature)
            continue
        got = parse_int(m.child(reg, "Address"))
        if got != addr:
            err("feature %s at 0x%X, expected 0x%X" % (feature, got, addr))
        if kind == "str":
            lname = m.child(reg, "pLength")
            lreg = m.nodes.get(lname) if lname else None
            if Model.tag(reg) != "StringReg" or lreg is None or parse_int(m.child(lreg, "Address")) != width:
                err("text %s must take its length from the register at 0x%X" % (feature, width))
            elif m.child(lreg, "Length") != "4":
                err("length register of %s must be 4 bytes" % feature)
        elif m.child(reg, "Length") != str(width):
            err("feature %s is %s bytes wide, expected %d" % (feature, m.child(reg, "Length"), width))
        if access and m.child(reg, "AccessMode") != access:
            err("feature %s is %s, expected %s" % (feature, m.child(reg, "AccessMode"), access))
        ftag = Model.tag(m.nodes[feature])
        want = {"int": ("IntReg", "Integer", "MaskedIntReg"), "float32": ("FloatReg",), "raw": ("Converter",),
                "enum": ("Enumeration",), "cmd": ("Command",), "bool": ("Boolean",), "str": ("StringReg",)}.get(kind)
        if want and ftag not in want:
            err("feature %s is a %s, expected one of %s" % (feature, ftag, "/".join(want)))
        if kind == "raw" and Model.tag(reg) != "IntReg":
            err("feature %s must convert a raw integer register" % feature)

    # Enumeration entries.
    entries = dict(ENTRY_VALUES)
    entries.update(FAMILY1_ENTRIES if fname.endswith("_1_1_0.xml") else NEWER_ENTRIES)
    for name, el in m.nodes.items():
        if Model.tag(el) != "Enumeration":
            continue
        values, symbols = {}, {}
        for e in el.findall(NS + "EnumEntry"):
            sym = m.child(e, "Symbolic")
            if not sym or sym != e.get("Name"):
                # Engines that read the raw file take the entry's name as its symbolic value.
                err("entry %s of %s must carry its name as symbolic name" % (e.get("Name"), name))
                continue
            val = parse_int(m.child(e, "Value"))
            if val in values:
                err("%s: entries %s and %s share the value %d" % (name, values[val], sym, val))
            if sym in symbols:
                err("%s: symbolic name %s is used twice" % (name, sym))
            values[val], symbols[sym] = sym, val
        for sym, val in entries.get(name, {}).items():
            if symbols.get(sym) != val:
                err("%s: entry %s should have the value 0x%X, has %s" % (name, sym, val, symbols.get(sym)))

    for cat, feature in CATEGORY_PATHS.get(fname, []):
        if paths.get(feature) != cat:
            err("feature %s must sit in category %s (found in %s)" % (feature, cat, paths.get(feature)))

    # The built-in user sets apply to the features the file declares.
    for cat, feature, value in USER_SETS.get(fname, []):
        if feature not in m.nodes:
            continue
        el = m.nodes[feature]
        tag = Model.tag(el)
        if paths.get(feature) != cat:
            err("user-set feature %s must sit in category %s (found in %s)" % (feature, cat, paths.get(feature)))
        if isinstance(value, str):
            if tag == "Enumeration":
                syms = [m.child(e, "Symbolic") for e in el.findall(NS + "EnumEntry")]
                if value not in syms:
                    err("user-set value %s is no entry of %s" % (value, feature))
            elif tag not in ("StringReg", "String"):
                err("user-set text value for %s, which is a %s" % (feature, tag))
        elif isinstance(value, float):
            if tag not in ("FloatReg", "Float", "Converter"):
                err("user-set real value for %s, which is a %s" % (feature, tag))
        elif tag not in ("IntReg", "Integer", "MaskedIntReg", "Boolean", "Enumeration", "IntConverter", "IntSwissKnife"):
            err("user-set integer value for %s, which is a %s" % (feature, tag))
        reg = m.register_of(feature)
        writable = (reg is not None and m.child(reg, "AccessMode") == "RW") or \
                   (reg is None and m.child(el, "ImposedAccessMode") in (None, "RW"))
        if not writable and not fname.startswith("CL_"):
            err("user-set feature %s is not writable" % feature)
    return m


def load(path):
    return ET.parse(path).getroot()


def readme_tables(path):
    """The address map of each file in the README: file name -> [(address text, access, feature)]."""
    tables, current = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("### "):
                current = line[4:].strip().split("/")[-1]
                tables[current] = []
            elif current and line.startswith("| 0x") or current and line.startswith("| - "):
                cells = [c.strip() for c in line.strip().strip("|").split("|")]
                tables[current].append((cells[0], cells[2], cells[3]))
    return tables


def check_readme(fname, root, rows, errors):
    """The README's address map of a file lists every register of the file, at its address."""
    m = Model(root)
    listed = set()
    for addr, access, feature in rows:
        listed.add(feature)
        if addr == "-":
            continue
        node = m.nodes.get(feature)
        reg = m.register_of(feature) if node is not None else None
        if reg is None:
            errors.append("%s: README lists %s, which reaches no register" % (fname, feature))
        elif parse_int(m.child(reg, "Address")) != int(addr, 16) or m.child(reg, "AccessMode") != access:
            errors.append("%s: README lists %s at %s %s, the file has %s %s" % (
                fname, feature, addr, access, m.child(reg, "Address"), m.child(reg, "AccessMode")))
    for name, el in m.nodes.items():
        if Model.tag(el) in REGISTER_TAGS and name not in listed and \
                not any(m.register_of(f) is el for f in listed if f in m.nodes):
            errors.append("%s: README does not list the register %s" % (fname, name))


def run(cfg, source):
    errors = []
    for folder, names in FILES.items():
        for name in names:
            src = os.path.join(source, folder, name)
            if not os.path.isfile(src):
                errors.append("%s: missing in %s" % (name, os.path.join(source, folder)))
                continue
            if cfg is not None:
                # The producers read module files by bare name from the configuration directory.
                dst = os.path.join(cfg, name)
                if not os.path.isfile(dst):
                    errors.append("%s: not copied to the configuration directory %s" % (name, cfg))
                else:
                    with open(src, "rb") as a, open(dst, "rb") as b:
                        if a.read() != b.read():
                            errors.append("%s: the copy in %s differs from the source" % (name, cfg))
            check_file(name, load(src), errors)
            tables = readme_tables(os.path.join(source, "README.md"))
            if name not in tables:
                errors.append("%s: no address map in README.md" % name)
            else:
                check_readme(name, load(src), tables[name], errors)
    return errors


def self_test(source):
    """Each broken variant of a good file must be refused with the matching message."""
    def variant(fname, mutate, expect):
        folder = "cl" if fname.startswith("CL_") else "cxp"
        root = load(os.path.join(source, folder, fname))
        mutate(root)
        errors = []
        check_file(fname, root, errors)
        ok = any(expect in e for e in errors)
        return ok, "%s / %s: %s" % (fname, expect, "caught" if ok else "NOT caught: %s" % errors)

    def node(root, name):
        return next(el for el in root.iter() if el.get("Name") == name)

    def set_child(root, name, tag, text):
        node(root, name).find(NS + tag).text = text

    def entry(root, enum, name):
        return next(e for e in node(root, enum).findall(NS + "EnumEntry") if e.get("Name") == name)

    def set_entry(root, enum, name, tag, text):
        entry(root, enum, name).find(NS + tag).text = text

    def drop_from_category(root, feature):
        for cat in root.iter(NS + "Category"):
            for f in list(cat.findall(NS + "pFeature")):
                if f.text == feature:
                    cat.remove(f)

    def root_holds_feature(root):
        f = ET.SubElement(node(root, "Root"), NS + "pFeature")
        f.text = "TLPath"

    def duplicate(root):
        root.append(copy.deepcopy(node(root, "TLPath")))

    sys_f = "CXP_PRODUCERlink_TLSystem_1_0_1.xml"
    if_f = "CXP_PRODUCERlink_TLInterface_1_0_1.xml"
    dev1 = "CXP_PRODUCERlink_TLDevice_1_1_0.xml"
    cases = [
        variant(sys_f, lambda r: set_child(r, "InterfaceSelector", "pMax", "Nowhere"), "names the missing node Nowhere"),
        variant(sys_f, duplicate, "node name TLPath is used twice"),
        variant(sys_f, root_holds_feature, "Root holds TLPath"),
        variant(sys_f, lambda r: drop_from_category(r, "TLPath"), "feature TLPath cannot be reached"),
        variant(sys_f, lambda r: set_child(r, "TLPathLength", "Address", "0x1E0003FFFF0081"), "length from the register"),
        variant(sys_f, lambda r: set_child(r, "InterfaceCount", "Length", "4"), "InterfaceCount is 4 bytes wide"),
        variant(sys_f, lambda r: set_child(r, "InterfaceCount", "AccessMode", "RW"), "where the module refuses writes"),
        variant("CL_PRODUCER_TLDevice_1_0_0.xml", lambda r: set_child(r, "StreamCount", "AccessMode", "RW"),
                "where the module refuses writes"),
        variant("CL_PRODUCER_Interface_1_0_1.xml", lambda r: set_child(r, "CofFecEn", "AccessMode", "RW"),
                "where the module refuses writes"),
        variant(sys_f, lambda r: set_child(r, "TLPath", "pPort", "Device"), "not on port TLPort"),
        variant(sys_f, lambda r: node(r, "TLPath").remove(node(r, "TLPath").find(NS + "ToolTip")),
                "TLPath lacks a tool tip"),
        variant(if_f, lambda r: set_child(r, "FirmwareModeReg", "Address", "0x2E0000FFFE0031"), "FirmwareMode at 0x2E0000FFFE0031"),
        variant(if_f, lambda r: set_child(r, "DeviceCount", "Endianess", "BigEndian"), "not little-endian"),
        variant(if_f, lambda r: set_child(r, "DeviceCount", "Address", "0x2E0002FFFF0002"), "the module's port does not serve"),
        variant("CL_PRODUCER_Interface_1_0_1.xml", lambda r: set_child(r, "DeviceLinkModeReg", "Address", "0x2E0000FFFE0010"),
                "the module's port does not serve"),
        variant(if_f, lambda r: set_child(r, "DeviceCount", "Address", "0x5E0002FFFF0001"), "outside the module's register space"),
        variant(if_f, lambda r: entry(r, "ZarEvarConfiguration", "Auto").set("Name", "Automatic"),
                "entry Automatic of ZarEvarConfiguration must carry its name"),
        variant(if_f, lambda r: [entry(r, "ZarEvarConfiguration", "Auto").set("Name", "Automatic"),
                                 set_entry(r, "ZarEvarConfiguration", "Automatic", "Symbolic", "Automatic")],
                "user-set value Auto is no entry"),
        variant(if_f, lambda r: set_entry(r, "ZarEvarConfiguration", "CXP6_X4", "Value", "72"), "CXP6_X4 should have"),
        variant(if_f, lambda r: entry(r, "FirmwareMode", "AAAA").set("Name", "DeviceCount"),
                "entry DeviceCount has the name of a node"),
        variant(if_f, lambda r: drop_from_category(r, "CxpPoCxpStatus"), "CxpPoCxpStatus must sit in category CoaXPress"),
        variant(dev1, lambda r: set_child(r, "IspSwitchReg", "AccessMode", "RO"), "user-set feature IspSwitch is not writable"),
        variant(dev1, lambda r: set_entry(r, "CardioInMask", "NULL", "Value", "0"), "NULL should have"),
        variant("CL_PRODUCER_TLDataStream_1_0_1.xml", lambda r: set_child(r, "OutputWidth", "AccessMode", "RW"),
                "where the module refuses writes"),
        variant("CXP_PRODUCERlink_TLDevice_2_1_0.xml", lambda r: node(r, "DeviceExposureTimeRaw").set("Name", "X"),
                "names the missing node DeviceExposureTimeRaw"),
    ]
    # The README's address map must follow the files.
    rows = readme_tables(os.path.join(source, "README.md"))[sys_f]
    moved = [(("0x1E0005FFFF0002" if f == "InterfaceCount" else a), acc, f) for a, acc, f in rows]
    dropped = [r for r in rows if r[2] != "TLPath"]
    for bad, expect in ((moved, "README lists InterfaceCount at 0x1E0005FFFF0002"),
                        (dropped, "README does not list the register TLPath")):
        errors = []
        check_readme(sys_f, load(os.path.join(source, "cxp", sys_f)), bad, errors)
        ok = any(expect in e for e in errors)
        cases.append((ok, "README / %s: %s" % (expect, "caught" if ok else "NOT caught: %s" % errors)))
    for ok, text in cases:
        print(text)
    return all(ok for ok, _ in cases)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cfg")
    ap.add_argument("--source", required=True)
    ap.add_argument("--self-test", action="store_true")
    a = ap.parse_args()
    if a.self_test:
        return 0 if self_test(a.source) else 1
    errors = run(a.cfg, a.source)
    for e in errors:
        print(e)
    print("%d problem(s)" % len(errors))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
