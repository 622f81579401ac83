// A producer's first data stream as the viewer reaches it: the module tree opens the producer's
// system, interfaces, devices and streams; the node maps of the stream's device, the stream and
// the remote device are loaded from their ports' descriptions. Shared by ds_grab, its tests and
// the capture benchmark. GUI thread only.
#pragma once

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "async_model/async_ext_tree.h"
#include "gentl_datastream/ds_capture.h"
#include "gentl_model/gentl_datastream.h"
#include "gentl_model/gentl_device.h"
#include "gentl_model/gentl_rmt_dev.h"
#include "gentl_model/gentl_root.h"
#include "gentl_model/gentl_system.h"
#include "gentl_xml/xml_accessor.h"
#include "gentl_xml/xml_description.h"

namespace ds_tools {

// Runs the event loop until `done` or the time is up; false when the time ran out.
template <class Done>
bool run_events_until(Done done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

class stream_session {
 public:
  stream_session() { async_model::register_meta_types(); }
  ~stream_session() { m_model.stop(); }
  stream_session(const stream_session&) = delete;
  stream_session& operator=(const stream_session&) = delete;

  // Opens the producer's first stream; false with error() on failure.
  bool open(const std::string& producer) {
    m_model.initStepByStep<gentl_model::root>(false);
    auto* root = dynamic_cast<gentl_model::root*>(m_model.root());
    root->loadCti(absolute(producer));
    for (int round = 0; round < 10 && !m_ds; ++round) {
      m_model.refresh(false, QModelIndex());
      wait_idle();
      m_ds = find_stream(m_model.root());
    }
    if (!m_ds) return fail(not_loaded_reason().empty() ? "no data stream opened by " + producer : not_loaded_reason());
    auto* dev = dynamic_cast<gentl_model::device*>(m_ds->parent());
    // The camera's port straight from the device: the tree's remote item may be between refreshes.
    PORT_HANDLE remote = nullptr;
    if (dev->cti()->DevGetPort(dev->handle(), &remote) != GC_ERR_SUCCESS || !remote)
      return fail("the stream's device has no remote device port");
    return load(m_dev, dev->cti(), dev->handle(), "Device") && load(m_ds_map, m_ds->cti(), m_ds->handle(), "Stream") &&
           load(m_rdev, dev->cti(), remote, "Remote");
  }

  const std::string& error() const { return m_error; }
  const async_model::cti_ptr& cti() const { return m_ds->cti(); }
  void* stream_handle() const { return m_ds->handle(); }
  std::string path() const { return m_ds->path().toStdString(); }
  zentrova::node_map_providers providers() const {
    return {[m = m_dev.map] { return m; }, [m = m_ds_map.map] { return m; }, [m = m_rdev.map] { return m; }};
  }
  const genapi::CNodeMapRef& remote_map() const { return m_rdev.map; }

  std::unique_ptr<zentrova::ds_capture> make_capture() const {
    return std::make_unique<zentrova::ds_capture>(cti(), stream_handle(), providers());
  }

 private:
  struct module_map {
    std::unique_ptr<gentl_xml::xml_accessor> port;
    genapi::CNodeMapRef map{"Device"};
  };

  // Why the producer was not loaded (the file is missing, is no producer, its GCInitLib failed);
  // empty when it was.
  std::string not_loaded_reason() const {
    for (int i = 0; i < m_model.root()->childCount(); ++i)
      if (auto* sys = dynamic_cast<gentl_model::system*>(m_model.root()->child(i)); sys && !sys->cti()->loaded())
        return sys->cti()->load_error();
    return {};
  }
  static bool has_remote(gentl_model::datastream* ds) {
    auto* dev = dynamic_cast<gentl_model::device*>(ds->parent());
    if (!dev || !dev->handle()) return false;
    for (int i = 0; i < dev->childCount(); ++i)
      if (dynamic_cast<gentl_model::rmt_dev*>(dev->child(i))) return true;
    return false;
  }
  static std::string absolute(const std::string& name) {
    std::error_code ec;
    if (!name.empty() && name.front() != '/' && std::filesystem::exists(name, ec))
      return std::filesystem::absolute(name, ec).lexically_normal().string();
    return name;
  }
  void wait_idle() {
    while (m_model.isRefreshing()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The first open stream of an open device that has a camera.
  static gentl_model::datastream* find_stream(async_model::item* it) {
    if (auto* ds = dynamic_cast<gentl_model::datastream*>(it); ds && ds->handle() && has_remote(ds)) return ds;
    for (int i = 0; i < it->childCount(); ++i)
      if (auto* ds = find_stream(it->child(i))) return ds;
    return nullptr;
  }
  bool load(module_map& m, const async_model::cti_ptr& cti, void* port, const std::string& name) {
    m.port = std::make_unique<gentl_xml::xml_accessor>(cti, port, name);
    std::string url;
    if (!gentl_xml::load_description(*cti, port, name, m.map, *m.port, url))
      return fail("cannot load the " + name + " module's description");
    return true;
  }
  bool fail(const std::string& why) {
    m_error = why;
    return false;
  }

  async_model::ext_tree m_model;
  gentl_model::datastream* m_ds = nullptr;
  module_map m_dev, m_ds_map, m_rdev;
  std::string m_error;
};

}  // namespace ds_tools
