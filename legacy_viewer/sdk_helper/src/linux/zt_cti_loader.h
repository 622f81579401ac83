// The older viewer's binding to its one producer: a process-wide table of 81
// entry points bound by name, and one dispatcher per entry with the export's
// own name and parameters (namespace zt_cti).  A dispatcher whose entry is not
// bound answers -1003 (GC_ERR_NOT_IMPLEMENTED).
//
// load_cti / unload_cti run on the main thread before and after the event
// loop; in between the table does not change and the dispatchers read it from
// any thread without a lock.
#pragma once

#include <zt_gentl_api.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zt_genapi {

#pragma pack(push, 1)
// Texts owned by the producer; valid while the module is open.
struct xml_info_t {
  // Both pointers lead into memory of the producer: a holder must not free them and has to copy
  // any text it wants to keep after the module closes.
  const char* first;
  // Together with the pointer above this makes two times 8 bytes, the 16 checked below; a build
  // with 4-byte pointers would give 8 and stop at that assertion.
  const char* second;
};
// Element of the array handed to zt_get_features. The fields take 8 + 4 + 4 = 16 bytes, so element
// 2 starts at byte 32. The layout is shared with the producer: swapping the two integers would
// still pass the size check below, yet each would then be read as the other.
struct feature_t {
  const char* name;
  // A fixed 32-bit integer at offset 8 rather than an enum type, so the width does not depend on
  // how an enum is declared on either side.
  int32_t type;    // GenApi interface type
  int32_t access;  // GenApi access mode
};
struct node_t {
  // From element 1 on, this pointer can lie at an address that is not a multiple of 8. Read it
  // through the struct, where the compiler knows about the packing, or copy it to a local; do not
  // keep a reference or pointer to the field itself.
  const char* name;
  int32_t type;
  // Part of the layout although it carries no value for the viewer: dropping it would shrink an
  // element to 12 bytes and shift every later one in the array.
  uint8_t reserved;
};
#pragma pack(pop)
// Stops the build when packing, field widths or pointer size change the layout. It checks sizes
// only, so the order of fields has to be kept by hand.
static_assert(sizeof(xml_info_t) == 16 && sizeof(feature_t) == 16 && sizeof(node_t) == 13);

// Only the first two fields are read here; the producer fills more behind them.
struct node_info_t {
  // This struct lies outside the packed region, but its 4-byte integers and byte array leave no
  // gaps, so packing would not change its layout.
  int32_t type;
  // Sits at offset 4, directly behind type; the order must stay as it is because the producer
  // writes by position.
  int32_t access;
  // Room for what the producer writes behind the two fields, making 4 + 4 + 40 = 48 bytes. The
  // caller supplies the object for zt_get_node_info, so a smaller array would let that call write
  // over whatever lies next to it. No assertion guards this size.
  uint8_t rest[40];
};

using node_callback = void (*)(void*);

}  // namespace zt_genapi

// Rows 61 to 81: the producers' zt_* extension, in table order.
#define ZT_CTI_EXT_FUNCTIONS(X)                                                                             \
  X(zt_genapi_call_command, (void* h, const char* name), (h, name))                                         \
  X(zt_genapi_set_string, (void* h, const char* name, const char* text), (h, name, text))                   \
  X(zt_genapi_get_string, (void* h, const char* name, char* buffer, size_t* size), (h, name, buffer, size)) \
  X(zt_genapi_set_integer, (void* h, const char* name, int64_t value), (h, name, value))                    \
  X(zt_genapi_get_integer, (void* h, const char* name, int64_t* value), (h, name, value))                   \
  X(zt_genapi_set_float, (void* h, const char* name, double value), (h, name, value))                       \
  X(zt_genapi_get_float, (void* h, const char* name, double* value), (h, name, value))                      \
  X(zt_genapi_load_cfg, (void* h, const char* path), (h, path))                                             \
  X(zt_genapi_save_cfg, (void* h, const char* path), (h, path))                                             \
  X(zt_get_xml, (void* h, int32_t kind, char* buffer, size_t* size), (h, kind, buffer, size))               \
  X(zt_get_node_info, (void* h, const char* name, zt_genapi::node_info_t* info), (h, name, info))           \
  X(zt_get_enum_array, (void* h, const char* name, void* items, void* array, uint64_t* count),              \
    (h, name, items, array, count))                                                                         \
  X(zt_get_node_state, (void* h, const char* name, uint8_t* state), (h, name, state))                       \
  X(zt_get_xml_info, (void* h, zt_genapi::xml_info_t* info), (h, info))                                     \
  X(zt_get_features, (void* h, zt_genapi::feature_t* array, uint64_t* count), (h, array, count))            \
  X(zt_get_nodes, (void* h, const char* category, zt_genapi::node_t* array, uint64_t* count),               \
    (h, category, array, count))                                                                            \
  X(zt_get_access, (void* h, const char* name, int32_t* access), (h, name, access))                         \
  X(zt_get_integer_info, (void* h, const char* name, int64_t* v, int64_t* mn, int64_t* mx, int64_t* inc),   \
    (h, name, v, mn, mx, inc))                                                                              \
  X(zt_get_float_info, (void* h, const char* name, double* v, double* mn, double* mx, double* inc),         \
    (h, name, v, mn, mx, inc))                                                                              \
  X(zt_get_enum_info, (void* h, const char* name, std::string* current, std::vector<std::string>* entries), \
    (h, name, current, entries))                                                                            \
  X(zt_node_register, (void* h, const char* name, zt_genapi::node_callback cb, uint64_t* id), (h, name, cb, id))

namespace zt_cti {

// Turns a list row into a prototype: the row for GCInitLib becomes GC_ERROR GCInitLib (void); with
// the parentheses coming from the params argument. The semicolon belongs here because the lists
// put nothing between their rows. The args part is not used for a declaration.
#define ZT_CTI_DECLARE_GENTL(name, params, args) GC_ERROR name params;
// Expands exactly as the macro above does; it is applied to the extension rows, whose parameters
// use the zt_genapi types and so need that namespace declared first.
#define ZT_CTI_DECLARE_EXT(name, params, args) GC_ERROR name params;
// Rows 0 to 59 of the table. X receives the export name, the parameter list and the matching
// argument list, the last two in their own parentheses so that their commas do not split the macro
// arguments. The name becomes both the text looked up in the library and the dispatcher's name, so
// a misspelt one compiles and then stays unbound. The parameter types become the type of the call,
// with no check against the library, so they must match the export exactly. Position sets the row
// number; adding or removing a row also means changing entry_count, or the build stops.
#define ZT_CTI_GENTL_ROWS(X)                                                                                      \
  X(GCGetInfo, (TL_INFO_CMD a, INFO_DATATYPE * b, void* c, size_t* d), (a, b, c, d))                              \
  X(GCGetLastError, (GC_ERROR * a, char* b, size_t* c), (a, b, c))                                                \
  X(GCInitLib, (void), ())                                                                                        \
  X(GCCloseLib, (void), ())                                                                                       \
  X(GCReadPort, (PORT_HANDLE a, uint64_t b, void* c, size_t* d), (a, b, c, d))                                    \
  X(GCWritePort, (PORT_HANDLE a, uint64_t b, const void* c, size_t* d), (a, b, c, d))                             \
  X(GCGetPortURL, (PORT_HANDLE a, char* b, size_t* c), (a, b, c))                                                 \
  X(GCGetPortInfo, (PORT_HANDLE a, PORT_INFO_CMD b, INFO_DATATYPE * c, void* d, size_t* e), (a, b, c, d, e))      \
  X(GCRegisterEvent, (EVENTSRC_HANDLE a, EVENT_TYPE b, EVENT_HANDLE * c), (a, b, c))                              \
  X(GCUnregisterEvent, (EVENTSRC_HANDLE a, EVENT_TYPE b), (a, b))                                                 \
  X(EventGetData, (EVENT_HANDLE a, void* b, size_t* c, uint64_t d), (a, b, c, d))                                 \
  X(EventGetDataInfo,                                                                                             \
    (EVENT_HANDLE a, const void* b, size_t c, EVENT_DATA_INFO_CMD d, INFO_DATATYPE* e, void* f, size_t* g),       \
    (a, b, c, d, e, f, g))                                                                                        \
  X(EventGetInfo, (EVENT_HANDLE a, EVENT_INFO_CMD b, INFO_DATATYPE * c, void* d, size_t* e), (a, b, c, d, e))     \
  X(EventFlush, (EVENT_HANDLE a), (a))                                                                            \
  X(EventKill, (EVENT_HANDLE a), (a))                                                                             \
  X(TLOpen, (TL_HANDLE * a), (a))                                                                                 \
  X(TLClose, (TL_HANDLE a), (a))                                                                                  \
  X(TLGetInfo, (TL_HANDLE a, TL_INFO_CMD b, INFO_DATATYPE * c, void* d, size_t* e), (a, b, c, d, e))              \
  X(TLGetNumInterfaces, (TL_HANDLE a, uint32_t * b), (a, b))                                                      \
  X(TLGetInterfaceID, (TL_HANDLE a, uint32_t b, char* c, size_t* d), (a, b, c, d))                                \
  X(TLGetInterfaceInfo, (TL_HANDLE a, const char* b, INTERFACE_INFO_CMD c, INFO_DATATYPE* d, void* e, size_t* f), \
    (a, b, c, d, e, f))                                                                                           \
  X(TLOpenInterface, (TL_HANDLE a, const char* b, IF_HANDLE* c), (a, b, c))                                       \
  X(TLUpdateInterfaceList, (TL_HANDLE a, bool8_t * b, uint64_t c), (a, b, c))                                     \
  X(IFClose, (IF_HANDLE a), (a))                                                                                  \
  X(IFGetInfo, (IF_HANDLE a, INTERFACE_INFO_CMD b, INFO_DATATYPE * c, void* d, size_t* e), (a, b, c, d, e))       \
  X(IFGetNumDevices, (IF_HANDLE a, uint32_t * b), (a, b))                                                         \
  X(IFGetDeviceID, (IF_HANDLE a, uint32_t b, char* c, size_t* d), (a, b, c, d))                                   \
  X(IFUpdateDeviceList, (IF_HANDLE a, bool8_t * b, uint64_t c), (a, b, c))                                        \
  X(IFGetDeviceInfo, (IF_HANDLE a, const char* b, DEVICE_INFO_CMD c, INFO_DATATYPE* d, void* e, size_t* f),       \
    (a, b, c, d, e, f))                                                                                           \
  X(IFOpenDevice, (IF_HANDLE a, const char* b, DEVICE_ACCESS_FLAGS c, DEV_HANDLE* d), (a, b, c, d))               \
  X(DevGetPort, (DEV_HANDLE a, PORT_HANDLE * b), (a, b))                                                          \
  X(DevGetNumDataStreams, (DEV_HANDLE a, uint32_t * b), (a, b))                                                   \
  X(DevGetDataStreamID, (DEV_HANDLE a, uint32_t b, char* c, size_t* d), (a, b, c, d))                             \
  X(DevOpenDataStream, (DEV_HANDLE a, const char* b, DS_HANDLE* c), (a, b, c))                                    \
  X(DevGetInfo, (DEV_HANDLE a, DEVICE_INFO_CMD b, INFO_DATATYPE * c, void* d, size_t* e), (a, b, c, d, e))        \
  X(DevClose, (DEV_HANDLE a), (a))                                                                                \
  X(DSAnnounceBuffer, (DS_HANDLE a, void* b, size_t c, void* d, BUFFER_HANDLE* e), (a, b, c, d, e))               \
  X(DSAllocAndAnnounceBuffer, (DS_HANDLE a, size_t b, void* c, BUFFER_HANDLE* d), (a, b, c, d))                   \
  X(DSFlushQueue, (DS_HANDLE a, ACQ_QUEUE_TYPE b), (a, b))                                                        \
  X(DSStartAcquisition, (DS_HANDLE a, ACQ_START_FLAGS b, uint64_t c), (a, b, c))                                  \
  X(DSStopAcquisition, (DS_HANDLE a, ACQ_STOP_FLAGS b), (a, b))                                                   \
  X(DSGetInfo, (DS_HANDLE a, STREAM_INFO_CMD b, INFO_DATATYPE * c, void* d, size_t* e), (a, b, c, d, e))          \
  X(DSGetBufferID, (DS_HANDLE a, uint32_t b, BUFFER_HANDLE * c), (a, b, c))                                       \
  X(DSClose, (DS_HANDLE a), (a))                                                                                  \
  X(DSRevokeBuffer, (DS_HANDLE a, BUFFER_HANDLE b, void** c, void** d), (a, b, c, d))                             \
  X(DSQueueBuffer, (DS_HANDLE a, BUFFER_HANDLE b), (a, b))                                                        \
  X(DSGetBufferInfo, (DS_HANDLE a, BUFFER_HANDLE b, BUFFER_INFO_CMD c, INFO_DATATYPE * d, void* e, size_t* f),    \
    (a, b, c, d, e, f))                                                                                           \
  X(DSGetBufferChunkData, (DS_HANDLE a, BUFFER_HANDLE b, SINGLE_CHUNK_DATA * c, size_t * d), (a, b, c, d))        \
  X(IFGetParentTL, (IF_HANDLE a, TL_HANDLE * b), (a, b))                                                          \
  X(DevGetParentIF, (DEV_HANDLE a, IF_HANDLE * b), (a, b))                                                        \
  X(DSGetParentDev, (DS_HANDLE a, DEV_HANDLE * b), (a, b))                                                        \
  X(DSGetNumBufferParts, (DS_HANDLE a, BUFFER_HANDLE b, uint32_t * c), (a, b, c))                                 \
  X(DSGetBufferPartInfo,                                                                                          \
    (DS_HANDLE a, BUFFER_HANDLE b, uint32_t c, BUFFER_PART_INFO_CMD d, INFO_DATATYPE * e, void* f, size_t* g),    \
    (a, b, c, d, e, f, g))                                                                                        \
  X(DSAnnounceCompositeBuffer, (DS_HANDLE a, size_t b, void** c, size_t* d, void* e, BUFFER_HANDLE* f),           \
    (a, b, c, d, e, f))                                                                                           \
  X(DSGetBufferInfoStacked, (DS_HANDLE a, BUFFER_HANDLE b, DS_BUFFER_INFO_STACKED * c, size_t d), (a, b, c, d))   \
  X(DSGetBufferPartInfoStacked, (DS_HANDLE a, BUFFER_HANDLE b, DS_BUFFER_PART_INFO_STACKED * c, size_t d),        \
    (a, b, c, d))                                                                                                 \
  X(DSGetNumFlows, (DS_HANDLE a, uint32_t * b), (a, b))                                                           \
  X(DSGetFlowInfo, (DS_HANDLE a, uint32_t b, FLOW_INFO_CMD c, INFO_DATATYPE * d, void* e, size_t* f),             \
    (a, b, c, d, e, f))                                                                                           \
  X(DSGetNumBufferSegments, (DS_HANDLE a, BUFFER_HANDLE b, uint32_t * c), (a, b, c))                              \
  X(DSGetBufferSegmentInfo,                                                                                       \
    (DS_HANDLE a, BUFFER_HANDLE b, uint32_t c, SEGMENT_INFO_CMD d, INFO_DATATYPE * e, void* f, size_t* g),        \
    (a, b, c, d, e, f, g))

// Declares the 81 dispatchers inside zt_cti, which keeps them apart from global functions of the
// same name; zt_cti::TLOpen is the one that goes through the table. Their result alone cannot tell
// an unbound row from a producer that itself returns -1003, but entry_bound can. zt_get_enum_info
// passes pointers to std::string and std::vector, so the producer has to be built with a standard
// library of the same object layout.
ZT_CTI_GENTL_ROWS(ZT_CTI_DECLARE_GENTL)
ZT_CTI_EXT_FUNCTIONS(ZT_CTI_DECLARE_EXT)
#undef ZT_CTI_DECLARE_GENTL
#undef ZT_CTI_DECLARE_EXT

// Number of rows of the entry table (the end row not counted).
inline constexpr int entry_count = 81;
// The row's export name (0-based row), or null past the end.
const char* entry_name(int row);
// Whether the row is bound to the open producer.
bool entry_bound(int row);
// Whether the entry point of that name is bound (false for a name outside the table).
bool entry_bound(const char* name);

// Closes a producer already open, then opens the file at cti_path(name) and
// binds every row it exports.  False (logged) when the file cannot be opened.
bool load_cti(const char* name);
// Empties every row and closes the producer; harmless when none is open.
void unload_cti();
// GENICAM_GENTL64_PATH_CTI (verbatim, also when empty) or "/usr/lib/", then the name.
std::string cti_path(const char* name);
// The producers' configuration directory, then the name.
std::string config_path(const char* name);
// The producer's words for its last failure on the calling thread; empty when it gives none.
std::string last_error_text();

}  // namespace zt_cti
