// What both consoles say when they cannot go on: in words on the terminal, after the screen and
// standard error have been given back.
#pragma once

#include <exception>
#include <functional>
#include <string>

// Words for what stopped the program: short of memory (with the address-space limit when one is
// set, as `ulimit -v` sets it), a thread that could not start, or the error's own words.
std::string fatal_words(const std::exception& e);
// Prints "<program>: <fatal_words>" on standard error; answers the exit status, 1.
int report_fatal(const std::exception& e);

// A console's main: a terminal that cannot show the screen is refused in words before anything is
// drawn (status 1); otherwise `run` runs, and an error that ends it is told by report_fatal once the
// screen and standard error have been given back (the process then ends at once with status 1,
// leaving nothing to a static clean-up that might still need what failed).
int console_main(const std::function<int()>& run);
