#pragma once
// Per-call channels: a command receives "__CHANNEL__:<id>" as an argument and
// sends JSON messages back to the page that made the call. The id is the
// page's own callback number, so a message names the page too: another page
// of the same web view (after a reload) has callbacks of the same numbers.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shell/types.hpp"
#include "support/result.hpp"

namespace ostrel::shell {

using ChannelId = std::uint32_t;

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

std::string format_channel(ChannelId id);
// The id of a "__CHANNEL__:<decimal id>" text; the error names the value and the expected form.
Result<ChannelId> parse_channel(std::string_view text);

class Channel {
 public:
  using Send = std::function<Status(const std::string &webview, const std::string &page, ChannelId,
                                    const Json &)>;

  Channel(ChannelId id, std::string webview, std::string page, Send send)
      : id_(id), webview_(std::move(webview)), page_(std::move(page)), send_(std::move(send)) {}

  ChannelId id() const { return id_; }
  const std::string &webview() const { return webview_; }
  const std::string &page() const { return page_; }
  // Fails when the web view or its page is gone; the message is then dropped.
  Status send(const Json &message) const { return send_(webview_, page_, id_, message); }

 private:
  ChannelId id_;
  std::string webview_;
  std::string page_;
  Send send_;
};

}  // namespace ostrel::shell
