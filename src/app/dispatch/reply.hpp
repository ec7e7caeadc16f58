#pragma once
// Turning a body's result into the command's reply.

#include <string>
#include <type_traits>
#include <utility>

#include "app/dispatch/call.hpp"
#include "app/dispatch/command.hpp"

namespace ostrel::app_lib {

// A success answers the value as JSON (Status: null); a failure its text.
template <class T>
Reply reply(Result<T> result) {
  if (!result) return fail(std::move(result).error());
  if constexpr (std::is_void_v<T>) {
    return shell::Answer::ok(nullptr);
  } else {
    return shell::Answer::ok(shell::Json(std::move(*result)));
  }
}

// A body that makes its own answer, or withholds it, answers as it says.
inline Reply reply(Result<shell::Answer> result) { return result; }

// A raw-bytes answer.
Reply reply_bytes(Result<shell::Bytes> result);

// The body of a command whose subsystem is not part of this build yet.
Reply not_available(const Call &call);

}  // namespace ostrel::app_lib
