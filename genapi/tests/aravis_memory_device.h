// An Aravis device over a byte array, so Aravis evaluates a description over the same register map
// as the engine. Test and benchmark use only; nothing here reaches the genapi library.
#pragma once

#include <arv.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace aravis_ref {

// parent has to stay the first member: GObject passes the instance around as its base type, and
// the casts below rely on both having the same address. GObject allocates the struct as zeroed
// bytes and runs no C++ constructors, so the members are plain pointers.
struct MemoryDevice {
  ArvDevice parent;
  // Borrowed: the caller's vector has to outlive the device.
  std::vector<uint8_t>* memory;
  // Owned: this reference is dropped in memory_device_finalize.
  ArvGc* gc;
};
struct MemoryDeviceClass {
  ArvDeviceClass parent_class;
};

GType memory_device_get_type();

// A range past the end of the array sets error and returns FALSE, with buffer left untouched.
inline gboolean memory_read(ArvDevice* d, guint64 address, guint32 size, void* buffer, GError** error) {
  auto* self = reinterpret_cast<MemoryDevice*>(d);
  if (address + size > self->memory->size()) {
    g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR, "read outside memory");
    return FALSE;
  }
  std::memcpy(buffer, self->memory->data() + address, size);
  return TRUE;
}
inline gboolean memory_write(ArvDevice* d, guint64 address, guint32 size, void* buffer, GError** error) {
  auto* self = reinterpret_cast<MemoryDevice*>(d);
  if (address + size > self->memory->size()) {
    g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR, "write outside memory");
    return FALSE;
  }
  std::memcpy(self->memory->data() + address, buffer, size);
  return TRUE;
}
// Moves the four bytes as they lie in memory, with no change of byte order.
inline gboolean memory_read_register(ArvDevice* d, guint64 address, guint32* value, GError** error) {
  return memory_read(d, address, 4, value, error);
}
inline gboolean memory_write_register(ArvDevice* d, guint64 address, guint32 value, GError** error) {
  return memory_write(d, address, 4, &value, error);
}
inline ArvGc* memory_get_genicam(ArvDevice* d) { return reinterpret_cast<MemoryDevice*>(d)->gc; }

inline void memory_device_finalize(GObject* o) {
  auto* self = reinterpret_cast<MemoryDevice*>(o);
  if (self->gc) g_object_unref(self->gc);
  // GObject does not chain finalizers by itself, so the parent's has to be called here, after this
  // type's own cleanup.
  G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(o)))->finalize(o);
}

inline void memory_device_class_init(gpointer klass, gpointer) {
  auto* dc = static_cast<ArvDeviceClass*>(klass);
  dc->read_memory = memory_read;
  dc->write_memory = memory_write;
  dc->read_register = memory_read_register;
  dc->write_register = memory_write_register;
  dc->get_genicam = memory_get_genicam;
  G_OBJECT_CLASS(klass)->finalize = memory_device_finalize;
}

inline GType memory_device_get_type() {
  // Kept between calls, because a type name can be registered only once in a process.
  static GType type = 0;
  if (!type) {
    GTypeInfo info{};
    info.class_size = sizeof(MemoryDeviceClass);
    info.class_init = memory_device_class_init;
    info.instance_size = sizeof(MemoryDevice);
    type = g_type_register_static(ARV_TYPE_DEVICE, "ZtGenapiMemoryDevice", &info, GTypeFlags(0));
  }
  return type;
}

// A device whose registers are `memory` and whose description is `xml`; unref when done.
inline MemoryDevice* make_device(std::vector<uint8_t>& memory, const std::string& xml) {
  auto* dev = static_cast<MemoryDevice*>(g_object_new(memory_device_get_type(), nullptr));
  // Set before arv_gc_new, so that a register read made while the description is being built finds
  // the array.
  dev->memory = &memory;
  dev->gc = arv_gc_new(&dev->parent, xml.data(), xml.size());
  return dev;
}

inline ArvGcNode* node(MemoryDevice* d, const char* name) { return arv_gc_get_node(d->gc, name); }

}  // namespace aravis_ref
