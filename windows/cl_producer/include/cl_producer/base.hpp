// The Camera Link producer's base: status texts, the producer folder and its
// settings file, the log folder and small shared routines; the log routine
// (log_line.hpp) and the locks and events (sync.hpp) come with it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "cl_producer/log_line.hpp"
#include "cl_producer/sync.hpp"

namespace clwin {

// libtapwire's log records (link set-up, GenCP) go to log_print, tagged for
// every language, at their levels (debug 1, info 2, warning 3, error 4). The
// records are written by ztlog's backend thread, whose id their lines carry.
void route_tapwire_log();

// Texts are UTF-8 inside the producer; every path, file name and environment value crosses to
// Windows through the wide (UTF-16) calls, so any folder or file name works.
std::wstring to_wide(const std::string& utf8);
std::string to_utf8(const wchar_t* wide, std::size_t length);
std::string to_utf8(const std::wstring& wide);
// An environment variable's value; false when it is not set.
bool env_text(const char* name, std::string& value);
std::FILE* open_file(const std::string& path, const wchar_t* mode);
bool file_readable(const std::string& path);
// A settings file's key (GetPrivateProfile*W): `fallback` when the file or the key is absent.
int profile_int(const char* section, const char* key, int fallback, const std::string& file);
std::string profile_text(const char* section, const char* key, const std::string& file);

// The producer file the folder search looks for: "cl_producer_win.cti", or
// "cl_producer_win_emu.cti" in the build over the emulated driver.
const char* producer_file_name();
// The full path of the producer file this code was loaded from; empty when it cannot be told.
std::string loaded_module_path();

// The producer folder into `folder` (1024 bytes, trailing backslash): the folder of the
// producer file this code was loaded from, wherever that is; linked into a program (no producer
// file), the first entry of the GenTL path holding the producer file. 0 when found.
int search_producer_folder(char* folder, std::string* last_tried);
int find_producer_folder();
int read_settings_file();
int get_exe_name(char* out);
// %USERPROFILE%\CXP\<program>\gentl_cxp_log; empty (and one console line)
// without USERPROFILE or when the folder would not fit 1023 characters.
std::string get_log_folder();

const char* gc_error_text(std::int32_t status);
int split_text(const std::string& text, const std::string& separator, std::vector<std::string>& out);
// The card's 216-byte information block: the shared card_flash_info check.
bool check_flash_info(const void* block);

// Code-page-936 texts (texts_cn.cpp).
namespace texts {
extern const char* const kCardsLoadedCn;  // "### 加载%d张采集卡\n"
extern const char* const kNoCardCn;       // "PCIE无法找到采集卡!\n"
}  // namespace texts

}  // namespace clwin
