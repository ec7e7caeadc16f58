/*
 * Reports the readable name of a type on stderr, then aborts.
 */
#include "shell/state.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>

namespace ostrel::shell {

void unmanaged_state(const std::type_info &type) {
  int status = 0;
  char *name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::fprintf(stderr, "state not managed for type %s; register it with manage() before using it\n",
               status == 0 && name ? name : type.name());
  // The demangler allocates with malloc; on failure name is null, which free accepts.
  std::free(name);
  std::abort();
}

}  // namespace ostrel::shell
