/*
 * Carries register reads and writes to a GenTL port through GCReadPort and GCWritePort and turns
 * each failure into a thrown std::invalid_argument. The exception holds only a fixed text, so the
 * GenTL code of a refused call is kept per thread in last_port_failure, where it can be read once
 * the exception has been caught. A separate parser takes the address and length out of a port URL
 * of the form name;address;length, with both numbers in hexadecimal.
 */
#include "genapi_iport.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "zt_log.h"

// Returned by reference, so one function serves to read and to reset the code. Read and Write set
// it only when the port call itself returns an error. A closed port, a short transfer and a
// success leave the earlier value in place, so it has to be cleared before the call to be judged.
GC_ERROR& last_port_failure() {
  thread_local GC_ERROR code = GC_ERR_SUCCESS;
  return code;
}

genapi::EAccessMode CZtIport::GetAccessMode() const { return port_handle ? genapi::RW : genapi::NA; }

void CZtIport::Read(void* buffer, int64_t address, int64_t length) {
  if (!port_handle) {
    ZT_LOG_ERROR("read port {} addr 0x{:X} length {} port null", port_handle, address, length);
    throw std::invalid_argument("Read port is closed");
  }
  size_t size = static_cast<size_t>(length);
  const GC_ERROR answer = GCReadPort(port_handle, static_cast<uint64_t>(address), buffer, &size);
  if (answer != GC_ERR_SUCCESS) {
    last_port_failure() = answer;
    ZT_LOG_ERROR("read port {} addr 0x{:X} length {} error {}", port_handle, address, length, answer);
    throw std::invalid_argument("CPort::Read() error");
  }
  // The port call can succeed and still report another byte count; a partial register value counts
  // as a failure.
  if (size != static_cast<size_t>(length)) {
    ZT_LOG_ERROR("read port {} addr 0x{:X} length {} size {}", port_handle, address, length, size);
    throw std::invalid_argument("Read size error");
  }
}

void CZtIport::Write(const void* buffer, int64_t address, int64_t length) {
  if (!port_handle) {
    ZT_LOG_ERROR("write port {} addr 0x{:X} length {} port null", port_handle, address, length);
    throw std::invalid_argument("Write port is closed");
  }
  size_t size = static_cast<size_t>(length);
  const GC_ERROR answer = GCWritePort(port_handle, static_cast<uint64_t>(address), buffer, &size);
  if (answer != GC_ERR_SUCCESS) {
    last_port_failure() = answer;
    ZT_LOG_ERROR("write port {} addr 0x{:X} length {} error {}", port_handle, address, length, answer);
    throw std::invalid_argument("CPort::Write() error");
  }
  if (size != static_cast<size_t>(length)) {
    ZT_LOG_ERROR("write port {} addr 0x{:X} length {} size {}", port_handle, address, length, size);
    throw std::invalid_argument("Write size error");
  }
}

namespace {

// strtoll with base 16: blanks, sign and 0x accepted, stops at the first
// non-digit, 0 without digits, saturates on overflow.
int64_t read_hex(const std::string& text) {
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 16);
  return static_cast<int64_t>(v);
}

}  // namespace

// For "local:a.xml;1000;2F0" the address is 0x1000 and the length 0x2F0. Text after the length,
// such as a "?SchemaVersion" suffix, ends the number and is ignored. Either output may be null.
GC_ERROR parse_xml_url(const char* url, uint64_t* address, uint64_t* length) {
  if (!url) {
    ZT_LOG_ERROR("parse xml_url error");
    return GC_ERR_ERROR;
  }
  try {
    const std::string text(url);
    const auto first = text.find(';');
    if (first == std::string::npos) return GC_ERR_ERROR;
    const std::string rest = text.substr(first + 1);
    const auto second = rest.find(';');
    if (rest.empty() || second == std::string::npos) return GC_ERR_ERROR;
    const int64_t a = read_hex(rest.substr(0, second));
    const int64_t l = read_hex(rest.substr(second + 1));
    if (address) *address = static_cast<uint64_t>(a);
    if (length) *length = static_cast<uint64_t>(l);
    return GC_ERR_SUCCESS;
  } catch (...) {
    ZT_LOG_ERROR("parse xml_url error");
    return GC_ERR_ERROR;
  }
}
