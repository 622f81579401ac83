// Test side of the shared test producer: loads a producer file with dlopen
// (so the test and the consumer under test share one instance) and offers its
// controls as typed functions.  Header only; link the test with ${CMAKE_DL_LIBS}.
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace test_producer {

class control {
 public:
  explicit control(const std::string& path) : m_lib(::dlopen(path.c_str(), RTLD_NOW)) {
    if (!m_lib) throw std::runtime_error("cannot load " + path);
    bind(m_set, "fake_set");
    bind(m_get, "fake_get");
    bind(m_reset, "fake_reset");
    bind(m_fail, "fake_fail");
    bind(m_fail_after, "fake_fail_after");
    bind(m_text, "fake_set_text");
    bind(m_list, "fake_set_list");
    bind(m_post, "fake_post_event");
    bind(m_port_write, "fake_port_write");
  }
  ~control() { ::dlclose(m_lib); }
  control(const control&) = delete;
  control& operator=(const control&) = delete;

  // Switches (see README.md) and counters ("calls.<entry point>", ...).
  void set(const std::string& name, int64_t value) const { m_set(name.c_str(), value); }
  int64_t get(const std::string& name) const { return m_get(name.c_str()); }
  int64_t calls(const std::string& entry_point) const { return get("calls." + entry_point); }
  void reset() const { m_reset(); }
  // The next `times` calls (negative: all; 0 clears) of the entry point fail with code and text.
  void fail(const std::string& call, int32_t code, const std::string& text = "", int64_t times = -1) const {
    m_fail(call.c_str(), code, text.c_str(), times);
  }
  void fail_after(const std::string& call, int64_t skip, int32_t code, const std::string& text = "",
                  int64_t times = 1) const {
    m_fail_after(call.c_str(), skip, code, text.c_str(), times);
  }
  // Raw bytes (no terminator added) of a text answer; forget() restores the default.
  void text(const std::string& key, const std::string& bytes) const { m_text(key.c_str(), bytes.data(), bytes.size()); }
  void forget(const std::string& key) const { m_text(key.c_str(), nullptr, 0); }
  // "interfaces" or an interface id; ids separated by '\n'.  False while the system is closed.
  bool list(const std::string& what, const std::string& ids) const { return m_list(what.c_str(), ids.c_str()) == 0; }

  // Bytes into a module's port memory (grown as needed); false for an unknown module.
  bool port_write(void* module, uint64_t address, const std::string& bytes) const {
    return m_port_write(module, address, bytes.data(), bytes.size()) == 0;
  }

  // Sets an integer or enumeration feature of the producer's own table on a module (e.g. the
  // camera's Width through the device's port handle); the producer's answer code.
  int32_t set_integer(void* module, const std::string& name, int64_t value) const {
    auto fn = reinterpret_cast<int32_t (*)(void*, const char*, int64_t)>(::dlsym(m_lib, "zt_genapi_set_integer"));
    if (!fn) throw std::runtime_error("test producer lacks zt_genapi_set_integer");
    return fn(module, name.c_str(), value);
  }

  // Gives a module a scripted feature tree (JSON, see README.md); false for
  // an unknown module or bad JSON.
  bool define(void* module, const std::string& json) const {
    return late<int32_t (*)(void*, const char*)>("fake_define")(module, json.c_str()) == 0;
  }
  // Calls the feature's node-change registrations from a producer thread;
  // how many were called.
  int32_t notify(void* module, const std::string& name) const {
    return late<int32_t (*)(void*, const char*)>("fake_notify")(module, name.c_str());
  }

  struct event {
    int32_t id_type = 8;  // INFO_DATATYPE_UINT64
    std::string id;
    int32_t value_type = 13;  // INFO_DATATYPE_BUFFER
    std::string value;
    int32_t value_error = 0;
    std::size_t data_size = 64;
  };
  // Queues an event on the module's registration of `type`; false when there is none.
  bool post(void* module, int32_t type, const event& e) const {
    return m_post(module, type, e.id_type, e.id.data(), e.id.size(), e.value_type, e.value.data(), e.value.size(),
                  e.value_error, e.data_size) == 0;
  }
  static std::string u64(uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }
  static std::string i32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }
  // A text as the producers deliver it: with its terminating zero.
  static std::string z(const std::string& s) { return s + std::string(1, '\0'); }

 private:
  template <class F>
  F late(const char* name) const {
    auto fn = reinterpret_cast<F>(::dlsym(m_lib, name));
    if (!fn) throw std::runtime_error(std::string("test producer lacks ") + name);
    return fn;
  }
  template <class F>
  void bind(F& fn, const char* name) {
    fn = reinterpret_cast<F>(::dlsym(m_lib, name));
    if (!fn) throw std::runtime_error(std::string("test producer lacks ") + name);
  }
  void* m_lib;
  void (*m_set)(const char*, int64_t) = nullptr;
  int64_t (*m_get)(const char*) = nullptr;
  void (*m_reset)() = nullptr;
  void (*m_fail)(const char*, int32_t, const char*, int64_t) = nullptr;
  void (*m_fail_after)(const char*, int64_t, int32_t, const char*, int64_t) = nullptr;
  void (*m_text)(const char*, const void*, std::size_t) = nullptr;
  int32_t (*m_list)(const char*, const char*) = nullptr;
  int32_t (*m_post)(void*, int32_t, int32_t, const void*, std::size_t, int32_t, const void*, std::size_t, int32_t,
                    std::size_t) = nullptr;
  int32_t (*m_port_write)(void*, uint64_t, const void*, std::size_t) = nullptr;
};

}  // namespace test_producer
