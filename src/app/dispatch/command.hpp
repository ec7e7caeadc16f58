#pragma once
// One application command of the web interface: its name, its kind and its
// handler. The handler binds the parameters from the call, in their declared
// order, and runs the body; its reply is the answer or the error text.

#include <string_view>

#include "shell/request.hpp"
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
using CommandHandler = Reply (*)(Call &);

struct Command {
  std::string_view name;
  CommandKind kind;
  CommandHandler handler;
};

}  // namespace ostrel::app_lib
