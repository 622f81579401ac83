// The module descriptions this project's card families use, by card family,
// with the devices' factory "Default" user sets.
#include "descriptions.h"

#include <gentl_common/card_types.h>

namespace {

// Factory set of the devices described by CXP_PRODUCERlink_TLDevice_2_1_0.xml.
constexpr const char* cardio_factory_set = R"({
  "DeviceInformation": {},
  "StreamEnumeration": {"StreamSelector": 0},
  "DeviceGlobalSetting": {"CameraScanType": "AreaScan", "AreaScanBufferUnitNum": 1},
  "GpioConfig": {"GpioSyncPart": "Slave", "GpioPortInSelect": "DB26", "GpioPortOutDB26": "Enable",
                 "GpioPortOut26Pin": "Enable"},
  "CameraAndIlluminationControl": {"TriggerType": "CxpTriggerBothEdge", "DeviceTriggerMode": "Software",
                                   "DeviceExposureTime": 1000.0, "DeviceFramePeriod": 10000.0,
                                   "DevicePulseNumber": 0, "PulseGenInDelay": 0.0, "CameraTriggerDelay": 0.0},
  "CardioInControl": {"CardioInMask": "IIN11", "CardioInReverse": "OFF", "CardioInGlitchTime": 1.0},
  "RotaryDecoderControl": {"DecoderMode": "AnyDirection", "DecoderMulti": "1", "DecoderDiv": 1,
                           "DecoderMaxReverseNum": 0},
  "CardioOutControl": {"CardioOutMask": "NULL", "CardioOutDelay": 0.0, "CardioOutReverse": "OFF",
                       "OutputSignalSource": "CameraTriggerRaw", "OutputBridgeMode": "Bypass",
                       "OutputBridgeFixedTime": 0.0, "OutputBridgeExtendTime": 0.0, "TTL2_1_OutMaskEn": "NULL",
                       "TTL2_1_OutValue": "LowLow"},
  "FreeRunGrabberControl": {"FRGrabberMode": "Continue", "FRGrabberUnitNum": 0, "FRGrabberInMask": "IIN11",
                            "FRGrabberInReverse": "OFF", "FRGrabberInGlitchTime": 1.0},
  "ColorTransformationControl": {"IspBayerEnable": 0, "IspOutputFormat": "BGR"},
  "LineFlush": {},
  "StreamInfo": {},
  "DeviceCompatibility": {"CxpCtrlPktPayloadSize": 100},
  "DevUserSetControl": {"DevUserSetDefault": "Default"}
})";

// Factory set of the devices described by CXP_PRODUCERlink_TLDevice_1_1_0.xml and
// CL_PRODUCER_TLDevice_1_0_0.xml.
constexpr const char* classic_factory_set = R"({
  "DeviceInformation": {},
  "StreamEnumeration": {"StreamSelector": 0},
  "DeviceGlobalSetting": {"CameraScanType": "AreaScan", "AreaScanBufferUnitNum": 1},
  "CameraAndIlluminationControl": {"TriggerType": "CxpTriggerBothEdge", "DeviceTriggerMode": "Software",
                                   "DeviceExposureTime": 1000.0, "DeviceFramePeriod": 10000.0,
                                   "DevicePulseNumber": 0, "CardioInMask": "IIN11", "CardioOutMask": "NULL",
                                   "CardioOutMaskOpen": "NULL", "TTL2_1_OutValue": "LowLow",
                                   "CardioOutMode": "Software_trigger_out", "CardioGlitchTime": 1.0,
                                   "SoftioTriggerReverse": "OFF", "HardioTriggerReverse": "OFF",
                                   "CardioOutReverse": "OFF", "SoftioTriggerDelay": 0.0,
                                   "HardioTriggerDelay": 0.0, "CardioOutDelay": 0.0},
  "RotaryDecoderControl": {"DecoderMode": "AnyDirection", "DecoderMulti": "1", "DecoderDiv": 1,
                           "DecoderMaxReverseNum": 0},
  "CardioOutControl": {"OutputBridgeMode": "Bypass", "OutputBridgeFixedTime": 0.0, "OutputBridgeExtendTime": 0.0},
  "FreeRunGrabberControl": {"FRGrabberMode": "Continue", "FRGrabberInMask": "IIN11", "FRGrabberInReverse": "OFF",
                            "FRGrabberInGlitchTime": 1.0},
  "ColorTransformationControl": {"IspBayerEnable": 0, "IspOutputFormat": "BGR"},
  "IspFunc": {"IspSwitch": "NULL"},
  "LineFlush": {},
  "StreamInfo": {},
  "DeviceCompatibility": {"CxpTriggerDelayUnit": "Standard", "CxpCtrlPktPayloadSize": 100},
  "DevUserSetControl": {"DevUserSetDefault": "Default"}
})";

// Served to each family that is_camera_link_family rejects. It differs from the Camera Link set
// below in one key: DeviceEnumeration also carries ZarEvarConfiguration, here "Auto". A default
// that both kinds of interface share therefore has to be edited in both literals.
constexpr const char* interface_set = R"({"InterfaceInformation": {"FirmwareMode": "AAAA"},
  "DeviceEnumeration": {"DeviceSelector": 0, "ZarEvarConfiguration": "Auto"},
  "CxpOverFiber": {"CofFecEn": 1}, "IfUserSetControl": {"IfUserSetDefault": "Default"}})";

// A Camera Link interface has no link configuration to choose: every feature
// of its set is one its description has, so applying it refuses nothing.
constexpr const char* camera_link_interface_set = R"({"InterfaceInformation": {"FirmwareMode": "AAAA"},
  "DeviceEnumeration": {"DeviceSelector": 0},
  "CxpOverFiber": {"CofFecEn": 1}, "IfUserSetControl": {"IfUserSetDefault": "Default"}})";

}  // namespace

// Returns the JSON text itself, while interface_description returns only a file name. Both branch
// on the same predicate, which keeps a set paired with the description whose features it names; a
// new case added to one needs its counterpart in the other. The pointer refers to a literal with
// static lifetime, so callers must not free it.
const char* interface_factory_set(uint32_t family) {
  return is_camera_link_family(family) ? camera_link_interface_set : interface_set;
}

// Never returns null and has no answer for an unknown family: a value that is not Camera Link gets
// the CoaXPress name, whether or not such a card exists.
const char* interface_description(uint32_t family) {
  return is_camera_link_family(family) ? "CL_PRODUCER_Interface_1_0_1.xml" : "CXP_PRODUCERlink_TLInterface_1_0_1.xml";
}

// Fills the result by position: device description, stream description, then factory set. The set
// must name features where the chosen device description has them, so those two change together.
// For example, OutputSignalSource occurs only in cardio_factory_set and CxpTriggerDelayUnit only
// in classic_factory_set.
device_descriptions device_descriptions_of(uint32_t family) {
  // Tested first, so a Camera Link family is settled before the comparison with first_card_family.
  // Both XML names are specific to Camera Link, but the factory set is shared with the next case:
  // an edit to classic_factory_set changes the defaults of both.
  if (is_camera_link_family(family))
    return {"CL_PRODUCER_TLDevice_1_0_0.xml", "CL_PRODUCER_TLDataStream_1_0_1.xml", classic_factory_set};
  // Matches one exact family value, not a range. This case takes its stream description from the
  // same file as the final return but keeps the classic set, where CardioInMask sits under
  // CameraAndIlluminationControl instead of CardioInControl.
  if (family == first_card_family)
    return {"CXP_PRODUCERlink_TLDevice_1_1_0.xml", "CXP_PRODUCERlink_TLDataStream_1_0_1.xml", classic_factory_set};
  // The fallback for every remaining value, so a newly numbered CoaXPress family gets this device
  // description and set without a change here. One that needs another layout must be tested for
  // above this line.
  return {"CXP_PRODUCERlink_TLDevice_2_1_0.xml", "CXP_PRODUCERlink_TLDataStream_1_0_1.xml", cardio_factory_set};
}
