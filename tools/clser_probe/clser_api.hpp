// The twelve clSer* functions of a library loaded by path, found by name as
// camera software finds them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <type_traits>

struct clser_api {
  int32_t (*num_ports)(uint32_t*) = nullptr;
  int32_t (*port_id)(uint32_t, char*, uint32_t*) = nullptr;
  int32_t (*manufacturer)(char*, uint32_t*, uint32_t*) = nullptr;
  int32_t (*init)(uint32_t, void**) = nullptr;
  void (*close)(void*) = nullptr;
  int32_t (*read)(void*, char*, uint32_t*, uint32_t) = nullptr;
  int32_t (*write)(void*, char*, uint32_t*, uint32_t) = nullptr;
  int32_t (*avail)(void*, uint32_t*) = nullptr;
  int32_t (*flush)(void*) = nullptr;
  int32_t (*bauds)(void*, uint32_t*) = nullptr;
  int32_t (*set_baud)(void*, uint32_t) = nullptr;
  int32_t (*error_text)(int32_t, char*, uint32_t*) = nullptr;

  // Binds every function; the name of the first one missing, or nullptr.
  const char* bind_all(HMODULE h) {
    const char* missing = nullptr;
    auto bind = [&](auto& f, const char* name) {
      f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(reinterpret_cast<void*>(GetProcAddress(h, name)));
      if (!f && !missing) missing = name;
    };
    bind(num_ports, "clGetNumSerialPorts");
    bind(port_id, "clGetSerialPortIdentifier");
    bind(manufacturer, "clGetManufacturerInfo");
    bind(init, "clSerialInit");
    bind(close, "clSerialClose");
    bind(read, "clSerialRead");
    bind(write, "clSerialWrite");
    bind(avail, "clGetNumBytesAvail");
    bind(flush, "clFlushPort");
    bind(bauds, "clGetSupportedBaudRates");
    bind(set_baud, "clSetBaudRate");
    bind(error_text, "clGetErrorText");
    return missing;
  }
};
