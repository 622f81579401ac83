// User-set files of a module: the save walk, the load with its application
// rules and second pass, and the entry buffers kept per module.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#ifdef __MINGW32__
#include <pthread.h>
#endif

#include "card_lock/card_lock.hpp"
#include "cl_features/userset.hpp"
#include "fileout/fileout.hpp"
#include "numtext/numtext.hpp"
#include "feature_output.hpp"
#include "text/text.hpp"

namespace clwin {

namespace {

constexpr std::size_t kTextRead = 255;
constexpr std::uint32_t kNodeRoom = 64;
constexpr std::uint32_t kFeatureAsk = 1024;

std::FILE* open_for_reading(const wchar_t* path) {
#ifdef _WIN32
  return ::_wfopen(path, L"rb");
#else
  return std::fopen(std::filesystem::path(path).string().c_str(), "rb");
#endif
}

// The path as the file output and the locks take it: UTF-8.
std::optional<std::string> utf8_of(const wchar_t* path) {
#ifdef _WIN32
  return txt::wide_to_utf8(path);
#else
  std::string out;
  for (const wchar_t* p = path; *p; ++p) txt::append_utf8(out, static_cast<char32_t>(*p));
  return out;
#endif
}

struct file_source : userset_source {
  explicit file_source(std::FILE* f) : file(f) {}
  std::size_t read(char* buffer, std::size_t n) override { return std::fread(buffer, 1, n, file); }
  std::FILE* file;
};

bool is_command_value(const char* text) {
  return std::strcmp(text, "vantix_command") == 0 || std::strcmp(text, "zentrova_command") == 0;
}

gc_error read_text(userset_module& module, const char* name, std::string* text) {
  char buffer[kTextRead];
  std::size_t size = sizeof buffer;
  const gc_error rc = module.get_string(name, buffer, &size);
  if (rc == GC_ERR_SUCCESS) text->assign(buffer, strnlen(buffer, sizeof buffer));
  return rc;
}

// One node's line, by its type; commands, registers and categories have none.
gc_error write_node(userset_module& module, std::string& file, const node_record& node) {
  switch (node.interface_type) {
    case genapi::intfIInteger:
    case genapi::intfIBoolean: {
      std::int64_t v = 0;
      if (gc_error rc = module.get_integer(node.name, &v)) return rc;
      file += "\"" + std::string(node.name) + "\":" + std::to_string(static_cast<long long>(v)) + " ,\n";
      return GC_ERR_SUCCESS;
    }
    case genapi::intfIFloat: {
      double v = 0;
      if (gc_error rc = module.get_float(node.name, &v)) return rc;
      // "%f" in the C form whatever locale the consumer runs in: the file is read back by a parser.
      file += "\"" + std::string(node.name) + "\":" + numtext::fixed(v, 6) + " ,\n";
      return GC_ERR_SUCCESS;
    }
    case genapi::intfIString:
    case genapi::intfIEnumeration: {
      std::string v;
      if (gc_error rc = read_text(module, node.name, &v)) return rc;
      // A quote inside the value would end it early and make the whole file
      // unreadable from there on: the value is left out.
      if (v.find('"') != std::string::npos) {
        feature_log(3, "[ini] %s: value holds a quote, not saved\n", node.name);
        return GC_ERR_SUCCESS;
      }
      file += "\"" + std::string(node.name) + "\":\"" + v + "\" ,\n";
      return GC_ERR_SUCCESS;
    }
    default: return GC_ERR_SUCCESS;
  }
}

// The nodes of one category with room for 64.
gc_error category_nodes(userset_module& module, const char* category, std::vector<node_record>& nodes) {
  nodes.assign(kNodeRoom, node_record{});
  std::uint32_t count = kNodeRoom;
  const gc_error rc = module.get_nodes(category, nodes.data(), &count);
  nodes.resize(rc == GC_ERR_SUCCESS ? std::min(count, kNodeRoom) : 0);
  return rc;
}

gc_error save_walk(userset_module& module, std::string& file) {
  std::uint32_t count = kFeatureAsk;
  gc_error rc = module.get_features(nullptr, &count);
  std::vector<feature_record> features;
  if (rc == GC_ERR_SUCCESS) {
    features.resize(count);
    rc = module.get_features(features.data(), &count);
    features.resize(rc == GC_ERR_SUCCESS ? std::min<std::size_t>(count, features.size()) : 0);
  }
  if (rc != GC_ERR_SUCCESS) {
    feature_console("zt_get_features fail return %d\n", rc);
    return rc;
  }
  std::vector<node_record> nodes;
  // A first pass without writing: every list and access must be readable.
  for (const auto& feature : features) {
    if (feature.access_mode <= genapi::NA) continue;
    if ((rc = category_nodes(module, feature.name, nodes)) != GC_ERR_SUCCESS) {
      feature_console("zt_get_features fail return %d\n", rc);
      return rc;
    }
    for (const auto& node : nodes) {
      std::int32_t access = 0;
      if ((rc = module.get_access(node.name, &access)) != GC_ERR_SUCCESS) return rc;
    }
  }
  for (const auto& feature : features) {
    if (feature.access_mode <= genapi::NA) continue;
    if ((rc = category_nodes(module, feature.name, nodes)) != GC_ERR_SUCCESS) {
      feature_console("zt_get_features fail return %d\n", rc);
      return rc;
    }
    std::size_t selector = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const node_record& node = nodes[i];
      std::int32_t access = 0;
      if ((rc = module.get_access(node.name, &access)) != GC_ERR_SUCCESS) return rc;
      if (access != genapi::RW) continue;
      if (std::strcmp(node.name, "DeviceSelector") == 0) {
        selector = i;
        continue;
      }
      if (std::strcmp(node.name, "ZarEvarConfiguration") == 0) {
        // One configuration per device: the selector's value before each.
        std::int64_t devices = 0;
        if (module.get_integer("DeviceCount", &devices) != GC_ERR_SUCCESS) continue;
        for (std::int64_t d = 0; d < devices; ++d) {
          module.set_integer("DeviceSelector", d);
          write_node(module, file, nodes[selector]);
          write_node(module, file, node);
          if (i + 1 < nodes.size()) write_node(module, file, nodes[i + 1]);
        }
        continue;
      }
      if ((rc = write_node(module, file, node)) != GC_ERR_SUCCESS) return rc;
    }
  }
  return GC_ERR_SUCCESS;
}

// The text of a text entry as the feature reads it now. An integer shown in hexadecimal was shown
// and read with no "0x" before, so a file may hold its value as bare digits ("1080001" for
// 0x1080001), which now read as a decimal number: such a text is taken as it was written, in
// hexadecimal, and compared with the value shown as it is now.
std::string entry_text(userset_module& module, const userset_entry& entry) {
  std::string text = entry.value.text;
  const std::string_view number = numtext::trim(text);
  if (numtext::hex_prefixed(number) || !numtext::parse_integer<std::int64_t>(number, 16, true)) return text;
  std::string shown;
  std::int64_t value = 0;
  if (read_text(module, entry.name, &shown) != GC_ERR_SUCCESS || shown.rfind("0x", 0) != 0 ||
      module.get_integer(entry.name, &value) != GC_ERR_SUCCESS)
    return text;
  const std::size_t sign = number[0] == '-' || number[0] == '+' ? 1 : 0;
  return std::string(number.substr(0, sign)) + "0x" + std::string(number.substr(sign));
}

// Reads the feature as an entry of its type and compares; `text` stands for a text entry's value.
gc_error read_back(userset_module& module, const userset_entry& entry, const std::string& text, bool* equal) {
  switch (entry.type) {
    case kEntryInteger: {
      std::int64_t v = 0;
      gc_error rc = module.get_integer(entry.name, &v);
      *equal = rc == GC_ERR_SUCCESS && v == entry.value.i;
      return rc;
    }
    case kEntryFloat: {
      double v = 0;
      gc_error rc = module.get_float(entry.name, &v);
      *equal = rc == GC_ERR_SUCCESS && std::fabs(v - entry.value.f) < 1e-5;
      return rc;
    }
    default: {
      std::string v;
      gc_error rc = read_text(module, entry.name, &v);
      *equal = rc == GC_ERR_SUCCESS && v == text;
      return rc;
    }
  }
}

gc_error write_entry(userset_module& module, const userset_entry& entry, const std::string& text) {
  switch (entry.type) {
    case kEntryInteger: return module.set_integer(entry.name, entry.value.i);
    case kEntryFloat: return module.set_float(entry.name, entry.value.f);
    default: return module.set_string(entry.name, text.c_str());
  }
}

struct applying_sink : userset_sink {
  explicit applying_sink(userset_module& m) : module(m) {}
  void on_entry(std::size_t, userset_entry& entry) override {
    if (userset_apply(module, entry) <= 0) incomplete = true;
  }
  userset_module& module;
  bool incomplete = false;
};

}  // namespace

int userset_apply(userset_module& module, userset_entry& entry) {
  if (entry.type != kEntryInteger && entry.type != kEntryFloat && entry.type != kEntryText) return 0;
  if (entry.type == kEntryText && is_command_value(entry.value.text)) {
    module.call_command(entry.name);
    return 1;
  }
  // The link set-up is never replayed from a file.
  if (entry.type != kEntryFloat && std::strcmp(entry.name, "ConnectionConfig") == 0) return 0;
  const std::string text = entry.type == kEntryText ? entry_text(module, entry) : std::string();
  bool equal = false;
  gc_error rc = read_back(module, entry, text, &equal);
  if (rc == GC_ERR_SUCCESS && equal) return 1;
  if (rc == GC_ERR_SUCCESS) rc = write_entry(module, entry, text);
  if (rc == GC_ERR_SUCCESS) rc = read_back(module, entry, text, &equal);
  entry.result = rc;
  if (rc != GC_ERR_SUCCESS) return -1;
  return equal ? 1 : 0;
}

gc_error userset_save(userset_module& module, const wchar_t* path) {
  if (!path) return GC_ERR_INVALID_PARAMETER;
  if (gc_error rc = module.get_xml_info()) {
    feature_console("zt_get_xml_info return %d\n", rc);
    return rc;
  }
  const std::optional<std::string> target = utf8_of(path);
  if (!target) {
    feature_console("save: the file name is not valid UTF-16\n");
    return GC_ERR_INVALID_PARAMETER;
  }
  std::string text = "{\n\"saver\":\"vantix_1_0\" ,\n";
  gc_error rc = ZT_ERR_EXCEPTION;
  try {
    rc = save_walk(module, text);
  } catch (...) {
    rc = ZT_ERR_EXCEPTION;
  }
  if (rc != GC_ERR_SUCCESS) return rc;
  text += "}";
  // Another program saving onto the same file: one of the two refuses, never a mix of both.
  const cardlock::card file = cardlock::file_target(*target);
  const cardlock::lock held = cardlock::take_within(file, 0, cardlock::mode::exclusive, std::chrono::seconds(1));
  if (!held.held()) {
    const std::string words = cardlock::refusal(file, held, "being written by another program");
    const gc_error code = held.state() == cardlock::outcome::busy ? GC_ERR_RESOURCE_IN_USE : GC_ERR_IO;
    feature_console("save: %s\n", words.c_str());
    module.failure_words(code, words);
    return code;
  }
  fileout::options o;
  o.noun = "user set";
  fileout::failure why;
  if (!fileout::replace(*target, text, why, o)) {
    feature_console("save: %s\n", why.words.c_str());
    module.failure_words(GC_ERR_IO, why.words);
    return GC_ERR_IO;
  }
  return GC_ERR_SUCCESS;
}

// The runtime's recursive mutex keeps the record it makes at its first lock until it is destroyed
// explicitly, which its own destructor never does (one record per GCInitLib otherwise).
userset_buffers::~userset_buffers() {
#ifdef __MINGW32__
  pthread_mutex_destroy(mutex_.native_handle());
#endif
}

userset_entry* userset_buffers::find(const void* module, bool* present) const {
  std::lock_guard lock(mutex_);
  const auto it = buffers_.find(module);
  *present = it != buffers_.end();
  return *present ? it->second.get() : nullptr;
}

void userset_buffers::insert(const void* module, std::unique_ptr<userset_entry[]> buffer) {
  std::lock_guard lock(mutex_);
  const auto it = buffers_.find(module);
  if (it == buffers_.end()) {
    buffers_.emplace(module, std::move(buffer));
  } else if (it->second.get() == buffer.get()) {
    buffer.release();  // already the entry's own
  }
}

void userset_buffers::erase(const void* module) {
  std::lock_guard lock(mutex_);
  buffers_.erase(module);
}

bool userset_buffers::release(const void* module) {
  std::lock_guard lock(mutex_);
  const auto it = buffers_.find(module);
  if (it == buffers_.end()) return false;
  const bool had = static_cast<bool>(it->second);
  buffers_.erase(it);
  return had;
}

void userset_buffers::clear() {
  std::lock_guard lock(mutex_);
  buffers_.clear();
}

std::size_t userset_buffers::size() const {
  std::lock_guard lock(mutex_);
  return buffers_.size();
}

gc_error userset_load(userset_module& module, const void* handle, userset_buffers* buffers, const wchar_t* path,
                      userset_entry** entries, std::uint32_t* count) {
  feature_log(2, "[ini] zt_xml_load_file(0x%p)\n", handle);
  if (!path) return GC_ERR_INVALID_PARAMETER;
  if (!buffers) return GC_ERR_NOT_INITIALIZED;
  bool present = false;
  userset_entry* kept = buffers->find(handle, &present);
  if (present && !kept) {
    feature_console("g_map_ini_buf erase\n");
    buffers->erase(handle);
    return GC_ERR_IO;
  }
  std::unique_ptr<userset_entry[]> fresh;
  if (!kept) {
    fresh.reset(new (std::nothrow) userset_entry[kUsersetEntries]);
    if (!fresh) return GC_ERR_IO;
  }
  userset_entry* buffer = kept ? kept : fresh.get();
  const bool hand_out = entries && count;
  if (hand_out) {
    *count = 0;
    *entries = buffer;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(open_for_reading(path), std::fclose);
  gc_error rc = GC_ERR_IO;
  applying_sink sink(module);
  std::size_t parsed = 0;
  if (file) {
    file_source source(file.get());
    rc = userset_parse_stream(source, buffer, kUsersetEntries, &sink, &parsed);
  }
  if (rc != GC_ERR_SUCCESS) {
    // A fresh buffer goes with `fresh`; a kept one stays the module's.
    feature_log(4, "[ini] zt_xml_load_file(%p): err_and_free, 0x%p \n", handle, static_cast<void*>(buffer));
    if (entries) *entries = nullptr;
    return rc;
  }
  file.reset();
  // A second pass for what could not be applied yet (values that depend on
  // others later in the file).
  if (sink.incomplete)
    for (std::size_t i = 0; i < parsed; ++i) userset_apply(module, buffer[i]);
  if (hand_out) *count = static_cast<std::uint32_t>(parsed);
  try {
    if (fresh) {
      buffers->insert(handle, std::move(fresh));
      feature_log(1, "g_map_ini_buf insert\n");
    }
  } catch (...) {
    feature_log(4, "[ini] zt_xml_load_file(%p): g_map_ini_buf insert error, 0x%p\n", handle,
                static_cast<void*>(buffer));
    if (entries) *entries = nullptr;
    return GC_ERR_OUT_OF_MEMORY;
  }
  return GC_ERR_SUCCESS;
}

}  // namespace clwin
