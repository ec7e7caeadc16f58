#include "test_pages.hpp"

#include <brotli/encode.h>

#include <stdexcept>

#include "support/base64.hpp"
#include "support/crypto.hpp"

namespace ostrel::fake_desktop {
namespace {

std::string csp_hash(const std::string &script) {
  auto digest = support::sha256(script);
  return "'sha256-" + support::encode_base64(std::span<const std::uint8_t>(digest)) + "'";
}

// Reports every step through the command "e2e_report"; the test reads them.
constexpr const char *kHashedScript = R"js(
(function () {
  const ipc = window.__OSTREL_IPC__;
  const report = (key, value) => ipc.invoke("e2e_report", { key, value });
  ipc.listen("e2e-page-loaded", (payload) => report("heard-load:" + payload.label, payload));
  document.addEventListener("securitypolicyviolation", (e) => {
    report("violation", { directive: e.effectiveDirective, sample: e.sample || "" });
  });
  (async () => {
    try {
      report("hashed", "ran");
      await report("echo", await ipc.invoke("e2e_echo", { value: "ping" }));
      await report("async", await ipc.invoke("e2e_async", { value: 7 }));
      const bytes = await ipc.invoke("e2e_bytes", new Uint8Array([1, 2, 3]),
                                     { headers: { "X-Test": "through" } });
      await report("bytes", Array.from(new Uint8Array(bytes)));
      const messages = [];
      const heard = new Promise((resolve) => ipc.listen("e2e-event", resolve));
      await ipc.invoke("e2e_channel", { channel: ipc.channel((m) => messages.push(m)) });
      await ipc.invoke("e2e_emit", { n: 1 });
      await report("event", await heard);
      await report("channel", messages);
      try {
        await ipc.invoke("e2e_missing", {});
      } catch (error) {
        await report("missing", error);
      }
      await report("done", true);
    } catch (error) {
      await report("failure", String(error));
    }
  })();
})();
)js";

constexpr const char *kUnhashedScript =
    R"js(window.__OSTREL_IPC__.invoke("e2e_report", { key: "unhashed", value: "ran" });)js";

}  // namespace

PageTable::PageTable(std::vector<Page> pages) : pages_(std::move(pages)) {
  std::vector<std::string_view> keys;
  for (const auto &p : pages_) keys.push_back(p.path);
  auto index = embedded_assets::build_index(keys);
  if (!index) throw std::logic_error("cannot index the test pages");
  pairs_ = index->pairs;
  for (std::size_t k : index->slot_to_key) {
    const Page &page = pages_[k];
    auto &out = compressed_.emplace_back(BrotliEncoderMaxCompressedSize(page.body.size()) + 16);
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, page.body.size(),
                          reinterpret_cast<const std::uint8_t *>(page.body.data()), &size,
                          out.data());
    out.resize(size);
    auto &texts = hash_texts_.emplace_back();
    for (const auto &script : page.hashed_scripts) texts.push_back(csp_hash(script));
    auto &views = hash_views_.emplace_back(texts.begin(), texts.end());
    entries_.push_back({page.path, out, page.body.size(), views});
  }
  table_ = {index->seed, pairs_, entries_, {}};
}

Page app_page() {
  Page page;
  page.path = "/e2e.html";
  page.body =
      std::string("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>e2e</title>\n") +
      "<script>" + kHashedScript + "</script>\n</head><body><h1>End-to-end page</h1>\n" +
      "<iframe src=\"veltan-preview://localhost/frame\"></iframe>\n" + "<script>" +
      kUnhashedScript + "</script>\n</body></html>\n";
  page.hashed_scripts = {kHashedScript};
  return page;
}

}  // namespace ostrel::fake_desktop
