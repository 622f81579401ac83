/*
 * Passes resets, log clearing and link drops straight to the emulated driver, and returns its
 * request log as copies in a plain struct.
 */
#include "emu_hooks.hpp"

#include "vantix_cl/cl_emu_test.hpp"

namespace clw_test {

void emu_reset() { vcl::test::reset(); }
void emu_clear_logs() { vcl::test::clear_logs(); }
std::vector<request> emu_requests() {
  std::vector<request> out;
  for (const auto& r : vcl::test::requests()) out.push_back({r.code, r.input_length, r.output_length, r.status});
  return out;
}
bool emu_drop_link(std::uint32_t instance, std::uint32_t link, bool dropped) {
  return vcl::test::drop_link(instance, link, dropped);
}

}  // namespace clw_test
