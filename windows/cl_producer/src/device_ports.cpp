// The device's three ports (device, remote camera, data stream), the camera
// connection over the serial channel, and the Camera Link set-up.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cl_producer/base.hpp"
#include "cl_producer/core.hpp"
#include "cl_producer/device.hpp"
#include "cl_producer/interface.hpp"
#include "gentl_common/card_types.h"
#include "gentl_common/module_registers.h"
#include "gentl_common/pixel_formats.h"

namespace clwin {

namespace {

// Geometry and tap configuration codes the card knows, in table order.
constexpr std::uint32_t kAreaGeometries[] = {
    17891600,  34734352,  35717392,  35721488,  35725584,  35729680,  51577104,  53543184,  68419856,  71368976,
    69337360,  69341456,  69345552,  85262608,  102105360, 107020560, 135790864, 142672144, 142684432, 136577296,
    138543376, 138547472, 138555664, 152633616, 169476368, 178323728, 34668832,  34669073,  68288800,  69271840,
    69275936,  69280032,  69284128,  68289041,  69272081,  69276177,  69280273,  69284369,  101908768, 103874848,
    101909009, 103875089, 135528736, 138477856, 138481952, 138490144, 136446240, 136450336, 136454432, 135528977,
    138478097, 138482193, 138490385, 136446481, 136450577, 136454673, 154206512};
// Same layout as the area table: bits 24 to 31 hold the tap count that setup_write matches, bits
// 12 to 23 hold the layout that round_width divides up. For example 34734080 is 0x02120000, a
// two-tap code. Table order matters, because the first code with the wanted tap count is the one
// picked.
constexpr std::uint32_t kLineGeometries[] = {
    17891328,  34734080,  35717120,  35721216,  35725312,  35729408,  51576832,  53542912,  68419584,
    71368704,  69337088,  69341184,  69345280,  85262336,  102105088, 107020288, 135790592, 142671872,
    142684160, 136577024, 138543104, 138547200, 138555392, 152633344, 169476096, 178323456};
// Bits 16 to 23 are the tap count and bits 8 to 15 the bits per pixel: 16845313 is 0x01010A01, so
// one tap of 10 bits. A search by bit depth takes the first match, so reordering the entries
// changes which configuration a pixel format selects.
constexpr std::uint32_t kTapConfigurations[] = {
    16844801, 16845313, 16845825, 16846337, 16846849, 16848897, 16910337, 16910849, 16911361, 16975873,
    33627649, 33629185, 33630721, 33632257, 33689089, 33689601, 33691649, 33753601, 33754113, 33754625,
    33755137, 33818625, 33819137, 33819649, 33949697, 50597377, 50470401, 50597889, 50857985, 67440129,
    67249153, 67311617, 67505153, 67700737, 67250177, 67440641, 67635713, 67640835, 67766273, 67770371};

constexpr const char* kDeviceVersion = "1.1.4.23";
// The Camera Link set-up registers share their upper 48 bits.
constexpr std::uint64_t kClSetupBlock = cl_device_reg::CLStoredWord0 >> 16;

// Pairs what the consumer is told (format) with what the card is told (reg), so that both come
// from the same mode. The stream port uses the first, apply_cl_setup writes the second.
struct output_mode_row {
  std::uint32_t format, reg;
};
// The format from the card library; the word is the card's RGB output control.
output_mode_row output_mode_of(std::uint32_t mode, std::uint32_t pixel_format) {
  const std::uint32_t format = cl_output_format(mode, pixel_format);
  // Modes 1 and 4 share control word 1, and modes 2 and 3 share word 3; they differ only in the
  // format reported. An unknown mode falls back to word 0 rather than failing.
  switch (mode) {
    case 1: return {format, 1};
    case 2: return {format, 3};
    case 3: return {format, 3};
    case 4: return {format, 1};
    default: return {format, 0};
  }
}

// Goes through the signed 32-bit reader and keeps the bit pattern, so 0xFFFFFFFF arrives as -1 and
// leaves as 0xFFFFFFFF. When the reader refuses the buffer or its size, *out is left untouched.
bool take_u32(const void* buffer, const size_t* size, std::uint32_t* out) {
  std::int32_t v = 0;
  if (!take_value(buffer, size, &v)) return false;
  *out = static_cast<std::uint32_t>(v);
  return true;
}

// Turns a baud code into the byte order of the camera's registers and back; the swap is its own
// inverse. Code 0x00000040 becomes 0x40000000.
std::uint32_t swap32(std::uint32_t v) { return __builtin_bswap32(v); }

// A camera text of 64 bytes that may not be terminated.
void take_camera_text(char* field, const char* source) {
  // The source must have 64 readable bytes and the field room for 65, since the terminator goes to
  // index 64 even when the camera fills the whole text.
  std::memcpy(field, source, 64);
  field[64] = '\0';
}

// A camera name usable as one folder of the description cache.
bool safe_cache_name(const char* name) {
  // An empty name would collapse a folder level of the cache path, and ".." could climb out of it.
  // The test is on the substring, so a name such as "a..b" is refused as well.
  if (!*name || std::strstr(name, "..")) return false;
  for (const char* p = name; *p; ++p) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the test against 0x20.
    // The cast lets names in UTF-8 through.
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

}  // namespace

// --- URLs and port information --------------------------------------------------------------

std::string CGentlDevice::port_url(gentl::handle_kind level, int* status) {
  *status = 0;
  // The camera's URL is not built here but by init_remote_url; until that has succeeded the text
  // is empty, and the status still says success.
  if (level == gentl::kind_remote_port) return camera_.url;
  if (level != gentl::kind_device && level != gentl::kind_stream) {
    *status = GC_ERR_NOT_AVAILABLE;
    return {};
  }
  const std::string& zip = level == gentl::kind_device ? device_zip_ : stream_zip_;
  std::size_t length = 0;
  // With no buffer the loader only measures the file. The length goes into the URL, so a missing
  // or unreadable description is reported here instead of yielding a URL that cannot be read.
  if (load_xml_file(zip.c_str(), nullptr, &length, false) != 0) {
    *status = GC_ERR_NOT_AVAILABLE;
    return {};
  }
  char url[512];
  // The address and length are written in hexadecimal without a prefix, as GenTL's local URLs
  // require: a 4660-byte file ends in ";1234". The address is the Description register, which the
  // port's own read function answers with the same file.
  std::snprintf(
      url, sizeof url, "local:%s;%llx;%llx", zip.c_str(),
      static_cast<unsigned long long>(level == gentl::kind_device ? device_reg::Description : stream_reg::Description),
      static_cast<unsigned long long>(length));
  return url;
}

// Each port has exactly one URL, so get_port_url_info can ignore its index argument. An unknown
// level also sets the count to zero before the error is returned.
GC_ERROR CGentlDevice::get_num_port_urls(gentl::handle_kind level, uint32_t* count) {
  if (!is_open()) return GC_ERR_NOT_INITIALIZED;
  if (!count) return GC_ERR_INVALID_PARAMETER;
  if (level < 2 || level > 4) {
    *count = 0;
    return GC_ERR_NOT_AVAILABLE;
  }
  *count = 1;
  return 0;
}

// Holds the device lock while the URL is built, because the camera's URL may be replaced by
// another call that opens the remote port.
GC_ERROR CGentlDevice::get_port_url_info(gentl::handle_kind level, uint32_t, URL_INFO_CMD cmd, INFO_DATATYPE* type,
                                         void* buffer, size_t* size) {
  std::lock_guard lock(device_lock());
  if (!is_open()) return GC_ERR_NOT_INITIALIZED;
  if (level < 2 || level > 4) return GC_ERR_NOT_AVAILABLE;
  if (!size) return GC_ERR_INVALID_PARAMETER;
  if (cmd == URL_INFO_URL) {
    int status = 0;
    const std::string url = port_url(level, &status);
    if (status != 0) return status;
    if (type) *type = INFO_DATATYPE_STRING;
    // The size includes the terminator, as GenTL counts strings.
    return copy_to_caller(url.c_str(), url.size() + 1, buffer, size);
  }
  // In GenTL's numbering commands 1 to 5 are the parts of the schema and file versions. They all
  // answer 1; later commands, such as the file hash, end in not implemented.
  if (cmd >= 1 && cmd <= 5) {
    const std::int32_t one = 1;
    if (type) *type = INFO_DATATYPE_INT32;
    return copy_to_caller(&one, 4, buffer, size);
  }
  return GC_ERR_NOT_IMPLEMENTED;
}

GC_ERROR CGentlDevice::get_port_info(gentl::handle_kind level, PORT_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer,
                                     size_t* size) {
  std::lock_guard lock(device_lock());
  if (!is_open()) return GC_ERR_NOT_INITIALIZED;
  if (level < 2 || level > 4) return GC_ERR_NOT_AVAILABLE;
  // Without a parent interface both names start out empty instead of dereferencing a null record.
  const interface_info* card = parent_ ? parent_->record() : nullptr;
  std::string vendor = card ? card->vendor_name : "", model = card ? card->model_name : "";
  // For the camera the names come from its own features. If a feature cannot be read, the copy in
  // info_ stands in, which init_remote_url and DevGetPort fill from the camera's texts.
  if (level == gentl::kind_remote_port && (cmd == PORT_INFO_VENDOR || cmd == PORT_INFO_MODEL)) {
    char text[128] = {};
    if (get_string(gentl::kind_remote_port, cmd == PORT_INFO_VENDOR ? "DeviceVendorName" : "DeviceModelName", text,
                   sizeof text) == 0)
      (cmd == PORT_INFO_VENDOR ? vendor : model) = text;
    else
      (cmd == PORT_INFO_VENDOR ? vendor : model) = cmd == PORT_INFO_VENDOR ? info_.vendor : info_.model;
  }
  // The braces list the port's id, vendor, model, module type, version and port name. The id of
  // the stream port is fixed, while the device and its camera share the device's id.
  const int r = port_info_value(cmd,
                                {level == gentl::kind_stream ? "stream0" : id_, vendor, model,
                                 level == gentl::kind_device        ? "TLDevice"
                                 : level == gentl::kind_remote_port ? "Device"
                                                                    : "TLDataStream",
                                 level == gentl::kind_device        ? kDeviceVersion
                                 : level == gentl::kind_remote_port ? "1.0.1"
                                                                    : "1.0.0",
                                 level == gentl::kind_device        ? "DevicePort"
                                 : level == gentl::kind_remote_port ? "Device"
                                                                    : "StreamPort"},
                                GC_ERR_NOT_AVAILABLE, type, buffer, size);
  // Flags are one-byte booleans; the big-endian flag is the camera's.
  if (r == 0 && buffer && level == gentl::kind_remote_port &&
      (cmd == PORT_INFO_LITTLE_ENDIAN || cmd == PORT_INFO_BIG_ENDIAN))
    *static_cast<std::uint8_t*>(buffer) = cmd == PORT_INFO_BIG_ENDIAN ? 1 : 0;
  return r;
}

// --- register maps ----------------------------------------------------------------------------

GC_ERROR CGentlDevice::port_read(gentl::handle_kind level, uint64_t address, void* buffer, size_t* size) {
  // Refusing an empty stream list here is what allows stream_port_read to index streams_[0]
  // without a check of its own.
  if (!is_open() || streams_.empty()) return GC_ERR_NOT_INITIALIZED;
  if (!buffer || !size) return GC_ERR_INVALID_PARAMETER;
  switch (level) {
    case gentl::kind_device: return device_port_read(address, buffer, size);
    case gentl::kind_remote_port: return remote_port_read(address, buffer, size);
    case gentl::kind_stream: return stream_port_read(address, buffer, size);
    default: return GC_ERR_NOT_AVAILABLE;
  }
}

GC_ERROR CGentlDevice::port_write(gentl::handle_kind level, uint64_t address, const void* buffer, size_t* size) {
  if (!is_open() || streams_.empty()) return GC_ERR_NOT_INITIALIZED;
  if (!buffer || !size) return GC_ERR_INVALID_PARAMETER;
  switch (level) {
    case gentl::kind_device: return device_port_write(address, buffer, size);
    case gentl::kind_remote_port: return remote_port_write(address, buffer, size);
    // Stream writes have no special cases: after the checks they go straight to the card's
    // registers, unlike device writes, which pass through the set-up block first.
    case gentl::kind_stream:
      if (!streams_[0].stream) return GC_ERR_NOT_INITIALIZED;
      // Card registers have 32-bit addresses. Anything above belongs to the software registers,
      // and none of those can be written through the stream port.
      if (address >> 32) return GC_ERR_INVALID_ADDRESS;
      return cl_port_reg_write(&ctx_, address, buffer, size);
    default: return GC_ERR_NOT_AVAILABLE;
  }
}

// Answers in three stages: the Camera Link set-up block first, then the software registers in the
// switch, and last the card itself for what is left. The set-up block has to come first, as its
// addresses would otherwise reach the default branch and be refused as too high.
GC_ERROR CGentlDevice::device_port_read(uint64_t address, void* buffer, size_t* size) {
  bool handled = false;
  const int setup = setup_read(address, buffer, size, &handled);
  if (handled) return setup;
  INFO_DATATYPE type = 0;
  switch (address) {
    case device_reg::Description: return load_xml_file(device_zip_.c_str(), buffer, size, false);
    case device_reg::CxpVersionUsed: return put_u32(info_.word_a, buffer, size);
    case device_reg::LineScanEnableReg: return put_u32(info_.word_c, buffer, size);
    case device_reg::IspOutWidth: return put_u32(info_.word_g, buffer, size);
    case device_reg::IspOutHeight: return put_u32(info_.word_h, buffer, size);
    // A zero means no value has been set, and 128 lines are reported in its place.
    case device_reg::LineScanHeight: return put_u32(info_.word_d ? info_.word_d : 128, buffer, size);
    // Reports at least one unit, even when the stored count is zero.
    case device_reg::IspZKBufferUnitNum: return put_u32(std::max<std::uint32_t>(info_.count, 1), buffer, size);
    case device_reg::CameraScanTypeReg: return put_u32(info_.link, buffer, size);
    case device_reg::AreaScanBufferUnitNum: return put_u32(info_.line, buffer, size);
    // The height of a buffer is the camera's current Height times the units per buffer: with line
    // at 4 and a Height of 1024 the answer is 4096. The read also refreshes info_.frame_size and
    // the copy in the slot, so it has a side effect.
    case device_reg::AreaScanBufferHeight: {
      std::int64_t height = 0;
      if (get_integer(gentl::kind_remote_port, "Height", &height) == 0) {
        info_.frame_size = info_.line * static_cast<std::uint32_t>(height);
        if (slot_) slot_->frame_size = info_.frame_size;
      }
      // Reached with zero when line or Height is zero, or when Height could not be read and no
      // earlier size is kept. If an earlier size exists, a failed Height read returns that one.
      if (info_.frame_size == 0) return GC_ERR_INVALID_VALUE;
      return put_u32(info_.frame_size, buffer, size);
    }
    case device_reg::LineScanBufferHeight: return put_u32(info_.word_b ? info_.word_b : 128, buffer, size);
    case device_reg::CxpCtrlPktPayloadSize: return put_u32(info_.word_f, buffer, size);
    case device_reg::CxpTriggerDelayUnitReg: return put_u32(info_.word_e, buffer, size);
    case device_reg::DeviceOpenTime: {
      // The difference is in nanoseconds; a device without a recorded open time reports 0 instead
      // of the raw clock.
      const std::uint64_t since = open_time_ ? now_ns() - open_time_ : 0;
      return put_register(&since, 8, buffer, size);
    }
    case device_reg::DeviceID: return is_open() ? put_register_text_filled(id_, buffer, size) : GC_ERR_ERROR;
    case device_reg::DeviceIDLength: return put_register_length(id_, buffer, size);
    case device_reg::DeviceVendorName: return DevGetInfo(DEVICE_INFO_VENDOR, &type, buffer, size);
    case device_reg::DeviceModelName: return DevGetInfo(DEVICE_INFO_MODEL, &type, buffer, size);
    case device_reg::DeviceAccessStatusReg: return DevGetInfo(DEVICE_INFO_ACCESS_STATUS, &type, buffer, size);
    case device_reg::DeviceVendorNameLength:
    case device_reg::DeviceModelNameLength:
    case device_reg::DeviceAccessStatusLength: {
      size_t n = 0;
      const auto cmd = address == device_reg::DeviceVendorNameLength  ? DEVICE_INFO_VENDOR
                       : address == device_reg::DeviceModelNameLength ? DEVICE_INFO_MODEL
                                                                      : DEVICE_INFO_ACCESS_STATUS;
      // A call without a buffer only asks for the length, so the length registers follow whatever
      // DevGetInfo would deliver for the same command.
      const int r = DevGetInfo(cmd, &type, nullptr, &n);
      return r ? r : put_u32(static_cast<std::uint32_t>(n), buffer, size);
    }
    case device_reg::StreamCount: {
      // This register is two bytes wide, unlike the 32-bit ones around it, hence the narrowing and
      // the size of 2.
      const std::uint16_t n = static_cast<std::uint16_t>(stream_ids_ ? stream_ids_->get_count() : 0);
      return put_register(&n, 2, buffer, size);
    }
    case device_reg::StreamID: {
      const std::string id = stream_ids_ ? stream_ids_->text_at(0) : "";
      return put_register_text_filled(id, buffer, size);
    }
    case device_reg::StreamIDLength:
      return put_register_length(stream_ids_ ? stream_ids_->text_at(0) : "", buffer, size);
    case device_reg::CameraLinkSpeed: {
      std::uint32_t reg = 0;
      size_t n = 4;
      const int r = cl_port_reg_read(&ctx_, card_reg::PcieLink, &reg, &n);
      // The speed sits in bits 3 to 6 of the link register: a word of 0x1B gives 3.
      return r ? r : put_u32((reg >> 3) & 0xF, buffer, size);
    }
    default:
      // Software registers that matched no case end here, so an unknown high address is never cut
      // down to 32 bits and sent to the card.
      if (address >> 32) return GC_ERR_INVALID_ADDRESS;
      if (*size > 4) return GC_ERR_INVALID_PARAMETER;
      return cl_port_reg_read(&ctx_, address, buffer, size);
  }
}

// Mirrors the order of device_port_read: the set-up block takes its addresses first, and the rest
// must be a card register of at most 4 bytes.
GC_ERROR CGentlDevice::device_port_write(uint64_t address, const void* buffer, size_t* size) {
  bool handled = false;
  const int setup = setup_write(address, buffer, size, &handled);
  if (handled) return setup;
  if (address >> 32) return GC_ERR_INVALID_ADDRESS;
  if (*size > 4) return GC_ERR_INVALID_PARAMETER;
  if (address == card_reg::DecoderResetReg) return encoder_reset(address, buffer, size);
  return cl_port_reg_write(&ctx_, address, buffer, size);
}

// A plain register write with the counters logged on both sides, so that the log shows what the
// reset changed. Only the result of the write is returned.
GC_ERROR CGentlDevice::encoder_reset(uint64_t address, const void* buffer, size_t* size) {
  auto counters = [this](const char* when) {
    std::int64_t v[4] = {};
    const char* names[4] = {"DecoderCountA", "DecoderCountB", "TriggerSend", "TriggerAck"};
    // Failed reads are ignored and leave the zero from the initialiser, so a 0 in the log can also
    // mean that the feature was not available.
    for (int i = 0; i < 4; ++i) get_integer(gentl::kind_device, names[i], &v[i]);
    CLW_LOG(kInfo, kLangAll,
            "[Encode][0x%p]Write DecoderReset %s, DecoderCountA=%lld, DecoderCountB=%lld, TriggerSend=%lld, "
            "TriggerAck=%lld\n",
            static_cast<void*>(this), when, static_cast<long long>(v[0]), static_cast<long long>(v[1]),
            static_cast<long long>(v[2]), static_cast<long long>(v[3]));
  };
  counters("before");
  const int r = cl_port_reg_write(&ctx_, address, buffer, size);
  counters("after   ");
  return r;
}

GC_ERROR CGentlDevice::setup_read(uint64_t address, void* buffer, size_t* size, bool* handled) {
  *handled = get_card_kind() == camera_link_family && (address >> 16) == kClSetupBlock;
  // The 0 is not an answer: with *handled false the caller goes on to its own registers. Other
  // card families always take this way out.
  if (!*handled) return 0;
  const cl_setup_record& s = setup_;
  // Values come from the stored record, not from the card, so a read shows what was last set even
  // if it has not been applied yet.
  switch (address) {
    case cl_device_reg::CLStoredWord0: return put_u32(s.s0, buffer, size);
    case cl_device_reg::CLScanTypeReg: return put_u32(s.tap.is_line_scan, buffer, size);
    case cl_device_reg::CLAreaTapGeometryReg: return put_u32(s.area_code, buffer, size);
    case cl_device_reg::CLLineTapGeometryReg: return put_u32(s.line_code, buffer, size);
    case cl_device_reg::CLTapConfigurationReg: return put_u32(s.tap.tap_cfg_value, buffer, size);
    case cl_device_reg::CLImageWidth: return put_u32(s.tap.pixel_xsize, buffer, size);
    case cl_device_reg::CLImageHeight: return put_u32(s.tap.pixel_ysize, buffer, size);
    case cl_device_reg::CLBitsPerPixel: return put_u32(s.bit_depth, buffer, size);
    case cl_device_reg::CLStoredWord1: return put_u32(s.s1, buffer, size);
    case cl_device_reg::CLPixelFormat: return put_u32(s.pixel_format, buffer, size);
    case cl_device_reg::CLStreamControlApplyReg:
    case cl_device_reg::CLLinkApplyReg: return 0;  // commands: nothing to read, the buffer untouched
    case cl_device_reg::CLPixelClockAutoReg: return put_u32(s.clock_auto, buffer, size);
    case cl_device_reg::CLPixelClockMHz: return put_u32(s.clock_mhz, buffer, size);
    case cl_device_reg::CLRgbOutputModeReg: return put_u32(s.output_mode, buffer, size);
    // The block is closed: an unknown address inside it is an error and does not fall through to
    // the card's registers.
    default: return GC_ERR_INVALID_ADDRESS;
  }
}

// Cuts the width down to a multiple that the tap layout can share out evenly. The lost pixels are
// not remembered, so choosing a simpler geometry later does not bring the old width back.
void CGentlDevice::round_width() {
  const std::uint32_t code = setup_.tap.is_line_scan ? setup_.line_code : setup_.area_code;
  const std::uint32_t layout = (code >> 12) & 0xFFF;
  // The 12-bit layout is read as hexadecimal digits, zones first and taps second. Code 69337360 is
  // 0x04220110, its layout 0x220, so there are 2 zones of 2 taps.
  const std::uint32_t zones = layout / 256, taps = (layout / 16) % 16;
  // With 2 zones of 2 taps a width of 1026 becomes 1024. A single zone needs no rounding, and the
  // product is tested because a code with a zero digit would otherwise divide by zero.
  if (zones != 1 && zones * taps != 0) setup_.tap.pixel_xsize -= setup_.tap.pixel_xsize % (zones * taps);
}

// Most writes only change the stored record; the card sees them when one of the two apply
// registers is written or apply_cl_setup runs. This lets a consumer set related values in several
// steps without the card taking a half-finished set.
GC_ERROR CGentlDevice::setup_write(uint64_t address, const void* buffer, size_t* size, bool* handled) {
  *handled = get_card_kind() == camera_link_family && (address >> 16) == kClSetupBlock;
  if (!*handled) return 0;
  cl_setup_record& s = setup_;
  std::uint32_t v = 0;
  // Runs before the switch, so the apply commands also need a readable value in the buffer,
  // although they ignore what it is.
  if (!take_u32(buffer, size, &v)) return GC_ERR_INVALID_PARAMETER;
  switch (address) {
    case cl_device_reg::CLStoredWord0: s.s0 = v; return 0;
    case cl_device_reg::CLScanTypeReg: s.tap.is_line_scan = v; return 0;
    case cl_device_reg::CLAreaTapGeometryReg:
      // The code is stored before the rounding because round_width reads it back from the record.
      // It uses the code of the current scan type, so an area code set in line-scan mode does not
      // affect the width.
      s.area_code = v;
      round_width();
      return 0;
    case cl_device_reg::CLLineTapGeometryReg:
      s.line_code = v;
      round_width();
      return 0;
    case cl_device_reg::CLTapConfigurationReg: {
      s.tap.tap_cfg_value = v;
      // Choosing a configuration also picks a default geometry with as many taps. For 16910337,
      // which is 0x01020801, the count is 2, giving line code 34734080 and area code 34734352.
      const std::uint32_t taps = (v >> 16) & 0xFF;
      // Both codes are updated whatever the scan type, so switching between area and line scan
      // finds a matching one. If no entry has the tap count, the earlier code stays.
      for (std::uint32_t code : kLineGeometries)
        if ((code >> 24) == taps) {
          s.line_code = code;
          break;
        }
      for (std::uint32_t code : kAreaGeometries)
        if ((code >> 24) == taps) {
          s.area_code = code;
          break;
        }
      return 0;
    }
    case cl_device_reg::CLImageWidth:
      s.tap.pixel_xsize = v;
      round_width();
      return 0;
    case cl_device_reg::CLImageHeight: s.tap.pixel_ysize = v; return 0;
    case cl_device_reg::CLBitsPerPixel: s.bit_depth = v; return 0;
    case cl_device_reg::CLStoredWord1: s.s1 = v; return 0;
    case cl_device_reg::CLPixelFormat: {
      s.pixel_format = v;
      // Preset to 8 and passed by address, so that the depth per component can come back beside
      // the total bit depth.
      std::int32_t per_depth = 8;
      s.bit_depth = static_cast<std::uint32_t>(get_pixel_bit_depth(v, &per_depth));
      s.tap.per_depth = static_cast<std::uint32_t>(per_depth);
      // Only a changed bit depth forces a new configuration; if the current one already has that
      // depth, the user's choice of taps is kept.
      if (s.bit_depth != ((s.tap.tap_cfg_value >> 8) & 0xFF))
        for (std::uint32_t code : kTapConfigurations)
          if (((code >> 8) & 0xFF) == s.bit_depth) {
            // Set through the feature, not by assigning tap_cfg_value here. With a depth of 10 the
            // first match is 16845313. A depth that no entry has leaves the configuration as it
            // is.
            features_[0].set_integer("CLTapConfiguration", code);
            break;
          }
      return 0;
    }
    case cl_device_reg::CLStreamControlApplyReg:
      // The geometry handed to the card is chosen at this moment, so the scan type and both codes
      // may be written in any order before the apply.
      s.tap.tap_geom_value = s.tap.is_line_scan ? s.line_code : s.area_code;
      return cl_set_tap_geometry(&ctx_, &s.tap);
    case cl_device_reg::CLPixelClockAutoReg: s.clock_auto = v; return 0;
    case cl_device_reg::CLPixelClockMHz: s.clock_mhz = v; return 0;
    case cl_device_reg::CLLinkApplyReg: {
      // The order is fixed: the automatic flag first, then the frequency in MHz. apply_cl_setup
      // builds the same pair.
      const std::uint32_t setting[2] = {s.clock_auto, s.clock_mhz};
      return cl_set_link_clock(&ctx_, setting);
    }
    case cl_device_reg::CLRgbOutputModeReg:
      s.output_mode = v;
      s.output_format = output_mode_of(v, s.pixel_format).format;
      return 0;
    default: return GC_ERR_INVALID_ADDRESS;
  }
}

// Answers the stream's own registers and passes other low addresses on to the card. It relies on
// port_read having checked that streams_ is not empty; the stream object itself may still be
// missing.
GC_ERROR CGentlDevice::stream_port_read(uint64_t address, void* buffer, size_t* size) {
  CGentlDataStream* stream = streams_[0].stream.get();
  if (!stream) return GC_ERR_NOT_INITIALIZED;
  switch (address) {
    case stream_reg::Description: return load_xml_file(stream_zip_.c_str(), buffer, size, false);
    case stream_reg::StreamID:
      return put_register_text_filled(stream_ids_ ? stream_ids_->text_at(0) : "", buffer, size);
    case stream_reg::StreamIDLength:
      return put_register_length(stream_ids_ ? stream_ids_->text_at(0) : "", buffer, size);
    case stream_reg::StreamAnnouncedBufferCount:
    case stream_reg::StreamAnnounceBufferMinimum: {
      // These counters are 8 bytes wide. A smaller buffer is refused with the needed size written
      // back, so the caller can try again.
      if (*size < 8) {
        *size = 8;
        return GC_ERR_BUFFER_TOO_SMALL;
      }
      int type = 0;
      // 3 and 12 are GenTL's stream info commands for the number of announced buffers and the
      // minimum to announce.
      return stream->DSGetInfo(address == stream_reg::StreamAnnouncedBufferCount ? 3 : 12, &type, buffer, size);
    }
    case stream_reg::OutputWidth: return put_u32(setup_.tap.pixel_xsize, buffer, size);
    case stream_reg::OutputHeight: return put_u32(setup_.tap.pixel_ysize, buffer, size);
    case stream_reg::OutputFormat:
      // Worked out on each read from the current mode and pixel format, so it follows a change of
      // either one.
      return put_u32(output_mode_of(setup_.output_mode, setup_.pixel_format).format, buffer, size);
    case stream_reg::StreamEnabled: return put_u32(1, buffer, size);
    default:
      if (address >> 32) return GC_ERR_INVALID_ADDRESS;
      if (*size > 4) return GC_ERR_INVALID_PARAMETER;
      return cl_port_reg_read(&ctx_, address, buffer, size);
  }
}

// --- the camera ------------------------------------------------------------------------------

GC_ERROR CGentlDevice::remote_port_read(uint64_t address, void* buffer, size_t* size) {
  // This address does not exist in the camera. init_remote_url puts it into the URL when the
  // description is kept on disk, and the read is then served from that file without using the
  // serial line.
  if (address == remote_reg::KeptDescription) {
    if (camera_.cached_path.empty()) return GC_ERR_INVALID_ADDRESS;
    return load_xml_file(camera_.cached_path.c_str(), buffer, size, true);
  }
  // The transfer gets a copy of the length, so the caller's *size is not changed by a read from
  // the camera.
  const std::uint64_t length = *size;
  return cl_remote_port_read(&ctx_, address, buffer, &length, 3);
}

// Passes the write to the camera and watches for one register: when the consumer changes the
// camera's baud, the card's end of the serial line has to follow, or the two could no longer talk.
GC_ERROR CGentlDevice::remote_port_write(uint64_t address, const void* buffer, size_t* size) {
  const std::uint64_t length = *size;
  const int r = cl_remote_port_write(&ctx_, address, buffer, &length, 3);
  // The current baud lives at the baud register + 4 (the supported mask is at the register itself).
  const std::uint64_t baud_register = camera_.sbrm + 4;
  // sbrm stays 0 until the camera has reported it. Without that test the baud register would work
  // out as address 4, which is where the manufacturer's text starts.
  if (r == 0 && camera_.sbrm && address == baud_register && *size >= 4) {
    // Gives the camera time to change its speed before the receive buffer is emptied and the
    // card's side is switched.
    Sleep(300);
    std::uint32_t written = 0;
    std::memcpy(&written, buffer, 4);
    // The consumer's word is in the camera's byte order, while the serial functions take the plain
    // code.
    const std::uint32_t code = swap32(written);
    std::uint32_t waiting = 0;
    cl_get_byte_avail(&ctx_, &waiting);
    CLW_LOG(kInfo, kLangAll, "(addr:0x%X, c:0x%0x)change baud, get byte_avail:%d\n", static_cast<unsigned>(address),
            static_cast<unsigned>(baud_register), static_cast<int>(waiting));
    // Drops bytes left from before the change, so they are not taken for the start of an answer at
    // the new speed.
    pcie_uart_flush_rx(&ctx_.port);
    cl_set_baud(&ctx_, code);
    check_online(&ctx_, code);
  }
  return r;
}

// Brings up the serial line in steps: find the speed the camera answers at, open the port, ask for
// the supported speeds, move both ends to the best one, then check the connection. An already open
// port counts as success throughout.
GC_ERROR CGentlDevice::init_connection_url_name() {
  if (protocol_ == 0) return 0;
  CLW_LOG(kInfo, kLangAll, "Start Check Port...\n");
  const std::uint32_t default_code =
      baud_rate_to_code(static_cast<std::uint32_t>(default_baud_ ? default_baud_ : 9600));
  // Code 1 is 9600 baud. An unset default of 0 was already replaced by 9600 above, and the second
  // test keeps that case from being promoted.
  if (default_baud_ != 9600 && default_code != 1) cl_promote_baud(default_code);
  const int probe = cl_probe_baud(&ctx_);
  if (probe == GENCP_ERR_PORT_OPEN) CLW_LOG(kInfo, kLangAll, "init_connection_url_name: port already open\n");
  // When probing finds nothing, the default speed is assumed, so that opening the port below still
  // has a baud to work with.
  if (probe != 0) ctx_.gencp.baud_mask = default_code;
  const int created = cl_create_port(&ctx_);
  if (created != 0 && created != GENCP_ERR_PORT_OPEN)
    CLW_LOG(kError, kLangAll, "init_connection_url_name: create port error(%d)\n", created);
  std::uint32_t best = 0;
  std::uint64_t sbrm = 0;
  const bool bauds = cl_get_support_bauds(&ctx_, &best, &sbrm) == 0;
  // Kept only when the query succeeded; remote_port_write needs it to recognise a change of baud.
  if (bauds) camera_.sbrm = sbrm;
  char port_name[32];
  std::snprintf(port_name, sizeof port_name, "CL%d_%d", card_index_, static_cast<int>(ctx_.card.link_index));
  // Skipped when the best speed is unknown or already in use, which saves the wait and a needless
  // switch.
  if (bauds && best != 0 && best != ctx_.gencp.baud_mask) {
    const std::uint32_t word = swap32(best);
    const std::uint64_t length = 4;
    // The camera must be told first, while both ends still share the old speed. If the card
    // switched first, this command would go out at a speed the camera is not listening to.
    cl_remote_port_write(&ctx_, sbrm + 4, &word, &length, 1);
    Sleep(300);
    pcie_uart_flush_rx(&ctx_.port);
    cl_set_baud(&ctx_, best);
    CLW_LOG(kInfo, kLangAll, "%s Set Max Baud_%d OK\n", port_name, static_cast<int>(baud_code_to_rate(best)));
    // If the camera does not answer at the new speed, the port is closed and opened afresh. A
    // failure of that is only logged, since cl_init_port_info below decides whether the camera is
    // online.
    if (check_online(&ctx_, best) != 0) {
      close_serial();
      if (cl_create_port(&ctx_) != 0) CLW_LOG(kError, kLangAll, "%s Create Port Error\n", port_name);
    }
  }
  const int r = cl_init_port_info(&ctx_, false);
  if (r != 0 && r != GENCP_ERR_PORT_OPEN) close_serial();
  const bool online = r == 0 || r == GENCP_ERR_PORT_OPEN;
  set_camera_online(online);
  return online ? 0 : r;
}

GC_ERROR CGentlDevice::init_remote_url() {
  std::uint32_t waiting = 0;
  // Clears leftovers on the line before the first request, so that old bytes are not mixed into
  // the answers.
  if (cl_get_byte_avail(&ctx_, &waiting) == 0 && waiting > 0) {
    CLW_LOG(kInfo, kLangAll, "init_remote_url: byte_avail=%d\n", static_cast<int>(waiting));
    pcie_uart_flush_rx(&ctx_.port);
  }
  char texts[3][64] = {};
  // The fields are 64 bytes long: 4 + 64 = 68 is the model, the field at 132 is passed over, and
  // 196 is the version.
  const std::uint64_t addresses[3] = {4, 68, 196};
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t length = 64;
    // A failed read is not reported. The text then stays empty from the initialiser,
    // safe_cache_name refuses it, and the description is read from the camera instead of the
    // cache.
    cl_remote_port_read(&ctx_, addresses[i], texts[i], &length, 3);
  }
  take_camera_text(camera_.manufacturer, texts[0]);
  take_camera_text(camera_.model, texts[1]);
  take_camera_text(camera_.version, texts[2]);
  xml_location where{};
  const int r = cl_get_genapi_url(&ctx_, &where);
  if (r == 0) {
    camera_.zip = where.file_type;
    camera_.address = where.address;
    camera_.size = where.size;
    // The version text serves as the file name, so a camera with new firmware that reports a new
    // version gets its own cache entry.
    camera_.file_name = std::string(camera_.version) + (where.file_type == 1 ? ".zip" : ".xml");
    // These texts come from the camera and become parts of a path on disk, so each one must pass
    // before the cache is looked up.
    const bool names_ok = safe_cache_name(camera_.manufacturer) && safe_cache_name(camera_.model) &&
                          safe_cache_name(camera_.file_name.c_str());
    if (!names_ok && !camera_.preload) {
      // Shared by all devices of the process: the exchange lets the first caller log the warning
      // and silences the rest, even when several threads arrive together.
      static std::atomic<bool> said{false};
      if (!said.exchange(true))
        CLW_LOG(kWarn, kLangAll, "camera names not usable as a cache path: description read from the camera\n");
    }
    if (names_ok && cl_get_camera_xml_path(camera_.manufacturer, camera_.model, camera_.file_name.c_str())) {
      // Replaces the camera's real address, so a consumer following the URL lands in the branch of
      // remote_port_read that loads the file.
      camera_.address = remote_reg::KeptDescription;
      camera_.cached_path = std::string(module_folder()) + "xml/camera_xml/" + camera_.manufacturer + "/" +
                            camera_.model + "/" + camera_.file_name;
      std::size_t length = 0;
      const int measured = load_xml_file(camera_.cached_path.c_str(), nullptr, &length, true);
      CLW_LOG(kInfo, kLangChinese, "Camera Check Preload From SDK: %d\n", measured);
      camera_.preload = measured == 0;
      // The file on disk may differ in length from what the camera announced, so the URL must
      // carry the measured size.
      if (measured == 0) camera_.size = length;
    } else {
      CLW_LOG(kInfo, kLangChinese, "Camera GenICam Xml Need Preload ...!\n");
      camera_.preload = false;
      // An empty path makes remote_port_read refuse the address of the kept description, so a path
      // from an earlier connection cannot be used by mistake.
      camera_.cached_path.clear();
    }
    char url[4096];
    std::snprintf(url, sizeof url, "local:%s;%llx;%llx", camera_.file_name.c_str(),
                  static_cast<unsigned long long>(camera_.address), static_cast<unsigned long long>(camera_.size));
    camera_.url = url;
    std::snprintf(info_.model, sizeof info_.model, "%s", camera_.model);
  }
  CLW_LOG(kInfo, kLangChinese, "Camera's xml url( %s)\n", camera_.url.c_str());
  return r;
}

// Gets the camera's port ready: connect over the serial line, find the description, build the
// feature map. What succeeded stays in camera_, so a later call skips the steps already done.
GC_ERROR CGentlDevice::DevGetPort(PORT_HANDLE* out) {
  std::lock_guard lock(device_lock());
  if (!is_open()) return GC_ERR_NOT_INITIALIZED;
  if (!out) return GC_ERR_INVALID_PARAMETER;
  // The number is made up once from the slot and the card and then kept: slot 1 on card 2 gives 1
  // + 200 + 17 = 218. The 17 keeps it from being 0, which stands for not yet assigned.
  if (parent_ && remote_port_ == 0)
    remote_port_ = static_cast<std::uintptr_t>((slot_ ? slot_->index : 0) + card_index_ * 100 + 17);
  const bool camera_link = get_card_kind() == camera_link_family;
  if (camera_link) {
    CLW_LOG(kInfo, kLangAll, "DevGetPort Link Mode is %d(0:No Protocol  1:GenCP  2:CL Protocol)\n", protocol_);
    if (protocol_ != 0) {
      // Speed search and description lookup are slow, so they run only while the baud or the URL
      // is missing. The result of init_remote_url is not needed here, as an empty URL leads to a
      // second try further down.
      if (ctx_.gencp.baud_mask == 0 || camera_.url.empty())
        if (init_connection_url_name() == 0) init_remote_url();
      // Runs on each call, also after a fresh connection, because the camera may have been
      // unplugged since. A port that is already open is fine.
      int r = cl_create_port(&ctx_);
      if (r == 0 || r == GENCP_ERR_PORT_OPEN) r = cl_init_port_info(&ctx_, false);
      if (r != 0 && r != GENCP_ERR_PORT_OPEN) {
        CLW_LOG(kError, kLangAll,
                "cl_create_port error\xEF\xBC\x9A"
                "0x%X\n",
                static_cast<unsigned>(r));
        close_serial();
        set_camera_online(false);
        // The device stays usable without a remote port (its own port and the stream work).
        char words[160];
        std::snprintf(words, sizeof words,
                      "no camera answers on the serial line of link %d: the device has no remote port",
                      static_cast<int>(ctx_.card.link_index));
        // The words are recorded so that the consumer can fetch the reason, beyond the bare code.
        record_error_words(GC_ERR_NOT_AVAILABLE, words);
        return GC_ERR_NOT_AVAILABLE;
      }
      set_camera_online(true);
    }
  }
  if (protocol_ == 0) return 0;
  CLW_LOG(kInfo, kLangAll, "Start Load Xml...\n");
  int r = camera_.url.empty() ? init_remote_url() : 0;
  // The map is built from the URL's description, so it has to come after init_remote_url.
  if (r == 0) r = build_map(gentl::kind_remote_port);
  if (r == 0) {
    // Cut to 31 characters, while the camera's texts can have up to 64.
    std::snprintf(info_.vendor, sizeof info_.vendor, "%.31s", camera_.manufacturer);
    std::snprintf(info_.model, sizeof info_.model, "%.31s", camera_.model);
    *out = remote_port();
    return 0;
  }
  if (camera_link) {
    close_serial();
    CLW_LOG(kWarn, kLangAll, "## NoGenCP DevGetPort\n");
    return 0;
  }
  CLW_LOG(kError, kLangAll, "Can't Open Camera's Xml\n");
  return r;
}

// Sends the stored set-up to the card in a fixed order: link clock, RGB output control, tap
// geometry. The later steps are skipped when the clock fails, as the link is not usable then.
GC_ERROR CGentlDevice::apply_cl_setup() {
  const std::uint32_t setting[2] = {setup_.clock_auto, setup_.clock_mhz};
  int r = cl_set_link_clock(&ctx_, setting);
  // r is reused by the geometry step, so this remembers which of the two failed and selects the
  // right words at the end.
  const bool clock_done = r == 0;
  if (r == 0)
    CLW_LOG(kInfo, kLangAll, "set zt_set_cl_link : %d\n", r);
  else
    CLW_LOG(kError, kLangAll, "set zt_set_cl_link : %d, please check POCL or link first!\n", r);
  if (r == 0) {
    // Filled just before use, as in the stream apply command, so it reflects the latest scan type
    // and codes.
    setup_.tap.tap_geom_value = setup_.tap.is_line_scan ? setup_.line_code : setup_.area_code;
    const std::uint32_t reg = output_mode_of(setup_.output_mode, setup_.pixel_format).reg;
    const size_t four = 4;
    cl_port_reg_write(&ctx_, card_reg::RgbOutputControl, &reg, &four);
    r = cl_set_tap_geometry(&ctx_, &setup_.tap);
    CLW_LOG(kInfo, kLangAll, "set zt_set_cl_conf : %d\n", r);
  }
  const _cl_ds_ctrl_config& t = setup_.tap;
  CLW_LOG(kInfo, kLangAll, "-- is_line_scan : %d\n", static_cast<int>(t.is_line_scan));
  CLW_LOG(kInfo, kLangAll, "-- tap_cfg_value : %d\n", static_cast<int>(t.tap_cfg_value));
  CLW_LOG(kInfo, kLangAll, "-- tap_geom_value : %d\n", static_cast<int>(t.tap_geom_value));
  CLW_LOG(kInfo, kLangAll, "-- per_depth : %d\n", static_cast<int>(t.per_depth));
  CLW_LOG(kInfo, kLangAll, "-- pixel_xsize : %d\n", static_cast<int>(t.pixel_xsize));
  CLW_LOG(kInfo, kLangAll, "-- pixel_ysize : %d\n", static_cast<int>(t.pixel_ysize));
  if (r == 0) return 0;
  // The back end answers its own codes (negative or positive): the consumer gets a GenTL one, and why.
  char words[200];
  // The advice depends on the mode: with automatic clock the link gave nothing to measure,
  // otherwise the frequency set by hand is to blame, with 0 MHz named separately.
  if (!clock_done)
    std::snprintf(words, sizeof words,
                  "the Camera Link clock set-up failed (%d): %s; check the camera, its cable and CLPixelClockMHz", r,
                  setup_.clock_auto ? "no pixel clock measured on the link"
                                    : (setup_.clock_mhz == 0 ? "a pixel clock of 0 MHz"
                                                             : "the card cannot take the pixel clock set"));
  else
    std::snprintf(words, sizeof words, "the Camera Link tap geometry set-up failed (%d): check CLTapGeometry", r);
  record_error_words(GC_ERR_IO, words);
  return GC_ERR_IO;
}

}  // namespace clwin
