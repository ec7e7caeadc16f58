/*
 * Keeps one stop token per thread; scopes nest by swapping it, so they must end in reverse order
 * on their own thread.
 */
#include "support/stop_scope.hpp"

#include <utility>

namespace ostrel::support {
namespace {
thread_local std::stop_token current;
}  // namespace

std::stop_token current_stop_token() noexcept { return current; }

StopScope::StopScope(std::stop_token token) noexcept
    : previous_(std::exchange(current, std::move(token))) {}

StopScope::~StopScope() { current = std::move(previous_); }

}  // namespace ostrel::support
