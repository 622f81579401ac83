#include "cl_producer/module_thread.hpp"

#include <memory>
#include <new>
#include <utility>

namespace clwin {

#ifdef _WIN32
namespace {

struct thread_start {
  std::function<void()> body;
  HMODULE module = nullptr;  // the reference this thread drops as it ends
};

DWORD WINAPI module_thread_main(void* argument) {
  HMODULE module = nullptr;
  {
    std::unique_ptr<thread_start> start(static_cast<thread_start*>(argument));
    module = start->module;
    start->body();
  }
  // The last reference may unmap this code: the call returns into the system, never here.
  if (module) FreeLibraryAndExitThread(module, 0);
  return 0;
}

// A reference on the module holding this code, taken by the starting thread
// so it exists before the new thread runs; none when the code is in the program.
HMODULE reference_own_module() {
  const auto address = reinterpret_cast<LPCWSTR>(&module_thread_main);
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          address, &self) ||
      self == GetModuleHandleW(nullptr))
    return nullptr;
  HMODULE referenced = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, address, &referenced) ? referenced : nullptr;
}

}  // namespace

bool module_thread::start(std::function<void()> body) {
  if (handle_) return false;
  std::unique_ptr<thread_start> start(new (std::nothrow) thread_start);
  if (!start) return false;
  try {
    start->body = std::move(body);
  } catch (...) {
    return false;
  }
  start->module = reference_own_module();
  handle_ = CreateThread(nullptr, 0, module_thread_main, start.get(), 0, nullptr);
  if (!handle_) {
    if (start->module) FreeLibrary(start->module);
    return false;
  }
  start.release();  // the thread owns it now
  return true;
}

bool module_thread::joinable() const { return handle_ != nullptr; }

void module_thread::join() {
  if (!handle_) return;
  WaitForSingleObject(handle_, INFINITE);
  CloseHandle(handle_);
  handle_ = nullptr;
}

void module_thread::swap(module_thread& other) noexcept { std::swap(handle_, other.handle_); }

#else

bool module_thread::start(std::function<void()> body) {
  if (thread_.joinable()) return false;
  try {
    thread_ = std::thread(std::move(body));
  } catch (...) {
    return false;
  }
  return true;
}

bool module_thread::joinable() const { return thread_.joinable(); }

void module_thread::join() {
  if (thread_.joinable()) thread_.join();
}

void module_thread::swap(module_thread& other) noexcept { thread_.swap(other.thread_); }

#endif

}  // namespace clwin
