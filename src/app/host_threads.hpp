#pragma once
// The threads the host starts besides the async run time and the login
// listeners: the delay steps of a fullscreen close and the contacts-UI log
// writer. Held as managed state, so they are stopped and joined when the
// application is destroyed, before main returns and the libraries they use
// (OpenSSL for the log's account digests) are torn down.

#include <chrono>

namespace ostrel::app_lib {

// How long the contacts-UI log writer may take for what is queued at exit.
inline constexpr std::chrono::milliseconds kContactsDrainBound{2000};

class HostThreads {
 public:
  HostThreads() = default;
  ~HostThreads();
  HostThreads(const HostThreads &) = delete;
  HostThreads &operator=(const HostThreads &) = delete;
};

}  // namespace ostrel::app_lib
