// CPointer: a checked, non-owning pointer to one interface of a node, cast from any other
// interface of the same node (CIntegerPtr p = node_map.GetNode("Width")).
#pragma once

#include "genapi/exceptions.h"
#include "genapi/interfaces.h"

namespace genapi {

// Resolves the interface once, when the object is built or assigned, so later accesses only test a
// raw pointer. A source that is null or does not implement T leaves the reference empty instead of
// failing; the failure shows later, as AccessException from -> or *. Nothing here keeps the node
// alive, so it must outlive this object.
template <class T, class B = IBase>
class CPointer {
 public:
  CPointer() = default;
  CPointer(T* p) : ptr_(p) {}  // NOLINT: implicit like GenApi's smart pointers
  template <class U>
  CPointer(U* p) : ptr_(p ? dynamic_cast<T*>(p) : nullptr) {}  // NOLINT
  // IsValid is tested first because * throws on an empty reference; converting an empty one must
  // just give another empty one.
  template <class U, class V>
  CPointer(const CPointer<U, V>& other) : ptr_(other.IsValid() ? dynamic_cast<T*>(&*other) : nullptr) {}  // NOLINT

  template <class U>
  CPointer& operator=(U* p) {
    ptr_ = p ? dynamic_cast<T*>(p) : nullptr;
    return *this;
  }

  bool IsValid() const { return ptr_ != nullptr; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // Unlike -> and *, this conversion does not throw: an empty reference comes out as a null
  // pointer the caller must test.
  operator T*() const { return ptr_; }  // NOLINT
  T* operator->() const {
    if (!ptr_) GENAPI_THROW(AccessException, "Feature not present (reference not valid)");
    return ptr_;
  }
  T& operator*() const {
    if (!ptr_) GENAPI_THROW(AccessException, "Feature not present (reference not valid)");
    return *ptr_;
  }
  bool operator==(const CPointer& other) const { return ptr_ == other.ptr_; }
  bool operator==(std::nullptr_t) const { return ptr_ == nullptr; }

 private:
  T* ptr_ = nullptr;
};

using CNodePtr = CPointer<INode>;
using CValuePtr = CPointer<IValue>;
using CIntegerPtr = CPointer<IInteger>;
using CFloatPtr = CPointer<IFloat>;
using CBooleanPtr = CPointer<IBoolean>;
using CCommandPtr = CPointer<ICommand>;
using CStringPtr = CPointer<IString>;
using CRegisterPtr = CPointer<IRegister>;
using CEnumerationPtr = CPointer<IEnumeration>;
using CEnumEntryPtr = CPointer<IEnumEntry>;
using CCategoryPtr = CPointer<ICategory>;
using CSelectorPtr = CPointer<ISelector>;
using CPortPtr = CPointer<IPort>;
using CBasePtr = CPointer<IBase>;

}  // namespace genapi
