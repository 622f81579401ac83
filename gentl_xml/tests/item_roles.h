// Reading an item update's role values in tests.
#pragma once

#include <string>

#include "async_model/async_item.h"

namespace xml_test {

// The role's value as text, "-" when the update does not set it.
inline std::string text(const async_model::usr_t& r, int col, int role) {
    auto c = r.find(col);
    if (c == r.end()) return "-";
    auto v = c->second.find(role);
    return v == c->second.end() ? "-" : v->second.toString().toStdString();
}

}  // namespace xml_test
