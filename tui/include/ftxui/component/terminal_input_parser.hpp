#pragma once

#include <ftxui/component/event.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace ftxui {

// Turns the bytes a terminal sends into events: UTF-8 characters (also when a
// character is split across reads), CSI and SS3 key sequences, SGR mouse
// reports.  Malformed input never stops the stream: bad UTF-8 becomes U+FFFD,
// unknown or overlong sequences are dropped.
class TerminalInputParser {
 public:
  explicit TerminalInputParser(std::function<void(Event)> out);
  void Add(char c);
  void Add(std::string_view bytes);
  // Called when no byte came for a while: a pending lone Escape is a key press;
  // an unfinished sequence is dropped.
  void Timeout();
  bool HasPending() const { return !pending_.empty(); }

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

  std::function<void(Event)> out_;
  std::string pending_;
};

}  // namespace ftxui
