// Feeds arbitrary terminal input to the input parser, split at a point the
// first byte chooses, and checks every event it answers is well formed.
#include <ftxui/component/terminal_input_parser.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t split = data[0] % size;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t events = 0;
  ftxui::TerminalInputParser parser([&](ftxui::Event e) {
    ++events;
    if (e.input().empty()) std::abort();  // every event carries the input it came from
    if (e.is_mouse() && (e.mouse().x < -1 || e.mouse().y < -1)) std::abort();
    (void)e.DebugString();
  });
  parser.Add(bytes.substr(0, split));
  parser.Add(bytes.substr(std::min(split, bytes.size())));
  // A paste whose end mark never came holds on for a few quiet periods, then is taken as ended:
  // after that many, nothing may be left.
  for (int i = 0; i < ftxui::TerminalInputParser::kPasteQuietTimeouts && parser.HasPending(); ++i) parser.Timeout();
  if (parser.HasPending()) std::abort();
  if (events > bytes.size() + 1) std::abort();  // never more events than bytes
  return 0;
}
