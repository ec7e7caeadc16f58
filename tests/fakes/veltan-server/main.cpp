// fake-veltan-server: stands in for the packaged local server in tests.
#include <cstdio>
#include <cstring>

#include "fake.hpp"

int main(int argc, char **argv) {
  if (argc >= 2 && std::strcmp(argv[1], "bootstrap") == 0) return fake::run_bootstrap(argc, argv);
  std::fprintf(stderr, "usage: veltan-server bootstrap ...\n");
  return 2;
}
