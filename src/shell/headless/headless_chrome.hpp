#pragma once
// The native chrome of a headless window: the shared in-memory model, which
// tests drive through its switches and counters.

#include "shell/chrome_model.hpp"

namespace ostrel::shell::headless {

using HeadlessChrome = ChromeModel;

}  // namespace ostrel::shell::headless
