#include <card_lock/card_lock.hpp>
#include <fileout/fileout.hpp>

#include <cerrno>
#include <utility>

#include "os_file.h"
#include "utf.h"

namespace zt_mp4::os {
namespace {

// Makes `name` as a new file, never over what has the name and never through a link, and keeps
// it: 0, or the error (EEXIST when something has the name).
int CreateNew(const std::string& name) {
  fileout::output made;
  fileout::failure failed;
  if (!made.open(name, fileout::mode::create_new, failed)) return failed.error != 0 ? failed.error : EEXIST;
  return made.finish(failed) ? 0 : failed.error;
}

}  // namespace

LockResult LockFile(const std::u16string& path, intptr_t& handle, int& err, bool create, bool* created) {
  if (created) *created = false;
  std::string name;
  if (!Utf16ToUtf8(path, name)) {
    err = EINVAL;
    return LockResult::kFailed;
  }
  bool made = false;
  if (create) {
    const int e = CreateNew(name);
    if (e != 0 && e != EEXIST) {
      err = e;
      return e == ENOENT ? LockResult::kMissing : LockResult::kFailed;
    }
    made = e == 0;
  } else if (!FileExists(path)) {
    err = ENOENT;
    return LockResult::kMissing;
  }
  cardlock::lock held = cardlock::take(cardlock::file_target(name), 0, cardlock::mode::exclusive);
  if (!held.held()) {
    if (made) RemoveFile(path);
    const bool busy = held.state() == cardlock::outcome::busy;
    err = busy ? EBUSY : ENOLCK;
    return busy ? LockResult::kBusy : LockResult::kFailed;
  }
  err = 0;
  if (created) *created = made;
  handle = reinterpret_cast<intptr_t>(new cardlock::lock(std::move(held)));
  return LockResult::kTaken;
}

void UnlockFile(intptr_t handle) {
  if (handle != 0 && handle != -1) delete reinterpret_cast<cardlock::lock*>(handle);
}

}  // namespace zt_mp4::os
