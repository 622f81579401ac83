/*
 * Draws a titled window on a 10 by 3 screen, checking its middle row.
 */
#include <ftxui/dom/elements.hpp>
#include <gtest/gtest.h>
using namespace ftxui;
TEST(Screen, Smoke) {
    auto s = Screen::Create(Dimension::Fixed(10), Dimension::Fixed(3));
    Render(s, window(text("t"), text("ab")));
    EXPECT_EQ(s.PlainRow(1), "│ab      │");
}
