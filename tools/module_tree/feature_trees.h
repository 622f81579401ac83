// The feature trees of module_tree: one GenApi feature tree per module that
// opened, built as the viewer's controller builds them, and the feature
// options that read, write, save and load them.
#pragma once

#include <atomic>
#include <memory>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "async_model/async_ext_tree.h"
#include "gentl_xml/node_map_files.h"
#include "gentl_xml/xml_system.h"

namespace module_tree {

struct feature_options {
  bool features = false;
  std::vector<std::string> sets;  // PATH=VALUE
  std::string load_json, save_json, load_cfg, save_cfg, module;
  bool any() const {
    return features || !sets.empty() || !load_json.empty() || !save_json.empty() || !load_cfg.empty() ||
           !save_cfg.empty();
  }
};

// The log records' callback for zentrova::log_init: keeps the last error the feature file
// readers and writers log, so a refused file option is said with its cause.
void note_log_record(std::uint64_t, std::string_view logger, std::string_view level, std::string_view message);

// Takes argv[i] (and its argument) when it is a feature option. False when it is
// none; `error` is set for a feature option without its argument.
bool take_feature_option(int argc, char** argv, int& i, feature_options& o, std::string& error);
// The option set's own checks (--module with the cfg options); empty when fine.
std::string check(const feature_options& o);

class feature_trees {
 public:
  explicit feature_trees(const std::atomic<bool>& stop) : m_stop(stop) {}
  ~feature_trees();
  // A tree for every module of `modules` that opened, in depth-first order.
  void build(const async_model::tree& modules);
  // Carries out the options in their order; 0 when all of them succeeded, else 1.
  int run(const feature_options& o);

 private:
  struct entry {
    std::string path;
    std::string key;  // what names the module in a values file (gentl_model::module_key)
    std::unique_ptr<async_model::ext_tree> model;
    gentl_xml::system* root = nullptr;
  };
  bool refresh();
  void print() const;
  bool set(const std::string& request);
  const entry* module(const std::string& path) const;
  gentl_xml::named_maps maps() const;

  const std::atomic<bool>& m_stop;
  std::vector<entry> m_trees;
};

}  // namespace module_tree
