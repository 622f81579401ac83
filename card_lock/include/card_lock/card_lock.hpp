// Who may write a card, and who has one of its links open: one rule for every program that writes a
// card or opens it for a consumer (fwflash, the flash console natively and under wine, the
// diagnostic console's controls, both producers). A program takes a lock here before it acts and
// holds it while it acts; a lock that cannot be taken is a refusal, never a run without it.
//
// A card is named by its identity, not by the road to it: a card of the machine by its family and
// serial number, an emulated card by the resolved folder where its scenario keeps it, so that any
// spelling of a path, a link or another scenario over the same store names one card.
//
// The locks are byte-range locks on one file per card in one folder of the machine: natively open
// file description locks (fcntl), under Windows LockFileEx, which wine serves with the same fcntl
// locks, so a native program and a Windows program under wine see each other's locks. A lock goes
// with its holder, or its process, however that ends.
//
// Thread safety: the functions may be called from any thread; a lock object is used by one thread
// at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace cardlock {

// A card as the locks know it.
struct card {
  std::string key;            // the card's identity, what names its lock file
  std::string label;          // the card in the words of the program's messages
  bool process_only = false;  // a card no other process reaches: locked within the process
};

// A card of the machine: its family ("cxp" for the CoaXPress cards, "cl" for the Camera Link
// card) and serial number. Letters and digits of the serial count and every other run of
// characters is one '-', so "ZJ2403 0003" (as the Windows driver shows it) and "ZJ2403-0003" are
// one card. A card without a serial is named by `fallback` (its place on the bus).
card machine_card(std::string_view family, std::string_view serial, std::string label, std::string_view fallback = {});

// An emulated card: node `node` of the scenario file `scenario`. `store` is the card's own store
// folder (where the scenario keeps its areas, shared by every process on it); empty when the
// scenario has none, and then the card lives in one process alone and its locks stay in it.
// Paths are resolved (relative or absolute, through links) before they name the card.
card emulated_card(const std::string& store, const std::string& scenario, std::uint32_t node, std::string label);

// A file two programs may write (a recording, an MP4 output, a settings file): named by its folder
// resolved (links, relative parts; under wine the Unix path) and its name, so that every spelling of
// the path names one lock. `label` names it in the words (the path as the user gave it).
card file_target(const std::string& path);

// What one lock covers: writing the card, one of its links, or one of its DMA channels.
using slot = std::uint32_t;
inline constexpr slot card_writes = 0;  // flash programming alone; control writes shared
constexpr slot link_slot(std::uint32_t link) { return 1 + link; }
// A DMA channel's engine: one acquiring program at a time, whatever access opened its device.
constexpr slot dma_slot(std::uint32_t channel) { return 33 + channel; }

enum class mode {
  shared,    // beside other shared holders
  exclusive  // alone
};

enum class outcome {
  held,        // the lock is this holder's
  busy,        // another holder has it
  unavailable  // no lock could be made (the file, the folder): problem() says why
};

class lock {
 public:
  lock() = default;
  lock(lock&& other) noexcept;
  lock& operator=(lock&& other) noexcept;
  lock(const lock&) = delete;
  lock& operator=(const lock&) = delete;
  ~lock() { release(); }

  outcome state() const { return state_; }
  bool held() const { return state_ == outcome::held; }
  // For outcome::unavailable: what stood in the way, naming the lock file or folder.
  const std::string& problem() const { return problem_; }
  void release();

 private:
  friend lock take(const card& c, slot s, mode m);
  outcome state_ = outcome::unavailable;
  std::string problem_ = "not taken";
  std::string local_key_;  // a process-only card's entry
  bool local_exclusive_ = false;
  void* handle_ = nullptr;  // Windows: the lock file's handle
  int fd_ = -1;             // elsewhere: the lock file's descriptor
  slot slot_ = 0;
  bool noted_ = false;  // an exclusive holder's note to clear on release
  friend std::string refusal(const card& c, const lock& l, std::string_view doing);
};

// Takes one slot of the card; tries once and never waits.
lock take(const card& c, slot s, mode m);

// Takes one slot, waiting at most `limit` while another holder has it: never longer, and not at all
// when no lock can be made (read-only, full, no permission: unavailable at once). A GUI thread
// passes 0 (one try) and tries again later. An exclusive holder leaves a note of who it is, which
// holder() reads for the words of a refusal.
lock take_within(const card& c, slot s, mode m, std::chrono::milliseconds limit);

// Who holds the slot alone, as its holder's note says it ("ds_grab, process 4711"); empty when
// nobody does or it left no note.
std::string holder(const card& c, slot s);

// True when another holder (another process, or another lock of this one) has the slot alone.
// Takes nothing and makes no file.
bool held_alone_elsewhere(const card& c, slot s);

// The words of a refusal: "<label> is <doing>" for a busy lock ("card 0: Arden, ZA2401-0001 is
// being programmed by another program"), with the holder when its note names one ("… (fwflash,
// process 4711)"); "<label>: <problem>" for an unavailable one, which names the true cause.
std::string refusal(const card& c, const lock& l, std::string_view doing);

// The claims of a consumer on a card, one rule for both producers (the Linux one and the Windows
// one, natively and under wine), so that each refuses the other alike. `device` names the device
// in the words ("device0"); a claim that is not held leaves its refusal in `why`, naming the device
// and the card ("device0 of card 0: ...").
//
// A device's link for an open: alone for exclusive access, beside other holders otherwise.
lock take_device_link(const card& c, std::uint32_t link, bool exclusive, std::string_view device, std::string& why);
// A DMA channel for an acquisition, from its start to its stop: one acquiring program at a time,
// whatever access opened the device. A busy channel is the GenTL answer "resource in use", a
// channel that cannot be locked "access denied".
lock take_dma_channel(const card& c, std::uint32_t channel, std::string_view device, std::string& why);

// The folder of the lock files: the value of ZT_CARD_LOCK_DIR when set (a rig of emulated cards
// that wants its own; every program on the same cards must then be given it), else /run/lock
// when that is a folder, else /tmp. Under Windows outside wine: %ProgramData%\nonbrand\locks.
// A relative ZT_CARD_LOCK_DIR names no one folder for programs started in different folders:
// every lock is then unavailable, its problem saying so.
std::string folder();
inline constexpr const char* folder_variable = "ZT_CARD_LOCK_DIR";

// The lock file of a card (the folder joined with "zt-card-<...>.lock").
std::string file_of(const card& c);

// A path with its links and relative parts resolved, as the locks compare it (a path that does
// not exist yet: its longest existing beginning resolved, the rest appended).
std::string resolved_path(const std::string& path);

}  // namespace cardlock
