/*
 * Writes a file in steps that each report their own failure. An output moves from open, which
 * inspects the target and makes a new file exclusively, through write and write_at to finish,
 * which sets permissions, syncs, closes, renames where the mode asks for it and syncs the folder,
 * in that order. Most failures pass through fail, which words the cause and abandons the output
 * unless it is a recording. put_in_place repeats the closing steps for a file written elsewhere.
 * System calls sit behind detail, whose results are 0 or an errno value, and the injected faults
 * are shared by the whole process.
 */
#include "fileout/fileout.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "os.hpp"

namespace fileout {
namespace {

std::size_t last_separator(const std::string& path) {
#ifdef _WIN32
  // Windows takes both slashes as separators, so the later of the two counts.
  return path.find_last_of("/\\");
#else
  return path.rfind('/');
#endif
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = last_separator(path);
  if (slash == std::string::npos) return ".";
  // The root keeps its slash: "/a" gives "/", "/x/a" gives "/x", and a bare "a" gave "." above.
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = last_separator(path);
  // A path that ends in a separator gives an empty name, which open() refuses.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The first `n` bytes of `text`, not cutting a UTF-8 sequence in two.
std::string cut(const std::string& text, std::size_t n) {
  // This return also guarantees that text[n] exists below. That byte is the first one dropped: if
  // it continues a character, the cut moves back to the character's start. A two-byte letter cut
  // at 1 therefore gives an empty text, not half a letter.
  if (text.size() <= n) return text;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

const char* kind_words(detail::kind k) {
  switch (k) {
    case detail::kind::link: return "a symbolic link";
    case detail::kind::folder: return "a folder";
    case detail::kind::fifo: return "a FIFO";
    case detail::kind::device: return "a device node";
    case detail::kind::socket: return "a socket";
    default: return "not a regular file";
  }
}

// Injected faults: per step, the call that fails and its error.
struct fault {
  // The call to fail is counted from 1, and 0 means that no fault is set. The fields are atomic
  // because outputs used by different threads share them.
  std::atomic<unsigned> at{0}, seen{0};
  std::atomic<int> error{0};
};
// One entry for each testing::step, indexed by the enumerator's value, so a new step needs a
// larger array.
fault g_faults[5];

int injected(testing::step s) {
  fault& f = g_faults[static_cast<int>(s)];
  const unsigned at = f.at.load();
  if (at == 0) return 0;
  // With the fault set at 2, the first call counts 1 and passes, the second counts 2 and gets the
  // error, and later calls pass again: a fault strikes once until it is set anew.
  return f.seen.fetch_add(1) + 1 == at ? f.error.load() : 0;
}

}  // namespace

namespace testing {
void fail_at(step s, unsigned n, int error) {
  fault& f = g_faults[static_cast<int>(s)];
  f.seen = 0;
  f.error = error;
  // The call number is stored last, so a thread that sees it also finds the new error and the
  // restarted count.
  f.at = n;
}
}  // namespace testing

std::string cause(int error) {
  switch (error) {
    case ENOSPC:
#ifdef EDQUOT
    // A used-up quota is told in the same words as a full disk. Not every platform defines this
    // error, hence the guard.
    case EDQUOT:
#endif
      return "the disk is full";
    case EFBIG: return "the file is larger than this process may write";
    case EROFS: return "the file system is read-only";
    case ENOENT:
    case ENOTDIR: return "its folder does not exist";
    case EACCES:
    case EPERM: return "no permission to write there";
    case EIO: return "the disk reported an input/output error";
    case ENAMETOOLONG: return "the name is too long";
    case EEXIST: return "a file of that name exists";
    case ELOOP: return "a symbolic link stands at that name";
    default: return std::strerror(error);
  }
}

// The members hold their defaults at this point, so the abandon() inside the assignment finds
// nothing to close or remove.
output::output(output&& other) noexcept { *this = std::move(other); }

output& output::operator=(output&& other) noexcept {
  if (this == &other) return *this;
  // Whatever this output had open is given up first; overwriting the handles without this would
  // leak them and leave the temporary file behind.
  abandon();
  // The source is left with invalid handles, so one output alone closes them.
  handle_ = std::exchange(other.handle_, invalid);
  folder_ = std::exchange(other.folder_, invalid);
  mode_ = other.mode_;
  path_ = std::move(other.path_);
  temporary_ = std::move(other.temporary_);
  noun_ = std::move(other.noun_);
  replacing_ = other.replacing_;
  later_writer_may_replace_ = other.later_writer_may_replace_;
  keep_permissions_ = other.keep_permissions_;
  written_ = other.written_;
  id_ = other.id_;
  finished_ = other.finished_;
  return *this;
}

// After a successful finish() the temporary name is empty and finished_ is set, so nothing is
// removed here.
output::~output() { abandon(); }

bool output::fail(failure& why, int error, const std::string& doing) {
  // The old file is mentioned only when open() found one that this output was to replace.
  const bool kept = mode_ == mode::replace && replacing_;
  // A recording stays open (or, failed at its end, closed) for its writer to abandon or keep.
  if (mode_ != mode::create_new) abandon();
  why.error = error;
  why.words =
      noun_ + " " + path_ + " " + doing + ": " + cause(error) + (kept ? "; the old file is kept as it was" : "");
  // The cause for these two errors speaks of "its folder", so the folder is named after it.
  if (error == ENOENT || error == ENOTDIR) why.words += " (" + folder_of(path_) + ")";
  return false;
}

bool output::open(const std::string& path, mode m, failure& why, const options& o) {
  // An output may be opened again: an unfinished file from before is removed first, while path_
  // and mode_ still describe it.
  abandon();
  mode_ = m;
  path_ = path;
  noun_ = o.noun;
  later_writer_may_replace_ = o.later_writer_may_replace;
  replacing_ = false;
  written_ = 0;
  id_ = {};
  finished_ = false;
  // Refusals come before anything is made, so there is nothing to abandon. They name the path as
  // the caller gave it, even after a link was followed.
  auto refuse = [&](int error, const std::string& words) {
    why.error = error;
    why.words = noun_ + " " + path + " " + words;
    return false;
  };
  // Refuses an empty path, a path ending in a separator, and the names "." and "..".
  if (path.empty() || base_of(path).empty() || base_of(path) == "." || base_of(path) == "..")
    return refuse(EINVAL, "names no file");
  detail::target_info at = detail::inspect(path_);
  if (at.what == detail::kind::link && o.follow_target_link && m == mode::replace) {
    std::string real;
    if (const int e = detail::resolve_link(path_, real); e != 0)
      return refuse(e, "is a symbolic link that cannot be followed: " + cause(e));
    // From here on the real file is the target: the temporary is made beside it and renamed over
    // it, and the link itself stays as it was. It is inspected again because the link may lead to
    // something other than a regular file.
    path_ = real;
    at = detail::inspect(path_);
  }
  if (at.what == detail::kind::unknown) return fail(why, at.error, "cannot be written");
  // In the two creating modes anything at the name is a refusal, a link included, whatever it
  // points to.
  if (m != mode::replace && at.what != detail::kind::missing)
    return refuse(EEXIST, at.what == detail::kind::regular ? "exists: not overwritten"
                                                           : std::string("is ") + kind_words(at.what) + ": not used");
  if (at.what != detail::kind::missing && at.what != detail::kind::regular)
    return refuse(0, std::string("is ") + kind_words(at.what) + ", not a regular file: not replaced");
  if (at.what == detail::kind::regular) {
    // A file nobody may write is one the user protected, also from root.
    if (at.read_only_marked) return refuse(EACCES, "is read-only: not replaced");
    if (!at.writable) return refuse(EACCES, "is not writable by this user: not replaced");
    replacing_ = true;
    // Only remembered here; finish() applies them to the new file just before it is synced.
    keep_permissions_ = at.permissions;
  }
  const std::string folder = folder_of(path_);
  if (const int e = detail::open_folder(folder, folder_); e != 0) return fail(why, e, "cannot be written");
  if (m == mode::create_new) {
    if (const int e = detail::create_exclusive(path_, o.new_permissions, handle_); e != 0)
      return fail(why, e, "cannot be made");
    // Taken at once, so that abandon() can tell this recording from another file that has since
    // taken its name.
    id_ = detail::identify(handle_);
    return true;
  }
  // The temporary: hidden, named by the process and a counter, cut to what the folder takes.
  static std::atomic<unsigned> counter{0};
  // The prefix keeps its separator: "/x/a" gives "/x/" and a bare "a" gives nothing. The temporary
  // thus lies in the target's own folder, where a rename does not have to cross file systems.
  const std::string prefix =
      path_.size() > base_of(path_).size() ? path_.substr(0, path_.size() - base_of(path_).size()) : "";
  const std::size_t name_max = detail::longest_name(folder);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string tail = "." + std::to_string(detail::process_number()) + "." + std::to_string(++counter) + ".tmp";
    // The extra 1 is the leading dot. With a limit of 255 and the tail ".1234.7.tmp" of 11
    // characters, 243 remain for the base name, and 1 + 243 + 11 is 255 again. The comparison
    // keeps the unsigned subtraction from wrapping when the limit is very small.
    const std::size_t room = name_max > tail.size() + 1 ? name_max - tail.size() - 1 : 0;
    temporary_ = prefix + "." + cut(base_of(path_), room) + tail;
    // When replacing, the new file is open to its owner alone until finish() gives it the old
    // permissions, so content of a private file is not exposed meanwhile.
    const int e = detail::create_exclusive(temporary_, replacing_ ? 0600 : o.new_permissions, handle_);
    if (e == 0) return true;
    // Someone else's name there (a file, a link, a folder): another name.
    if (e != EEXIST && e != ELOOP) {
      // Cleared before fail(), whose abandon() would otherwise try to remove a name that this
      // output did not create.
      temporary_.clear();
      return fail(why, e, "cannot be written");
    }
  }
  temporary_.clear();
  return fail(why, EEXIST, "cannot be written: no free temporary name beside it");
}

bool output::write(const void* data, std::size_t size, failure& why) {
  if (!is_open()) return fail(why, EBADF, "cannot be written");
  const auto* p = static_cast<const unsigned char*>(data);
  int stalls = 0;
  while (size > 0) {
    std::size_t done = 0;
    int e = injected(testing::step::write);
    if (e == 0) e = detail::write_some(handle_, written_, p, size, done);
    if (e == EINTR) continue;
    if (e != 0) return fail(why, e, "was not written");
    // A call that succeeds with no bytes is tolerated three times within one write; the fourth is
    // told as a full disk, so the loop cannot run forever.
    if (done == 0 && ++stalls > 3) return fail(why, ENOSPC, "was not written");
    p += done;
    size -= done;
    written_ += done;
  }
  return true;
}

bool output::write_at(std::uint64_t offset, const void* data, std::size_t size, failure& why) {
  if (!is_open()) return fail(why, EBADF, "cannot be written");
  // Only bytes already written may be changed: with 100 written, 8 bytes at offset 96 would end at
  // 104 and are refused. The size stays as it is.
  if (offset + size > written_) return fail(why, EINVAL, "was not written: a place past its end");
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    std::size_t done = 0;
    int e = injected(testing::step::write);
    if (e == 0) e = detail::write_some(handle_, offset, p, size, done);
    if (e == EINTR) continue;
    // No progress without an error becomes an input/output error at once, since the loop would
    // otherwise repeat the same call endlessly.
    if (e == 0 && done == 0) e = EIO;
    if (e != 0) return fail(why, e, "was not written");
    p += done;
    size -= done;
    offset += done;
  }
  return true;
}

bool output::finish(failure& why) {
  if (!is_open()) return fail(why, EBADF, "was not written");
  int e = 0;
  // Set before the rename, so the file does not appear under the target's name with the
  // temporary's narrow permissions.
  if (replacing_ && (e = detail::keep_permissions(handle_, keep_permissions_)) != 0)
    return fail(why, e, "was not written");
  // The content must reach the disk before the rename; otherwise a crash could leave the target's
  // name on a file whose data was not yet stored.
  if ((e = injected(testing::step::sync)) != 0 || (e = detail::sync(handle_)) != 0) {
    if (mode_ == mode::create_new) {
      (void)detail::close(handle_);
      // fail() does not abandon a recording, so it is closed here. With its identity cleared, a
      // later abandon() leaves the file where it is.
      id_ = {};
    }
    return fail(why, e, "was not written to the disk");
  }
  // Read while the file is still open; a rename does not change it, so it also holds for the final
  // name.
  id_ = detail::identify(handle_);
  e = injected(testing::step::close);
  // The real close runs even when a fault is injected, so a test does not leak the handle.
  const int closed = detail::close(handle_);
  if (e == 0) e = closed;
  if (e != 0) {
    if (mode_ == mode::create_new) id_ = {};
    return fail(why, e, "was not written to the disk");
  }
  if (mode_ == mode::replace) {
    if ((e = injected(testing::step::rename)) != 0 || (e = detail::rename_over(temporary_, path_)) != 0)
      return fail(why, e, "was not replaced");
    // Cleared only after the rename worked: until then fail() needs the name to remove the
    // temporary.
    temporary_.clear();
  } else if (mode_ == mode::create_whole) {
    // Another file may have taken the name meanwhile: it is kept, and this one is not written.
    if ((e = injected(testing::step::rename)) != 0 || (e = detail::rename_new(temporary_, path_)) != 0)
      return fail(why, e, "was not written");
    temporary_.clear();
  }
  finished_ = true;
  if (!still_there(path_, id_, why, noun_)) {
    // EEXIST is how still_there() reports another file at the name. Only that case is forgiven,
    // and only with the option set; a file that is gone remains a failure.
    if (!later_writer_may_replace_ || why.error != EEXIST) return false;
    why = {};
  }
  // The name itself is on the disk only when its folder is.
  if ((e = injected(testing::step::folder_sync)) != 0 || (e = detail::sync_folder(folder_of(path_))) != 0) {
    // fail() is not used here, because its words would claim that the old file was kept, while the
    // new one already stands in its place.
    why.error = e;
    why.words = noun_ + " " + path_ + " was written, but its folder was not confirmed on the disk: " + cause(e);
    return false;
  }
  detail::close_folder(folder_);
  return true;
}

// Reached from open(), fail(), the assignment and the destructor. A second call finds no handle,
// no temporary name and no identity, so it removes nothing more.
void output::abandon() {
  if (handle_ != invalid) (void)detail::close(handle_);
  handle_ = invalid;
  if (!temporary_.empty()) (void)detail::remove_in(folder_, base_of(temporary_), temporary_);
  temporary_.clear();
  // An unfinished recording goes, but only while its name is still this one's file.
  if (mode_ == mode::create_new && id_.known() && !finished_) {
    const detail::target_info at = detail::inspect(path_);
    if (at.what == detail::kind::regular && at.id.device == id_.device && at.id.file == id_.file)
      (void)detail::remove(path_);
  }
  // The folder is closed last because removing the temporary goes through it.
  detail::close_folder(folder_);
  id_ = {};
}

bool replace(const std::string& path, std::string_view bytes, failure& why, const options& o) {
  output out;
  // The chain stops at the first step that fails, with its cause in `why`; the destructor then
  // removes what is left.
  return out.open(path, mode::replace, why, o) && out.write(bytes, why) && out.finish(why);
}

namespace {

// What stands at a target a finished file is to replace: false with the words when it must not be
// replaced. `path` becomes the file a followed link names.
bool check_target(std::string& path, detail::target_info& at, failure& why, const options& o) {
  const std::string subject = o.noun + " " + path;
  auto refuse = [&](int error, const std::string& words) {
    why.error = error;
    why.words = subject + " " + words;
    return false;
  };
  // A missing target passes the check. Callers read `at` afterwards to choose between replacing
  // and taking a free name.
  at = detail::inspect(path);
  if (at.what == detail::kind::link && o.follow_target_link) {
    std::string real;
    if (const int e = detail::resolve_link(path, real); e != 0)
      return refuse(e, "is a symbolic link that cannot be followed: " + cause(e));
    path = real;
    at = detail::inspect(path);
  }
  if (at.what == detail::kind::unknown) return refuse(at.error, "cannot be replaced: " + cause(at.error));
  if (at.what != detail::kind::missing && at.what != detail::kind::regular)
    return refuse(0, std::string("is ") + kind_words(at.what) + ", not a regular file: not replaced");
  if (at.what == detail::kind::regular && at.read_only_marked) return refuse(EACCES, "is read-only: not replaced");
  if (at.what == detail::kind::regular && !at.writable)
    return refuse(EACCES, "is not writable by this user: not replaced");
  return true;
}

}  // namespace

bool replaceable(const std::string& target, failure& why, const options& o) {
  // A copy, because check_target() may change the path to the file behind a link. The answer holds
  // for this moment only, so put_in_place() checks again.
  std::string path = target;
  detail::target_info at;
  return check_target(path, at, why, o);
}

bool put_in_place(const std::string& from, const std::string& target, failure& why, const options& o,
                  identity* placed) {
  std::string path = target;
  detail::target_info at;
  const std::string kept = "; what was written is kept in " + from;
  if (!check_target(path, at, why, o)) {
    why.words += kept;
    return false;
  }
  auto fail = [&](int error, const std::string& doing) {
    why.error = error;
    why.words = o.noun + " " + path + " " + doing + ": " + cause(error) +
                (at.what == detail::kind::regular ? "; the old file is kept as it was" : "") + kept;
    return false;
  };
  detail::handle h{};
  if (const int e = detail::open_existing(from, h); e != 0) return fail(e, "was not replaced");
  // A new name keeps the permissions its writer gave the file; only a replaced file hands its own
  // on.
  int e = at.what == detail::kind::regular ? detail::keep_permissions(h, at.permissions) : 0;
  if (e == 0 && (e = injected(testing::step::sync)) == 0) e = detail::sync(h);
  const identity id = detail::identify(h);
  // Closed even after an error, so the handle is not leaked; the first error is the one reported.
  const int closed = detail::close(h);
  if (e == 0) e = closed;
  if (e != 0) return fail(e, "was not replaced");
  if ((e = injected(testing::step::rename)) == 0)
    e = at.what == detail::kind::regular ? detail::rename_over(from, path) : detail::rename_new(from, path);
  if (e != 0) return fail(e, "was not replaced");
  if ((e = injected(testing::step::folder_sync)) != 0 || (e = detail::sync_folder(folder_of(path))) != 0) {
    why.error = e;
    why.words = o.noun + " " + path + " was written, but its folder was not confirmed on the disk: " + cause(e);
    return false;
  }
  // Set only on full success; after a failed folder sync the caller gets no identity, although the
  // file is in place.
  if (placed) *placed = id;
  return true;
}

bool move_to_new_name(const std::string& from, const std::string& to, failure& why, std::string_view noun) {
  int e = injected(testing::step::rename);
  // Nothing is inspected beforehand: the rename itself refuses a name that is taken, which leaves
  // no gap between check and move.
  if (e == 0) e = detail::rename_new(from, to);
  if (e == 0 && (e = injected(testing::step::folder_sync)) == 0) e = detail::sync_folder(folder_of(to));
  if (e == 0) return true;
  why.error = e;
  why.words = std::string(noun) + " " + from + " was not moved to " + to + ": " + cause(e);
  return false;
}

bool still_there(const std::string& path, const identity& id, failure& why, std::string_view noun) {
  const detail::target_info at = detail::inspect(path);
  const std::string subject = std::string(noun) + " " + path;
  if (at.what == detail::kind::missing ||
      (at.what == detail::kind::unknown && (at.error == ENOENT || at.error == ENOTDIR))) {
    why.error = ENOENT;
    why.words = subject + " is gone: it or its folder was removed or moved while it was written";
    return false;
  }
  if (at.what == detail::kind::unknown) {
    why.error = at.error;
    why.words = subject + " cannot be looked at: " + cause(at.error);
    return false;
  }
  // Something other than a regular file at the name, such as a link or a folder, also counts as
  // another file. finish() relies on EEXIST to tell this case from a file that is gone.
  if (at.what != detail::kind::regular || at.id.device != id.device || at.id.file != id.file) {
    why.error = EEXIST;
    why.words = subject + " is now another file: what was written was replaced or moved away";
    return false;
  }
  return true;
}

}  // namespace fileout
