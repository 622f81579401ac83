// The library's texts in code page 936 (texts_gbk.cpp is compiled with that
// execution character set).
#pragma once

#include <cstdint>

namespace clser::texts {

extern const char* const kNoCardCn;       // "no card" (Chinese)
extern const char* const kCardsLoadedCn;  // "### loaded %d cards" (Chinese)
// The status text of a code; nullptr for an unknown code.
const char* status_text(int32_t code);

}  // namespace clser::texts
