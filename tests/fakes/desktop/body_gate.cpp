/*
 * Counts the bytes read from each web view request body and can stop a reading thread partway. The
 * replaced g_input_stream_read asks the gate before each body read and tells it the result
 * afterwards; other streams go straight through. Arming, releasing and querying share one mutex
 * with the readers.
 */
#include "body_gate.hpp"

#include <dlfcn.h>
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

namespace ostrel::fake_desktop {
namespace {

constexpr gsize kHoldAfter = 1u << 20;
// A gate nobody releases opens by itself: the test then fails on its counts
// instead of hanging.
constexpr auto kLongest = std::chrono::seconds(60);

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false;
  bool released = false;
  bool holding = false;
  // Counted even while the gate is unarmed. An entry is erased at end of stream or on error, so a
  // later stream at the same address starts from zero.
  std::map<GInputStream *, gsize> read;  // bytes read so far of each body

  void before(GInputStream *stream) {
    std::unique_lock lock(mutex);
    // The check precedes the read: with 64 KiB reads, sixteen pass and the seventeenth waits.
    if (!armed || released || read[stream] < kHoldAfter) return;
    holding = true;
    // Waiting gives up the mutex, so release and the holding query can get in.
    changed.wait_for(lock, kLongest, [&] { return released; });
    holding = false;
  }
  void after(GInputStream *stream, gssize n) {
    std::lock_guard lock(mutex);
    if (n > 0) read[stream] += static_cast<gsize>(n);
    if (n <= 0) read.erase(stream);
  }
};

Gate &gate() {
  static Gate g;
  return g;
}

bool is_request_body(GInputStream *stream) {
  return std::strcmp(G_OBJECT_TYPE_NAME(stream), "WebKitFormDataInputStream") == 0;
}

}  // namespace

void arm_body_gate() {
  std::lock_guard lock(gate().mutex);
  gate().armed = true;
  gate().released = false;
}

void release_body_gate() {
  std::lock_guard lock(gate().mutex);
  gate().released = true;
  gate().changed.notify_all();
}

bool body_gate_holding() {
  std::lock_guard lock(gate().mutex);
  return gate().holding;
}

}  // namespace ostrel::fake_desktop

extern "C" gssize g_input_stream_read(GInputStream *stream, void *buffer, gsize count,
                                      GCancellable *cancellable, GError **error) {
  using Read = gssize (*)(GInputStream *, void *, gsize, GCancellable *, GError **);
  // RTLD_NEXT finds the next definition after this one; calling the function by name would
  // recurse.
  static const Read real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "g_input_stream_read"));
  namespace f = ostrel::fake_desktop;
  const bool body = f::is_request_body(stream);
  if (body) f::gate().before(stream);
  gssize n = real(stream, buffer, count, cancellable, error);
  if (body) f::gate().after(stream, n);
  return n;
}
