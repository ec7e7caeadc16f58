#pragma once
// Covers for drive_thumbnail sent to a harness without waiting for their
// answers: the slow-covers test and benchmark queue many at once.

#include <string>

#include "support/base64.hpp"
#include "testlib/harness_client.hpp"

namespace ostrel::testlib {

// Sends `count` covers of a PDF the host has no thumbnail for, each under its own key.
inline void send_covers(HarnessClient &client, int count) {
  for (int i = 0; i < count; ++i) {
    client.send({{"op", "invoke"},
                 {"command", "drive_thumbnail"},
                 {"args",
                  {{"key", "cover-" + std::to_string(i)},
                   {"name", "cover.pdf"},
                   {"data", support::encode_base64("%PDF")}}}});
  }
}

}  // namespace ostrel::testlib
