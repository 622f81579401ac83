/*
 * Turns a status code into a fixed English text by indexing two constant tables, one for the
 * standard codes and one for the producers' feature codes. The codes run downwards without gaps in
 * each table, so the distance from the table's first code is the index. Success and the time-out
 * are answered before the tables are consulted, and a code outside both ranges gets a fallback
 * text. The returned pointers refer to string literals, so callers never free them.
 */
#include "gentl_common/status_texts.h"

#include "zt_gentl_api.h"

namespace gentl {

namespace {

// Position is meaning here: entry i belongs to code -1001 - i, so a text inserted or dropped in
// the middle shifts every later one. The null entry only holds the place of -1011.
constexpr const char* standard_texts[] = {
    "Unspecified runtime error",                                                         // -1001
    "Module or resource not initialized",                                                // -1002
    "Requested operation not implemented",                                               // -1003
    "Requested resource is already in use",                                              // -1004
    "Requested operation is not allowed",                                                // -1005
    "Given handle does not support the operation",                                       // -1006
    "ID could not be connected to a resource",                                           // -1007
    "The function has no data to work on",                                               // -1008
    "One of the parameter given was not valid or out of range",                          // -1009
    "Communication error has occurred",                                                  // -1010
    nullptr,                                                                             // -1011: by charset
    "An operation has been aborted before it could be completed",                        // -1012
    "The GenTL Consumer has not announced enough buffers",                               // -1013
    "Resource or information is not available at a given time in a current state",       // -1014
    "A given address is out of range or invalid for internal reasons",                   // -1015
    "A provided buffer is too small",                                                    // -1016
    "A provided index referencing a Producer internal object is out of bounds",          // -1017
    "An error occurred parsing a buffer containing chunk data",                          // -1018
    "A register write function was trying to write an invalid value",                    // -1019
    "A requested resource is exhausted",                                                 // -1020
    "The system and/or other hardware in the system (frame grabber) ran out of memory",  // -1021
    "The required operation is busy",                                                    // -1022
    "The required operation cannot be executed unambiguously in given context",          // -1023
};

// Ordered the same way from -10001 down; entry i belongs to code -10001 - i.
constexpr const char* feature_texts[] = {
    "feature is not command",          // -10001
    "feature is not integer",          // -10002
    "feature is not boolean",          // -10003
    "feature is not enum",             // -10004
    "feature is not float",            // -10005
    "feature is not string",           // -10006
    "feature can not read",            // -10007
    "feature can not write",           // -10008
    "can not find or open this file",  // -10009
    "feature can not find by genapi",  // -10010
    "feature can not find",            // -10011
    "feature has no access",           // -10012
    "feature has exception",           // -10013
    "this is not card's file",         // -10014
};

// Ties the table's length to the code range: -1001 + 1023 + 1 = 23 entries. A missing or extra
// text stops the build, but two swapped texts would not.
static_assert(GC_ERR_ERROR - GC_ERR_AMBIGUOUS + 1 == sizeof standard_texts / sizeof *standard_texts);
static_assert(ZT_ERR_NOT_COMMAND - ZT_ERR_NOT_CARD_FILE + 1 == sizeof feature_texts / sizeof *feature_texts);

}  // namespace

const char* status_text(int32_t code, text_charset charset) {
  if (code == GC_ERR_SUCCESS) return "No error";
  // Must come before the range check below, which also covers -1011 and would return the table's
  // null entry.
  if (code == GC_ERR_TIMEOUT)
    return charset == text_charset::cp936
               ? "An operation\xA1\xAFs timeout time expired before it could be completed"
               : "An operation\xE2\x80\x99s timeout time expired before it could be completed";
  // The codes are negative, so the first code is the upper bound. For example, -1016 gives index
  // -1001 + 1016 = 15, "A provided buffer is too small". Subtracting only after the range check
  // keeps extreme values such as INT32_MIN from overflowing.
  if (code <= GC_ERR_ERROR && code >= GC_ERR_AMBIGUOUS) return standard_texts[GC_ERR_ERROR - code];
  if (code <= ZT_ERR_NOT_COMMAND && code >= ZT_ERR_NOT_CARD_FILE) return feature_texts[ZT_ERR_NOT_COMMAND - code];
  return "Unknown status code";
}

}  // namespace gentl
