#pragma once

#include <ftxui/component/event.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace ftxui {

// Turns the bytes a terminal sends into events: UTF-8 characters (also when a
// character is split across reads), CSI and SS3 key sequences, SGR mouse
// reports.  Malformed input never stops the stream: bad UTF-8 becomes U+FFFD,
// unknown or overlong sequences are dropped.  Text between the bracketed-paste
// marks (ESC[200~ ... ESC[201~) makes no event at all: pasted text is never
// taken for keys.
//
// A terminal that does not mark pastes sends them as typed text.  What one
// read brings (one Add of several bytes) that holds both text and a line break
// is a paste, since no one types a line between two reads: its events are
// dropped but Ctrl-C and Ctrl-Z, and so is all input after it until a quiet
// Timeout() — a paste's tail in later reads never presses anything either.
// A line break alone, or amid keys that are not text (arrows, Tab), stays a key.
class TerminalInputParser {
 public:
  explicit TerminalInputParser(std::function<void(Event)> out);
  void Add(char c);
  // The bytes of one read.
  void Add(std::string_view bytes);
  // Called when no byte came for a while: a pending lone Escape is a key press;
  // an unfinished sequence is dropped; an unmarked paste has ended.  A paste
  // whose end mark has not come after kPasteQuietTimeouts calls in a row is
  // taken as ended.
  void Timeout();
  // Forgets every byte held so far.
  void Reset() {
    pending_.clear();
    in_paste_ = false;
    in_unmarked_paste_ = false;
  }
  bool HasPending() const { return !pending_.empty() || in_paste_ || in_unmarked_paste_; }

  static constexpr int kPasteQuietTimeouts = 20;

 private:
  enum class Result {
    Incomplete,
    Drop,
    Done
  };
  void Parse();
  Result ParseOne(std::size_t& used);
  Result ParseUtf8(std::size_t& used);
  Result ParseEscape(std::size_t& used);
  Result ParseCsi(std::size_t& used);
  Result ParseSs3(std::size_t& used);
  Result Emit(Event e, std::size_t n, std::size_t& used);
  // Drops pasted bytes up to and including the end mark; false while it has not come.
  bool SkipPaste();

  std::function<void(Event)> out_;
  std::string pending_;
  bool in_paste_ = false;
  int paste_quiet_ = 0;
  bool in_unmarked_paste_ = false;  // dropping input until a quiet Timeout()
};

}  // namespace ftxui
