/*
 * Runs one GTK window with a WebKit view and translates between GTK signals and the application.
 * Signals reach free functions in the anonymous namespace, which unpack them and call the
 * `handle_` methods; those report to the App obtained from the backend, or stay quiet when there
 * is no App or the backend is stopping. Requests go the other way through the Window operations,
 * which first ask `usable` for the main thread and a live window. `window_` and `view_` are
 * cleared together, and null means the window is gone. Navigations are judged against the
 * application's own pages before WebKit may follow them.
 */
#include "shell/gtk/gtk_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "shell/app.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/window_fit.hpp"
#include "support/log.hpp"

namespace ostrel::shell::gtk {
namespace {

constexpr std::string_view kTarget = "shell::gtk";

// GTK destroys the window when this signal returns FALSE, so the answer of `handle_delete` (true:
// close) is inverted here.
gboolean on_delete(GtkWidget *, GdkEvent *, gpointer self) {
  return static_cast<GtkWebWindow *>(self)->handle_delete() ? FALSE : TRUE;
}

void on_destroy(GtkWidget *, gpointer self) { static_cast<GtkWebWindow *>(self)->handle_destroy(); }

gboolean on_window_state(GtkWidget *, GdkEventWindowState *event, gpointer self) {
  // The same event reports maximizing, focus and other states; the mask tells whether fullscreen
  // is among what changed.
  if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN)
    static_cast<GtkWebWindow *>(self)->handle_fullscreen(
        (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  return FALSE;
}

gboolean on_configure(GtkWidget *, GdkEventConfigure *event, gpointer self) {
  static_cast<GtkWebWindow *>(self)->handle_configure(event->x, event->y, event->width,
                                                      event->height);
  return FALSE;
}

void on_load_changed(WebKitWebView *, WebKitLoadEvent event, gpointer self) {
  auto *window = static_cast<GtkWebWindow *>(self);
  if (event == WEBKIT_LOAD_STARTED) window->handle_load(false);
  // The old document is gone once the new one is committed (a load that
  // starts may still fail or turn into a download and leave it in place).
  if (event == WEBKIT_LOAD_COMMITTED) window->handle_commit();
  // WebKit reports FINISHED after a failed load too, so a finished load does not prove that the
  // page arrived.
  if (event == WEBKIT_LOAD_FINISHED) window->handle_load(true);
}

// Reduces WebKit's navigation types to the causes the policy knows. Reloads, moves through the
// history and loads started by scripts all end up as `other`.
NavigationCause cause_of(WebKitNavigationAction *action) {
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      return NavigationCause::link;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return NavigationCause::form;
    default:
      return NavigationCause::other;
  }
}

std::string_view describe(const Navigation &navigation) {
  // The form is tested first because a form can also ask for a new window, and the plain
  // new-window wording would hide that it was a form.
  if (navigation.cause == NavigationCause::form)
    return navigation.new_window ? "a form sent to a new window"
                                 : "a form sent out of the application";
  if (navigation.new_window) return "a new window";
  if (navigation.dropped) return "a drop";
  return "a navigation out of the application";
}

// The addresses a drag over the view carries, as the page will be given them.
void on_drag_data(GtkWidget *, GdkDragContext *context, gint, gint, GtkSelectionData *data, guint,
                  guint, gpointer self) {
  std::vector<std::string> addresses;
  // Cuts at the first carriage return or line feed: "a\r\nb" gives "a". Without a line break,
  // `find_first_of` gives npos and the whole text is kept.
  auto first_line = [](std::string_view text) {
    text = text.substr(0, text.find_first_of("\r\n"));
    return std::string(text);
  };
  // The formats are tried from the most exact to the least, and the first that yields something is
  // used. The URI list and the text are copies to be freed here; the raw data still belongs to the
  // selection and must not be freed.
  if (gchar **uris = gtk_selection_data_get_uris(data)) {
    for (gchar **uri = uris; *uri != nullptr; ++uri) addresses.emplace_back(*uri);
    g_strfreev(uris);
  } else if (guchar *text = gtk_selection_data_get_text(data)) {
    addresses.push_back(first_line(reinterpret_cast<const char *>(text)));
    g_free(text);
  } else if (const guchar *raw = gtk_selection_data_get_data(data);
             raw != nullptr && gtk_selection_data_get_length(data) > 0) {
    // _NETSCAPE_URL: the address, a line feed, its title.
    addresses.push_back(first_line(std::string_view(
        reinterpret_cast<const char *>(raw),
        static_cast<std::size_t>(gtk_selection_data_get_length(data)))));
  }
  // The context is passed on only to tell one drag from the next.
  static_cast<GtkWebWindow *>(self)->handle_drag_data(context, std::move(addresses));
}

// The address without its query or fragment: enough to say where, nothing of what.
std::string_view without_query(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

// Judges the navigation and carries out what was decided; true when the
// window does not follow it.
bool keep_page(GtkWebWindow &window, WebKitWebView *view, WebKitNavigationAction *action,
               bool new_window) {
  WebKitURIRequest *request = webkit_navigation_action_get_request(action);
  const char *target = request ? webkit_uri_request_get_uri(request) : nullptr;
  // While a navigation is being decided this is still the address of the page that is shown, so
  // the policy sees where the request comes from.
  const char *page = webkit_web_view_get_uri(view);
  Navigation navigation;
  // The strings of WebKit may be null; an empty address stands for that in the judgement.
  navigation.page = page ? page : "";
  navigation.target = target ? target : "";
  navigation.cause = cause_of(action);
  navigation.user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
  // WebKit has no navigation type for a drop. It is inferred from three signs together: neither
  // link nor form, no user gesture, and a target that the last drag over the view carried.
  navigation.dropped = navigation.cause == NavigationCause::other && !navigation.user_gesture &&
                       is_dragged_address(navigation.target, window.dragged());
  navigation.new_window = new_window;
  switch (judge_navigation(navigation, app_pages())) {
    case NavigationVerdict::follow:
      return false;
    case NavigationVerdict::open_outside:
      // The target is copied into a string of its own before the application is called.
      window.handle_link_out(std::string(navigation.target));
      return true;
    case NavigationVerdict::refuse:
      // Refusals are logged only when the page being kept is one of the application's. The address
      // is cut first, so "page?id=7" is written as "page".
      if (navigation.page.starts_with(app_pages()))
        log::info(kTarget, "{} keeps the application's page: refused {} to {}", window.label(),
                  describe(navigation), without_query(navigation.target));
      return true;
  }
  // Reached only by a value outside the enumeration; the page is then kept, as for a refusal.
  return true;
}

gboolean on_decide_policy(WebKitWebView *view, WebKitPolicyDecision *decision,
                          WebKitPolicyDecisionType type, gpointer self) {
  // A new window is judged when the page asks for it (create).
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  // FALSE leaves the decision to WebKit's default handling, which goes on with the navigation.
  if (!keep_page(*static_cast<GtkWebWindow *>(self), view, action, false)) return FALSE;
  // Ignoring cancels the navigation, and TRUE then tells WebKit that the decision has been made,
  // so its default does not run as well.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A page asks for a new window (a link to a new window that its page script
// did not take, a form sent to one, window.open): the application opens no
// window for it.
GtkWidget *on_create(WebKitWebView *view, WebKitNavigationAction *action, gpointer self) {
  // The result does not matter, since no window is created either way. The call is made for its
  // effects: opening the target outside, or logging the refusal.
  keep_page(*static_cast<GtkWebWindow *>(self), view, action, true);
  return nullptr;
}

gboolean on_web_process_terminated(WebKitWebView *, WebKitWebProcessTerminationReason reason,
                                   gpointer self) {
  log::warn(kTarget, "the web process of {} ended ({})", static_cast<GtkWebWindow *>(self)->label(),
            static_cast<int>(reason));
  return FALSE;
}

}  // namespace

GtkWebWindow::GtkWebWindow(GtkBackend &backend, GtkApplication *application,
                           WebKitUserContentManager *content, const WindowConfig &config,
                           const std::string &page_url)
    : backend_(backend), label_(config.label) {
  window_ = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  // GTK centres a window in the work area of the pointer's monitor: the same
  // area holds it when it must not overflow the screen.
  WindowPlacement placement{config.width, config.height, std::nullopt};
  if (config.prevent_overflow) {
    if (auto area = pointer_monitor_area(window_))
      placement = place_window(config, *area);
    else
      log::warn(kTarget, "no monitor to fit the window {} to", label_);
  }
  // Created before the signals are connected, because the configure, fullscreen and destroy
  // handlers use it without a null check.
  chrome_ = std::make_shared<GtkChrome>(placement.width, placement.height);
  gtk_window_set_default_size(GTK_WINDOW(window_), placement.width, placement.height);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);

  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  // The view gets its own copy of the label, which GLib frees together with the view.
  g_object_set_data_full(G_OBJECT(view_), "ostrel-label", g_strdup(label_.c_str()), g_free);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  // Each handler receives a bare `this`. They must be disconnected before this object goes, which
  // `handle_destroy` and `discard` do by looking for that same pointer.
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);

  // Loading starts only after the signals are connected, so the first page's load events and
  // policy decision reach the handlers.
  webkit_web_view_load_uri(view_, page_url.c_str());
  gtk_widget_show(GTK_WIDGET(view_));
  // Must be set before the window is shown, since it applies when the window is mapped.
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), config.focused);
  if (config.visible) {
    gtk_widget_show(window_);
    // Also where no window manager hands out the focus.
    if (config.focused) gtk_window_present(GTK_WINDOW(window_));
  }
}

GtkWebWindow::~GtkWebWindow() = default;

// Every operation of the Window interface passes here first. The thread is checked before
// `window_` is read, because that pointer is changed on the main thread without a lock.
Status GtkWebWindow::usable(const char *operation) const {
  if (!backend_.on_main_thread())
    return fail(std::string("window ") + operation + " must run on the main thread");
  if (!window_) return fail("window not found");
  return ok();
}

Result<std::string> GtkWebWindow::title() const {
  OSTREL_TRY(usable("title"));
  const char *text = gtk_window_get_title(GTK_WINDOW(window_));
  return std::string(text ? text : "");
}

Status GtkWebWindow::hide() {
  OSTREL_TRY(usable("hide"));
  gtk_widget_hide(window_);
  return ok();
}

Status GtkWebWindow::show() {
  OSTREL_TRY(usable("show"));
  gtk_widget_show(window_);
  return ok();
}

Status GtkWebWindow::unminimize() {
  OSTREL_TRY(usable("unminimize"));
  gtk_window_deiconify(GTK_WINDOW(window_));
  return ok();
}

Status GtkWebWindow::set_focus() {
  OSTREL_TRY(usable("set_focus"));
  gtk_window_present(GTK_WINDOW(window_));
  return ok();
}

// Tells whether the widget is shown, not whether the user can see it: a minimized window still
// counts as visible.
Result<bool> GtkWebWindow::is_visible() const {
  OSTREL_TRY(usable("is_visible"));
  return gtk_widget_get_visible(window_) != FALSE;
}

// Answers what the last window-state event reported. Right after `set_fullscreen` it may still
// give the old value.
Result<bool> GtkWebWindow::is_fullscreen() const {
  OSTREL_TRY(usable("is_fullscreen"));
  return fullscreen_;
}

// Only asks the window manager. `fullscreen_`, the chrome and the observers follow in
// `handle_fullscreen`, once the change is reported.
Status GtkWebWindow::set_fullscreen(bool fullscreen) {
  OSTREL_TRY(usable("set_fullscreen"));
  if (fullscreen)
    gtk_window_fullscreen(GTK_WINDOW(window_));
  else
    gtk_window_unfullscreen(GTK_WINDOW(window_));
  return ok();
}

Status GtkWebWindow::close() {
  OSTREL_TRY(usable("close"));
  // As the user's close: after the current task, the hooks decide.
  std::string label = label_;
  // The task captures the backend and the label instead of `this`, because the window may be gone
  // before it runs. It then looks the window up again and does nothing when there is none.
  GtkBackend *backend = &backend_;
  return backend_.post([backend, label] {
    if (auto window = backend->gtk_window(label)) window->request_close();
  });
}

// Closes without asking the close hooks. The destroy signal leads to `handle_destroy`, which does
// the bookkeeping and delivers the destroyed event.
Status GtkWebWindow::destroy() {
  OSTREL_TRY(usable("destroy"));
  gtk_widget_destroy(window_);
  return ok();
}

// Observers are never removed: each one runs at every exit from fullscreen for as long as the
// window lives.
Status GtkWebWindow::observe_fullscreen_exit(std::function<void()> observer) {
  OSTREL_TRY(usable("observe_fullscreen_exit"));
  exit_observers_.push_back(std::move(observer));
  return ok();
}

Result<std::shared_ptr<WindowChrome>> GtkWebWindow::native_chrome() {
  OSTREL_TRY(usable("native_chrome"));
  return std::shared_ptr<WindowChrome>(chrome_);
}

Status GtkWebWindow::evaluate(const std::string &script, std::string_view page_prefix) {
  OSTREL_TRY(usable("evaluate"));
  const char *uri = webkit_web_view_get_uri(view_);
  // A page with another address, or none yet, is not an error: the script is dropped and the
  // caller gets success.
  if (!uri || !std::string_view(uri).starts_with(page_prefix)) return ok();
  // The length is passed along, so the script may contain null characters. No callback is given,
  // so neither its result nor an exception in it is reported back.
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  return ok();
}

void GtkWebWindow::discard() {
  if (!window_) return;
  GtkWidget *window = window_;
  // The handlers go before the widget is destroyed; otherwise the destroy signal would run
  // `handle_destroy` and deliver events.
  g_signal_handlers_disconnect_by_data(window, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  window_ = nullptr;
  view_ = nullptr;
  gtk_widget_destroy(window);
}

// Does for a close from code what GTK does for the user's: asks `handle_delete`, then destroys the
// widget if the close is allowed.
void GtkWebWindow::request_close() {
  if (!window_) return;
  if (handle_delete()) gtk_widget_destroy(window_);
}

bool GtkWebWindow::handle_delete() {
  App *app = backend_.app();
  // With no application to ask, or while the backend stops, nothing may hold the window open.
  if (!app || backend_.stopping()) return true;
  return app->deliver_window_event(*this, WindowEvent::close_requested());
}

void GtkWebWindow::handle_destroy() {
  // A widget can emit its destroy signal more than once; cleared pointers mark the work as done.
  if (!window_) return;
  auto self = backend_.gtk_window(label_);  // keeps this alive through the hooks
  // Disconnecting while the pointers are still set keeps later signals of the dying widgets from
  // reaching this object.
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  window_ = nullptr;
  view_ = nullptr;
  // The backend is told first, then the chrome, and the application's hooks come last. By then
  // `window_` is null, so a hook that calls an operation on this window gets "window not found".
  backend_.window_destroyed(label_);
  chrome_->window_will_close();
  if (App *app = backend_.app(); app && !backend_.stopping())
    app->deliver_window_event(*this, WindowEvent::destroyed());
}

void GtkWebWindow::handle_fullscreen(bool fullscreen) {
  // Repeated reports of the same state end here, so the chrome, the event and the observers run
  // once per real change.
  if (fullscreen == fullscreen_) return;
  fullscreen_ = fullscreen;
  chrome_->window_full_screen(fullscreen);
  App *app = backend_.app();
  if (!app || backend_.stopping()) return;
  app->deliver_window_event(*this, WindowEvent::fullscreen_changed(fullscreen));
  // Only leaving fullscreen goes on to the observers. While the backend stops they are not run
  // either, because of the return above.
  if (fullscreen) return;
  auto observers = exit_observers_;  // an observer may register another
  for (auto &observer : observers) {
    // Caught per observer, so that one throwing a standard exception does not keep the rest from
    // running or unwind into GTK's C code.
    try {
      observer();
    } catch (const std::exception &e) {
      log::error(kTarget, "fullscreen-exit observer failed: {}", e.what());
    }
  }
}

void GtkWebWindow::handle_configure(int x, int y, int width, int height) {
  if (!window_) return;
  chrome_->window_configured(Rect{static_cast<double>(x), static_cast<double>(y),
                                  static_cast<double>(width), static_cast<double>(height)});
}

void GtkWebWindow::handle_commit() {
  App *app = backend_.app();
  if (!app || backend_.stopping() || !view_) return;
  app->page_replaced(label_);
}

void GtkWebWindow::handle_link_out(const std::string &url) {
  App *app = backend_.app();
  if (!app || backend_.stopping() || !view_) return;
  app->open_link(label_, url);
}

void GtkWebWindow::handle_drag_data(const void *drag, std::vector<std::string> addresses) {
  // One drag can deliver its data several times, in different formats, and these are merged: "a",
  // "b" followed by "b", "c" leaves "a", "b", "c". A different context pointer starts an empty
  // list. The list outlives the drag, because `keep_page` needs it when the drop turns into a
  // navigation.
  if (drag != drag_) dragged_.clear();
  drag_ = drag;
  for (auto &address : addresses)
    if (std::find(dragged_.begin(), dragged_.end(), address) == dragged_.end())
      dragged_.push_back(std::move(address));
}

void GtkWebWindow::handle_load(bool finished) {
  App *app = backend_.app();
  if (!app || backend_.stopping() || !view_) return;
  // The address is null until the view has one; the event then carries an empty string.
  const char *uri = webkit_web_view_get_uri(view_);
  app->deliver_page_load(PageLoad{
      label_, finished ? PageLoadEvent::Finished : PageLoadEvent::Started, uri ? uri : ""});
}

}  // namespace ostrel::shell::gtk
