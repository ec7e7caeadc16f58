#pragma once
// One application command of the web interface: its name, its kind and its
// handler. The handler binds the parameters from the call, in their declared
// order, and runs the body; its reply is the answer or the error text. A sync
// handler is a plain function; an async one is a coroutine that awaits its
// blocking work, so its task holds no thread while that work runs.

#include <string_view>

#include "shell/request.hpp"
#include "shell/task.hpp"
#include "support/result.hpp"

namespace ostrel::app_lib {

enum class CommandKind {
  Sync,           // bound, run and answered on the thread that delivered the request
  Async,          // a task on the async run time binds, runs and answers
  AsyncBlocking,  // as Async; the body hands its main work to the blocking pool
};

class Call;

// A failure is answered as a JSON string; a success carries the whole answer
// (a JSON result, raw bytes, or an error value that is not a string).
using Reply = Result<shell::Answer>;
using SyncHandler = Reply (*)(Call &);
using AsyncHandler = shell::Task<Reply> (*)(Call &);

struct Command {
  constexpr Command(std::string_view name, CommandKind kind, SyncHandler handler)
      : name(name), kind(kind), sync(handler) {}
  constexpr Command(std::string_view name, CommandKind kind, AsyncHandler handler)
      : name(name), kind(kind), async(handler) {}

  std::string_view name;
  CommandKind kind;
  SyncHandler sync = nullptr;    // a Sync command's
  AsyncHandler async = nullptr;  // an Async or AsyncBlocking command's
};

}  // namespace ostrel::app_lib
