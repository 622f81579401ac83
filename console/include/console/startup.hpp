// What both consoles say when they cannot go on: in words on the terminal, after the screen and
// standard error have been given back.
#pragma once

#include <exception>
#include <string>

// Words for what stopped the program: short of memory (with the address-space limit when one is
// set, as `ulimit -v` sets it), a thread that could not start, or the error's own words.
std::string fatal_words(const std::exception& e);
// Prints "<program>: <fatal_words>" on standard error; answers the exit status, 1.
int report_fatal(const std::exception& e);
