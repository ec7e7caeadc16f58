// Test helper: replaces one control file with the runtime store's atomic JSON
// write, over and over, until it is killed.
//   fake-atomic-writer TARGET
// Each record is {"seq": n, "payload": "...", "sha256": hex of payload}, with
// payload sizes that vary so a kill can land at any step of a write. Writes
// "ready\n" to standard output once the first record is in place.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "server/runtime_control_store.hpp"

namespace store = ostrel::runtime_control_store;

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fake-atomic-writer TARGET\n");
    return 2;
  }
  const std::filesystem::path target = argv[1];
  for (unsigned long seq = 0;; ++seq) {
    std::string payload((seq * 7919) % 200000 + 1, static_cast<char>('a' + seq % 26));
    ostrel::support::json::Value record = ostrel::support::json::Value::object();
    record["seq"] = seq;
    record["sha256"] = store::sha256_hex(payload);
    record["payload"] = std::move(payload);
    if (auto status = store::write_json_file(target, record); !status) {
      std::fprintf(stderr, "%s\n", status.error().c_str());
      return 1;
    }
    if (seq == 0 && ::write(1, "ready\n", 6) != 6) return 1;
  }
}
