// The few operating-system calls the library needs, behind one small seam (os_file_posix.cpp here).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace zt_mp4::os {

// Opens a UTF-16 path with a C run time mode ("wb", "rb", "rb+"); nullptr and errno-style err on failure.
FILE* OpenFile(const std::u16string& path, const char* mode, int& err);
int64_t Tell(FILE* f);
int Seek(FILE* f, int64_t offset, int origin);
// Cuts the file to size bytes; false on failure.
bool Truncate(const std::u16string& path, int64_t size);
bool RemoveFile(const std::u16string& path);
bool FileExists(const std::u16string& path);
std::string ErrorText(int err);

}  // namespace zt_mp4::os
