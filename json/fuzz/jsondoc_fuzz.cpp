// libFuzzer target: reading arbitrary bytes, then using what was read.
#include "jsondoc/jsondoc.hpp"

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <string>

// Splits the input into a pointer and a JSON text, checks that a document which reads also
// survives printing and reading again, then runs lookups, edits and merges on it. Broken
// expectations abort, which the fuzzer records as a crash; rejected text is a normal outcome.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // "<pointer>\n<json>", or just "<json>".
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto nl = input.find('\n');
  const std::string pointer = nl == std::string::npos ? "/a/0" : input.substr(0, std::min<std::size_t>(nl, 256));
  const std::string text = nl == std::string::npos ? input : input.substr(nl + 1);
  jsondoc::doc d;
  std::string err;
  if (!d.read(text, err)) {
    // A failed read must give its reason.
    if (err.empty()) std::abort();
    return 0;
  }
  // What was written reads back to the same document.
  const std::string pretty = d.to_string();
  jsondoc::doc again;
  if (!pretty.empty()) {
    if (!again.read(pretty, err)) std::abort();
    if (again.to_string() != pretty) std::abort();
  }
  d.get_const(pointer);
  jsondoc::val v = d.get(pointer);
  d.dup(pointer.c_str());
  d.set(pointer.c_str(), d.get_const(""));
  // The patch is the document's own root, so source and target may overlap.
  if (!v.is_empty()) v.merge_patch(d.get_const(""));
  again.merge(d);
  again.set(pointer.c_str(), jsondoc::val());
  for (auto& m : d.root()) (void)m.key().get_str();
  (void)d.to_string();
  return 0;
}
