/*
 * Reads image size, pixel format and payload size from feature nodes and stream info, and works
 * out how many buffers fit into memory. The stream readers look at one place, while the camera
 * readers start from the camera's value and let the grabber's scan type and ISP features replace
 * it. The outputs count only when the result is true, since a failing call may leave them partly
 * filled. No state is kept between calls. The payload size feeds the buffer count, which is then
 * checked against the minimum.
 */
#include "ds_info.h"

#include <sys/sysinfo.h>

#include <algorithm>
#include <cstring>

#include "legacy_log/viewer_logger.h"
#include "pixel_format.h"
#include "zt_cti_loader.h"

namespace zentrova {

namespace {

GC_ERROR get_int(void* h, const char* name, int64_t* value) { return zt_cti::zt_genapi_get_integer(h, name, value); }

// A feature the module lacks is an expected case wherever another source follows (the camera
// path after the stream's "OutputWidth", "width" after "Width", the camera's height without a
// scan type, the size without an ISP): said at debug level only.
::ztlog::level read_failure_level(GC_ERROR rc) {
  return rc == ZT_ERR_NOT_FOUND || rc == ZT_ERR_NOT_FOUND_BY_GENAPI ? ::ztlog::level::debug : ::ztlog::level::error;
}

// A text feature into 256 bytes (size preset to 255); false for a failing call
// or a reported size above `limit`.
bool get_text(void* h, const char* name, std::string* text, size_t limit) {
  char buffer[256] = {};
  // One less than the zeroed buffer, so a terminator remains even when all 255 bytes are filled.
  size_t size = 255;
  if (zt_cti::zt_genapi_get_string(h, name, buffer, &size) < 0 || size > limit) return false;
  *text = std::string(buffer, ::strnlen(buffer, std::min<size_t>(size, 255)));
  return true;
}

// The first of two spellings that reads a positive value; the second is the last source, so its
// failure is an error whatever the reason.
bool positive_of(void* h, const char* first, const char* second, int32_t* out, bool log) {
  for (const char* name : {first, second}) {
    int64_t v = 0;
    const GC_ERROR rc = get_int(h, name, &v);
    if (rc >= 0 && v > 0) {
      *out = static_cast<int32_t>(v);
      return true;
    }
    // Comparing the pointers is enough, because name is a copy of one of the two arguments. A
    // successful read of zero or less also lands here and is logged as an error, as its rc is not
    // a "not found" code.
    const auto level = name == second ? ::ztlog::level::error : read_failure_level(rc);
    if (log) LOG_DYNAMIC(vlog(), level, "zt_genapi_get_integer \"{}\" error {}", name, rc);
  }
  return false;
}

}  // namespace

bool get_width_ds(void* stream, int32_t* width, int32_t* height) {
  *width = *height = 0;
  int64_t w = 0;
  const GC_ERROR rc = get_int(stream, "OutputWidth", &w);
  if (rc < 0 || w <= 0) {
    LOG_DYNAMIC(vlog(), read_failure_level(rc), "zt_genapi_get_integer \"{}\" error {}", "OutputWidth", rc);
    return false;
  }
  *width = static_cast<int32_t>(w);
  int64_t h = 0;
  if (get_int(stream, "OutputHeight", &h) < 0 || h < 1) return false;
  *height = static_cast<int32_t>(h);
  return true;
}

bool get_width(void* device, void* camera, int32_t* width, int32_t* height) {
  *width = *height = 0;
  if (!positive_of(camera, "Width", "width", width, true)) return false;
  // -1 stands for no known scan type and leads to the camera's own height below.
  int64_t scan = -1;
  if (const GC_ERROR rc = get_int(device, "CameraScanType", &scan); rc < 0) {
    LOG_DYNAMIC(vlog(), read_failure_level(rc), "get CameraScanType failed: {}", rc);
    scan = -1;
  }
  if (scan == 1 || scan == 2) {
    int64_t h = 0;
    // Once the grabber names a scan type, its buffer height is binding: a failed read ends the
    // call instead of falling back to the camera's height.
    if (get_int(device, scan == 1 ? "AreaScanBufferHeight" : "LineScanBufferHeight", &h) < 0 || h < 1) return false;
    *height = static_cast<int32_t>(h);
  } else if (!positive_of(camera, "Height", "height", height, false)) {
    return false;
  }
  int64_t isp = 0;
  if (const GC_ERROR rc = get_int(device, "IspSwitch", &isp); rc < 0) {
    LOG_DYNAMIC(vlog(), read_failure_level(rc), "get IspSwitch failed {}", rc);
  } else if (isp == 1) {
    // In this ISP mode only the height is replaced, and it must be readable. The width stays the
    // camera's.
    int64_t h = 0;
    if (const GC_ERROR rc2 = get_int(device, "LineScanHeight", &h); rc2 < 0) {
      LOG_ERROR(vlog(), "get LineScanHeight failed {}", rc2);
      return false;
    }
    *height = static_cast<int32_t>(h);
  } else if (isp == 2) {
    int64_t mode = 0, w = 0, h = 0;
    // The ISP's output size is taken only as a whole. If one of the reads fails or a value is out
    // of range, the size found so far stays.
    if (get_int(device, "IspZKFuncMode", &mode) >= 0 && mode <= 2 && get_int(device, "IspOutWidth", &w) >= 0 &&
        get_int(device, "IspOutHeight", &h) >= 0 && w > 0 && h > 0) {
      *width = static_cast<int32_t>(w);
      *height = static_cast<int32_t>(h);
    }
  }
  // Catches a LineScanHeight of 0, which was stored above without a check.
  return *width != 0 && *height != 0;
}

bool get_pixel_format(void* device, void* camera, std::string* format) {
  if (!get_text(camera, "PixelFormat", format, 255) && !get_text(camera, "pixelformat", format, 255)) return false;
  *format = pixel_format_name(*format);
  int64_t bayer = 0;
  // Without a debayering ISP the camera's format already is the answer, so a failed read counts as
  // success here.
  if (get_int(device, "IspBayerEnable", &bayer) < 0 || bayer == 0) return true;
  int64_t out = 0;
  if (get_int(device, "IspOutputFormat", &out) < 0) return true;
  if (out == 1) {
    *format = "RGB8";
  } else if (out == 0) {
    // A Bayer format keeps its depth, so BayerRG12 becomes BGR12. A format that matches none of
    // the twenty names becomes BGR8.
    std::string partner = "BGR8";
    for (const char* depth : {"8", "10", "12", "14", "16"})
      for (const char* order : {"BG", "GB", "RG", "GR"})
        if (*format == std::string("Bayer") + order + depth) partner = std::string("BGR") + depth;
    *format = partner;
  }
  return true;
}

bool get_output_format(void* stream, std::string* format) {
  if (!get_text(stream, "OutputFormat", format, 255)) return false;
  *format = pixel_format_name(*format);
  return true;
}

bool get_payload_size(void* stream, uint32_t* plsize) {
  uint64_t value = 0;
  size_t size = sizeof value;
  INFO_DATATYPE type = 0;
  if (zt_cti::DSGetInfo(stream, STREAM_INFO_PAYLOAD_SIZE, &type, &value, &size) < 0 || value == 0) return false;
  *plsize = static_cast<uint32_t>(value);
  return true;
}

uint64_t free_memory() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  // Widened before the multiplication, so the product does not overflow where unsigned long has 32
  // bits.
  return static_cast<uint64_t>(info.freeram) * info.mem_unit;
}

uint32_t buffer_count(uint32_t requested, uint64_t payload, uint32_t maximum, uint64_t free_bytes) {
  const uint64_t n = requested < 2 ? 2 : std::min(requested, maximum);
  // A tenth of the free memory is left to the rest of the system. With 1,000,000,000 bytes free
  // and a payload of 100,000,000 the cap is 9, so a request for 16 gives 9. An unknown payload or
  // unknown free memory gives 0, which buffer_count_usable refuses.
  const uint64_t cap = payload ? free_bytes * 9 / 10 / payload : 0;
  return static_cast<uint32_t>(std::min(n, cap));
}

bool buffer_count_usable(uint32_t count) {
  if (count < 2) {
    LOG_ERROR(vlog(), "no enough physical memory");
    return false;
  }
  if (count < 3) {
    LOG_ERROR(vlog(), "buffer count {} too small: the capture needs 3 buffers", count);
    return false;
  }
  return true;
}

}  // namespace zentrova
