// Loading a producer file: the one place that knows the operating system's loader.
#pragma once

#include <string>

namespace tools {

// Loads the library at `path`; null with the reason in `error`. On Windows the
// path is made absolute and loaded with LOAD_WITH_ALTERED_SEARCH_PATH, so the
// DLLs beside the producer (its logging library, for one) are found.
void* os_load_library(const std::string& path, std::string& error);
void* os_symbol(void* library, const char* name);
void os_unload_library(void* library);
bool os_file_exists(const std::string& path);

// The program's arguments in UTF-8. On Windows they are taken from the UTF-16 command line
// (the narrow argv squeezes every name through the system code page: 日本 would arrive as "??");
// elsewhere argv is passed on as it is. The texts live until the program ends.
void os_utf8_arguments(int& argc, char**& argv);

}  // namespace tools
