// Camera and trigger convenience methods for programs that use the capture
// class directly.
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "kcap_private.h"

namespace {

// Reads, writes and prints a camera's image settings, sets up triggering and reports counters, all
// through the producer entry points held as statics in CStdLoadCti. Image and identity features go
// to m_h_remote, trigger and I/O settings to m_h_device, and buffer counts come from m_h_stream. A
// _cxp_std_features_ record carries the image values between reading, changing, writing and
// printing, and set_features_by_command runs that whole round. Methods that talk to the producer
// do nothing until m_api_is_init is set, so init_sdk has to succeed first.
GC_ERROR get_text(void* module, const char* name, char* field, size_t capacity) {
  char value[128] = {};
  size_t size = sizeof value;
  GC_ERROR rc = CStdLoadCti::m_zt_genapi_get_string(module, name, value, &size);
  if (rc == GC_ERR_SUCCESS) {
    value[sizeof value - 1] = '\0';
    // Cuts the text to the field and keeps one byte for the terminator: with a capacity of 64, a
    // text of 100 characters gives n = 63 and the zero lands in field[63]. A capacity of 0 would
    // wrap around, so a field must hold at least one byte.
    size_t n = std::min(strnlen(value, sizeof value), capacity - 1);
    std::memcpy(field, value, n);
    field[n] = '\0';
  }
  return rc;
}

}  // namespace

// Stops at the first required feature that fails: fields read before it are already filled, later
// ones keep what the caller had there. Callers therefore pass a zeroed record.
// kcap_get_camera_info is the variant that goes on past a missing feature.
bool CGentlCap::read_remote_features(_cxp_std_features_* f) {
  if (!m_api_is_init || !f) return false;
  auto integer = [&](const char* name, int64_t* field) {
    return CStdLoadCti::m_zt_genapi_get_integer(m_h_remote, name, field);
  };
  if (integer("Width", &f->width) != GC_ERR_SUCCESS) return false;
  if (integer("Height", &f->height) != GC_ERR_SUCCESS) return false;
  integer("PixelFormat", &f->pixel_format);  // a failure here is tolerated
  if (get_text(m_h_remote, "PixelFormat", f->pixel_format_name, sizeof f->pixel_format_name) != GC_ERR_SUCCESS)
    return false;
  if (integer("OffsetX", &f->offset_x) != GC_ERR_SUCCESS) return false;
  if (integer("OffsetY", &f->offset_y) != GC_ERR_SUCCESS) return false;
  if (get_text(m_h_remote, "DeviceVendorName", f->vendor, sizeof f->vendor) != GC_ERR_SUCCESS) return false;
  if (get_text(m_h_remote, "DeviceModelName", f->model, sizeof f->model) != GC_ERR_SUCCESS) return false;
  return get_text(m_h_remote, "DeviceSerialNumber", f->serial, sizeof f->serial) == GC_ERR_SUCCESS;
}

// Sends the record without looking at the result codes, so a caller learns what the camera
// accepted only by reading the features back.
void CGentlCap::write_remote_features(_cxp_std_features_* f) {
  if (!m_api_is_init || !f) return;
  CStdLoadCti::m_zt_genapi_set_integer(m_h_remote, "Width", f->width);
  CStdLoadCti::m_zt_genapi_set_integer(m_h_remote, "Height", f->height);
  // One byte longer than the field, so a name that fills the field with no terminator still
  // reaches the producer as a terminated string.
  char name[sizeof f->pixel_format_name + 1] = {};
  std::memcpy(name, f->pixel_format_name, sizeof f->pixel_format_name);
  CStdLoadCti::m_zt_genapi_set_string(m_h_remote, "PixelFormat", name);
  CStdLoadCti::m_zt_genapi_set_integer(m_h_remote, "OffsetX", f->offset_x);
  CStdLoadCti::m_zt_genapi_set_integer(m_h_remote, "OffsetY", f->offset_y);
}

void CGentlCap::print_remote_camera_info(_cxp_std_features_* f) {
  if (!f) return;
  // Texts of a record may come from anywhere: never print past their field.
  kcap::say("##相机信息");
  kcap::say("厂商  ：%.*s", static_cast<int>(strnlen(f->vendor, sizeof f->vendor)), f->vendor);
  kcap::say("型号  ：%.*s", static_cast<int>(strnlen(f->model, sizeof f->model)), f->model);
  kcap::say("序列号：%.*s", static_cast<int>(strnlen(f->serial, sizeof f->serial)), f->serial);
  kcap::say("宽  ：%lld", static_cast<long long>(f->width));
  kcap::say("高  ：%lld", static_cast<long long>(f->height));
  kcap::say("Roi offset x：%lld", static_cast<long long>(f->offset_x));
  kcap::say("Roi offset y：%lld", static_cast<long long>(f->offset_y));
  // Only the low 32 bits are shown, padded to eight digits: 0x1F prints as 0x0000001F.
  kcap::say("格式：0x%08X", static_cast<unsigned>(f->pixel_format & 0xFFFFFFFF));
  kcap::say("格式名称：%.*s", static_cast<int>(strnlen(f->pixel_format_name, sizeof f->pixel_format_name)),
            f->pixel_format_name);
}

// The result of the read is not looked at. The zeroed record makes features that could not be read
// print as 0 or as empty text.
void CGentlCap::print_remote_camera_info_ex() {
  _cxp_std_features_ f{};
  read_remote_features(&f);
  print_remote_camera_info(&f);
}

// Only the value 0 is accepted; another value returns false with the camera untouched. True means
// the three writes were issued, not that the camera took them.
bool CGentlCap::set_camera_params(_typedef_camera_ camera) {
  if (camera != 0 || !m_api_is_init) return false;
  CStdLoadCti::m_zt_genapi_set_string(m_h_remote, "TriggerMode", "On");
  CStdLoadCti::m_zt_genapi_set_string(m_h_remote, "TriggerSource", "Trigger");
  CStdLoadCti::m_zt_genapi_set_string(m_h_remote, "ExposureMode", "TriggerWidth");
  return true;
}

// The record passed in is ignored and fixed values are written. The trigger mode is then read
// back, and only that read can raise an error, and only while g_enable_seh is on.
bool CGentlCap::set_card_params(_card_features_*) {
  if (!m_api_is_init) return false;
  CStdLoadCti::m_zt_genapi_set_string(m_h_device, "DeviceTriggerMode", "Hardware");
  CStdLoadCti::m_zt_genapi_set_integer(m_h_device, "CardioInMask", 4);
  CStdLoadCti::m_zt_genapi_set_string(m_h_device, "CardioGlitchTime", "1");
  char mode[128] = {};
  size_t size = sizeof mode;
  GC_ERROR rc = CStdLoadCti::m_zt_genapi_get_string(m_h_device, "DeviceTriggerMode", mode, &size);
  mode[sizeof mode - 1] = '\0';
  kcap::say("DeviceTriggerMode: %s", mode);
  if (rc != GC_ERR_SUCCESS && g_enable_seh) throw kcap_gentl_error(rc, "[KCAP]set_card_params error");
  return true;
}

// Works on the object passed in and returns true once it is not null, whatever the single steps
// gave. The two printouts, before and after the writes, are what shows the effect.
bool CGentlCap::set_features_by_command(CGentlCap* camera) {
  if (!camera) return false;
  _cxp_std_features_ f{};
  camera->read_remote_features(&f);
  camera->print_remote_camera_info(&f);
  // Only size and format are replaced; the offsets just read go back to the camera as they were.
  f.width = 1920;
  f.height = 1080;
  // write_remote_features copies the whole field, so the rest of a longer old name is cleared
  // first.
  std::memset(f.pixel_format_name, 0, sizeof f.pixel_format_name);
  std::strcpy(f.pixel_format_name, "Mono8");
  camera->write_remote_features(&f);
  // strcmp gives 0 on a match, which selects camera 0, the one value set_camera_params acts on.
  // Another model, or an empty one after a failed read, passes 1 and leaves the trigger features
  // alone.
  camera->set_camera_params(std::strcmp(f.model, "Q-12A180-Fm/CXP-6") == 0 ? 0 : 1);
  // A fresh record, so the second printout shows what the camera reports and not the values that
  // were asked for.
  _cxp_std_features_ after{};
  camera->read_remote_features(&after);
  camera->print_remote_camera_info(&after);
  _card_features_ card{};
  camera->set_card_params(&card);
  return true;
}

// Fires with the settings already in the card and hands back the raw code; the overload below
// writes its settings first.
GC_ERROR CGentlCap::call_trigger() {
  if (!m_api_is_init) return GC_ERR_NOT_INITIALIZED;
  return CStdLoadCti::m_zt_genapi_call_command(m_h_device, "DeviceTriggerStart");
}

// Each step runs only while rc is still success, so the trigger does not start after a refused
// setting. Settings written before the refused one stay in place.
bool CGentlCap::call_trigger(_device_io_control* c) {
  if (!c || !m_api_is_init) return false;
  char mask[sizeof c->output_mask + 1] = {};
  std::memcpy(mask, c->output_mask, sizeof c->output_mask);
  GC_ERROR rc = CStdLoadCti::m_zt_genapi_set_float(m_h_device, "DeviceExposureTime", c->exposure_time);
  if (rc == GC_ERR_SUCCESS) rc = CStdLoadCti::m_zt_genapi_set_string(m_h_device, "CardioOutMask", mask);
  if (rc == GC_ERR_SUCCESS) rc = CStdLoadCti::m_zt_genapi_set_float(m_h_device, "CardioOutDelay", c->output_delay);
  if (rc == GC_ERR_SUCCESS) rc = CStdLoadCti::m_zt_genapi_set_float(m_h_device, "SoftioTriggerDelay", c->trigger_delay);
  if (rc == GC_ERR_SUCCESS) rc = CStdLoadCti::m_zt_genapi_call_command(m_h_device, "DeviceTriggerStart");
  if (rc != GC_ERR_SUCCESS) {
    kcap::say("error code is %d", rc);
    return false;
  }
  return true;
}

bool CGentlCap::set_camera_white_balance(long value) {
  if (!m_api_is_init) return false;
  return CStdLoadCti::m_zt_genapi_set_integer(m_h_remote, "BalanceRatio", value) == GC_ERR_SUCCESS;
}

void CGentlCap::print_device_trigger() {
  if (!m_api_is_init) return;
  int64_t send = 0, ack = 0;
  // A counter that cannot be read is shown as 0 and the report goes on.
  if (CStdLoadCti::m_zt_genapi_get_integer(m_h_device, "TriggerSend", &send) != GC_ERR_SUCCESS) send = 0;
  if (CStdLoadCti::m_zt_genapi_get_integer(m_h_device, "TriggerAck", &ack) != GC_ERR_SUCCESS) ack = 0;
  // Both counters are halved by integer division before printing: 10 shows as 5, and 7 as 3.
  kcap::say("card%d: send=%lld, ack=%lld", m_card_index, static_cast<long long>(send / 2),
            static_cast<long long>(ack / 2));
  size_t counts[3] = {};
  // The order must match the printout below: announced is total, queued is in_queue, awaiting
  // delivery is out_queue.
  const STREAM_INFO_CMD cmds[3] = {STREAM_INFO_NUM_ANNOUNCED, STREAM_INFO_NUM_QUEUED, STREAM_INFO_NUM_AWAIT_DELIVERY};
  for (int i = 0; i < 3; ++i) {
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    // DSGetInfo takes the size as input and writes to it, so type and size are set anew for each
    // query.
    size_t size = sizeof counts[i];
    if (CStdLoadCti::m_DSGetInfo(m_h_stream, cmds[i], &type, &counts[i], &size) != GC_ERR_SUCCESS) counts[i] = 0;
  }
  kcap::say("card%d: total:%lld, in_queue:%lld, out_queue:%lld", m_card_index, static_cast<long long>(counts[0]),
            static_cast<long long>(counts[1]), static_cast<long long>(counts[2]));
}

void CGentlCap::wait_for_user_input() {
  kcap::say("请输入任意符号停止采集:");
  termios saved{};
  // This fails when stdin is a pipe or a file. The terminal settings are then left alone, and
  // getchar returns on the next byte or at end of input.
  bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios raw = saved;
    // Without ICANON a key arrives at once instead of after Enter, and without ECHO it is not
    // shown. ISIG is kept, so Ctrl-C still works.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  std::setvbuf(stdin, nullptr, _IONBF, 0);
  std::getchar();
  // The terminal keeps its settings after the program ends, so without this the user's shell could
  // be left without echo.
  if (terminal) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

// The text decides the result. If only the number cannot be read, *format keeps the caller's value
// and the method still returns true; if the text fails, name is unchanged and kcap::fail returns
// false or throws.
bool CGentlCap::get_pixformat_by_cmd(uint64_t* format, std::string& name) {
  if (!format || !m_api_is_init) return false;
  int64_t value = 0;
  if (CStdLoadCti::m_zt_genapi_get_integer(m_h_remote, "PixelFormat", &value) == GC_ERR_SUCCESS)
    *format = static_cast<uint64_t>(value);
  char text[128] = {};
  size_t size = sizeof text;
  GC_ERROR rc = CStdLoadCti::m_zt_genapi_get_string(m_h_remote, "PixelFormat", text, &size);
  if (rc != GC_ERR_SUCCESS) return kcap::fail(rc, "[KCAP]get_pixformat_by_cmd error");
  text[sizeof text - 1] = '\0';
  name = text;
  return true;
}

// Swaps unconditionally, whatever the host's byte order: 0x12345678 becomes 0x78563412, and a
// second call restores it.
uint32_t CGentlCap::bl_endian_uint32(uint32_t value) { return __builtin_bswap32(value); }
