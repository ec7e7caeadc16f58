#pragma once
// Native dialogs and launches of the platform, as the shell offers them. The
// desktop backend shows real panels; the headless one answers from a script.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/launch.hpp"
#include "support/result.hpp"

namespace ostrel::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileDialogOptions {
  std::string title;
  std::optional<std::filesystem::path> directory;
  std::string file_name;     // suggested name of a save panel
  bool multiple = false;     // open: several entries
  bool directories = false;  // open: folders instead of files
  std::vector<FileFilter> filters;
  std::string parent_label;  // the window the panel belongs to; empty for none
};

enum class MessageKind { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo };

struct MessageDialogOptions {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
  MessageButtons buttons = MessageButtons::Ok;
  std::string parent_label;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen entries, or nullopt when the user cancelled.
  virtual Result<std::optional<std::vector<std::filesystem::path>>> open(
      const FileDialogOptions &options) = 0;
  virtual Result<std::optional<std::filesystem::path>> save(const FileDialogOptions &options) = 0;
  // True when the user confirmed (Ok or Yes).
  virtual Result<bool> message(const MessageDialogOptions &options) = 0;
};

// Launches are the platform's; the shell hands them to its backend's launcher.
using platform::Launcher;
using platform::LaunchKind;
using platform::LaunchRequest;

}  // namespace ostrel::shell
