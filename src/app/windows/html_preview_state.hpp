#pragma once
// The managed state of HTML previews: preview id to the document and the
// label of the webview window that registered it, under one poisonable lock.
// Registered empty at start-up; nothing of it is written to disk.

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
