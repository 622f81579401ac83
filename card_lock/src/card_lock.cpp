/*
 * Turns a card or a file path into a key, the key into a lock file name, and hands out shared or
 * exclusive locks on numbered slots of it. take() follows one of two paths: a process_only card is
 * counted in the in-process table g_local, while others get one byte locked in a file that stays
 * open. The lock object owns that table entry or open file until release(), and a move hands it
 * on. Waiting, device links and DMA channels are built on take(), and differ in how they retry or
 * word a refusal.
 */
#include "card_lock/card_lock.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "lock_file.hpp"
#include "text/text.hpp"

namespace cardlock {
namespace {

bool letter_or_digit(char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}

// Letters and digits, upper-case, with every other run of characters as one '-' between them.
std::string name_part(std::string_view text) {
  std::string out;
  bool gap = false;
  for (const char ch : text) {
    // A NUL ends the text even when the view is longer, so padding after it adds nothing to the
    // name.
    if (ch == '\0') break;
    if (!letter_or_digit(ch)) {
      // A gap counts only once something has been written, and its '-' waits for the next letter
      // or digit. So " zj2403  0003 " gives "ZJ2403-0003", with no dash at either end.
      gap = !out.empty();
      continue;
    }
    if (gap) out += '-';
    gap = false;
    out += txt::ascii_upper(ch);
  }
  return out;
}

// FNV-1a: a file name from a key of any characters.
std::string hash_text(const std::string& key) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const unsigned char ch : key) h = (h ^ ch) * 0x100000001b3ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// The locks of cards no other process reaches: one entry per card and slot.
struct local_entry {
  // Number of shared holders. take() lets this rise only while alone is false, and sets alone only
  // while this is 0.
  int shared = 0;
  bool alone = false;
};
std::mutex g_local_mu;
std::map<std::string, local_entry> g_local;  // guarded by g_local_mu

// A file's lock rather than a card's: its exclusive holder leaves a note of who it is.
bool is_file(const card& c) { return c.key.rfind("file:", 0) == 0; }

std::string local_key(const card& c, slot s) { return c.key + "#" + std::to_string(s); }

// A lock folder named relative to the working folder is another folder for each program started
// elsewhere, which would then not see the others' locks: refused, never resolved per program.
std::string folder_refusal() {
  const char* dir = std::getenv(folder_variable);
  // Unset or empty is fine: folder() then picks its default.
  if (!dir || dir[0] == '\0' || dir[0] == '/') return {};
#ifdef _WIN32
  // The separator is required: "C:locks" is relative to the current folder of drive C, so it is
  // refused like any relative path.
  const bool drive = ((dir[0] >= 'A' && dir[0] <= 'Z') || (dir[0] >= 'a' && dir[0] <= 'z')) && dir[1] == ':' &&
                     (dir[2] == '\\' || dir[2] == '/');
  if (dir[0] == '\\' || drive) return {};
#endif
  return std::string(folder_variable) + " is \"" + dir +
         "\", a relative folder, which programs started in other folders would not share; give it as an "
         "absolute folder";
}

}  // namespace

card machine_card(std::string_view family, std::string_view serial, std::string label, std::string_view fallback) {
  std::string id = name_part(serial);
  // Without a usable serial the card is known by its place: "/dev/pcie_dma3" gives
  // "AT-DEV-PCIE-DMA3". name_part leaves no ':' or slash in a key, so it cannot pass for an "emu:"
  // or "file:" key and file_of() can use it unhashed.
  if (id.empty()) id = "AT-" + name_part(fallback);
  return card{name_part(family) + "-" + id, std::move(label), false};
}

card emulated_card(const std::string& store, const std::string& scenario, std::uint32_t node, std::string label) {
  // With a store, the store alone decides the key and the scenario and node are ignored. Without
  // one, the node number tells apart the cards of one scenario.
  if (!store.empty()) return card{"emu:" + resolved_path(store), std::move(label), false};
  return card{"emu:" + resolved_path(scenario) + "#" + std::to_string(node), std::move(label), true};
}

card file_target(const std::string& path) {
  const std::size_t slash = path.find_last_of(
#ifdef _WIN32
      "/\\"
#else
      "/"
#endif
  );
  // Only the folder part is resolved; the last name is added afterwards. "out.bin" gives ".",
  // "/out.bin" gives "/" and "a/out.bin" gives "a".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return card{"file:" + resolved_path(dir) + "/" + detail::name_for_key(path, name), path, false};
}

std::string file_of(const card& c) {
  if (is_file(c)) return detail::join(folder(), "zt-file-" + hash_text(c.key) + ".lock");
  const bool emulated = c.key.rfind("emu:", 0) == 0;
  return detail::join(folder(), "zt-card-" + (emulated ? "emu-" + hash_text(c.key) : c.key) + ".lock");
}

lock::lock(lock&& other) noexcept { *this = std::move(other); }

lock& lock::operator=(lock&& other) noexcept {
  if (this == &other) return *this;
  release();
  // The source is left without table entry, file or note, so releasing it later cannot undo the
  // lock that moved here. The plain copies, local_exclusive_ and slot_, have no effect without
  // those.
  state_ = std::exchange(other.state_, outcome::unavailable);
  problem_ = std::exchange(other.problem_, "not taken");
  local_key_ = std::exchange(other.local_key_, {});
  local_exclusive_ = other.local_exclusive_;
  handle_ = std::exchange(other.handle_, nullptr);
  fd_ = std::exchange(other.fd_, -1);
  slot_ = other.slot_;
  noted_ = std::exchange(other.noted_, false);
  return *this;
}

void lock::release() {
  if (!local_key_.empty()) {
    std::lock_guard guard(g_local_mu);
    auto it = g_local.find(local_key_);
    if (it != g_local.end()) {
      if (local_exclusive_)
        it->second.alone = false;
      else
        --it->second.shared;
      if (!it->second.alone && it->second.shared <= 0) g_local.erase(it);
    }
    local_key_.clear();
  }
  detail::lock_file f{fd_, handle_};
  // The note is cleared while the byte is still locked; after closing, this could wipe the note of
  // the next holder.
  if (state_ == outcome::held && noted_) detail::write_note(f, slot_, {});
  noted_ = false;
  detail::close_lock_file(f);
  fd_ = -1;
  handle_ = nullptr;
  // A lock that was refused keeps its state and problem, so refusal() can still word it. A second
  // release() finds nothing left to do.
  if (state_ == outcome::held) {
    state_ = outcome::unavailable;
    problem_ = "released";
  }
}

lock take(const card& c, slot s, mode m) {
  lock l;
  l.slot_ = s;
  if (c.process_only) {
    std::lock_guard guard(g_local_mu);
    // This may add an entry, but a new entry is always free, so a busy result leaves no empty one
    // behind.
    local_entry& e = g_local[local_key(c, s)];
    const bool free = m == mode::shared ? !e.alone : !e.alone && e.shared == 0;
    if (!free) {
      l.state_ = outcome::busy;
      l.problem_.clear();
      return l;
    }
    if (m == mode::shared)
      ++e.shared;
    else
      e.alone = true;
    l.local_key_ = local_key(c, s);
    l.local_exclusive_ = m == mode::exclusive;
    l.state_ = outcome::held;
    l.problem_.clear();
    return l;
  }
  const std::string path = file_of(c);
  detail::lock_file f;
  std::string problem = folder_refusal();
  if (!problem.empty()) {
    l.problem_ = problem;
    return l;
  }
  if (!detail::open_lock_file(path, f, problem)) {
    l.problem_ = problem;
    return l;
  }
  l.state_ = detail::lock_byte(f, s, m, problem);
  // The file is closed at once, so a refused lock keeps nothing open. On busy the problem stays
  // empty, as lock_byte words only the unavailable case.
  if (l.state_ != outcome::held) {
    detail::close_lock_file(f);
    l.problem_ = problem;
    return l;
  }
  l.fd_ = f.fd;
  l.handle_ = f.handle;
  l.problem_.clear();
  if (m == mode::exclusive && is_file(c)) {
    detail::write_note(f, s, detail::this_program());
    l.noted_ = true;
  }
  return l;
}

lock take_within(const card& c, slot s, mode m, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    lock l = take(c, s, m);
    // The first try comes before any look at the clock, so a limit of zero still makes one
    // attempt. Unavailable is returned at once; only busy is worth waiting for.
    if (l.state() != outcome::busy) return l;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return l;
    // A holder lets go without a word to waiters: look again shortly.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(20)));
  }
}

std::string holder(const card& c, slot s) {
  // The lock is tested before the note is read, because a holder that was killed leaves its note
  // in the file.
  if (c.process_only || !held_alone_elsewhere(c, s)) return {};
  return detail::read_note(file_of(c), s);
}

bool held_alone_elsewhere(const card& c, slot s) {
  if (c.process_only) {
    std::lock_guard guard(g_local_mu);
    auto it = g_local.find(local_key(c, s));
    return it != g_local.end() && it->second.alone;
  }
  return detail::byte_held_alone(file_of(c), s);
}

std::string refusal(const card& c, const lock& l, std::string_view doing) {
  if (l.state() == outcome::busy) {
    // take() sets slot_ even when it refuses, which is what lets the holder's note be found here.
    const std::string who = is_file(c) ? holder(c, l.slot_) : std::string();
    return c.label + " is " + std::string(doing) + (who.empty() ? "" : " (" + who + ")");
  }
  return c.label + ": " + l.problem();
}

lock take_device_link(const card& c, std::uint32_t link, bool exclusive, std::string_view device, std::string& why) {
  lock l = take(c, link_slot(link), exclusive ? mode::exclusive : mode::shared);
  if (l.held()) return l;
  const std::string where = std::string(device) + " of " + c.label;
  if (l.state() == outcome::unavailable)
    why = where + " cannot be opened: " + l.problem();
  else if (exclusive)
    why = where + " is open in another program; exclusive access refused";
  else
    why = where + " is open for exclusive access in another program";
  return l;
}

lock take_dma_channel(const card& c, std::uint32_t channel, std::string_view device, std::string& why) {
  lock l = take(c, dma_slot(channel), mode::exclusive);
  if (l.held()) return l;
  const std::string where = std::string(device) + " of " + c.label;
  const std::string number = std::to_string(channel);
  if (l.state() == outcome::busy)
    why = where + ": another program is acquiring on its DMA channel " + number + "; acquisition not started";
  else
    why = where + ": acquisition cannot start, DMA channel " + number + " cannot be locked: " + l.problem();
  return l;
}

}  // namespace cardlock
