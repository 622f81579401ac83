// libFuzzer target: reading arbitrary bytes, then using what was read.
#include "jsondoc/jsondoc.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    jsondoc::doc d;
    std::string err;
    if (!d.read(text, err)) {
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
    // The input's first line as a pointer, for get, set and dup.
    const std::string pointer = "/" + text.substr(0, text.find('\n')).substr(0, 64);
    jsondoc::val v = d.get(pointer);
    d.dup(pointer.c_str());
    d.set(pointer.c_str(), d.get_const(""));
    if (!v.is_empty()) v.merge_patch(d.get_const(""));
    again.merge(d);
    for (auto& m : d.root()) (void)m.key().get_str();
    (void)d.to_string();
    return 0;
}
