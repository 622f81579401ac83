// A Windows program under wine and the Unix machine under it: wine's own conversions between Unix
// paths and Windows names, and the Unix user the program runs as. Outside wine there is no Unix
// side: under_wine() is false and the conversions hand their text back as it came.
// The win lane only. Thread safety: every call may be made from any thread.
#pragma once

#include <optional>
#include <string>

namespace unixside {

// True in a Windows program that wine runs.
bool under_wine();

// The Windows name wine gives a Unix path ("/run/lock" is "Z:\run\lock" in a default prefix);
// the path as wide text outside wine or when wine has no name for it.
std::wstring dos_name(const std::string& unix_path);

// The Unix path of a Windows name, links resolved as far as wine resolves them (UTF-8); the name
// in UTF-8 outside wine or when wine has no Unix path for it.
std::string unix_path(const std::wstring& dos_name);

// The Unix user id the program runs as (from /proc through wine); nullopt outside wine or when it
// cannot be read.
std::optional<unsigned long> unix_uid();

}  // namespace unixside
