// The zt_* feature functions of one module on its node map: what the system
// and interface modules (and, at its levels, the device module) answer when
// the extension interface dispatches a handle to them. Keeps the module's
// feature and category lists, built on first use; callers serialise (the
// producer's global feature and module locks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cl_features/genapi_features.hpp"
#include "cl_features/userset.hpp"

namespace clwin {

// zt_get_xml_info's record: two texts owned by the module.
struct xml_info_record {
  const char* first;
  const char* second;
};

using node_callback_fn = void (*)(genapi::INode* node);

class module_features {
 public:
  // `vendor`: the second text of the XML information; `print_string_errors`:
  // zt_genapi_get_string writes a GenICam exception's description to standard output.
  explicit module_features(std::string vendor = "Zentrova", bool print_string_errors = false);

  // The module's node map (null: none was built) and handle (for register writes).
  void attach(genapi::INodeMap* map, void* module_handle);
  genapi::INodeMap* map() const { return map_; }

  gc_error get_xml_info(xml_info_record* record);
  gc_error get_features(feature_record* array, std::uint32_t* count);
  gc_error get_nodes(const char* category, node_record* array, std::uint32_t* count);
  gc_error get_access(const char* name, std::int32_t* mode);
  gc_error node_register(const char* name, node_callback_fn callback, genapi::INode** node);
  gc_error get_integer_info(const char* name, std::int64_t* value, std::int64_t* minimum, std::int64_t* maximum,
                            std::int64_t* increment);
  gc_error get_float_info(const char* name, double* value, double* minimum, double* maximum, double* increment);
  gc_error get_string_info(const char* name, std::int64_t* max_length);
  gc_error get_enum_info(const char* name, std::string* current, std::vector<std::string>* entries);
  gc_error call_command(const char* name);
  gc_error set_integer(const char* name, std::int64_t value);
  gc_error get_integer(const char* name, std::int64_t* value);
  gc_error set_float(const char* name, double value);
  gc_error get_float(const char* name, double* value);
  gc_error set_string(const char* name, const char* text);
  gc_error get_string(const char* name, char* text, std::size_t* size);
  gc_error set_register(const char* name, const void* data, std::size_t* size);
  gc_error get_register(const char* name, void* buffer, std::size_t* size);
  gc_error get_node_info(const char* name, zt_genapi::node_info_t* info);
  gc_error get_enum_array(const char* name, zt_genapi::enum_entry_t* current, zt_genapi::enum_entry_t* array,
                          std::uint32_t* count);
  gc_error get_node_state(const char* name, zt_genapi::node_state_t* state);

 private:
  gc_error fill_features();

  std::string vendor_;
  bool print_string_errors_;
  genapi::INodeMap* map_ = nullptr;
  void* handle_ = nullptr;
  std::vector<genapi_node_item> features_;
  std::map<std::string, std::vector<genapi_node_item>> categories_;
};

// A user-set module over the feature functions of one module (tests, tools
// and the producer's own loads use the exported functions instead).
class module_features_userset : public userset_module {
 public:
  explicit module_features_userset(module_features& m) : m_(m) {}
  gc_error get_xml_info() override;
  gc_error get_features(feature_record* array, std::uint32_t* count) override { return m_.get_features(array, count); }
  gc_error get_nodes(const char* category, node_record* array, std::uint32_t* count) override {
    return m_.get_nodes(category, array, count);
  }
  gc_error get_access(const char* name, std::int32_t* mode) override { return m_.get_access(name, mode); }
  gc_error get_integer(const char* name, std::int64_t* value) override { return m_.get_integer(name, value); }
  gc_error set_integer(const char* name, std::int64_t value) override { return m_.set_integer(name, value); }
  gc_error get_float(const char* name, double* value) override { return m_.get_float(name, value); }
  gc_error set_float(const char* name, double value) override { return m_.set_float(name, value); }
  gc_error get_string(const char* name, char* text, std::size_t* size) override {
    return m_.get_string(name, text, size);
  }
  gc_error set_string(const char* name, const char* text) override { return m_.set_string(name, text); }
  gc_error call_command(const char* name) override { return m_.call_command(name); }

 private:
  module_features& m_;
};

}  // namespace clwin
