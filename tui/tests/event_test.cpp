// The terminal input parser: key sequences in both forms, mouse reports,
// UTF-8 split across reads, incomplete and invalid input.
#include <ftxui/component/terminal_input_parser.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ftxui;

namespace {

// Feeds byte strings to the terminal input parser and compares the printed form of the resulting
// events with an expected list. Table rows go through Parse, which builds a fresh parser for each,
// so no half-read sequence or paste state leaks from one row to the next. The two paste tests
// after the table drive a parser by hand, because they look at HasPending between steps and use
// time-outs in the middle of the input, which a row cannot express. The last test needs no parser
// and checks equality of Event values.
struct ParseCase {
  const char* name;
  // Each string becomes one Add call, and the split is part of the input: "a", "b", "\r" as three
  // reads end in Return, while text and "\r" in a single read count as a paste and give no event.
  std::vector<std::string> reads;   // bytes as they arrive, read by read
  // Parse sends at most one time-out, after the last read. With false, unfinished input stays
  // pending: a lone "\x1B" gives no event, but with true it gives Escape.
  bool timeout;                     // no more bytes come afterwards
  // The full list in order; an empty one means that the bytes must give no event. Control bytes
  // appear here as printable text, hence the doubled backslash in "Special(\\x07)".
  std::vector<std::string> events;  // DebugString of each event
};

std::vector<std::string> Parse(const ParseCase& c) {
  std::vector<std::string> got;
  // The callback holds a reference to got, so got is declared first and outlives the parser.
  // Events must arrive during Add or Timeout, since the list is returned right after them.
  TerminalInputParser parser([&](Event e) { got.push_back(e.DebugString()); });
  for (const auto& r : c.reads) parser.Add(r);
  if (c.timeout) parser.Timeout();
  return got;
}

class ParserTable : public ::testing::TestWithParam<ParseCase> {};

// Whole vectors are compared, so a missing, extra or reordered event fails. The row's name is
// printed because the test itself is only called by its index.
TEST_P(ParserTable, Events) { EXPECT_EQ(Parse(GetParam()), GetParam().events) << GetParam().name; }

// Mouse reports count cells from 1 and events from 0, so "10;5" becomes 9,4. The older form also
// adds 32 to each byte: '+' is 43, giving column 43 - 32 - 1 = 10, and '&' is 38, giving row 5. In
// the overlong row, ESC, "[" and 62 digits are dropped, 64 bytes together; the other 38 digits,
// the "A" and the "x" come out as characters. Tests are named by position (case0, case1), so a row
// inserted in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Input, ParserTable,
    ::testing::Values(
        ParseCase{"plain characters", {"ab"}, false, {"Character(a)", "Character(b)"}},
        ParseCase{
            "CSI arrows", {"\x1B[A\x1B[B\x1B[C\x1B[D"}, false, {"ArrowUp", "ArrowDown", "ArrowRight", "ArrowLeft"}},
        ParseCase{"SS3 arrows are the same events",
                  {"\x1BOA\x1BOB\x1BOC\x1BOD"},
                  false,
                  {"ArrowUp", "ArrowDown", "ArrowRight", "ArrowLeft"}},
        ParseCase{"Home and End in every form",
                  {"\x1B[H\x1BOH\x1B[1~\x1B[7~\x1B[F\x1BOF\x1B[4~\x1B[8~"},
                  false,
                  {"Home", "Home", "Home", "Home", "End", "End", "End", "End"}},
        ParseCase{"pages, tab, back tab, return, backspace",
                  {"\x1B[5~\x1B[6~\t\x1B[Z\r\n\x7F"},
                  false,
                  {"PageUp", "PageDown", "Tab", "TabReverse", "Return", "Return", "Backspace"}},
        ParseCase{"Ctrl-C", {"\x03"}, false, {"CtrlC"}},
        ParseCase{"a lone Escape waits, then is a key", {"\x1B"}, true, {"Escape"}},
        ParseCase{"a lone Escape without time-out is still pending", {"\x1B"}, false, {}},
        ParseCase{"Escape then a sequence", {"\x1B\x1B[A"}, false, {"Escape", "ArrowUp"}},
        ParseCase{"a sequence split across reads", {"\x1B", "[", "B"}, false, {"ArrowDown"}},
        ParseCase{"UTF-8 split across reads", {"\xE9", "\x87", "\x87x"}, false, {"Character(采)", "Character(x)"}},
        ParseCase{"four-byte character split", {"\xF0\x9F", "\x98\x80"}, false, {"Character(😀)"}},
        ParseCase{"invalid UTF-8 lead byte", {"\xFFq"}, false, {"Character(�)", "Character(q)"}},
        ParseCase{"UTF-8 cut by an ASCII byte", {"\xE9\x87q"}, false, {"Character(�)", "Character(q)"}},
        ParseCase{"UTF-8 cut short by the time-out", {"\xE9\x87"}, true, {"Character(�)"}},
        ParseCase{"SGR mouse press and release",
                  {"\x1B[<0;10;5M\x1B[<0;10;5m"},
                  false,
                  {"Mouse(Left Pressed 9,4)", "Mouse(Left Released 9,4)"}},
        ParseCase{"SGR wheel",
                  {"\x1B[<64;3;4M\x1B[<65;3;4M"},
                  false,
                  {"Mouse(WheelUp Pressed 2,3)", "Mouse(WheelDown Pressed 2,3)"}},
        ParseCase{"SGR drag", {"\x1B[<32;1;1M"}, false, {"Mouse(Left Moved 0,0)"}},
        ParseCase{"mouse report split", {"\x1B[<2;7", ";8M"}, false, {"Mouse(Right Pressed 6,7)"}},
        // A terminal that knows only the older report: its three bytes never become keys.
        ParseCase{"older mouse report: press, release, wheel",
                  {"\x1B[M +&\x1B[M#+&\x1B[M`!!"},
                  false,
                  {"Mouse(Left Pressed 10,5)", "Mouse(None Released 10,5)", "Mouse(WheelUp Pressed 0,0)"}},
        ParseCase{"older mouse report split across reads",
                  {"\x1B[M", " ", "+&x"},
                  false,
                  {"Mouse(Left Pressed 10,5)", "Character(x)"}},
        // Bytes below 32 are no report (found by the fuzzer: a column of -26).
        ParseCase{"older mouse report with a byte below 32 is only a sequence",
                  {"\x1B[M\xE9\x07\xFFq"},
                  true,
                  {"Special(\\x1B[M)", "Character(\xEF\xBF\xBD)", "Special(\\x07)", "Character(\xEF\xBF\xBD)",
                   "Character(q)"}},
        ParseCase{"malformed mouse report is dropped", {"\x1B[<1;2Mx"}, false, {"Character(x)"}},
        ParseCase{"mouse report with an empty number", {"\x1B[<1;;1Mx"}, false, {"Character(x)"}},
        ParseCase{"unknown CSI is a special event", {"\x1B[1;5A"}, false, {"Special(\\x1B[1;5A)"}},
        ParseCase{
            "a CSI broken by a control byte is dropped", {"\x1B[12\x01x"}, false, {"Special(\\x01)", "Character(x)"}},
        ParseCase{"an overlong CSI is dropped",
                  {"\x1B[" + std::string(100, '1') + "Ax"},
                  false,
                  {"Character(1)", "Character(1)", "Character(1)", "Character(1)", "Character(1)", "Character(1)",
                   "Character(1)", "Character(1)", "Character(1)", "Character(1)", "Character(1)", "Character(1)",
                   "Character(1)", "Character(1)", "Character(1)", "Character(1)", "Character(1)", "Character(1)",
                   "Character(1)", "Character(1)", "Character(1)", "Character(1)", "Character(1)", "Character(1)",
                   "Character(1)", "Character(1)", "Character(1)", "Character(1)", "Character(1)", "Character(1)",
                   "Character(1)", "Character(1)", "Character(1)", "Character(1)", "Character(1)", "Character(1)",
                   "Character(1)", "Character(1)", "Character(A)", "Character(x)"}},
        ParseCase{"an unfinished CSI is dropped at the time-out", {"\x1B[12"}, true, {}},
        ParseCase{"Alt+key", {"\x1Bx"}, false, {"Special(\\x1Bx)"}},
        ParseCase{"function keys", {"\x1BOP\x1B[15~\x1B[24~"}, false, {"F1", "F5", "F12"}},
        ParseCase{"Ctrl-Z", {"\x1A"}, false, {"CtrlZ"}},
        ParseCase{"a bracketed paste makes no event, keys around it do",
                  {"a\x1B[200~line 1\r\nline 2\t\x1B[A\x03\x1A\r\x1B[201~b"},
                  false,
                  {"Character(a)", "Character(b)"}},
        ParseCase{"a paste across reads, its end mark split",
                  {"\x1B[20", "0~pasted\r", std::string(5000, 'x'), "\r\x1B[2", "01", "~\r"},
                  false,
                  {"Return"}},
        ParseCase{"a paste whose end mark never comes is dropped to the time-out", {"\x1B[200~text\r"}, true, {}},
        ParseCase{"an end mark alone is dropped", {"\x1B[201~x"}, false, {"Character(x)"}},
        // A terminal that does not mark pastes.
        ParseCase{"text and a line break in one read are a paste: no event", {"line 1\rline 2\n"}, false, {}},
        ParseCase{"the paste's later reads make none either", {"ab\r", "cd", "\r", " x\r"}, false, {}},
        ParseCase{"Ctrl-C and Ctrl-Z amid a paste still act", {"text\r\x03", "more\x1A"}, false, {"CtrlC", "CtrlZ"}},
        ParseCase{"keys that came together while the screen was busy stay keys",
                  {"\x1B[B\x1B[B\t\r"},
                  false,
                  {"ArrowDown", "ArrowDown", "Tab", "Return"}},
        ParseCase{"text typed, then Enter typed", {"a", "b", "\r"}, false, {"Character(a)", "Character(b)", "Return"}},
        ParseCase{"text without a line break in one read stays typed text",
                  {"jk "},
                  false,
                  {"Character(j)", "Character(k)", "Character( )"}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Typing resumes after a paste whose end mark was lost once the input has been quiet for a while.
TEST(Parser, KeysComeBackAfterALostPasteEnd) {
  std::vector<std::string> got;
  TerminalInputParser parser([&](Event e) { got.push_back(e.DebugString()); });
  // Opens a marked paste that never gets its end mark; the "\r" belongs to the paste and must not
  // become Return.
  parser.Add("\x1B[200~half a paste\r");
  for (int i = 0; i < TerminalInputParser::kPasteQuietTimeouts; ++i) {
    // Checked before each time-out, so the paste may not end earlier than the last of them.
    EXPECT_TRUE(parser.HasPending());
    parser.Timeout();
  }
  EXPECT_FALSE(parser.HasPending());
  // The same byte that was swallowed inside the paste is a key again.
  parser.Add("\r");
  // Exactly one event: neither the pasted text nor its "\r" may have added another.
  EXPECT_EQ(got, std::vector<std::string>{"Return"});
}

// After an unmarked paste, typing comes back once the input has been quiet for one time-out.
TEST(Parser, KeysComeBackAfterAnUnmarkedPaste) {
  std::vector<std::string> got;
  TerminalInputParser parser([&](Event e) { got.push_back(e.DebugString()); });
  // No paste marks here: text together with a line break in one read is what makes it a paste.
  parser.Add("pasted line\r");
  // Alone in its read, "\r" would normally be Return, but no quiet has passed since the paste, so
  // it is taken as more of it.
  parser.Add("\r");
  EXPECT_TRUE(parser.HasPending()) << "the screen must wait for the quiet that ends the paste";
  EXPECT_TRUE(got.empty());
  // A single time-out is enough here, unlike a marked paste, which waits for kPasteQuietTimeouts
  // of them.
  parser.Timeout();
  EXPECT_FALSE(parser.HasPending());
  parser.Add("\r");
  EXPECT_EQ(got, std::vector<std::string>{"Return"});
}

TEST(Event, ComparedByInput) {
  EXPECT_EQ(Event::Character('a'), Event::Character(std::string("a")));
  // Both are made from "a" and still differ, so equality takes in the kind of event as well as its
  // input.
  EXPECT_NE(Event::Character('a'), Event::Special("a"));
  EXPECT_NE(Event::Custom, Event::Character('\0'));
  // The parser reports a "\n" byte as Return, so a handler that compares with Character('\n')
  // would miss the key.
  EXPECT_NE(Event::Return, Event::Character('\n'));
}

}  // namespace
