/*
 * Builds the pages of the end-to-end test and packs them into an asset table. Each page function
 * joins markup and a script, and scripted_page records the inline script's text in hashed_scripts.
 * PageTable then compresses the bodies, turns the recorded scripts into policy hashes and lays the
 * entries out in the order of the lookup index. In the browser the scripts call the host over
 * window.__OSTREL_IPC__ and send what they find with e2e_report. Scripts and styles find elements
 * by id, so a renamed id has to change in script, markup and style together.
 */
#include "test_pages.hpp"

#include <brotli/encode.h>

#include <stdexcept>

#include "support/base64.hpp"
#include "support/crypto.hpp"

namespace ostrel::fake_desktop {
namespace {

// Gives the source expression that a Content-Security-Policy takes for an inline script; the
// single quotes are part of it. The browser hashes exactly what stands between the script tags, so
// even the newline at the start of the raw literals counts.
std::string csp_hash(const std::string &script) {
  auto digest = support::sha256(script);
  return "'sha256-" + support::encode_base64(std::span<const std::uint8_t>(digest)) + "'";
}

// Reports every step through the command "e2e_report"; the test reads them.
constexpr const char *kHashedScript = R"js(
(function () {
  const ipc = window.__OSTREL_IPC__;
  const report = (key, value) => ipc.invoke("e2e_report", { key, value });
  // The load may finish before the host has the listener: it replays the loads then.
  const loads = ipc.listen("e2e-page-loaded", (payload) => report("heard-load:" + payload.label, payload));
  loads.ready.then(() => ipc.invoke("e2e_replay_loads", {}));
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
      let heardEvent;
      const heard = new Promise((resolve) => { heardEvent = resolve; });
      await ipc.listen("e2e-event", (payload) => heardEvent(payload)).ready;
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

// Events through the event facility, its unlisten, the bridge's own listener,
// and after a reload (the second run of the same page) nothing meant for the
// page before it.
constexpr const char *kEventsScript = R"js(
(function () {
  const ipc = window.__OSTREL_IPC__;
  const report = (key, value) => ipc.invoke("e2e_report", { key, value });
  const until = (ready) => new Promise((resolve) => {
    const end = Date.now() + 20000;
    (function poll() {
      if (ready() || Date.now() > end) resolve(ready());
      else setTimeout(poll, 20);
    })();
  });
  (async () => {
    try {
      if (location.search !== "?after-reload") {
        const heard = [];
        const marker = [];
        const handler = ipc.callback((e) => heard.push(e));
        const eventId = await ipc.invoke("plugin:event|listen",
                                         { event: "e2e-event", target: { kind: "Any" }, handler });
        await ipc.invoke("plugin:event|listen",
                         { event: "e2e-event", handler: ipc.callback((e) => marker.push(e.payload.n)) });
        const listening = await ipc.invoke("e2e_listeners", {});
        await ipc.invoke("e2e_emit", { n: 1 });
        await until(() => marker.includes(1));
        await ipc.invoke("plugin:event|unlisten", { event: "e2e-event", eventId });
        const unlistened = await ipc.invoke("e2e_listeners", {});
        await ipc.invoke("e2e_emit", { n: 2 });
        await until(() => marker.includes(2));
        await report("facility", { eventId, heard, marker: marker.slice(), listening, unlistened });

        const bridge = [];
        const off = ipc.listen("e2e-event", (payload) => bridge.push(payload.n));
        await off.ready;
        await ipc.invoke("e2e_emit", { n: 3 });
        await until(() => marker.includes(3));
        const withBridge = await ipc.invoke("e2e_listeners", {});
        off();
        // The host ends its listener too (the unlisten call goes after off() returns).
        let afterOff = withBridge;
        for (let i = 0; i < 500 && afterOff >= withBridge; i++) {
          await new Promise((resolve) => setTimeout(resolve, 20));
          afterOff = await ipc.invoke("e2e_listeners", {});
        }
        await ipc.invoke("e2e_emit", { n: 4 });
        await until(() => marker.includes(4));
        await report("bridge", { bridge, marker: marker.slice(), withBridge, afterOff });

        const channel = await ipc.invoke("e2e_keep_channel",
                                         { channel: ipc.channel((m) => report("old-channel", m)) });
        await report("before-reload", { channel, listeners: await ipc.invoke("e2e_listeners", {}) });
        location.replace(location.pathname + "?after-reload");
      } else {
        // Callbacks numbered as the old page's were: none may hear what was meant for it.
        const leaks = [];
        for (let i = 1; i <= 20; i++) ipc.callback((m) => leaks.push(m));
        const listeners = await ipc.invoke("e2e_listeners", {});
        const marker = [];
        await ipc.listen("e2e-marker", (payload) => marker.push(payload)).ready;
        const fired = await ipc.invoke("e2e_fire_old", {});
        await until(() => marker.length > 0);
        await report("after-reload", { leaks, marker, fired, listeners });
      }
    } catch (error) {
      await report("failure", String(error && error.message || JSON.stringify(error)));
    }
  })();
})();
)js";

// Links as a person clicks them: each block reports where it is, so the test
// knows where to click; "probe" reports the page's address.
constexpr const char *kLinksScript = R"js(
(function () {
  const ipc = window.__OSTREL_IPC__;
  const report = (key, value) => ipc.invoke("e2e_report", { key, value });
  document.addEventListener("DOMContentLoaded", () => {
    const where = {};
    for (const id of ["blank", "plain", "mail", "probe", "inapp", "popup"]) {
      const r = document.getElementById(id).getBoundingClientRect();
      where[id] = { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    }
    document.getElementById("probe").addEventListener("click", () => report("probe", location.href));
    // A new window that the page asks for while the person clicks.
    document.getElementById("popup").addEventListener("click", () => window.open("tel:5550100"));
    report("links", { where, href: location.href });
    // A click of the page's own, with no person behind it: only the page
    // script takes it (a new window without a click of the person's is refused).
    if (location.search === "") document.getElementById("scripted").click();
  });
})();
)js";

// Forms and drops as a person makes them: each block reports where it is;
// "probe" reports the page's address. Only the zone takes a drop.
constexpr const char *kNavigationScript = R"js(
(function () {
  const ipc = window.__OSTREL_IPC__;
  const report = (key, value) => ipc.invoke("e2e_report", { key, value });
  document.addEventListener("DOMContentLoaded", () => {
    const where = {};
    for (const id of ["send", "send-new", "send-in", "zone", "open", "probe"]) {
      const r = document.getElementById(id).getBoundingClientRect();
      where[id] = { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    }
    document.getElementById("probe").addEventListener("click", () => report("probe", location.href));
    const seen = new Set();
    window.addEventListener("dragover", (e) => {
      const key = "dragover:" + (e.target.id === "zone" ? "zone" : "page");
      if (!seen.has(key)) { seen.add(key); report(key, true); }
    });
    const zone = document.getElementById("zone");
    for (const type of ["dragenter", "dragover"]) zone.addEventListener(type, (e) => e.preventDefault());
    zone.addEventListener("drop", (e) => {
      e.preventDefault();
      report("drop", { uris: e.dataTransfer.getData("text/uri-list"),
                       text: e.dataTransfer.getData("text/plain") });
    });
    report("nav", { where, href: location.href });
  });
})();
)js";

// Sends large bodies past the bridge, written as text at once (the bridge
// would first build the array in the page). With "?hold" the host holds the
// body mid-read until the other window's quick calls have come back 20 times
// meanwhile; with "?measure" each size is one phase of the pinger's timings.
constexpr const char *kLoadScript = R"js(
(function () {
  const ipc = window.__OSTREL_IPC__;
  const report = (key, value) => ipc.invoke("e2e_report", { key, value });
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // A body of `count` byte values: "7" each, or varied values as a file has.
  const body = (count, varied) => {
    if (!varied) return '{"bytes":[' + "7,".repeat(count - 1) + '7]}';
    const values = [];
    for (let i = 0; i < 1000; i++) values.push((i * 151 + 17) % 256);
    const block = values.join(",") + ",";
    return '{"suggestedName":"file.bin","bytes":[' + block.repeat(count / 1000 - 1) +
           values.join(",") + "]}";
  };
  const send = (text) => fetch("ipc://localhost/e2e_big", {
    method: "POST", body: text, headers: { "Content-Type": "application/json" }, cache: "no-store",
  }).then(async (response) => ({ status: response.status, answer: await response.json() }));
  (async () => {
    try {
      if (location.search === "?hold") {
        const text = body(100 * 1024 * 1024, false);
        await ipc.invoke("e2e_hold_bodies", {});
        const big = send(text);
        let stats = await ipc.invoke("e2e_ping_stats", {});
        for (const end = Date.now() + 60000; stats.whileHeld < 20 && Date.now() < end;) {
          await wait(20);
          stats = await ipc.invoke("e2e_ping_stats", {});
        }
        await ipc.invoke("e2e_release_bodies", {});
        const answered = await big;
        await report("held", { stats, answered, size: text.length });
        return;
      }
      const phases = [["idle", 0, false], ["64 MiB body", 32 * 1024 * 1024, false],
                      ["200 MiB body", 100 * 1024 * 1024, false],
                      ["20 MB byte array", 20000000, true]];
      const sizes = {};
      for (const [phase, count, varied] of phases) {
        const text = count ? body(count, varied) : "";
        await ipc.invoke("e2e_phase", { name: phase });
        if (count) {
          const answered = await send(text);
          sizes[phase] = { body: text.length, answered };
        } else {
          await wait(2000);
        }
        await ipc.invoke("e2e_phase", { name: "between" });
        await wait(500);
      }
      await ipc.invoke("e2e_phase", { name: "done" });
      await wait(500);
      await report("measured", { sizes, pauses: await ipc.invoke("e2e_pauses", {}) });
    } catch (error) {
      await report("failure", String(error && error.message || JSON.stringify(error)));
    }
  })();
})();
)js";

// A quick call every 10 ms; its round-trip times are reported per phase of
// the load page.
constexpr const char *kPingerScript = R"js(
(function () {
  const ipc = window.__OSTREL_IPC__;
  const report = (key, value) => ipc.invoke("e2e_report", { key, value });
  let phase = null;
  let times = [];
  const flush = () => {
    if (phase !== null && times.length) {
      times.sort((a, b) => a - b);
      const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
      report("latency:" + phase, { n: times.length, max: times[times.length - 1],
                                  p50: at(0.5), p99: at(0.99) });
    }
    times = [];
  };
  (async () => {
    for (;;) {
      const start = performance.now();
      const answer = await ipc.invoke("e2e_ping", {});
      const took = performance.now() - start;
      if (answer.phase !== phase) {
        flush();
        phase = answer.phase;
      }
      times.push(took);
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  })();
})();
)js";

// app_page puts this in the body and not in hashed_scripts, so the table has no hash for it. The
// key "unhashed" is reported only if the browser runs it all the same.
constexpr const char *kUnhashedScript =
    R"js(window.__OSTREL_IPC__.invoke("e2e_report", { key: "unhashed", value: "ran" });)js";

// A page whose head carries `script` inline, with its hash in the policy.
Page scripted_page(std::string path, std::string_view title, const char *script,
                   std::string_view head, std::string_view body) {
  Page page;
  page.path = std::move(path);
  // The head has to come before the script: browsers hold an inline script until a stylesheet
  // linked before it has loaded, so the positions measured at DOMContentLoaded already have the
  // style. Nothing may be added between the script tags, or the hash no longer matches.
  page.body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + std::string(title) +
              "</title>\n" + std::string(head) + "<script>" + script + "</script>\n</head><body>" +
              std::string(body) + "</body></html>\n";
  // A script that comes in through head or body is not listed here and gets no hash.
  page.hashed_scripts = {script};
  return page;
}

}  // namespace

// All the work is done here, and table() just returns the result. The list moves into pages_ first
// and is not changed afterwards, so views of its strings stay valid as long as the object lives.
PageTable::PageTable(std::vector<Page> pages) : pages_(std::move(pages)) {
  // Views into pages_, in the same order, so a key's position is also its page's position;
  // slot_to_key relies on that below.
  std::vector<std::string_view> keys;
  for (const auto &p : pages_) keys.push_back(p.path);
  auto index = embedded_assets::build_index(keys);
  if (!index) throw std::logic_error("cannot index the test pages");
  // index ends with the constructor, so the pairs are kept in a member that lives as long as the
  // table.
  pairs_ = index->pairs;
  // Entries follow the slots of the index, not the order of the list. With three pages and
  // slot_to_key {2, 0, 1}, entries_ holds pages 2, 0 and 1, so a slot number is also the position
  // in entries_.
  for (std::size_t k : index->slot_to_key) {
    const Page &page = pages_[k];
    // A deque leaves its elements in place when it grows at the end, so references to out, texts
    // and views hold while later pages are added. The buffer has brotli's upper bound for this
    // body, so one call can take all of it.
    auto &out = compressed_.emplace_back(BrotliEncoderMaxCompressedSize(page.body.size()) + 16);
    // Goes in as the room in out and comes back as the number of bytes written.
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, page.body.size(),
                          reinterpret_cast<const std::uint8_t *>(page.body.data()), &size,
                          out.data());
    // Has to come before the entry is made, which would otherwise get the whole buffer instead of
    // the compressed bytes.
    out.resize(size);
    auto &texts = hash_texts_.emplace_back();
    // The list is complete before views of it are taken: a later push_back could move the strings
    // and leave the views dangling. A style sheet has no scripts and gets empty lists.
    for (const auto &script : page.hashed_scripts) texts.push_back(csp_hash(script));
    auto &views = hash_views_.emplace_back(texts.begin(), texts.end());
    // The third value is the size before compression.
    entries_.push_back({page.path, out, page.body.size(), views});
  }
  // Set after the loop, because push_back may move the storage of entries_; neither it nor pairs_
  // changes from here on.
  table_ = {index->seed, pairs_, entries_, {}};
}

Page app_page() {
  // The head script listens for policy violations before the parser reaches the script in the
  // body, so it hears when that one is blocked. The joined body is a temporary that lives until
  // the call returns, and scripted_page has copied it by then.
  return scripted_page("/e2e.html", "e2e", kHashedScript, "",
                       std::string("<h1>End-to-end page</h1>\n") +
                           "<iframe src=\"veltan-preview://localhost/frame\"></iframe>\n" +
                           "<script>" + kUnhashedScript + "</script>\n");
}

// One page and one hash serve both runs: the script loads the same path again with "?after-reload"
// and picks its half by location.search. Its marker listener shows that an event has gone through,
// which tells a handler that is rightly silent from an event still on its way. Each wait gives up
// after 20 seconds, so a lost event shows as a missing number in the report, not as a hang.
Page events_page() {
  return scripted_page("/events.html", "events", kEventsScript, "", "<h1>Events</h1>");
}

// The script measures every id in its list, and a missing one throws before "links" is reported.
// "scripted" is not in that list: the script clicks it itself, but only when the address has no
// query, so the load of links.html?moved does not click it again. Names under .invalid are
// reserved and do not resolve.
Page links_page() {
  return scripted_page(
      "/links.html", "links", kLinksScript, "<link rel=\"stylesheet\" href=\"links.css\">\n",
      "\n"
      "<a id=\"blank\" target=\"_blank\" href=\"https://example.invalid/blank?from=e2e\">new "
      "window</a>\n"
      "<a id=\"plain\" href=\"https://example.invalid/plain\">plain</a>\n"
      "<a id=\"mail\" target=\"_blank\" href=\"mailto:team@example.invalid\">mail</a>\n"
      "<div id=\"probe\">probe</div>\n"
      "<a id=\"inapp\" href=\"links.html?moved\">in the app</a>\n"
      "<div id=\"popup\">popup</div>\n"
      "<a id=\"scripted\" target=\"_blank\" href=\"https://example.invalid/scripted\"></a>\n");
}

// A button in a form submits it when clicked, so the forms need no script. The last one uses GET,
// and its hidden field makes the address nav.html?sent=1, which a click on "probe" then reports. A
// drag over "open" is reported as "dragover:page".
Page navigation_page() {
  return scripted_page(
      "/nav.html", "navigation", kNavigationScript, "<link rel=\"stylesheet\" href=\"nav.css\">\n",
      "\n"
      "<form action=\"https://example.invalid/submitted\" method=\"post\">"
      "<input type=\"hidden\" name=\"q\" value=\"typed\"><button id=\"send\">send out</button></form>\n"
      "<form action=\"https://example.invalid/submitted-new\" method=\"post\" target=\"_blank\">"
      "<button id=\"send-new\">send to a new window</button></form>\n"
      "<form action=\"nav.html\" method=\"get\"><input type=\"hidden\" name=\"sent\" value=\"1\">"
      "<button id=\"send-in\">send within</button></form>\n"
      "<div id=\"zone\">drop here</div>\n"
      "<div id=\"open\">no drop here</div>\n"
      "<div id=\"probe\">probe</div>\n");
}

// The path has to match the relative link in navigation_page: nav.css seen from /nav.html is
// /nav.css.
Page navigation_style() {
  Page page;
  page.path = "/nav.css";
  // Two columns and three rows of boxes, 360 by 110 pixels, with 40 pixels between neighbours. The
  // script reports centres: "send-new" is at x = 40 + 360 / 2 = 220 and y = 190 + 110 / 2 = 245.
  // Boxes can move without a change in the script, but must not overlap, or a click could land on
  // the wrong one.
  page.body = R"css(body { margin: 0; background: #22aa77; }
button, div { position: absolute; display: block; width: 360px; height: 110px; color: #fff;
              font: 24px sans-serif; border: 0; }
#send { left: 40px; top: 40px; background: #333366; }
#send-new { left: 40px; top: 190px; background: #663333; }
#send-in { left: 40px; top: 340px; background: #336633; }
#zone { left: 440px; top: 40px; background: #555555; }
#open { left: 440px; top: 190px; background: #335566; }
#probe { left: 440px; top: 340px; background: #665533; }
)css";
  return page;
}

// A plain body has 2 characters per value and 11 around them, so 32 * 1024 * 1024 values make
// 67108875 characters, the 64 MiB phase. The varied body is made of blocks of 1000, so its count
// must be a multiple of 1000: 20000000 gives 19999 blocks and a last one without the trailing
// comma.
Page load_page() { return scripted_page("/load.html", "load", kLoadScript, "", "<h1>Load</h1>"); }

// The times of a phase are sent when an answer first names another phase, so the load page has to
// set "between" or "done" after a measurement and wait a little. Percentiles are picked by index
// from the sorted times: of 200, p50 is times[100] and p99 is times[198].
Page pinger_page() {
  return scripted_page("/pinger.html", "pinger", kPingerScript, "", "<h1>Pinger</h1>");
}

// Inline styles are refused by the policy (its nonces void 'unsafe-inline').
Page links_style() {
  Page page;
  page.path = "/links.css";
  // The grid is that of nav.css, so the centre of "popup" is x = 440 + 180 = 620, y = 340 + 55 =
  // 395. "scripted" is not displayed: no person's click can land on it, while the script's click()
  // still works.
  page.body = R"css(body { margin: 0; background: #22aa77; }
a, div { position: absolute; display: block; width: 360px; height: 110px; color: #fff;
         font: 24px sans-serif; }
#blank { left: 40px; top: 40px; background: #333366; }
#plain { left: 40px; top: 190px; background: #663333; }
#mail { left: 40px; top: 340px; background: #336633; }
#probe { left: 440px; top: 40px; background: #555555; }
#inapp { left: 440px; top: 190px; background: #335566; }
#popup { left: 440px; top: 340px; background: #665533; }
#scripted { display: none; }
)css";
  return page;
}

}  // namespace ostrel::fake_desktop
