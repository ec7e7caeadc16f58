#pragma once
// The managed state of the self-update commands: the offer of the last check
// and the three flags that keep check, download and install apart and tell
// the rest of the host that an install has the services stopped. Registered
// with no offer and every flag clear before the application is built.

#include <atomic>
#include <memory>

#include "support/poison_mutex.hpp"

namespace ostrel::desktop_updater {

// The offered release with its artifact identity; defined with the update check.
struct PendingUpdate;

struct DesktopUpdater {
  // Empty: no offer. Download and install move the offer out while they work.
  support::Poisonable<std::shared_ptr<PendingUpdate>> pending;
  std::atomic<bool> busy{false};               // a check, download or install runs
  std::atomic<bool> services_stopping{false};  // an install has the local services stopped
  std::atomic<bool> installing{false};         // an install runs
};

}  // namespace ostrel::desktop_updater
