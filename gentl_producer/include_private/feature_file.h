// Reading the JSON feature files of zt_genapi_load_cfg. Only regular files are
// read: a FIFO would block for ever. (zt_genapi_save_cfg writes through fileout.)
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

}  // namespace feature_file
