// The Camera Link standard's clSer* functions (C linkage, exported by name
// through ClSerVnx.def).
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "serial_port.hpp"
#include "texts.hpp"

using namespace clser;

namespace {

constexpr uint32_t kManufacturerVersion = 3;
// Trace lines show at most this many bytes of a buffer in hexadecimal.
constexpr uint32_t kTraceHexMax = 64;

// Turns up to kTraceHexMax bytes into two digits each and marks a cut with three dots: 65 bytes
// give 128 digits and "...". The 3 in the reservation is room for those dots.
std::string hex_of(const void* data, uint32_t n) {
  static const char digits[] = "0123456789abcdef";
  const auto* p = static_cast<const uint8_t*>(data);
  const uint32_t shown = n < kTraceHexMax ? n : kTraceHexMax;
  std::string s;
  s.reserve(2 * shown + 3);
  for (uint32_t i = 0; i < shown; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  if (shown < n) s += "...";
  return s;
}

// The standard's buffer-size protocol for a returned text.
int32_t copy_text(const std::string& text, char* buffer, uint32_t* size) {
  // The NUL counts, so "abc" needs 4. The needed size is written whether or not the text fits, and
  // a null buffer is answered like a short one, so a caller can ask for the size first and call
  // again.
  const uint32_t needed = uint32_t(text.size() + 1);
  const bool fits = buffer && *size >= needed;
  *size = needed;
  if (!fits) return kBufferTooSmall;
  std::memcpy(buffer, text.c_str(), needed);
  return kOk;
}

// The reference a program holds is the object's address itself, so it is valid only from a
// successful clSerialInit until clSerialClose.
CVantixSerial* object(void* ref) { return static_cast<CVantixSerial*>(ref); }

// The ports open now. A program that unloads the library without clSerialClose would otherwise
// leave their channels claimed in the driver until the process ends (another clSerialInit of
// the port answered -10006).
struct open_ports {
  SRWLOCK lock = SRWLOCK_INIT;
  // A null slot is free. The table only serves the clean-up at unload; calls on a port go through
  // its reference and do not look here.
  CVantixSerial* ports[kMaxPorts] = {};
};
open_ports g_open;

// Takes the first free slot under the lock. If none is free the port is not recorded; it still
// works and is closed by clSerialClose, but the unload clean-up does not know of it.
void remember(CVantixSerial* port) {
  AcquireSRWLockExclusive(&g_open.lock);
  for (CVantixSerial*& p : g_open.ports) {
    if (p) continue;
    p = port;
    break;
  }
  ReleaseSRWLockExclusive(&g_open.lock);
}

// Clears the slot without closing or deleting the port, which stays the caller's task.
void forget(CVantixSerial* port) {
  AcquireSRWLockExclusive(&g_open.lock);
  for (CVantixSerial*& p : g_open.ports)
    if (p == port) p = nullptr;
  ReleaseSRWLockExclusive(&g_open.lock);
}

}  // namespace

extern "C" {

// FreeLibrary (reserved is null): the ports still open are closed, which releases their channel
// claims and card handles; nothing here waits for another thread. At process exit the system
// closes the handles itself.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  // Goes on only for an unload by FreeLibrary; attach, thread notices and process exit leave here.
  if (reason != DLL_PROCESS_DETACH || reserved) return TRUE;
  for (CVantixSerial*& p : g_open.ports) {
    if (!p) continue;
    p->close();
    delete p;
    p = nullptr;
  }
  return TRUE;
}

int32_t clGetNumSerialPorts(uint32_t* numSerialPorts) {
  log_print(kLogDebug, kLangAny, " ==clGetNumSerialPorts...\n");
  // A null pointer counts as success, and nothing is written.
  if (!numSerialPorts) return kOk;
  *numSerialPorts = port_count();
  log_print(kLogDebug, kLangAny, "\t numSerialPorts:%d\n", int(*numSerialPorts));
  return kOk;
}

int32_t clGetSerialPortIdentifier(uint32_t serialIndex, char* portID, uint32_t* bufferSize) {
  log_print(kLogDebug, kLangAny, " ==clGetSerialPortIdentifier...\n");
  if (!bufferSize) return kBufferTooSmall;
  // The port tables have to be built before port_at can look up the index; a failure to build them
  // is reported as an invalid index too.
  if (!build_tables()) return kInvalidIndex;
  port_entry port;
  if (!port_at(serialIndex, &port)) return kInvalidIndex;
  const int32_t result = copy_text(port.name, portID, bufferSize);
  // The caller's buffer is printed only after a successful copy; otherwise it may be null or hold
  // no text yet.
  log_print(kLogDebug, kLangAny, "\t clGetSerialPortIdentifier:%d, %s, %d\n", int(serialIndex),
            result == kOk ? portID : "", int(*bufferSize));
  return result;
}

int32_t clGetManufacturerInfo(char* ManufacturerName, uint32_t* bufferSize, uint32_t* version) {
  log_print(kLogDebug, kLangAny, "==clGetManufacturerInfo...\n");
  // Both pointers are needed. The version is written before the name is copied, so a caller that
  // only asks for the name's size already receives it.
  if (!bufferSize || !version) return kBufferTooSmall;
  *version = kManufacturerVersion;
  const int32_t result = copy_text(first_manufacturer(), ManufacturerName, bufferSize);
  log_print(kLogDebug, kLangAny, "\t ManufacturerName:%s, bufferSize:%d, version:%d\n",
            result == kOk ? ManufacturerName : "", int(*bufferSize), int(*version));
  return result;
}

int32_t clSerialInit(uint32_t serialIndex, void** serialRefPtr) {
  log_print(kLogDebug, kLangAny, "==clSerialInit....,  serialIndex=%d\n", int(serialIndex));
  if (!serialRefPtr) return kNotAllowed;
  // The nothrow form gives null when memory runs out, which becomes a status code; an exception
  // must not leave a function with C linkage.
  auto* port = new (std::nothrow) CVantixSerial();
  if (!port) return kNotAllowed;
  // The caller's reference is written only if the port opened. After a failure the object is
  // deleted here and *serialRefPtr keeps what it held.
  const int32_t result = port->open(serialIndex);
  if (result != kOk) {
    delete port;
  } else {
    remember(port);
    *serialRefPtr = port;
  }
  log_print(kLogDebug, kLangAny, "\t serialIndex:%d,serialRefPtr:0x%X, res=%d\n", int(serialIndex),
            unsigned(reinterpret_cast<uintptr_t>(result == kOk ? port : nullptr)), int(result));
  return result;
}

void clSerialClose(void* serialRef) {
  log_print(kLogDebug, kLangAny, "===clSerialClose");
  if (!serialRef) return;
  // Taken off the list before it is closed and deleted, so the clean-up at unload cannot close and
  // delete the same object again.
  forget(object(serialRef));
  object(serialRef)->close();
  delete object(serialRef);
  log_print(kLogDebug, kLangAny, "clSerialClose...\n");
}

int32_t clSerialRead(void* serialRef, char* buffer, uint32_t* bufferSize, uint32_t serialTimeOut) {
  log_print(kLogDebug, kLangAny, "==clSerialRead, serialRef:%p,  bufferSize=%d, serialTimeOut=%d\n", serialRef,
            bufferSize ? int(*bufferSize) : 0, int(serialTimeOut));
  if (!serialRef || !buffer || !bufferSize) return kNotAllowed;
  const int32_t result = object(serialRef)->read(reinterpret_cast<uint8_t*>(buffer), bufferSize, serialTimeOut);
  // Starts at 0 so the trace has a number even if the query fails. The query is for the trace
  // only; the function returns the result of the read.
  uint32_t avail = 0;
  object(serialRef)->bytes_available(&avail);
  log_print(kLogDebug, kLangAny, "\t clSerialRead res=%d, size=%d, buf:\n", int(result), int(*bufferSize));
  log_print(kLogDebug, kLangAny, "\t[A]: ");
  // The byte count is taken after the read, through the same pointer the read was given, so the
  // dump follows what is in *bufferSize by then.
  log_print(kLogDebug, kLangAny, "%s ,avail s_num=%d\n", hex_of(buffer, *bufferSize).c_str(), int(avail));
  return result;
}

int32_t clSerialWrite(void* serialRef, char* buffer, uint32_t* bufferSize, uint32_t serialTimeOut) {
  if (!serialRef || !buffer || !bufferSize) return kNotAllowed;
  // Size and data are traced before the write, because the write is handed the size pointer and
  // the trace is meant to show the size requested.
  log_print(kLogDebug, kLangAny, "==clSerialWrite, size=%d, buf:\n", int(*bufferSize));
  log_print(kLogDebug, kLangAny, "\t[S]: ");
  log_print(kLogDebug, kLangAny, "%s\n", hex_of(buffer, *bufferSize).c_str());
  const int32_t result = object(serialRef)->write(reinterpret_cast<const uint8_t*>(buffer), bufferSize, serialTimeOut);
  log_print(kLogDebug, kLangAny, "\t res = %d\n", int(result));
  return result;
}

int32_t clGetNumBytesAvail(void* serialRef, uint32_t* numBytes) {
  log_print(kLogDebug, kLangAny, "==clGetNumBytesAvail...\n");
  if (!serialRef) return kNotAllowed;
  const int32_t result = object(serialRef)->bytes_available(numBytes);
  log_print(kLogDebug, kLangAny, "\t clGetNumBytesAvail,res=%d ,num=%d\n", int(result), numBytes ? int(*numBytes) : 0);
  return result;
}

int32_t clFlushPort(void* serialRef) {
  log_print(kLogDebug, kLangAny, "===clFlushPort...\n");
  if (!serialRef) return kNotAllowed;
  return object(serialRef)->flush();
}

int32_t clGetSupportedBaudRates(void* serialRef, uint32_t* baudRates) {
  log_print(kLogDebug, kLangAny, " ==clGetSupportedBaudRates...\n");
  if (!serialRef) return kNotAllowed;
  const int32_t result = object(serialRef)->supported_bauds(baudRates);
  log_print(kLogDebug, kLangAny, "\t baudRates:0x%X\n", baudRates ? unsigned(*baudRates) : 0u);
  return result;
}

int32_t clSetBaudRate(void* serialRef, uint32_t baudRate) {
  log_print(kLogDebug, kLangAny, " ==clSetBaudRate...\n");
  if (!serialRef) return kNotAllowed;
  // The argument is a baud code and not a rate: 1 stands for 9600, which is why that value has a
  // trace text of its own below.
  const int32_t result = object(serialRef)->set_baud(baudRate);
  if (baudRate == 1)
    log_print(kLogDebug, kLangAny, "\t clSetBaudRate: baudRate( CL_BAUDRATE_9600), res=%d\n", int(result));
  else
    log_print(kLogDebug, kLangAny, "\t clSetBaudRate: baudRate( 0x%X), res=%d\n", unsigned(baudRate), int(result));
  return result;
}

int32_t clGetErrorText(int32_t errorCode, char* errorText, uint32_t* errorTextSize) {
  log_print(kLogDebug, kLangAny, "===clGetErrorText, errorCode(%d)\n", int(errorCode));
  if (!errorTextSize) return kErrorNotFound;
  const char* known = texts::status_text(errorCode);
  // An unknown code still gets a text, so the caller has something to show along with the error.
  const std::string text = known ? known : "Unknown status code";
  int32_t result = copy_text(text, errorText, errorTextSize);
  if (result == kOk) {
    log_print(kLogDebug, kLangAny, "\t errorCode(%d), errorText(%s)\n", int(errorCode), errorText);
    // Reported only once the text has been copied. For an unknown code a short buffer first gives
    // kBufferTooSmall and the needed size of 20, 19 letters and spaces plus the NUL; the repeated
    // call then returns the text with kErrorNotFound.
    if (!known) result = kErrorNotFound;
  }
  return result;
}

}  // extern "C"
