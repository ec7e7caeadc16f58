#pragma once
// Runs part of a test as an ordinary user, so that permission checks apply
// even where the tests run as root (CI does).

#include <filesystem>
#include <functional>
#include <vector>

namespace ostrel::testlib {

// As root: hands `trees` (recursively) to the user "nobody", then runs `body`
// in a forked child that has dropped to that user. The child's failed
// expectations are printed as usual and fail the calling test through its
// exit status. Without root the body runs here, as it is.
void run_unprivileged(const std::vector<std::filesystem::path> &trees,
                      const std::function<void()> &body);

}  // namespace ostrel::testlib
