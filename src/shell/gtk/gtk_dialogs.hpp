#pragma once
// Native panels: GtkFileChooserNative for open and save (every save panel
// confirms an overwrite) and GtkMessageDialog. Called from any thread: the
// panel runs on the main thread and the caller waits for the answer.

#include "shell/dialogs.hpp"

namespace ostrel::shell::gtk {

class GtkBackend;

class GtkDialogs : public Dialogs {
 public:
  explicit GtkDialogs(GtkBackend &backend) : backend_(backend) {}

  Result<std::optional<std::vector<std::filesystem::path>>> open(
      const FileDialogOptions &options) override;
  Result<std::optional<std::filesystem::path>> save(const FileDialogOptions &options) override;
  Result<bool> message(const MessageDialogOptions &options) override;

 private:
  GtkBackend &backend_;
};

}  // namespace ostrel::shell::gtk
