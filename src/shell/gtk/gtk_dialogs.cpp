/*
 * Shows native file and message dialogs and returns the user's choice to a caller on any thread.
 * Each public method wraps its GTK work in a closure and passes it to on_main_and_wait(), which
 * runs it on the main thread and blocks until there is a result. Cancelling is a normal outcome,
 * kept apart from errors: an empty optional for files, false for messages.
 */
#include "shell/gtk/gtk_dialogs.hpp"

#include <gtk/gtk.h>

#include <future>

#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/gtk_window.hpp"

namespace ostrel::shell::gtk {
namespace {

using Paths = std::vector<std::filesystem::path>;

// Runs fn on the main thread and waits for its result. A task the loop drops
// unrun (it ended meanwhile) breaks the promise, which reads as an error.
template <class T, class F>
Result<T> on_main_and_wait(GtkBackend &backend, F fn) {
  // Must run directly here: posting and then waiting would block the very loop that has to run the
  // task.
  if (backend.on_main_thread()) return fn();
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  OSTREL_TRY(backend.post([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); }));
  // Gives up this thread's share of the promise, leaving the task as its only owner. Otherwise a
  // task destroyed unrun would not break the promise, and the wait below would never end.
  promise.reset();
  try {
    return future.get();
  } catch (const std::future_error &) {
    return fail("the event loop stopped before the dialog was shown");
  }
}

// Null, meaning a dialog without a parent, when no label is given or the window or its widget is
// gone.
GtkWindow *parent_of(GtkBackend &backend, const std::string &label) {
  if (label.empty()) return nullptr;
  auto window = backend.gtk_window(label);
  return window && window->widget() ? GTK_WINDOW(window->widget()) : nullptr;
}

void add_filters(GtkFileChooser *chooser, const std::vector<FileFilter> &filters) {
  for (const auto &f : filters) {
    GtkFileFilter *filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // Extensions come without the dot: "png" becomes the pattern "*.png".
    for (const auto &ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// Builds the panel, runs it and returns the chosen file names, or nullopt when cancelled.
std::optional<Paths> run_chooser(GtkBackend &backend, const FileDialogOptions &options,
                                 GtkFileChooserAction action) {
  const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  GtkFileChooserNative *native = gtk_file_chooser_native_new(
      options.title.empty() ? nullptr : options.title.c_str(),
      parent_of(backend, options.parent_label), action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser *chooser = GTK_FILE_CHOOSER(native);
  if (options.directory) gtk_file_chooser_set_current_folder(chooser, options.directory->c_str());
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!options.file_name.empty())
      gtk_file_chooser_set_current_name(chooser, options.file_name.c_str());
  } else {
    gtk_file_chooser_set_select_multiple(chooser, options.multiple ? TRUE : FALSE);
  }
  add_filters(chooser, options.filters);

  std::optional<Paths> out;
  // Runs a nested main loop, so events and posted tasks are still handled while the panel is open.
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
    out.emplace();
    GSList *names = gtk_file_chooser_get_filenames(chooser);
    for (GSList *n = names; n; n = n->next) {
      out->emplace_back(static_cast<char *>(n->data));
      // GTK hands over both the strings and the list: each name is freed once copied, and the list
      // nodes after the loop.
      g_free(n->data);
    }
    g_slist_free(names);
  }
  g_object_unref(native);
  return out;
}

}  // namespace

Result<std::optional<Paths>> GtkDialogs::open(const FileDialogOptions &options) {
  GtkBackend &backend = backend_;
  // The options are captured by copy, so the closure does not depend on the caller's object once
  // it is queued.
  return on_main_and_wait<std::optional<Paths>>(backend, [&backend, options] {
    return Result<std::optional<Paths>>(run_chooser(backend, options,
                                                    options.directories
                                                        ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                        : GTK_FILE_CHOOSER_ACTION_OPEN));
  });
}

Result<std::optional<std::filesystem::path>> GtkDialogs::save(const FileDialogOptions &options) {
  GtkBackend &backend = backend_;
  using Out = std::optional<std::filesystem::path>;
  return on_main_and_wait<Out>(backend, [&backend, options]() -> Result<Out> {
    auto picked = run_chooser(backend, options, GTK_FILE_CHOOSER_ACTION_SAVE);
    if (!picked || picked->empty()) return Out();
    return Out(picked->front());
  });
}

Result<bool> GtkDialogs::message(const MessageDialogOptions &options) {
  GtkBackend &backend = backend_;
  return on_main_and_wait<bool>(backend, [&backend, options]() -> Result<bool> {
    // Indexed by the numeric value of the enum, as is the next table. Entries must keep the enum's
    // order, and a new enumerator needs an entry here.
    static const GtkMessageType kinds[] = {GTK_MESSAGE_INFO, GTK_MESSAGE_WARNING,
                                           GTK_MESSAGE_ERROR};
    static const GtkButtonsType buttons[] = {GTK_BUTTONS_OK, GTK_BUTTONS_OK_CANCEL,
                                             GTK_BUTTONS_YES_NO};
    // The text goes through "%s", so a message such as "100% done" is shown as it is and not read
    // as a format.
    GtkWidget *dialog = gtk_message_dialog_new(
        parent_of(backend, options.parent_label), GTK_DIALOG_MODAL,
        kinds[static_cast<int>(options.kind)], buttons[static_cast<int>(options.buttons)], "%s",
        options.message.c_str());
    if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Cancel, No and closing the dialog all give false, even when OK is the only button.
    return response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
  });
}

}  // namespace ostrel::shell::gtk
