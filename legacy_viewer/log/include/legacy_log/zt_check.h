// Programming-error checks of the older viewer: a broken invariant ends the
// process with the condition text, the function and the source location.
#pragma once

#include <cstdio>
#include <cstdlib>

#define ZT_REQUIRE(cond)                                                                          \
  do {                                                                                            \
    if (!(cond)) {                                                                                \
      std::fprintf(stderr, "%s:%d: %s: check failed: %s\n", __FILE__, __LINE__, __func__, #cond); \
      std::abort();                                                                               \
    }                                                                                             \
  } while (0)
