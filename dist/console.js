// Host console: calls the native commands through the bridge that the desktop
// backend injects, and shows their answers and the events the host sends.
"use strict";

(function () {
  // The 65 commands by subsystem; each with a template of its JSON arguments.
  const GROUPS = [
    { title: "Application shell", commands: [
      ["register_html_preview", { html: "" }],
      ["release_html_preview", { id: "" }],
      ["align_meeting_window_controls", {}],
    ] },
    { title: "Diagnostics and logs", commands: [
      ["append_error_log", { payload: {} }],
      ["append_contacts_ui_log", { payload: {} }],
      ["veltan_open_startup_logs", {}],
      ["veltan_startup_log_location", {}],
      ["collect_feedback_diagnostics", { jobId: "", accountId: "" }],
      ["cancel_feedback_diagnostics", { jobId: "" }],
    ] },
    { title: "Local server", commands: [
      ["veltan_server_bootstrap", { accountId: "", directory: null }],
      ["veltan_server_business_connection", { accountId: "" }],
      ["veltan_server_logout", { accountId: "" }],
      ["veltan_server_import_session", { session: {} }],
      ["veltan_server_retry_engine", { accountId: "" }],
      ["veltan_server_access_token", { accountId: "", rejectedTokenHash: null, currentOnly: null }],
      ["veltan_server_desktop_data_dir", {}],
      ["veltan_server_service_endpoints", {}],
    ] },
    { title: "Workbench sidecars", commands: [
      ["install_workbench_sidecar", { input: {}, authContext: {} }],
      ["ensure_workbench_sidecar", { input: {}, authContext: {} }],
      ["repair_workbench_sidecar", { input: {}, authContext: {} }],
      ["restart_workbench_sidecar", { input: {}, authContext: {} }],
      ["restart_installed_workbench_sidecars", { authContext: {} }],
      ["stop_workbench_sidecar", { input: {} }],
      ["stop_all_workbench_sidecars", {}],
      ["list_workbench_sidecar_status", {}],
      ["list_installed_workbenches", {}],
      ["get_workbench_host_target", {}],
      ["mark_workbench_sync_state", { input: {} }],
    ] },
    { title: "Updates, login, account and network", commands: [
      ["check_desktop_update", { serviceBaseUrl: "", accessToken: "", diagnostics: "" }],
      ["download_desktop_update", { progress: "", diagnostics: "" }],
      ["install_desktop_update", {}],
      ["veltan_network_proxy_get", {}],
      ["veltan_network_proxy_save", { settings: { mode: "system", url: null } }],
      ["veltan_network_proxy_test", { settings: { mode: "system", url: null } }],
      ["start_desktop_login_listener", { state: "" }],
      ["open_desktop_login_legal_url", { url: "" }],
      ["get_gateway_account", { resource: "", accessToken: "", days: null, groupBy: null }],
      ["reset_gateway_token_limit", { gatewayBaseUrl: "", accessToken: "", idempotencyKey: "" }],
    ] },
    { title: "Files, workspace and exports", commands: [
      ["pick_chat_attachment_files", { folder: false }],
      ["read_picked_local_file", { rid: 0 }],
      ["pick_memory_upload_files", {}],
      ["stage_chat_folder", { directory: "", name: "", files: [] }],
      ["stage_chat_attachment", { directory: "", name: "", base64: "" }],
      ["pick_drive_upload_items", { selectionId: "" }],
      ["pick_drive_upload_folder", { selectionId: "" }],
      ["read_drive_upload_file", { selectionId: "", relativePath: "" }],
      ["release_drive_upload_folder", { selectionId: "" }],
      ["save_drive_file", { suggestedName: "", bytes: [] }],
      ["drive_thumbnail", { key: "", name: "", localPath: null, data: null, cacheOnly: null, renderedPng: null }],
      ["get_desktop_file_icon", { path: "", pixels: null }],
      ["save_chat_image", { suggestedName: "", mime: "", base64: "" }],
      ["read_svg_image", { path: "" }],
      ["read_artifact_file", { path: "", imageOnly: null }],
      ["open_artifact_path", { path: "" }],
      ["reveal_artifact_path", { path: "" }],
      ["inspect_library_file", { path: "" }],
      ["stat_workspace_artifacts", { directory: "", paths: [] }],
      ["list_artifact_open_targets", {}],
      ["open_artifact_with_target", { path: "", targetId: "" }],
      ["search_workspace_files", { directory: "", query: "" }],
      ["export_meeting_minutes", { title: "", date: "", markdown: "", directory: null }],
      ["validate_meeting_export_directory", { directory: "" }],
      ["save_recipe_file", { suggestedFilename: "", content: "" }],
      ["save_recipe_bundle_file", null],
      ["save_migration_bundle", null],
    ] },
  ];

  const EVENTS = ["workbench-sidecar-status-changed", "desktop-login-callback", "desktop-login-error"];

  const $ = (id) => document.getElementById(id);
  const bridge = window.__OSTREL_IPC__;
  const hasBridge = !!bridge && typeof bridge.invoke === "function";
  let selected = null;
  let selectedButton = null;

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // Byte answers arrive as buffers; show their size and first bytes.
  function describe(value) {
    if (value instanceof ArrayBuffer) value = new Uint8Array(value);
    if (ArrayBuffer.isView(value)) {
      const head = Array.from(value.slice(0, 32), (b) => b.toString(16).padStart(2, "0")).join(" ");
      return `${value.byteLength} bytes\n${head}${value.byteLength > 32 ? " …" : ""}`;
    }
    if (value === undefined) return "undefined";
    return JSON.stringify(value, null, 2);
  }

  function showOutput(kind, text) {
    const out = $("call-output");
    out.dataset.kind = kind;
    out.textContent = text;
  }

  function select(name, template, button) {
    selected = name;
    if (selectedButton) selectedButton.setAttribute("aria-pressed", "false");
    selectedButton = button;
    button.setAttribute("aria-pressed", "true");
    $("selected-command").textContent = name;
    $("selected-hint").textContent = template === null
      ? "Takes a raw byte body; from this console it is sent JSON and refuses it."
      : "Edit the arguments, then invoke.";
    $("command-args").value = JSON.stringify(template || {}, null, 2);
    $("invoke-button").disabled = !hasBridge;
    $("call-status").textContent = "";
  }

  function renderCommands() {
    const root = $("command-groups");
    let count = 0;
    for (const group of GROUPS) {
      const section = el("section", "group");
      section.append(el("h3", "", `${group.title} (${group.commands.length})`));
      const list = el("ul");
      for (const [name, template] of group.commands) {
        const item = el("li");
        item.dataset.name = name;
        const button = el("button", "", name);
        button.type = "button";
        button.setAttribute("aria-pressed", "false");
        button.addEventListener("click", () => select(name, template, button));
        item.append(button);
        list.append(item);
        count += 1;
      }
      section.append(list);
      root.append(section);
    }
    document.documentElement.dataset.commandCount = String(count);
  }

  function applyFilter() {
    const needle = $("command-filter").value.trim().toLowerCase();
    for (const section of document.querySelectorAll(".group")) {
      let visible = 0;
      for (const item of section.querySelectorAll("li")) {
        item.hidden = needle !== "" && !item.dataset.name.includes(needle);
        if (!item.hidden) visible += 1;
      }
      section.hidden = visible === 0;
    }
  }

  async function invokeSelected() {
    if (!selected || !hasBridge) return;
    let args;
    try {
      args = JSON.parse($("command-args").value || "{}");
    } catch (err) {
      showOutput("error", `The arguments are not valid JSON: ${err.message}`);
      return;
    }
    const name = selected;
    const started = performance.now();
    $("call-status").textContent = `Calling ${name}…`;
    try {
      const answer = await bridge.invoke(name, args);
      showOutput("ok", describe(answer));
      if (name === "register_html_preview" && typeof answer === "string") showPreview(answer);
      $("call-status").textContent = `${name} answered in ${Math.round(performance.now() - started)} ms`;
    } catch (error) {
      showOutput("error", describe(error));
      $("call-status").textContent = `${name} failed after ${Math.round(performance.now() - started)} ms`;
    }
  }

  // A registered preview, shown in a frame without scripts or same-origin rights.
  function showPreview(id) {
    const frame = $("preview-frame");
    frame.src = `veltan-preview://localhost/${encodeURIComponent(id)}`;
    frame.hidden = false;
  }

  function addEvent(name, payload) {
    const item = el("li");
    item.append(el("span", "event-time", new Date().toLocaleTimeString()));
    item.append(el("span", "event-name", name));
    item.append(el("pre", "event-payload", describe(payload)));
    $("event-list").prepend(item);
    $("events-empty").hidden = true;
  }

  function start() {
    renderCommands();
    $("command-filter").addEventListener("input", applyFilter);
    $("invoke-button").addEventListener("click", invokeSelected);
    $("clear-events").addEventListener("click", () => {
      $("event-list").replaceChildren();
      $("events-empty").hidden = false;
    });

    const state = $("bridge-state");
    if (hasBridge) {
      state.dataset.state = "available";
      state.textContent = "Connected to the host";
      if (typeof bridge.listen === "function") {
        for (const name of EVENTS) bridge.listen(name, (payload) => addEvent(name, payload));
      }
    } else {
      state.dataset.state = "missing";
      state.textContent = "Bridge not available";
      showOutput("error", "The host bridge is not available: this page is not running inside the Ostrel desktop host, so commands cannot be called.");
    }
    document.documentElement.dataset.bridge = hasBridge ? "available" : "missing";
    document.documentElement.dataset.consoleReady = "true";
  }

  start();
})();
