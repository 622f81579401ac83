/*
 * Lets an option hold either a value of its own or a pointer to one the caller keeps, read through
 * the same operators in both cases. The accessors look at the variant's active alternative on each
 * access, so a change to the caller's variable shows at the next read.
 */
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace ftxui {

// A value the component owns, or a pointer to one the caller keeps.
template <typename T>
class Ref {
 public:
  Ref() = default;
  Ref(T value) : data_(std::move(value)) {}
  Ref(T* pointer) : data_(pointer) {}
  // In pointer form the pointer must be non-null and its target must outlive this object.
  T& operator*() { return std::holds_alternative<T>(data_) ? std::get<T>(data_) : *std::get<T*>(data_); }
  const T& operator*() const { return const_cast<Ref*>(this)->operator*(); }
  T* operator->() { return &**this; }
  const T* operator->() const { return &**this; }
  T& operator()() { return **this; }
  const T& operator()() const { return **this; }

 private:
  std::variant<T, T*> data_ = T{};
};

template <typename T>
class ConstRef {
 public:
  ConstRef() = default;
  ConstRef(T value) : data_(std::move(value)) {}
  ConstRef(const T* pointer) : data_(pointer) {}
  const T& operator*() const {
    return std::holds_alternative<T>(data_) ? std::get<T>(data_) : *std::get<const T*>(data_);
  }
  const T* operator->() const { return &**this; }
  const T& operator()() const { return **this; }

 private:
  std::variant<T, const T*> data_ = T{};
};

class ConstStringRef : public ConstRef<std::string> {
 public:
  using ConstRef<std::string>::ConstRef;
  // Without this, a string literal would need two user-defined conversions, which C++ does not
  // chain implicitly.
  ConstStringRef(const char* s) : ConstRef<std::string>(std::string(s)) {}
};

// A list of entries: owned, or the caller's vector.
using ConstStringListRef = ConstRef<std::vector<std::string>>;

}  // namespace ftxui
