/*
 * Turns raw terminal input bytes into events and prints events as text for debugging. Bytes gather
 * in pending_, and Parse takes one unit at a time from its front: ParseOne picks a branch by the
 * first byte, the branch reports how many bytes it used, and Emit hands the finished event to
 * out_. An unfinished unit stays in pending_ until more bytes arrive or Timeout settles it. Two
 * states suppress input: in_paste_ discards bytes between paste marks, while in_unmarked_paste_
 * filters events that arrived in one batch. Timeout must be called when input goes quiet, or a
 * lone Escape is never delivered.
 */
#include <ftxui/component/event.hpp>
#include <ftxui/component/terminal_input_parser.hpp>
#include <ftxui/screen/string.hpp>

#include <algorithm>
#include <charconv>
#include <map>
#include <vector>

#include "text/text.hpp"

namespace ftxui {

Event Event::Character(std::string input) {
  Event e;
  e.type_ = Type::Character;
  e.input_ = std::move(input);
  return e;
}
Event Event::Character(char c) { return Character(std::string(1, c)); }
Event Event::Character(char32_t c) {
  std::string s;
  AppendUtf8(s, c);
  return Character(std::move(s));
}
Event Event::Special(std::string input) {
  Event e;
  e.type_ = Type::Special;
  e.input_ = std::move(input);
  return e;
}
// Inside Event the name Mouse means this factory function, so the struct keyword is needed to
// reach the type.
Event Event::Mouse(std::string input, struct Mouse mouse) {
  Event e;
  e.type_ = Type::Mouse;
  e.input_ = std::move(input);
  e.mouse_ = mouse;
  return e;
}

// These strings are what parsed input is compared with. Keys the parser has no case for, such as
// F5, are recognised only because the raw sequence it passes on equals the string here.
const Event Event::ArrowLeft = Special("\x1B[D");
const Event Event::ArrowRight = Special("\x1B[C");
const Event Event::ArrowUp = Special("\x1B[A");
const Event Event::ArrowDown = Special("\x1B[B");
const Event Event::Backspace = Special("\x7F");
const Event Event::Delete = Special("\x1B[3~");
const Event Event::Return = Special("\n");
const Event Event::Escape = Special("\x1B");
const Event Event::Tab = Special("\t");
const Event Event::TabReverse = Special("\x1B[Z");
const Event Event::Home = Special("\x1B[H");
const Event Event::End = Special("\x1B[F");
const Event Event::PageUp = Special("\x1B[5~");
const Event Event::PageDown = Special("\x1B[6~");
const Event Event::Insert = Special("\x1B[2~");
const Event Event::F1 = Special("\x1BOP");
const Event Event::F2 = Special("\x1BOQ");
const Event Event::F3 = Special("\x1BOR");
const Event Event::F4 = Special("\x1BOS");
const Event Event::F5 = Special("\x1B[15~");
const Event Event::F6 = Special("\x1B[17~");
const Event Event::F7 = Special("\x1B[18~");
const Event Event::F8 = Special("\x1B[19~");
const Event Event::F9 = Special("\x1B[20~");
const Event Event::F10 = Special("\x1B[21~");
const Event Event::F11 = Special("\x1B[23~");
const Event Event::F12 = Special("\x1B[24~");
const Event Event::CtrlC = Special("\x03");
const Event Event::CtrlZ = Special("\x1A");
// Built with a count because a "\0" literal would convert to an empty string and lose the byte.
const Event Event::Custom = Special(std::string(1, '\0'));

std::string Event::DebugString() const {
  static const std::vector<std::pair<const Event*, const char*>> kNames = {
      {&ArrowLeft, "ArrowLeft"},
      {&ArrowRight, "ArrowRight"},
      {&ArrowUp, "ArrowUp"},
      {&ArrowDown, "ArrowDown"},
      {&Backspace, "Backspace"},
      {&Delete, "Delete"},
      {&Return, "Return"},
      {&Escape, "Escape"},
      {&Tab, "Tab"},
      {&TabReverse, "TabReverse"},
      {&Home, "Home"},
      {&End, "End"},
      {&PageUp, "PageUp"},
      {&PageDown, "PageDown"},
      {&Insert, "Insert"},
      {&CtrlC, "CtrlC"},
      {&CtrlZ, "CtrlZ"},
      {&Custom, "Custom"},
      {&F1, "F1"},
      {&F5, "F5"},
      {&F12, "F12"},
  };
  if (type_ == Type::Character) return "Character(" + input_ + ")";
  if (type_ == Type::Mouse) {
    static const char* kButtons[] = {"Left",    "Middle",    "Right",     "None",
                                     "WheelUp", "WheelDown", "WheelLeft", "WheelRight"};
    static const char* kMotions[] = {"Released", "Pressed", "Moved"};
    // Both names are picked by enum value, so the arrays above must stay in the order of the
    // enumerators.
    return std::string("Mouse(") + kButtons[mouse_.button] + " " + kMotions[mouse_.motion] + " " +
           std::to_string(mouse_.x) + "," + std::to_string(mouse_.y) + ")";
  }
  for (const auto& [e, name] : kNames)
    if (*e == *this) return name;
  // Events without a name show their bytes, with unprintable ones in hex: 0x1B has the halves 1
  // and 11, giving \x1B.
  std::string hex = "Special(";
  for (unsigned char c : input_) {
    static const char* kDigits = "0123456789ABCDEF";
    if (c >= 0x20 && c < 0x7F)
      hex += static_cast<char>(c);
    else
      hex += std::string("\\x") + kDigits[c >> 4] + kDigits[c & 15];
  }
  return hex + ")";
}

// ---- parser -------------------------------------------------------------

namespace {
constexpr std::size_t kMaxSequence = 64;  // longer escape sequences are garbage
constexpr std::string_view kPasteStart = "\x1B[200~", kPasteEnd = "\x1B[201~";
}  // namespace

TerminalInputParser::TerminalInputParser(std::function<void(Event)> out) : out_(std::move(out)) {}

// Events go straight to out_ here; the unmarked paste filter applies only to the overload that
// takes a batch.
void TerminalInputParser::Add(char c) {
  pending_ += c;
  Parse();
}

// Collects the events of the whole batch before delivering any, since a paste without marks shows
// only in the batch as a whole: it holds both a Return and a character. "ls" plus a newline in one
// call is dropped entirely, while a newline alone passes. The state lasts over later calls until
// Timeout, and only CtrlC and CtrlZ get through meanwhile.
void TerminalInputParser::Add(std::string_view bytes) {
  std::vector<Event> events;
  const auto out = std::move(out_);
  out_ = [&events](Event e) { events.push_back(std::move(e)); };
  pending_.append(bytes);
  Parse();
  out_ = std::move(out);
  const auto has = [&events](auto pred) { return std::any_of(events.begin(), events.end(), pred); };
  if (!in_unmarked_paste_)
    in_unmarked_paste_ =
        has([](const Event& e) { return e == Event::Return; }) && has([](const Event& e) { return e.is_character(); });
  for (auto& e : events)
    if (!in_unmarked_paste_ || e == Event::CtrlC || e == Event::CtrlZ) out_(std::move(e));
}

void TerminalInputParser::Timeout() {
  in_unmarked_paste_ = false;  // quiet: the paste has ended
  if (in_paste_) {
    // SkipPaste zeroes this count whenever paste bytes arrive, so a slow paste is not cut off by
    // scattered pauses.
    if (++paste_quiet_ < kPasteQuietTimeouts) return;
    in_paste_ = false;  // the end mark was lost: what comes next is typed again
    pending_.clear();
    return;
  }
  if (pending_.empty()) return;
  // Only silence tells the Escape key from the start of a sequence. A cut-off UTF-8 character
  // becomes one U+FFFD, and any other unfinished sequence is dropped without an event.
  if (pending_ == "\x1B")
    out_(Event::Escape);
  else if (static_cast<unsigned char>(pending_[0]) >= 0x80)
    out_(Event::Character(char32_t{0xFFFD}));
  pending_.clear();
}

// Returns true once the end mark is found, leaving in pending_ only what followed it.
bool TerminalInputParser::SkipPaste() {
  paste_quiet_ = 0;
  const auto end = pending_.find(kPasteEnd);
  if (end == std::string::npos) {
    // Keep only what may be the start of a split end mark.
    const std::size_t keep = std::min(pending_.size(), kPasteEnd.size() - 1);
    // The mark has 6 bytes, so at most 5 are kept. From "abc\x1B[20" the tail "c\x1B[20" remains,
    // and a following "1~" completes the mark.
    pending_.erase(0, pending_.size() - keep);
    return false;
  }
  pending_.erase(0, end + kPasteEnd.size());
  in_paste_ = false;
  return true;
}

void TerminalInputParser::Parse() {
  while (!pending_.empty()) {
    if (in_paste_ && !SkipPaste()) return;
    // The paste may have ended exactly at the end of the buffer, and ParseOne reads pending_[0]
    // unchecked.
    if (pending_.empty()) return;
    std::size_t used = 0;
    if (ParseOne(used) == Result::Incomplete) return;
    // Taking at least one byte guarantees progress, so the loop cannot spin on the same input.
    pending_.erase(0, std::max<std::size_t>(used, 1));
  }
}

// Parse erases the n bytes only after out_ returns, so out_ must not feed this parser from within
// the call: the same bytes would be parsed again.
TerminalInputParser::Result TerminalInputParser::Emit(Event e, std::size_t n, std::size_t& used) {
  used = n;
  out_(std::move(e));
  return Result::Done;
}

TerminalInputParser::Result TerminalInputParser::ParseOne(std::size_t& used) {
  const auto c = static_cast<unsigned char>(pending_[0]);
  switch (c) {
    case 0x1B: return ParseEscape(used);
    case '\r':
    case '\n': return Emit(Event::Return, 1, used);
    case '\t': return Emit(Event::Tab, 1, used);
    case 0x7F:
    case 0x08: return Emit(Event::Backspace, 1, used);
    default: break;
  }
  // This is how CtrlC and CtrlZ arise: bytes 0x03 and 0x1A become Special events equal to those
  // constants.
  if (c < 0x20) return Emit(Event::Special(std::string(1, static_cast<char>(c))), 1, used);
  if (c < 0x80) return Emit(Event::Character(static_cast<char>(c)), 1, used);
  return ParseUtf8(used);
}

TerminalInputParser::Result TerminalInputParser::ParseUtf8(std::size_t& used) {
  const auto c = static_cast<unsigned char>(pending_[0]);
  const std::size_t len = txt::utf8_sequence_length(c);
  if (len > 1 && pending_.size() < len) {
    // Wait for the rest only while what came so far can still be a character.
    bool valid = true;
    // Continuation bytes have 10 as their top bits. After 0xE2, a 0x82 keeps waiting, but 0x41
    // gives 0x40 under the mask, so decoding goes ahead at once.
    for (std::size_t i = 1; i < pending_.size(); ++i) valid &= (static_cast<unsigned char>(pending_[i]) & 0xC0) == 0x80;
    if (valid) return Result::Incomplete;
  }
  std::size_t pos = 0;
  char32_t cp = 0;
  DecodeUtf8(pending_, pos, cp);
  return Emit(Event::Character(cp), pos, used);
}

TerminalInputParser::Result TerminalInputParser::ParseEscape(std::size_t& used) {
  if (pending_.size() < 2) return Result::Incomplete;
  const char next = pending_[1];
  if (next == '[') return ParseCsi(used);
  if (next == 'O') return ParseSs3(used);
  // Only the Escape is consumed and the next byte is parsed afresh: "\x1B\x1B[A" gives Escape,
  // then ArrowUp.
  if (next == '\x1B' || static_cast<unsigned char>(next) >= 0x80 || static_cast<unsigned char>(next) < 0x20)
    return Emit(Event::Escape, 1, used);
  return Emit(Event::Special(pending_.substr(0, 2)), 2, used);  // Alt + key
}

TerminalInputParser::Result TerminalInputParser::ParseSs3(std::size_t& used) {
  if (pending_.size() < 3) return Result::Incomplete;
  switch (pending_[2]) {
    case 'A': return Emit(Event::ArrowUp, 3, used);
    case 'B': return Emit(Event::ArrowDown, 3, used);
    case 'C': return Emit(Event::ArrowRight, 3, used);
    case 'D': return Emit(Event::ArrowLeft, 3, used);
    case 'H': return Emit(Event::Home, 3, used);
    case 'F': return Emit(Event::End, 3, used);
    case 'M': return Emit(Event::Return, 3, used);
    default: break;
  }
  const auto f = static_cast<unsigned char>(pending_[2]);
  if (f < 0x40 || f > 0x7E) {
    used = 2;  // not a sequence: drop the introducer, keep the byte
    return Result::Drop;
  }
  // F1 to F4 arrive here, their three bytes matching the constants unchanged.
  return Emit(Event::Special(pending_.substr(0, 3)), 3, used);
}

TerminalInputParser::Result TerminalInputParser::ParseCsi(std::size_t& used) {
  std::size_t i = 2;
  while (true) {
    if (i >= pending_.size()) {
      if (i >= kMaxSequence) {
        used = i;
        return Result::Drop;
      }
      return Result::Incomplete;
    }
    const auto b = static_cast<unsigned char>(pending_[i]);
    if (b >= 0x40 && b <= 0x7E) break;                // final byte
    if (b < 0x20 || b > 0x3F || i >= kMaxSequence) {  // not a CSI byte: drop what came so far
      // The offending byte is left for the next pass, so in "\x1B[1\x03" three bytes are dropped
      // and CtrlC still gets through.
      used = i;
      return Result::Drop;
    }
    ++i;
  }
  const std::size_t n = i + 1;
  const std::string seq = pending_.substr(0, n);
  if (seq == kPasteStart) {
    in_paste_ = true;
    used = n;
    return Result::Drop;
  }
  if (seq == kPasteEnd) {  // an end mark without its start
    used = n;
    return Result::Drop;
  }
  // Everything between the bracket and the final byte: "\x1B[15~" has i = 4 and params "15".
  const std::string params = pending_.substr(2, i - 2);
  const char final = pending_[i];

  if (!params.empty() && params[0] == '<') {
    if (final != 'M' && final != 'm') {
      used = n;
      return Result::Drop;
    }
    int values[3] = {0, 0, 0};
    const char* p = params.data() + 1;
    const char* end = params.data() + params.size();
    for (int k = 0; k < 3; ++k) {
      auto [q, ec] = std::from_chars(p, end, values[k]);
      // The first two numbers must stop at a semicolon and the third at the end of params.
      // from_chars accepts a minus sign, hence the test for negatives; overflow shows up in ec.
      if (ec != std::errc{} || values[k] < 0 || (k < 2 && (q == end || *q != ';')) || (k == 2 && q != end)) {
        used = n;
        return Result::Drop;
      }
      p = q + 1;
    }
    struct Mouse m;
    const int b = values[0];
    // Bit 64 marks the wheel, and the low two bits then choose the direction, which needs four
    // consecutive enumerators from WheelUp: 65 gives WheelDown.
    if (b & 64) {
      m.button = static_cast<Mouse::Button>(Mouse::WheelUp + (b & 3));
    } else {
      m.button = static_cast<Mouse::Button>(b & 3);
    }
    m.shift = b & 4;
    m.meta = b & 8;
    m.control = b & 16;
    // A final 'm' means release whatever the motion bit says. "\x1B[<0;10;5M" is a left press at x
    // 9, y 4, as reports count cells from 1.
    m.motion = final == 'm' ? Mouse::Released : (b & 32) ? Mouse::Moved : Mouse::Pressed;
    m.x = values[1] - 1;
    m.y = values[2] - 1;
    return Emit(Event::Mouse(seq, m), n, used);
  }

  // A mouse report in the older form: three bytes after the sequence (button and column and row,
  // each plus 32), sent by terminals that do not know the SGR form asked for.
  if (params.empty() && final == 'M') {
    if (pending_.size() < n + 3) return Result::Incomplete;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(pending_[n + k]); };
    // Each byte is a value plus 32: one below that is no report, only the sequence is taken.
    if (byte(0) < 32 || byte(1) < 32 || byte(2) < 32) return Emit(Event::Special(pending_.substr(0, n)), n, used);
    struct Mouse m;
    const int b = byte(0) - 32;
    if (b & 64)
      m.button = static_cast<Mouse::Button>(Mouse::WheelUp + (b & 1));
    else
      m.button = (b & 3) == 3 ? Mouse::None : static_cast<Mouse::Button>(b & 3);
    m.shift = b & 4;
    m.meta = b & 8;
    m.control = b & 16;
    // This form has no separate final byte for release; low bits of 3 stand for it without telling
    // which button, so the button is None. Wheel reports are excluded.
    m.motion = (b & 3) == 3 && !(b & 64) ? Mouse::Released : (b & 32) ? Mouse::Moved : Mouse::Pressed;
    // Takes off the 32 and the one-based start together: byte 33 is column 0.
    m.x = byte(1) - 33;
    m.y = byte(2) - 33;
    return Emit(Event::Mouse(pending_.substr(0, n + 3), m), n + 3, used);
  }

  if (params.empty()) {
    switch (final) {
      case 'A': return Emit(Event::ArrowUp, n, used);
      case 'B': return Emit(Event::ArrowDown, n, used);
      case 'C': return Emit(Event::ArrowRight, n, used);
      case 'D': return Emit(Event::ArrowLeft, n, used);
      case 'H': return Emit(Event::Home, n, used);
      case 'F': return Emit(Event::End, n, used);
      case 'Z': return Emit(Event::TabReverse, n, used);
      default: break;
    }
  }
  // Only Home and End need mapping from these alternative codes; Delete, PageUp and the like
  // already equal their constants when passed on below.
  if (final == '~') {
    if (params == "1" || params == "7") return Emit(Event::Home, n, used);
    if (params == "4" || params == "8") return Emit(Event::End, n, used);
  }
  // Sequences with modifiers, such as "\x1B[1;5C", also end here and keep their raw bytes.
  return Emit(Event::Special(seq), n, used);
}

}  // namespace ftxui
