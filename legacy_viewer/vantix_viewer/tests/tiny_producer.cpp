// A producer with only the library entry points, for the program's start and end: GCInitLib
// answers $TINY_INIT_RC (0 when unset), GCCloseLib adds a line to the file $TINY_CLOSE_MARK.
// With TINY_NO_GENTL defined: neither, a library that is no producer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" {

#ifdef TINY_NO_GENTL
// Built without the entry points: a library that is no GenTL producer.
__attribute__((visibility("default"))) int32_t tiny_unrelated() { return 0; }
#else

__attribute__((visibility("default"))) int32_t GCInitLib() {
  const char* rc = std::getenv("TINY_INIT_RC");
  return rc ? static_cast<int32_t>(std::atoi(rc)) : 0;
}

__attribute__((visibility("default"))) int32_t GCCloseLib() {
  if (const char* mark = std::getenv("TINY_CLOSE_MARK"))
    if (FILE* f = std::fopen(mark, "a")) {
      std::fputs("closed\n", f);
      std::fclose(f);
    }
  return 0;
}
#endif
}
