#pragma once
// What a test puts where the host keeps a file of its own: a FIFO, a UNIX
// socket, a folder, or a symbolic link to a file elsewhere. Opening the
// first two can block or fail oddly; none of them may hang the host or be
// taken for the file.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace ostrel::testlib {

enum class Obstacle { fifo, socket, directory, link };

// The obstacles that are no file at all.
inline constexpr Obstacle kObstacles[] = {Obstacle::fifo, Obstacle::socket, Obstacle::directory};

std::string name_of(Obstacle obstacle);

// Puts the obstacle at `path` (its parent folders made as needed); a link
// points to a file "<name>.elsewhere" beside it holding "{}".
void put_obstacle(const std::filesystem::path &path, Obstacle obstacle);

// Runs `call` on a thread of its own and waits for it up to `deadline` (a
// bound on a hang, not a measure of speed). When it has not returned by then,
// `release` is called, which must unblock it (see release_fifo), and the
// answer is false.
bool returns_within(std::chrono::seconds deadline, const std::function<void()> &call,
                    const std::function<void()> &release);

// Gives an open blocked on the FIFO at `path` the other end it waits for, so
// that it returns.
void release_fifo(const std::filesystem::path &path);

}  // namespace ostrel::testlib
