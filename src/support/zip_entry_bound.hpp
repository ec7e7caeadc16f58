#pragma once
// How many entries a zip reader would take from an archive, read from the
// archive's end records before the archive is opened. A reader sizes its table
// of entries by the count an end record declares (zip64's when a locator leads
// to one), and without zip64 it reads on past a count that wrapped at 65,536
// while the central directory holds more; each entry costs the table far more
// than its bytes in the archive. Readers try every end record they find in the
// archive's last 64 KiB, so every one is looked at here.

#include <cstdint>

#include "support/result.hpp"

namespace ostrel::support {

// The most entries any end record of the archive open at `fd` leads a reader
// to, counted no further than just above `limit`; 0 when it has no end record
// (no reader opens it). Reads with pread, so the descriptor's offset stays.
// Fails with the system's text when the file cannot be read, and when more
// than one end record leads to a central directory: a reader would build a
// table for each.
Result<std::uint64_t> zip_entry_bound(int fd, std::uint64_t limit);

}  // namespace ostrel::support
