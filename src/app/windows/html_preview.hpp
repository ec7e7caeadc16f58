#pragma once
// HTML previews: the bodies of the two preview commands, the drop of a
// window's previews, and the handler of the "veltan-preview" scheme.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "app/windows/html_preview_state.hpp"
#include "shell/app.hpp"
#include "support/result.hpp"

namespace ostrel::html_preview {

inline constexpr const char *kSchemeName = "veltan-preview";
inline constexpr std::size_t kMaxHtmlBytes = 20'971'520;
inline constexpr std::size_t kIdRandomBytes = 32;

// Fills the buffer with secure random bytes; replaceable so tests can make it fail.
using RandomSource = std::function<Status(std::span<std::uint8_t>)>;

// Stores the document for the calling window; returns the new id, or one of
// "html_preview_too_large", "html_preview_random_failed", "html_preview_unavailable".
Result<std::string> register_html_preview(HtmlPreviews &previews, const std::string &window_label,
                                          std::string html);
Result<std::string> register_html_preview(HtmlPreviews &previews, const std::string &window_label,
                                          std::string html, const RandomSource &random);

// Removes the preview if the calling window owns it. Never fails.
void release_html_preview(HtmlPreviews &previews, const std::string &window_label,
                          const std::string &id);

// Removes every preview the label owns.
void release_window_previews(HtmlPreviews &previews, const std::string &label);

// The preview the request names, if the requesting web view owns it: 200 with
// the document, else 404 with an empty body; both with the same five headers.
shell::SchemeResponse serve_preview(HtmlPreviews &previews, const std::string &webview_label,
                                    const shell::SchemeRequest &request);
// The scheme handler, over the application's managed HtmlPreviews.
shell::SchemeResponse serve_preview(shell::App &app, const std::string &webview_label,
                                    const shell::SchemeRequest &request);

// The page-load hook: a page that starts loading drops its web view's previews.
void on_page_load(shell::App &app, const shell::PageLoad &load);

}  // namespace ostrel::html_preview
