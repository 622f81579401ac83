// Reading an item update's role values in tests.
#pragma once

#include <gtest/gtest.h>

#include <QVariant>

#include <string>
#include <type_traits>
#include <vector>

#include "async_model/async_item.h"
#include "log_capture.h"

namespace xml_test {

// The role's value as text, "-" when the update does not set it.
inline std::string text(const async_model::usr_t& r, int col, int role) {
  auto c = r.find(col);
  if (c == r.end()) return "-";
  auto v = c->second.find(role);
  return v == c->second.end() ? "-" : v->second.toString().toStdString();
}

// Runs one update per row of a kind table: `make(row.name)` gives the item,
// `check(row, update)` looks at its roles; a row's NOTICE line, when it names
// one, is logged exactly once.
template <class Rows, class Make, class Check>
void check_updates(const Rows& rows, Make make, Check check) {
  for (const auto& r : rows) {
    test_log::clear();
    const async_model::usr_t u = make(r.name)->updateSelf(false);
    check(r, u);
    if (r.notice) {
      EXPECT_EQ(test_log::count("NOTICE", r.notice), 1) << r.name;
    }
  }
}

// One text write through a number item: the value read back after it and the
// ERROR line it logs (null: none looked for).
template <class T>
struct write_case {
  QVariant value;
  T want;
  const char* error;
};

// Writes every case through `it` and reads `feature` back; then, with the
// feature at `max`, "increment" leaves it there, logs `error_at_max` and the
// write line "set node: <path> as increment".
template <class Feature, class T>
void check_writes(async_model::item& it, Feature& feature, const std::vector<write_case<T>>& cases, T max,
                  const char* error_at_max) {
  auto expect_value = [&](T want, const std::string& what) {
    if constexpr (std::is_floating_point_v<T>) {
      EXPECT_DOUBLE_EQ(feature->GetValue(), want) << what;
    } else {
      EXPECT_EQ(feature->GetValue(), want) << what;
    }
  };
  for (const auto& c : cases) {
    test_log::clear();
    it.setValue(c.value);
    expect_value(c.want, c.value.toString().toStdString());
    if (c.error) {
      EXPECT_EQ(test_log::count("ERROR", c.error), 1) << c.value.toString().toStdString();
    }
  }
  feature->SetValue(max);
  test_log::clear();
  it.setValue(QString("increment"));
  expect_value(max, "increment at the maximum");
  EXPECT_EQ(test_log::count("ERROR", error_at_max), 1);
  EXPECT_EQ(test_log::count("INFO", "set node: " + it.getPath() + " as increment"), 1);
}

}  // namespace xml_test
