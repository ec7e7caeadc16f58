#pragma once
// The pages of the end-to-end test, as an asset table built at start-up: the
// same table shape the build embeds, with each page's inline-script hashes.

#include <deque>
#include <string>
#include <vector>

#include "app/config/embedded_assets_table.hpp"

namespace ostrel::fake_desktop {

struct Page {
  std::string path;  // "/e2e.html"
  std::string body;
  std::vector<std::string> hashed_scripts;  // inline scripts whose hashes the page lists
};

class PageTable {
 public:
  explicit PageTable(std::vector<Page> pages);
  const embedded_assets::Table &table() const { return table_; }

 private:
  std::vector<Page> pages_;
  std::deque<std::vector<std::uint8_t>> compressed_;
  std::deque<std::vector<std::string>> hash_texts_;
  std::deque<std::vector<std::string_view>> hash_views_;
  std::vector<embedded_assets::Displacement> pairs_;
  std::vector<embedded_assets::Entry> entries_;
  embedded_assets::Table table_{};
};

// The application page: a hashed inline script that drives the bridge and an
// unhashed one that the policy must block.
Page app_page();
// Events through the event facility, and what a reload leaves of them.
Page events_page();
// Links to click: a new-window link, a plain link out, a mail link, an in-app link.
Page links_page();
Page links_style();
// Forms to submit (to a remote address, to a new window, within the
// application) and a drop zone; drags over the rest of the page are watched
// but not taken.
Page navigation_page();
Page navigation_style();
// Large bodies while another window calls a quick command every 10 ms:
// "load.html?hold" holds one mid-read; "load.html?measure" times the quick
// calls during bodies of several sizes. "pinger.html" is the other window.
Page load_page();
Page pinger_page();

}  // namespace ostrel::fake_desktop
