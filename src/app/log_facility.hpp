#pragma once
// The application log: every line to standard output and to one file in the
// application's log directory, named after the product. The file never grows
// past its limit: when the next line would pass it, the old content is
// dropped and the file starts again with that line, so only the current file
// is ever kept.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/log.hpp"
#include "support/result.hpp"

namespace ostrel::app_log {

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct Settings {
  std::filesystem::path directory;  // the application's log directory
  std::string product_name;         // the file is <product_name>.log
  std::size_t max_file_bytes = 40'000;
  log::Level max_level = log::Level::Info;  // lines below it are dropped
  int console_fd = 1;                       // standard output
  Clock clock;                              // empty: the system clock
};

// "[YYYY-MM-DD][HH:MM:SS][LEVEL][target] message\n", the time in UTC.
std::string format_line(std::chrono::system_clock::time_point time, log::Level level,
                        std::string_view target, std::string_view message);

class Facility {
 public:
  // Opens (creating the directory when missing) and appends to the file;
  // fails with "failed to open log file <path>: <reason>" when it cannot.
  static Result<std::shared_ptr<Facility>> open(Settings settings);
  ~Facility();
  Facility(const Facility &) = delete;
  Facility &operator=(const Facility &) = delete;

  void write(log::Level level, std::string_view target, std::string_view message);

  std::filesystem::path file_path() const;

 private:
  struct Impl;
  explicit Facility(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Opens the facility and makes it the process-wide log sink.
Result<std::shared_ptr<Facility>> install(Settings settings);

}  // namespace ostrel::app_log
