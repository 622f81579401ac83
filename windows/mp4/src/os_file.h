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
// True for a regular file (not a folder, pipe or device); never waits on a FIFO.
bool IsRegularFile(const std::u16string& path);

// The writers' lock on a file: the writer of a recording holds it on the journal for as long as it
// writes, and the repair takes it before it touches anything. It is the lock every program that
// writes a file takes (card_lock's, keyed by the resolved name), which both builds and every other
// program (a recorder, the MP4 tools) see. It binds nobody who does not ask.
enum class LockResult {
  kTaken,
  kBusy,     // another holder has it
  kMissing,  // no such file
  kFailed    // the lock cannot be had (err says why): a refusal, never an unlocked run
};
// On kTaken, handle is set and must be given back to UnlockFile. With create, a missing file is
// made first; created then says whether this call made it (and a failed lock removes it again).
LockResult LockFile(const std::u16string& path, intptr_t& handle, int& err, bool create = false,
                    bool* created = nullptr);
void UnlockFile(intptr_t handle);
// Hands what was written to f to the disk (the C run time's buffer first); false with err on failure.
// A file that cannot be synced by its nature (a pipe, a device) counts as synced.
bool SyncData(FILE* f, int& err);
std::string ErrorText(int err);

}  // namespace zt_mp4::os
