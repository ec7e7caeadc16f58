/*
 * Ends the host's threads in order: first the fullscreen-close threads are stopped and joined,
 * then the log writer is stopped with a time bound.
 */
#include "app/host_threads.hpp"

#include "app/windows/fullscreen_close.hpp"
#include "diagnostics/contacts_log.hpp"

namespace ostrel::app_lib {

HostThreads::~HostThreads() {
  fullscreen_close_state().threads().stop_and_join();
  contacts_log::stop_writer(kContactsDrainBound);
}

}  // namespace ostrel::app_lib
