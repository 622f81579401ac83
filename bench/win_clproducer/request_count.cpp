// The emulated driver's request log, from a file without windows.h.
#include <cstddef>

#include "vantix_cl/cl_emu_test.hpp"

std::size_t emu_request_count() { return vcl::test::requests().size(); }
void emu_clear_requests() { vcl::test::clear_logs(); }
