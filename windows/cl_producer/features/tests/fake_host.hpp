// A small producer for the zt_* tests: one system, interface, device (with its remote port) and
// stream, each with a fixture node map, recording what the functions ask of it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cl_features/zt_ext.hpp"
#include "register_file.hpp"

namespace clwin_test {

using namespace clwin;

// A producer of one system, interface, device (with its remote port) and stream.
class fake_host : public zt_host {
 public:
  // Each attach pairs a module with the address of an int member that serves as its handle. stream
  // is given a null node map, so it is the one module with no fixture behind it.
  fake_host() {
    system.attach(system_map.map(), &system_handle_);
    iface.attach(iface_map.map(), &iface_handle);
    device.attach(device_map.map(), &device_handle);
    remote.attach(remote_map.map(), &remote_handle);
    stream.attach(nullptr, &stream_handle);
  }
  bool ready() override { return initialised; }
  // Handles are told apart by address alone. Any other pointer, such as &stray or null, gives
  // kind_none, which makes module_of return nullptr.
  gentl::handle_kind handle_type(void* h) override {
    if (h == &system_handle_) return gentl::kind_system;
    if (h == &iface_handle) return gentl::kind_interface;
    if (h == &device_handle) return gentl::kind_device;
    if (h == &remote_handle) return gentl::kind_remote_port;
    if (h == &stream_handle) return gentl::kind_stream;
    return gentl::kind_none;
  }
  module_features* module_of(void* h, gentl::handle_kind type) override {
    // The level is noted before the handle is looked up, so a refused lookup leaves an entry too.
    record([&] { levels.push_back(type); });
    switch (handle_type(h)) {
      case gentl::kind_system: return &system;
      case gentl::kind_interface: return &iface;
      case gentl::kind_device:
      case gentl::kind_remote_port:
      case gentl::kind_stream:  // the device answers its levels
        // The requested type decides, not the handle: &stream_handle asked for kind_device gives
        // device. Any type other than device or remote port gives stream.
        return type == gentl::kind_device ? &device : type == gentl::kind_remote_port ? &remote : &stream;
      default: return nullptr;
    }
  }
  // The buffer is left alone and the size is fixed, so a test can check which handle, kind and
  // index were asked but not the XML. size must not be null.
  gc_error get_xml(void* h, gentl::handle_kind type, std::uint32_t index, void*, std::size_t* size) override {
    xml_asked.push_back({h, type, index});
    *size = 123;
    return 0;
  }
  std::recursive_mutex& feature_mutex() override { return feature_mtx; }
  std::recursive_mutex& module_mutex() override { return module_mtx; }
  std::recursive_mutex& port_mutex() override { return port_mtx; }
  gc_error set_last_error(gc_error rc) override {
    // The code is handed back unchanged, so a caller can record an error and return it in one
    // expression.
    record([&] { last_errors.push_back(rc); });
    return rc;
  }
  void trace(const char* text) override {
    // The "T " prefix keeps traces apart from log lines, which start with their level, as in "3
    // text".
    record([&] { lines.push_back(std::string("T ") + text); });
  }
  void log(unsigned level, const char* text) override {
    record([&] { lines.push_back(std::to_string(level) + " " + text); });
  }
  // Threads may call the host at once; the storm test turns recording off.
  template <class F>
  void record(F&& f) {
    // The lock is held while f runs, so f must not call record again: std::mutex is not recursive.
    std::lock_guard lock(record_mtx);
    if (recording) f();
  }
  sim_handle_map* sim_map() override { return initialised ? &sims : nullptr; }
  void* system_handle() override { return &system_handle_; }
  gc_error stream_parent_device(void*, void** d) override {
    *d = &device_handle;
    return 0;
  }
  gc_error device_parent_interface(void*, void** i) override {
    *i = &iface_handle;
    return 0;
  }
  void* remote_port_of(void*) override { return &remote_handle; }
  int card_kind_of_device(void*) override { return card_kind; }
  gc_error read_device_file(void*, const char* file, void*, std::size_t* size) override {
    files_read.push_back(file);
    *size = 7;
    return 0;
  }
  void set_language_tag(int tag) override { language = tag; }
  void start_log(const char* folder, int level) override {
    // Folder "logs" and level 3 give "logs:3". stop_log empties the text again.
    log_started = std::string(folder) + ":" + std::to_string(level);
  }
  void stop_log() override { log_started.clear(); }

  struct xml_request {
    void* h;
    int type;
    std::uint32_t index;
  };
  std::mutex record_mtx;
  bool recording = true;
  bool initialised = true;
  // Only the addresses of these ints are used, so they must stay separate objects.
  int system_handle_ = 0, iface_handle = 0, device_handle = 0, remote_handle = 0, stream_handle = 0, stray = 0;
  // The maps stand before the modules that are attached to them, so they are destroyed after them.
  fixture_map system_map{"features.xml"};
  fixture_map iface_map{"userset.xml"};
  fixture_map device_map{"userset.xml"};
  fixture_map remote_map{"features.xml"};
  module_features system, iface{"Vantix", true}, device, remote, stream;
  std::recursive_mutex feature_mtx, module_mtx, port_mtx;
  std::vector<gc_error> last_errors;
  std::vector<std::string> lines;
  std::vector<int> levels;
  std::vector<xml_request> xml_asked;
  std::vector<std::string> files_read;
  sim_handle_map sims;
  int card_kind = 1;
  int language = 1;
  std::string log_started;
};

}  // namespace clwin_test
