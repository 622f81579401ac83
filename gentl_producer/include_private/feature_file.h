// Reading and writing the JSON feature files of zt_genapi_load_cfg and
// zt_genapi_save_cfg. Only regular files are read or replaced: a FIFO would
// block for ever, and a device node, a link or a folder at the path is not
// the caller's file to overwrite.
#pragma once

#include <string>

#include "zt_gentl_api.h"

namespace feature_file {

// What went wrong, in words that name the file, with the GenTL answer.
struct failure {
  GC_ERROR code = GC_ERR_SUCCESS;
  std::string text;
};

// Largest feature file read; a module's features take a few kilobytes.
inline constexpr size_t max_bytes = 16u << 20;

// The file's text: only a regular file (or a link to one) of at most
// max_bytes. False with the reason otherwise.
bool read(const char* path, std::string& text, failure& why);

// Writes the text through a temporary file in the same folder and a rename,
// only when the path is absent or a regular file the caller may write (its
// permissions kept). False with the reason otherwise; nothing at the path
// changes then. `noun` starts the reason ("feature file <path> is ...").
bool write(const char* path, const std::string& text, failure& why, const char* noun = "feature file");

}  // namespace feature_file
