// Shared pieces of the capture library tests: the fake producer's control
// functions, a fixture with the library initialised on the fake producer,
// stdout capture and a temporary folder.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "gentl_cap.h"
#include "kcap_api.h"

namespace kcap_test {

// The test process keeps the fake producer loaded for its whole life, so the
// library's own load finds the same instance and the switches stay set.
struct fake_producer {
  void* handle = nullptr;
  void (*set)(const char*, int64_t) = nullptr;
  int64_t (*get)(const char*) = nullptr;
  void (*reset)() = nullptr;
  int64_t (*state)(const char*) = nullptr;
  void (*text)(const char*, const void*, size_t) = nullptr;

  static fake_producer& instance() {
    static fake_producer f;
    return f;
  }

 private:
  fake_producer() {
    handle = dlopen(KCAP_FAKE_CTI, RTLD_NOW);
    if (!handle) return;
    set = reinterpret_cast<void (*)(const char*, int64_t)>(dlsym(handle, "fake_set"));
    get = reinterpret_cast<int64_t (*)(const char*)>(dlsym(handle, "fake_get"));
    reset = reinterpret_cast<void (*)()>(dlsym(handle, "fake_reset"));
    state = reinterpret_cast<int64_t (*)(const char*)>(dlsym(handle, "fake_stream_state"));
    text = reinterpret_cast<void (*)(const char*, const void*, size_t)>(dlsym(handle, "fake_set_text"));
  }
};

inline fake_producer& fake() { return fake_producer::instance(); }

// Library initialised on the fake producer; everything released afterwards.
class library : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(fake().handle, nullptr) << dlerror();
    fake().reset();
    kcap_enable_seh_exception(false);
    ASSERT_TRUE(CGentlCap::init_sdk(KCAP_FAKE_CTI));
    ASSERT_TRUE(kcap_init());
  }
  void TearDown() override {
    kcap_enable_seh_exception(false);
    kcap_done();
    CGentlCap::uninit_sdk();
  }
};

// A library with one capture object on card 0.
class capture : public library {
 protected:
  void SetUp() override {
    library::SetUp();
    if (HasFatalFailure()) return;
    cap = kcap_create_by_card(0);
    ASSERT_NE(cap, nullptr);
  }
  void TearDown() override {
    if (cap) kcap_close_by_card(cap);
    cap = nullptr;
    library::TearDown();
  }
  CGentlCap& object() { return *static_cast<CGentlCap*>(cap); }
  void* cap = nullptr;
};

// Waits up to `limit` for a condition.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

class temp_folder {
 public:
  temp_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kcap_test_XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~temp_folder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for one scope.
class scoped_env {
 public:
  scoped_env(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~scoped_env() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr size_t kPayload = 64 * 48;  // the fake camera's default Mono8 frame

// The fake producer's counting pattern: byte k of frame n is (n + k) mod 256.
inline bool frame_matches(const void* base, size_t size, uint64_t frame) {
  auto* p = static_cast<const uint8_t*>(base);
  for (size_t k = 0; k < size; ++k)
    if (p[k] != static_cast<uint8_t>((frame + k) & 0xFF)) return false;
  return true;
}

}  // namespace kcap_test
