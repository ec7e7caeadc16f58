#pragma once
// The managed state of HTML previews: documents the web interface registered,
// each served only to the web view of the window that registered it. Kept in
// memory only.

#include <string>
#include <unordered_map>

#include "support/poison_mutex.hpp"

namespace ostrel::html_preview {

struct HtmlPreview {
  std::string owner_label;
  std::string html;
};

struct HtmlPreviews {
  // Preview id -> preview.
  support::Poisonable<std::unordered_map<std::string, HtmlPreview>> previews;
};

}  // namespace ostrel::html_preview
