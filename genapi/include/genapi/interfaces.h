// The node interfaces of the GenApi-shaped engine. A node object implements INode, IValue, ISelector
// and the one value interface of its kind; callers cast between them with dynamic_cast or CPointer.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>
#ifdef __MINGW32__
#include <pthread.h>
#endif

#include "genapi/types.h"

namespace genapi {

class INode;
class IValue;
class INodeMap;
class IEnumEntry;

using NodeList_t = std::vector<INode*>;
using FeatureList_t = std::vector<IValue*>;
using CallbackHandleType = intptr_t;

// Called with the node whose value or state may have changed.
using NodeCallbackFunction = std::function<void(INode*)>;

class IBase {
 public:
  virtual ~IBase() = default;
  virtual EAccessMode GetAccessMode() const = 0;
};

// The port the application implements; a node map reads and writes registers through it.
class IPort : virtual public IBase {
 public:
  virtual void Read(void* buffer, int64_t address, int64_t length) = 0;
  virtual void Write(const void* buffer, int64_t address, int64_t length) = 0;
};

class INode : virtual public IBase {
 public:
  virtual gcstring GetName(bool FullQualified = false) const = 0;
  virtual ENameSpace GetNameSpace() const = 0;
  virtual EVisibility GetVisibility() const = 0;
  virtual ECachingMode GetCachingMode() const = 0;
  virtual bool IsCachable() const = 0;
  virtual bool IsStreamable() const = 0;
  virtual bool IsFeature() const = 0;
  virtual bool IsDeprecated() const = 0;
  // Polling time in milliseconds; -1 when the node is not polled.
  virtual int64_t GetPollingTime() const = 0;
  virtual gcstring GetToolTip() const = 0;
  virtual gcstring GetDescription() const = 0;
  virtual gcstring GetDisplayName() const = 0;
  virtual gcstring GetDocuURL() const = 0;
  virtual uint64_t GetEventID() const = 0;
  virtual EInterfaceType GetPrincipalInterfaceType() const = 0;
  // Nodes this node reads (its references) and nodes that read this one.
  virtual void GetChildren(NodeList_t& children) const = 0;
  virtual void GetParents(NodeList_t& parents) const = 0;
  virtual INode* GetAlias() const = 0;
  virtual INode* GetCastAlias() const = 0;
  virtual INodeMap* GetNodeMap() const = 0;
  // Drops cached values of this node and of what depends on it; fires the callbacks.
  virtual void InvalidateNode() = 0;
  virtual CallbackHandleType RegisterCallback(NodeCallbackFunction callback, ECallbackType type = cbPostInsideLock) = 0;
  virtual bool DeregisterCallback(CallbackHandleType handle) = 0;
  // Free-form properties as written in the description (element name -> text).
  virtual bool GetProperty(const gcstring& property_name, gcstring& value_str, gcstring& attribute_str) const = 0;
  virtual void GetPropertyNames(gcstring_vector& names) const = 0;
};

class IValue : virtual public IBase {
 public:
  virtual INode* GetNode() = 0;
  virtual gcstring ToString(bool Verify = false, bool IgnoreCache = false) = 0;
  virtual void FromString(const gcstring& value, bool Verify = true) = 0;
  virtual bool IsValueCacheValid() const = 0;
};

class ISelector : virtual public IBase {
 public:
  virtual bool IsSelector() const = 0;
  virtual void GetSelectedFeatures(FeatureList_t& features) const = 0;
  virtual void GetSelectingFeatures(FeatureList_t& features) const = 0;
};

class IInteger : virtual public IValue {
 public:
  virtual void SetValue(int64_t value, bool Verify = true) = 0;
  virtual int64_t GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
  virtual int64_t GetMin() = 0;
  virtual int64_t GetMax() = 0;
  virtual EIncMode GetIncMode() = 0;
  virtual int64_t GetInc() = 0;
  virtual int64_autovector_t GetListOfValidValues(bool bounded = true) = 0;
  virtual ERepresentation GetRepresentation() = 0;
  virtual gcstring GetUnit() const = 0;
  virtual void ImposeMin(int64_t value) = 0;
  virtual void ImposeMax(int64_t value) = 0;

  IInteger& operator=(int64_t value) {
    SetValue(value);
    return *this;
  }
  int64_t operator()() { return GetValue(); }
  int64_t operator*() { return GetValue(); }
};

class IFloat : virtual public IValue {
 public:
  virtual void SetValue(double value, bool Verify = true) = 0;
  virtual double GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
  virtual double GetMin() = 0;
  virtual double GetMax() = 0;
  virtual bool HasInc() = 0;
  virtual EIncMode GetIncMode() = 0;
  virtual double GetInc() = 0;
  virtual double_autovector_t GetListOfValidValues(bool bounded = true) = 0;
  virtual ERepresentation GetRepresentation() = 0;
  virtual gcstring GetUnit() const = 0;
  virtual EDisplayNotation GetDisplayNotation() const = 0;
  virtual int64_t GetDisplayPrecision() const = 0;
  virtual void ImposeMin(double value) = 0;
  virtual void ImposeMax(double value) = 0;

  IFloat& operator=(double value) {
    SetValue(value);
    return *this;
  }
  double operator()() { return GetValue(); }
  double operator*() { return GetValue(); }
};

class IBoolean : virtual public IValue {
 public:
  virtual void SetValue(bool value, bool Verify = true) = 0;
  virtual bool GetValue(bool Verify = false, bool IgnoreCache = false) const = 0;

  IBoolean& operator=(bool value) {
    SetValue(value);
    return *this;
  }
  bool operator()() const { return GetValue(); }
  bool operator*() const { return GetValue(); }
};

class ICommand : virtual public IValue {
 public:
  virtual void Execute(bool Verify = true) = 0;
  // True once the device reports the command finished (or when its state cannot be read).
  virtual bool IsDone(bool Verify = true) = 0;
  void operator()() { Execute(); }
};

class IString : virtual public IValue {
 public:
  virtual void SetValue(const gcstring& value, bool Verify = true) = 0;
  virtual gcstring GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
  virtual int64_t GetMaxLength() = 0;

  IString& operator=(const gcstring& value) {
    SetValue(value);
    return *this;
  }
  gcstring operator()() { return GetValue(); }
  gcstring operator*() { return GetValue(); }
};

class IRegister : virtual public IValue {
 public:
  virtual void Set(const uint8_t* buffer, int64_t length, bool Verify = true) = 0;
  virtual void Get(uint8_t* buffer, int64_t length, bool Verify = false, bool IgnoreCache = false) = 0;
  virtual int64_t GetLength() = 0;
  virtual int64_t GetAddress() = 0;
};

class IEnumEntry : virtual public IValue {
 public:
  virtual int64_t GetValue() = 0;
  virtual gcstring GetSymbolic() const = 0;
  virtual double GetNumericValue() = 0;
  virtual bool IsSelfClearing() = 0;
};

class IEnumeration : virtual public IValue {
 public:
  virtual void GetSymbolics(StringList_t& symbolics) = 0;
  virtual void GetEntries(NodeList_t& entries) = 0;
  virtual void SetIntValue(int64_t value, bool Verify = true) = 0;
  virtual int64_t GetIntValue(bool Verify = false, bool IgnoreCache = false) = 0;
  virtual IEnumEntry* GetEntryByName(const gcstring& symbolic) = 0;
  virtual IEnumEntry* GetEntry(int64_t value) = 0;
  virtual IEnumEntry* GetCurrentEntry(bool Verify = false, bool IgnoreCache = false) = 0;

  IEnumeration& operator=(const gcstring& symbolic) {
    FromString(symbolic);
    return *this;
  }
  IEnumeration& operator=(int64_t value) {
    SetIntValue(value);
    return *this;
  }
  gcstring operator*() { return ToString(); }
};

class ICategory : virtual public IValue {
 public:
  virtual void GetFeatures(FeatureList_t& features) const = 0;
};

// A port node of the node map: reads and writes go to the connected application port.
class IPortConstruct : virtual public IPort {
 public:
  virtual void SetPortImpl(IPort* port) = 0;
  virtual IPort* GetPortImpl() const = 0;
};

// The node map's lock: recursive, one per node map.
class CLock {
 public:
  CLock() = default;
#ifdef __MINGW32__
  // The runtime's recursive mutex keeps the record it makes at its first lock until it is
  // destroyed explicitly, which its own destructor never does: one record per node map.
  ~CLock() { pthread_mutex_destroy(mutex_.native_handle()); }
#endif
  CLock(const CLock&) = delete;
  CLock& operator=(const CLock&) = delete;
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }
  bool TryLock() { return mutex_.try_lock(); }
  // For std::lock_guard and std::unique_lock.
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

class AutoLock {
 public:
  explicit AutoLock(CLock& lock) : lock_(lock) { lock_.Lock(); }
  ~AutoLock() { lock_.Unlock(); }
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;

 private:
  CLock& lock_;
};

class INodeMap {
 public:
  virtual ~INodeMap() = default;
  virtual void GetNodes(NodeList_t& nodes) const = 0;
  // Null when no node of that name exists.
  virtual INode* GetNode(const gcstring& name) const = 0;
  virtual void InvalidateNodes() const = 0;
  // Connects the application's port to the port node of that name (or to every port node when
  // the name is empty). False when no such port node exists.
  virtual bool Connect(IPort* port, const gcstring& port_name) const = 0;
  virtual bool Connect(IPort* port) const = 0;
  virtual gcstring GetDeviceName() = 0;
  // Refreshes nodes whose polling time has elapsed; elapsed_time in milliseconds.
  virtual void Poll(int64_t elapsed_time) = 0;
  virtual CLock& GetLock() const = 0;
  virtual uint64_t GetNumNodes() const = 0;
  // Description file information (RegisterDescription attributes).
  virtual gcstring GetModelName() const = 0;
  virtual gcstring GetVendorName() const = 0;
  virtual gcstring GetToolTip() const = 0;
};

// Registers a plain function (or lambda) as a node callback; the handle deregisters it.
CallbackHandleType Register(INode* node, NodeCallbackFunction callback, ECallbackType type = cbPostInsideLock);

template <class T>
CallbackHandleType Register(INode* node, T& object, void (T::*method)(INode*), ECallbackType type = cbPostInsideLock) {
  T* target = &object;
  return Register(
      node, [target, method](INode* n) { (target->*method)(n); }, type);
}

// Removes a callback registered with Register; false when the handle is unknown.
bool Deregister(CallbackHandleType handle);

// Access checks on a node (or any of its interfaces); false for a null pointer.
bool IsReadable(const IBase* base);
bool IsWritable(const IBase* base);
bool IsAvailable(const IBase* base);
bool IsImplemented(const IBase* base);

}  // namespace genapi
