#pragma once
// The page both programs of the bridge benchmark load. It times sequential
// round trips of each way of asking its host, in batches that take turns, and
// sends the median time per call of each back to its host ("bench_report" on
// the bridge, "app://localhost/report" on the minimal program). With the
// bridge it calls a sync command of the application, an async one of the
// benchmark whose body does nothing, and an async one of the application
// (which reads the install records from disk);
// without it, a bare fetch of its own scheme answered at once, the same one
// answered from a worker thread, and the same cross-origin fetch the bridge
// makes (another scheme, its headers, its preflight), and the bridge's own
// script against a bare host that answers as the host does.
//
//   bridge.html?calls=N&batches=B

namespace ostrel::bench::bridge {

inline const char *page_html() {
  return R"html(<!doctype html>
<meta charset="utf-8">
<title>bridge</title>
<p>bridge benchmark</p>
<script>
"use strict";
(async () => {
  const query = new URLSearchParams(location.search);
  const calls = Number(query.get("calls") || 1000);
  const batches = Number(query.get("batches") || 7);
  const ipc = window.__OSTREL_IPC__;
  const bare = (url, init) => fetch(url, init).then((response) => response.text())
      .then((text) => JSON.parse(text));
  const page = "0123456789abcdef0123456789abcdef";
  const ways = ipc ? {
    sync: () => ipc.invoke("get_workbench_host_target"),
    async: () => ipc.invoke("bench_async"),
    command: () => ipc.invoke("list_workbench_sidecar_status"),
  } : {
    sync: () => bare("app://localhost/call", { method: "POST", body: "{}" }),
    async: () => bare("app://localhost/call-async", { method: "POST", body: "{}" }),
    cross: () => bare("peer://localhost/call", {
      method: "POST", body: "{}",
      headers: { "Content-Type": "application/json", "Ostrel-Page": page },
    }),
    script: () => window.__BARE_BRIDGE__.invoke("get_workbench_host_target"),
  };
  const report = (value) => ipc ? ipc.invoke("bench_report", { value })
      : fetch("app://localhost/report", { method: "POST", body: JSON.stringify(value) });
  const times = {};
  try {
    for (const name of Object.keys(ways)) {
      times[name] = [];
      for (let i = 0; i < 200; ++i) await ways[name]();  // warm-up
    }
    for (let b = 0; b < batches; ++b) {
      for (const name of Object.keys(ways)) {
        const start = performance.now();
        for (let i = 0; i < calls; ++i) await ways[name]();
        times[name].push((performance.now() - start) / calls);
      }
    }
    const result = {};
    for (const [name, list] of Object.entries(times)) {
      list.sort((a, b) => a - b);
      result[name] = list[Math.floor(list.length / 2)];
    }
    await report(result);
  } catch (error) {
    await report({ failure: String(error && error.message || error) });
  }
})();
</script>
)html";
}

}  // namespace ostrel::bench::bridge
