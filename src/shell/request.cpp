/*
 * Settles each request once: an atomic flag in the state picks the first answer, and destruction
 * and move assignment answer through the same path.
 */
#include "shell/request.hpp"

#include <cassert>

#include "support/log.hpp"

namespace ostrel::shell {

Responder::Responder(Deliver deliver) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}

Responder::~Responder() {
  if (pending()) respond(Answer::error(kDroppedAnswer));
}

// The source is left with a null state, so it is no longer pending and its destructor sends
// nothing.
Responder::Responder(Responder &&other) noexcept : state_(std::move(other.state_)) {}

Responder &Responder::operator=(Responder &&other) noexcept {
  if (this != &other) {
    // The request held so far loses its responder here, so it is answered before the state is
    // replaced.
    if (pending()) respond(Answer::error(kDroppedAnswer));
    state_ = std::move(other.state_);
  }
  return *this;
}

bool Responder::pending() const {
  return state_ && !state_->answered.load(std::memory_order_acquire);
}

void Responder::respond(Answer answer) {
  if (!state_) {
    assert(!"answer on an empty responder");
    return;
  }
  if (state_->answered.exchange(true, std::memory_order_acq_rel)) {
    log::warn("shell", "a second answer to one request was ignored");
    assert(!"a request was answered twice");
    return;
  }
  // A moved-from std::function has an unspecified value, hence the explicit reset below.
  auto deliver = std::move(state_->deliver);
  state_->deliver = nullptr;
  if (deliver && !answer.withheld) deliver(std::move(answer));
}

}  // namespace ostrel::shell
