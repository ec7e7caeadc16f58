#pragma once
// A gate in the reading of request bodies, for the end-to-end test that a
// large body does not hold up the main thread: once armed, the reading of a
// web view's request body stops after its first MiB until released, so the
// test knows the body is still being read while the quick calls come back.
//
// The desktop backend reads bodies with g_input_stream_read; this program
// defines that function itself (body_gate.cpp), which stands in for GIO's in
// the program's own calls and passes every read on to it.

namespace ostrel::fake_desktop {

void arm_body_gate();
void release_body_gate();
// Whether a reading is stopped at the gate now.
bool body_gate_holding();

}  // namespace ostrel::fake_desktop
