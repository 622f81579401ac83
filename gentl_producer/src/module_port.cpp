/*
 * Answers port queries for the producer's modules: properties, the URL of a description file and
 * the bytes of that file. A description takes two steps: answer_url_info packs file name, start
 * address and size into a URL, then read_description delivers the contents. What differs between
 * modules comes from port_text and big_endian, which are asked by kind.
 */
#include "module_port.h"

#include <fmt/format.h>

#include "gentl_device.h"
#include "gentl_modules.h"
#include "tl_config.h"
#include "zt_log.h"

// Both callbacks capture this and a copy of kind, so the port must outlive the returned ops.
module_port_ops module_port::port_ops(gentl::handle_kind kind) {
  module_port_ops ops;
  ops.get_url_info = [this, kind](uint32_t index, URL_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                                  size_t* size) { return GCGetPortURLInfo(kind, index, command, type, buffer, size); };
  ops.read = [this, kind](uint64_t address, void* buffer, size_t* size) {
    return GCReadPort(kind, address, buffer, size);
  };
  return ops;
}

// A void pointer carries no type, so the cast names the concrete class first and the return
// converts it to the base. The module must really be of the class its kind selects; device, remote
// port and stream share one.
module_port* module_port::of(int32_t kind, void* module) {
  switch (kind) {
    case gentl::kind_system: return static_cast<CTLSystem*>(module);
    case gentl::kind_interface: return static_cast<CGentlInterface*>(module);
    case gentl::kind_device:
    case gentl::kind_remote_port:
    case gentl::kind_stream: return static_cast<CGentlDevice*>(module);
    default: return nullptr;
  }
}

GC_ERROR module_port::answer_port_info(int32_t kind, PORT_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                                       size_t* size) {
  const bool8_t yes = 1, no = 0;
  switch (command) {
    case PORT_INFO_ID:
    case PORT_INFO_VENDOR:
    case PORT_INFO_MODEL:
    case PORT_INFO_TLTYPE:
    case PORT_INFO_MODULE:
    case PORT_INFO_VERSION:
    case PORT_INFO_PORTNAME: return put_text(port_text(kind, command), type, buffer, size);
    case PORT_INFO_LITTLE_ENDIAN:
      return put_info_value(INFO_DATATYPE_BOOL8, type, big_endian(kind) ? &no : &yes, buffer, size);
    case PORT_INFO_BIG_ENDIAN:
      return put_info_value(INFO_DATATYPE_BOOL8, type, big_endian(kind) ? &yes : &no, buffer, size);
    case PORT_INFO_ACCESS_READ:
    case PORT_INFO_ACCESS_WRITE: return put_info_value(INFO_DATATYPE_BOOL8, type, &yes, buffer, size);
    case PORT_INFO_ACCESS_NA:
    case PORT_INFO_ACCESS_NI: return put_info_value(INFO_DATATYPE_BOOL8, type, &no, buffer, size);
    default: return GC_ERR_NOT_AVAILABLE;
  }
}

GC_ERROR module_port::answer_url_info(URL_INFO_CMD command, const std::string& file, uint64_t address,
                                      INFO_DATATYPE* type, void* buffer, size_t* size, bool log_missing) {
  if (command == URL_INFO_URL) {
    uint64_t file_size = 0;
    const GC_ERROR rc = tlbase::config::read_file_by_name(file, nullptr, &file_size);
    if (rc != GC_ERR_SUCCESS) {
      if (log_missing) ZT_LOG_DEBUG("get file({}) error({})", file, rc);
      return rc;
    }
    // The size comes from the null-buffer query above. Address and size are hex without a prefix:
    // a.xml at 4096 with 255 bytes gives local:a.xml;1000;FF.
    return put_text(fmt::format("local:{};{:x};{:X}", file, address, file_size), type, buffer, size);
  }
  // The range test depends on the order of the enumerators; a command inside it is answered with
  // 1.
  if (command >= URL_INFO_SCHEMA_VER_MAJOR && command <= URL_INFO_FILE_VER_SUBMINOR) {
    const int32_t one = 1;
    return put_info_value(INFO_DATATYPE_INT32, type, &one, buffer, size);
  }
  return GC_ERR_NOT_IMPLEMENTED;
}

// size must not be null. It brings the capacity in and takes the file's length out, also when the
// buffer is too small; other errors leave it unchanged.
GC_ERROR module_port::read_description(const std::string& file, void* buffer, size_t* size) {
  uint64_t n = *size;
  const GC_ERROR rc = tlbase::config::read_file_by_name(file, buffer, &n);
  if (rc == GC_ERR_SUCCESS || rc == GC_ERR_BUFFER_TOO_SMALL) *size = static_cast<size_t>(n);
  return rc;
}

GC_ERROR module_port::put_text(const std::string& text, INFO_DATATYPE* type, void* buffer, size_t* size) {
  return put_info_value(INFO_DATATYPE_STRING, type, text.c_str(), buffer, size);
}
