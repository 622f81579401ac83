// What every module port answers alike. The system, interface and device
// modules derive from module_port: the port exports and the node maps reach
// any of them through it, and the URL information, the port information, the
// description read at its address and the answer helpers live here once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <gentl_common/handle_kind.h>
#include "module_node_map.h"
#include "zt_gentl_api.h"

class module_port {
 public:
  virtual ~module_port() = default;

  virtual GC_ERROR GCGetNumPortURLs(int32_t kind, uint32_t* count) = 0;
  virtual GC_ERROR GCGetPortURLInfo(int32_t kind, uint32_t url_index, URL_INFO_CMD command, INFO_DATATYPE* type,
                                    void* buffer, size_t* size) = 0;
  virtual GC_ERROR GCGetPortInfo(int32_t kind, PORT_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                                 size_t* size) = 0;
  virtual GC_ERROR GCReadPort(int32_t kind, uint64_t address, void* buffer, size_t* size) = 0;
  virtual GC_ERROR GCWritePort(int32_t kind, uint64_t address, const void* buffer, size_t* size) = 0;

  // This port seen as `kind` by a node map: its URL information and its reads.
  module_port_ops port_ops(gentl::handle_kind kind);

  // The module behind a handle's module pointer, by the handle's kind; null for
  // a kind without a port.
  static module_port* of(int32_t kind, void* module);

 protected:
  // The texts of GCGetPortInfo: ID, vendor, model, transport type, module,
  // version and port name.
  virtual std::string port_text(int32_t kind, PORT_INFO_CMD command) = 0;
  virtual bool big_endian(int32_t) const { return false; }

  // GCGetPortInfo's answers once the module has checked the call.
  GC_ERROR answer_port_info(int32_t kind, PORT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size);
  // GCGetPortURLInfo's answers for a description file served at `address`:
  // "local:<file>;<address>;<file size>" and the schema and file versions.
  static GC_ERROR answer_url_info(URL_INFO_CMD command, const std::string& file, uint64_t address, INFO_DATATYPE* type,
                                  void* buffer, size_t* size, bool log_missing);
  // The description file read at its address.
  static GC_ERROR read_description(const std::string& file, void* buffer, size_t* size);

  static GC_ERROR put_text(const std::string& text, INFO_DATATYPE* type, void* buffer, size_t* size);
};
