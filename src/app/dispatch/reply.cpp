/*
 * Builds two special replies: one hands bytes on raw and keeps an error as a failure, the other is
 * a failure naming the command.
 */
#include "app/dispatch/reply.hpp"

namespace ostrel::app_lib {

Reply reply_bytes(Result<shell::Bytes> result) {
  if (!result) return fail(std::move(result).error());
  return shell::Answer::raw(std::move(*result));
}

Reply not_available(const Call &call) {
  return fail(std::string(call.command()) + " is not available in this build");
}

}  // namespace ostrel::app_lib
