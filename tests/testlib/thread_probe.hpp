#pragma once
// What a thread of this process is doing, as the kernel counts it: whether it
// is asleep, and how often it went to sleep. A wait that blocks until its
// event goes to sleep once; a polling loop goes to sleep once per step. These
// are counts, not timings, so a test may assert them on a busy machine.

#include <sys/types.h>

#include <chrono>

namespace ostrel::testlib {

// The calling thread's id, for the probes below.
pid_t current_thread_id();

// How often the calling thread has gone to sleep so far (ru_nvcsw of
// RUSAGE_THREAD): every blocking wait and every sleep counts one.
long voluntary_switches();
// The same count for thread tid of this process, read from /proc.
long voluntary_switches(pid_t tid);

// Whether the thread tid of this process is asleep ('S' in its stat).
bool thread_sleeping(pid_t tid);

// Polls until thread tid is asleep; false when it was not within the time-out,
// which only bounds a hang.
bool wait_until_sleeping(pid_t tid, std::chrono::seconds timeout = std::chrono::seconds(30));

}  // namespace ostrel::testlib
