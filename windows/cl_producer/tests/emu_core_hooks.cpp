/*
 * Forwards to the emulated driver's register log and copies each entry into a plain struct,
 * keeping the driver's types inside.
 */
#include "emu_core_hooks.hpp"

#include "vantix_cl/cl_emu_test.hpp"

namespace clw_test {

void log_register_writes(bool on) { vcl::test::log_register_writes(on); }
std::vector<register_write> register_writes() {
  std::vector<register_write> out;
  for (const auto& w : vcl::test::register_writes()) out.push_back({w.word, w.value});
  return out;
}
void clear_register_writes() { vcl::test::clear_logs(); }

}  // namespace clw_test
