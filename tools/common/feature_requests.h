// --set and --get applied to node maps, with the reason in words when a request fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "producer_library.h"
#include "tool_options.h"

namespace tools {

// What the tools need of the node maps they address; the GenTL tools reach them through the
// producer's exports, kcap_grab through the capture library. Codes are GenTL or producer codes.
class node_maps {
 public:
  virtual ~node_maps() = default;
  // False when the tool has no such node map (the message then says so, with why() when known).
  virtual bool has(module m) const = 0;
  virtual std::string why_absent(module) const { return {}; }
  virtual GC_ERROR info(module m, const std::string& name, node_info& out) = 0;
  virtual GC_ERROR get(module m, const std::string& name, std::string& text) = 0;
  virtual GC_ERROR set(module m, const std::string& name, const std::string& text) = 0;
  virtual GC_ERROR execute(module m, const std::string& name) = 0;
  // The producer's text for the last failure, if it keeps one.
  virtual std::string detail(GC_ERROR code) = 0;
};

// Node maps of the producer's module handles (null where the tool has not opened the module).
class producer_node_maps final : public node_maps {
 public:
  producer_node_maps(const producer_library& p, void* system, void* interface, void* device, void* stream, void* camera)
      : p_(p), handles_{system, interface, device, stream, camera} {}
  bool has(module m) const override { return p_.has_feature_access() && handle(m) != nullptr; }
  std::string why_absent(module m) const override { return absent_[static_cast<int>(m)]; }
  // Why the tool has no handle of that module (the producer's words).
  void set_absent(module m, std::string why) { absent_[static_cast<int>(m)] = std::move(why); }
  GC_ERROR info(module m, const std::string& name, node_info& out) override {
    return p_.zt_get_node_info(handle(m), name.c_str(), &out);
  }
  GC_ERROR get(module m, const std::string& name, std::string& text) override;
  GC_ERROR set(module m, const std::string& name, const std::string& text) override {
    return p_.zt_genapi_set_string(handle(m), name.c_str(), text.c_str());
  }
  GC_ERROR execute(module m, const std::string& name) override {
    return p_.zt_genapi_call_command(handle(m), name.c_str());
  }
  std::string detail(GC_ERROR code) override { return p_.error_text(code); }

 private:
  void* handle(module m) const { return handles_[static_cast<int>(m)]; }
  const producer_library& p_;
  void* handles_[5];
  std::string absent_[5];
};

// Applies the requests in order. A --get prints "NAME = VALUE" on stdout. The first request that
// fails is reported on stderr with the feature, its access mode and the code in words ("program:
// cannot set Width to 5000: ..."), and the requests after it are not applied. Gives 0 when all
// were applied, kExitUsage for a request the command line got wrong (--set NAME on a feature that
// is no command), kExitFailed for any other failure.
int apply_features(node_maps& maps, const std::vector<feature_request>& requests, const char* program);

}  // namespace tools
