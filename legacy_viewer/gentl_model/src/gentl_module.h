// The older viewer's module tree items: root, system (/tl), interfaces
// (/tl/intf<n>), devices (/tl/intf<n>/dev<m>) and under each device its
// remote device port (.../port, row 0) and data streams (.../ds<k>).
//
// Each item opens its GenTL module in its first successful self update on the
// tree's worker thread and stores the handle only after the module's name was
// read; a module opened in an update that then failed is closed again at once
// (its handle would otherwise be lost).  _destroy and the destructors close
// the module on the GUI thread while no refresh uses the item.
#pragma once

#include <QString>

#include <cstring>
#include <functional>
#include <string>

#include "async_item.h"
#include "zt_cti_loader.h"

namespace gentl_model {

// Column 0: empty display text, not refreshing, the item's type.
void initItemRoles(async_model::item* it, const QString& type);

class root : public async_model::item {
 public:
  explicit root(item* parent = nullptr);

 protected:
  QList<item*> _createChildren(int position, int count, int columns) override;
  std::pair<int, int> _updateChildren() override;
};

class system : public async_model::item {
 public:
  explicit system(item* parent);
  ~system() override;
  void* handle() override { return m_hTL; }

 protected:
  QList<item*> _createChildren(int position, int count, int columns) override;
  int _updateSelf(async_model::item_data_t& datas) override;
  std::pair<int, int> _updateChildren() override;
  void _destroy() override;

 private:
  TL_HANDLE m_hTL = nullptr;
};

class interface : public async_model::item {
 public:
  interface(int index, item* parent);
  ~interface() override;
  void* handle() override { return m_hIF; }

 protected:
  QList<item*> _createChildren(int position, int count, int columns) override;
  int _updateSelf(async_model::item_data_t& datas) override;
  std::pair<int, int> _updateChildren() override;
  void _destroy() override;

 private:
  int m_index;
  IF_HANDLE m_hIF = nullptr;
  std::string m_id;
};

class device : public async_model::item {
 public:
  device(int index, item* parent);
  ~device() override;
  void* handle() override { return m_hDev; }

 protected:
  QList<item*> _createChildren(int position, int count, int columns) override;
  int _updateSelf(async_model::item_data_t& datas) override;
  std::pair<int, int> _updateChildren() override;
  void _destroy() override;

 private:
  int checkAccess();
  int m_index;
  DEV_HANDLE m_hDev = nullptr;
  std::string m_id;
};

class port : public async_model::item {
 public:
  explicit port(item* parent);
  ~port() override;
  void* handle() override { return m_hPort; }

 protected:
  int _updateSelf(async_model::item_data_t& datas) override;
  void _destroy() override;

 private:
  PORT_HANDLE m_hPort = nullptr;
};

class datastream : public async_model::item {
 public:
  datastream(int index, item* parent);
  ~datastream() override;
  void* handle() override { return m_hDS; }

 protected:
  int _updateSelf(async_model::item_data_t& datas) override;
  void _destroy() override;

 private:
  int m_index;
  DS_HANDLE m_hDS = nullptr;
  std::string m_id;
};

namespace detail {

inline constexpr size_t text_capacity = 1024;

// A text read into a 1024-byte buffer: the call's code, or -1 when the call
// succeeded but the text does not fit (reported size of 1024 or more).  The
// text ends at the first zero byte within what was reported.
struct text_result {
  int code = 0;
  std::string text;
};
template <class F>
text_result read_text(F&& call) {
  char buffer[text_capacity] = {};
  size_t size = text_capacity;
  const GC_ERROR rc = call(buffer, &size);
  if (rc != GC_ERR_SUCCESS) return {rc, {}};
  if (size >= text_capacity) return {-1, {}};
  return {0, std::string(buffer, ::strnlen(buffer, size))};
}

void set_name(async_model::item_data_t& datas, const std::string& name);
// A device information text, empty when the producer has none or the call fails.
std::string device_text(DEV_HANDLE h, DEVICE_INFO_CMD command);

// The list update and count of system and interface: (1, n) when the list
// changed or its length differs from the children, (0, 0) when current, the
// code when a call failed.  `what` names the children in the count error.
std::pair<int, int> update_list(async_model::item* it, const std::function<GC_ERROR(bool8_t*)>& update,
                                const std::function<GC_ERROR(uint32_t*)>& count, const char* what);

}  // namespace detail

}  // namespace gentl_model
