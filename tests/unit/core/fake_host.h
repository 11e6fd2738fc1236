// A recording fake of the core's host for native tests.
#pragma once
#include <string>
#include <vector>

namespace fake_host {

struct Record {
  int init_hook_calls = 0;
  std::vector<std::string> calls;  // host operations in call order
};

Record& record();
void reset();

}  // namespace fake_host
