#include "shell/channel.hpp"

#include <charconv>

namespace ostrel::shell {

std::string format_channel(ChannelId id) {
  return std::string(kChannelPrefix) + std::to_string(id);
}

Result<ChannelId> parse_channel(std::string_view text) {
  auto invalid = [&] {
    return fail("invalid channel value `" + std::string(text) + "`, expected a string in the `" +
                std::string(kChannelPrefix) + "ID` format");
  };
  if (!text.starts_with(kChannelPrefix)) return invalid();
  std::string_view digits = text.substr(kChannelPrefix.size());
  if (digits.empty()) return invalid();
  for (char c : digits)
    if (c < '0' || c > '9') return invalid();
  ChannelId id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (ec != std::errc() || end != digits.data() + digits.size()) return invalid();
  return id;
}

}  // namespace ostrel::shell
