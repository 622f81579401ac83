// CZtIport: the GenApi port of a producer module. Every register access goes
// through the producer's own GCReadPort / GCWritePort with the module handle,
// the same road a consumer's port calls take.
#pragma once

#include <cstdint>

#include <genapi/interfaces.h>

#include "zt_gentl_api.h"

class CZtIport : public genapi::IPort {
 public:
  CZtIport(void* handle, int32_t kind) : port_handle(handle), port_kind(kind) {}
  ~CZtIport() override = default;

  genapi::EAccessMode GetAccessMode() const override;
  void Read(void* buffer, int64_t address, int64_t length) override;
  void Write(const void* buffer, int64_t address, int64_t length) override;

  void* port_handle;
  int32_t port_kind;
};

// The answer of the last failed port access on this thread: a feature call
// that failed because its register did answers that code (an I/O error stays
// an I/O error) instead of the generic feature exception.
GC_ERROR& last_port_failure();

// Splits "<name>;<hex address>;<hex length>[suffix]" of a local URL.
GC_ERROR parse_xml_url(const char* url, uint64_t* address, uint64_t* length);
