#include "fake_host.h"

#include "host.h"

namespace fake_host {
Record& record() {
  static Record r;
  return r;
}
void reset() { record() = Record{}; }
}  // namespace fake_host

extern "C" void host_init_hook(void) {
  fake_host::record().init_hook_calls++;
  fake_host::record().calls.push_back("host_init_hook");
}
