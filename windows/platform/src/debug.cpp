// DbgPrintEx with the kernel's format extensions, and the status-to-error map
// of the user-mode boundary.
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "platform_internal.hpp"

namespace plat {

namespace {

// Held both while the sink is replaced and while it runs, so texts from several threads come out
// one at a time. The mutex is not recursive: a sink must not print through DbgPrintEx or replace
// itself.
std::mutex g_sink_mu;
debug_sink& sink() {
  // Allocated once and not destroyed, so a thread that prints during process exit still finds a
  // live object.
  static auto* s = new debug_sink;
  return *s;
}

// printf with two kernel extensions: %S (a wide text) and the I64 length.
std::string format_kernel(const char* fmt, va_list ap) {
  // Arguments are taken strictly in format order, so each branch must read exactly the type the
  // caller passed, or every later argument is misread.
  std::string out;
  for (const char* p = fmt; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      ++p;
      continue;
    }
    // The directive is rebuilt for the C library without the kernel's length prefix: "%08I64X"
    // collects "%08", sets the length to ll and ends as "%08llX".
    std::string directive = "%";
    ++p;
    while (*p && std::string_view("-+ #0").find(*p) != std::string_view::npos) directive += *p++;
    while (*p >= '0' && *p <= '9') directive += *p++;
    if (*p == '.') {
      directive += *p++;
      while (*p >= '0' && *p <= '9') directive += *p++;
    }
    enum {
      none,
      l,
      ll,
      z
    } len = none;
    if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      len = ll;
      p += 3;
    } else if (p[0] == 'l' && p[1] == 'l') {
      len = ll;
      p += 2;
    } else if (*p == 'l') {
      len = l;
      ++p;
    } else if (*p == 'z') {
      len = z;
      ++p;
    }
    const char conv = *p;
    // A format that ends inside a directive stops here, and the partial directive is dropped.
    if (conv == '\0') break;
    // Numbers and pointers pass through this buffer, so a very large width is cut to 127
    // characters. Texts are appended directly and have no such limit.
    char buf[128];
    switch (conv) {
      case 'd':
      case 'i':
        // A plain int is widened to long below, so "ld" serves both lengths.
        directive += len == ll ? "lld" : "ld";
        std::snprintf(buf, sizeof buf, directive.c_str(),
                      len == ll  ? va_arg(ap, long long)
                      : len == l ? va_arg(ap, long)
                                 : (long)va_arg(ap, int));
        out += buf;
        break;
      case 'u':
      case 'x':
      case 'X':
        directive += len == ll ? "ll" : "l";
        directive += conv;
        if (len == ll)
          std::snprintf(buf, sizeof buf, directive.c_str(), va_arg(ap, unsigned long long));
        else if (len == l || len == z)
          std::snprintf(buf, sizeof buf, directive.c_str(), va_arg(ap, unsigned long));
        else
          std::snprintf(buf, sizeof buf, directive.c_str(), (unsigned long)va_arg(ap, unsigned));
        out += buf;
        break;
      case 'p':
        std::snprintf(buf, sizeof buf, "%p", va_arg(ap, void*));
        out += buf;
        break;
      case 'c': out += char(va_arg(ap, int)); break;
      case 's': {
        const char* s = va_arg(ap, const char*);
        out += s ? s : "(null)";
        break;
      }
      case 'S': {  // a wide text: kept in ASCII, others as '?'
        const char16_t* s = va_arg(ap, const char16_t*);
        if (s == nullptr) out += "(null)";
        // A null text skips this loop. A character outside the 16-bit range is a surrogate pair
        // and gives two question marks.
        for (; s && *s; ++s) out += *s < 0x80 ? char(*s) : '?';
        break;
      }
      // An unknown conversion is echoed and takes no argument from the list.
      default: out += directive; out += conv;
    }
  }
  return out;
}

}  // namespace

// An empty sink brings back the standard error output.
void set_debug_sink(debug_sink s) {
  std::lock_guard lk(g_sink_mu);
  sink() = std::move(s);
}

}  // namespace plat

ULONG DbgPrintEx(ULONG component, ULONG level, PCSTR format, ...) {
  va_list ap;
  va_start(ap, format);
  // Formatting happens before the lock is taken, so threads wait for each other only during
  // output.
  const std::string text = plat::format_kernel(format, ap);
  va_end(ap);
  std::lock_guard lk(plat::g_sink_mu);
  if (plat::sink())
    plat::sink()(component, level, text);
  else
    std::fputs(text.c_str(), stderr);
  return 0;
}

ULONG RtlNtStatusToDosError(NTSTATUS status) {
  switch (status) {
    case STATUS_SUCCESS: return 0;
    // This status passes NT_SUCCESS, being positive, yet still becomes an error here.
    case STATUS_TIMEOUT: return 1460;                     // ERROR_TIMEOUT
    case STATUS_DEVICE_BUSY: return 170;                  // ERROR_BUSY
    case STATUS_UNSUCCESSFUL: return 31;                  // ERROR_GEN_FAILURE
    case STATUS_ACCESS_VIOLATION: return 998;             // ERROR_NOACCESS
    case STATUS_INVALID_HANDLE: return 6;                 // ERROR_INVALID_HANDLE
    case STATUS_OBJECT_TYPE_MISMATCH: return 6;           // ERROR_INVALID_HANDLE
    case STATUS_INVALID_PARAMETER: return 87;             // ERROR_INVALID_PARAMETER
    case STATUS_INVALID_DEVICE_REQUEST: return 1;         // ERROR_INVALID_FUNCTION
    case STATUS_NO_MEMORY: return 8;                      // ERROR_NOT_ENOUGH_MEMORY
    case STATUS_ACCESS_DENIED: return 5;                  // ERROR_ACCESS_DENIED
    case STATUS_BUFFER_TOO_SMALL: return 122;             // ERROR_INSUFFICIENT_BUFFER
    case STATUS_INSUFFICIENT_RESOURCES: return 1450;      // ERROR_NO_SYSTEM_RESOURCES
    case STATUS_DEVICE_DATA_ERROR: return 23;             // ERROR_CRC
    case STATUS_IO_TIMEOUT: return 121;                   // ERROR_SEM_TIMEOUT
    case STATUS_NO_SUCH_DEVICE: return 433;               // ERROR_NO_SUCH_DEVICE
    case STATUS_CANCELLED: return 995;                    // ERROR_OPERATION_ABORTED
    case STATUS_DEVICE_CONFIGURATION_ERROR: return 1610;  // ERROR_BAD_CONFIGURATION
    case STATUS_INVALID_DEVICE_STATE: return 22;          // ERROR_BAD_COMMAND
    case STATUS_NOT_FOUND: return 1168;                   // ERROR_NOT_FOUND
    // Positive statuses without a case land here too, so only STATUS_SUCCESS gives 0.
    default: return 317;                                  // ERROR_MR_MID_NOT_FOUND
  }
}
