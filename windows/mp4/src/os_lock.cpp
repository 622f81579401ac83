#include <card_lock/card_lock.hpp>

#include <cerrno>
#include <utility>

#include "os_file.h"
#include "utf.h"

namespace zt_mp4::os {

LockResult LockFile(const std::u16string& path, intptr_t& handle, int& err, bool create, bool* created) {
  if (created) *created = false;
  std::string name;
  if (!Utf16ToUtf8(path, name)) {
    err = EINVAL;
    return LockResult::kFailed;
  }
  bool made = false;
  if (create) {
    const int e = CreateNew(path);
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
