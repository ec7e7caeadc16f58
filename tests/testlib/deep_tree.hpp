#pragma once
// Trees deeper than a process may hold descriptors for, and the limit they
// are walked under.

#include <sys/resource.h>

#include <filesystem>
#include <string>

namespace ostrel::testlib {

// A chain of `levels` directories named "d" below `top` (which must exist),
// removed from the bottom up when the object goes, one directory at a time:
// a removal that held a descriptor per level would meet the limit itself.
class DeepChain {
 public:
  DeepChain(std::filesystem::path top, int levels);
  ~DeepChain();
  DeepChain(const DeepChain &) = delete;
  DeepChain &operator=(const DeepChain &) = delete;

  int levels() const { return levels_; }
  // "d/d/…/d", `level` components; empty for the top.
  static std::string relative(int level);
  std::filesystem::path at(int level) const;

 private:
  std::filesystem::path top_;
  int levels_;
};

// The soft limit of open descriptors lowered to `soft` for the object's life.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft);
  ~DescriptorLimit();
  DescriptorLimit(const DescriptorLimit &) = delete;
  DescriptorLimit &operator=(const DescriptorLimit &) = delete;

 private:
  rlimit saved_{};
};

// Descriptors the process holds now.
int open_descriptors();

}  // namespace ostrel::testlib
