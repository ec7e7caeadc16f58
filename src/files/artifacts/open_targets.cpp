/*
 * Matches a fixed table of applications against the programs found on this machine, builds a menu
 * from the matches, and opens a file with the entry that was picked. The picked id comes back to
 * open_file, which checks the file, the id and the file type and then searches for the program
 * again, so the menu may be out of date without harm to the result. The ids "default" and "finder"
 * have no table row and go to the desktop launcher, while table rows go to the Starter passed by
 * the caller. start_program does the actual spawning for such a Starter and watches briefly for an
 * early failure.
 */
#include "files/artifacts/open_targets.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <system_error>

#include "platform/process.hpp"
#include "shell/paths.hpp"
#include "support/utf8.hpp"

namespace ostrel::artifact_open_targets {

namespace fs = std::filesystem;
using shell::Json;
using Texts = std::span<const std::string_view>;

namespace {

// Extensions are written in lower case and without the dot, because open_file brings the file's
// extension to that form and then compares exactly. An entry such as ".MD" would never match.
constexpr std::string_view kEditor[] = {
    "md",   "markdown", "txt", "json", "jsonl", "py",   "js",  "jsx", "ts",  "tsx", "html",
    "htm",  "css",      "scss", "csv", "tsv",   "yaml", "yml", "xml", "toml", "ini", "log",
    "sql",  "sh",       "bash", "zsh", "rs",    "go",   "java", "kt", "swift", "c",  "cpp",
    "h",    "hpp",      "svg",  "r",   "rb",    "php",  "vue", "svelte"};
constexpr std::string_view kWordExt[] = {"doc", "docx", "rtf", "odt", "txt"};
constexpr std::string_view kExcelExt[] = {"xls", "xlsx", "xlsm", "csv", "tsv", "ods"};
constexpr std::string_view kPowerPointExt[] = {"ppt", "pptx", "odp"};
constexpr std::string_view kPagesExt[] = {"doc", "docx", "rtf", "txt", "pages"};
constexpr std::string_view kNumbersExt[] = {"xls", "xlsx", "csv", "tsv", "numbers"};
constexpr std::string_view kKeynoteExt[] = {"ppt", "pptx", "key"};
// Shared by the rows of both complete office suites, so an added extension appears for both.
constexpr std::string_view kOfficeExt[] = {"doc", "docx", "rtf", "odt", "txt", "pdf", "xls",
                                           "xlsx", "xlsm", "csv", "ods", "ppt", "pptx", "odp"};
constexpr std::string_view kPreviewExt[] = {"pdf", "png", "jpg",  "jpeg", "webp", "gif",
                                            "bmp", "tif", "tiff", "heic", "svg"};
constexpr std::string_view kHtmlExt[] = {"html", "htm"};

constexpr std::string_view kVscodeMac[] = {"Visual Studio Code.app", "Code.app"};
constexpr std::string_view kVscodeWin[] = {"Programs/Microsoft VS Code/Code.exe",
                                           "Microsoft VS Code/Code.exe"};
constexpr std::string_view kVscodeLinux[] = {"code", "code-oss"};
constexpr std::string_view kCursorMac[] = {"Cursor.app", "Cursor Preview.app",
                                           "Cursor Nightly.app"};
constexpr std::string_view kCursorWin[] = {"Programs/cursor/Cursor.exe", "Cursor/Cursor.exe"};
constexpr std::string_view kCursorLinux[] = {"cursor"};
constexpr std::string_view kAntigravityMac[] = {"Antigravity.app"};
constexpr std::string_view kAntigravityWin[] = {"Programs/Antigravity/Antigravity.exe",
                                                "Antigravity/Antigravity.exe"};
constexpr std::string_view kAntigravityLinux[] = {"antigravity", "antigravity-ide"};
constexpr std::string_view kZedMac[] = {"Zed.app"};
constexpr std::string_view kZedWin[] = {"Programs/Zed/zed.exe"};
constexpr std::string_view kZedLinux[] = {"zed", "zeditor"};
constexpr std::string_view kSublimeMac[] = {"Sublime Text.app"};
constexpr std::string_view kSublimeWin[] = {"Sublime Text/sublime_text.exe",
                                            "Sublime Text 3/sublime_text.exe"};
constexpr std::string_view kSublimeLinux[] = {"subl"};
constexpr std::string_view kWordMac[] = {"Microsoft Word.app"};
constexpr std::string_view kWordWin[] = {"Microsoft Office/root/Office16/WINWORD.EXE",
                                         "Microsoft Office/Office16/WINWORD.EXE"};
constexpr std::string_view kExcelMac[] = {"Microsoft Excel.app"};
constexpr std::string_view kExcelWin[] = {"Microsoft Office/root/Office16/EXCEL.EXE",
                                          "Microsoft Office/Office16/EXCEL.EXE"};
constexpr std::string_view kPowerPointMac[] = {"Microsoft PowerPoint.app"};
constexpr std::string_view kPowerPointWin[] = {"Microsoft Office/root/Office16/POWERPNT.EXE",
                                               "Microsoft Office/Office16/POWERPNT.EXE"};
constexpr std::string_view kPagesMac[] = {"Pages.app"};
constexpr std::string_view kNumbersMac[] = {"Numbers.app"};
constexpr std::string_view kKeynoteMac[] = {"Keynote.app"};
constexpr std::string_view kWpsMac[] = {"wpsoffice.app", "WPS Office.app"};
constexpr std::string_view kWpsLinux[] = {"wps"};
constexpr std::string_view kLibreMac[] = {"LibreOffice.app"};
constexpr std::string_view kLibreWin[] = {"LibreOffice/program/soffice.exe"};
constexpr std::string_view kLibreLinux[] = {"libreoffice"};
constexpr std::string_view kPreviewMac[] = {"Preview.app"};
constexpr std::string_view kSafariMac[] = {"Safari.app"};
constexpr std::string_view kChromeMac[] = {"Google Chrome.app"};
constexpr std::string_view kChromeWin[] = {"Google/Chrome/Application/chrome.exe"};
constexpr std::string_view kChromeLinux[] = {"google-chrome", "chromium", "chromium-browser"};
constexpr std::string_view kEdgeMac[] = {"Microsoft Edge.app"};
constexpr std::string_view kEdgeWin[] = {"Microsoft/Edge/Application/msedge.exe"};
constexpr std::string_view kEdgeLinux[] = {"microsoft-edge"};
constexpr std::string_view kFirefoxMac[] = {"Firefox.app"};
constexpr std::string_view kFirefoxWin[] = {"Mozilla Firefox/firefox.exe"};
constexpr std::string_view kFirefoxLinux[] = {"firefox"};
constexpr std::string_view kTerminalMac[] = {"Utilities/Terminal.app"};
constexpr std::string_view kTerminalWin[] = {"Microsoft/WindowsApps/wt.exe"};
// Order is preference within one folder: if gnome-terminal and konsole are both in /usr/bin,
// gnome-terminal is started.
constexpr std::string_view kTerminalLinux[] = {"gnome-terminal", "konsole", "xfce4-terminal"};

// Row order is menu order. Ids must be unique, since the lookup stops at the first match, and must
// not be "default" or "finder", which open_file handles before it consults the table. A row whose
// last column is {} has no command to search for and is never listed. The rows only view the
// arrays above, so those must have static lifetime.
const KnownApplication kCatalogue[] = {
    {"vscode", "VS Code", "editor", kEditor, kVscodeMac, kVscodeWin, kVscodeLinux},
    {"cursor", "Cursor", "editor", kEditor, kCursorMac, kCursorWin, kCursorLinux},
    {"antigravity", "Antigravity", "editor", kEditor, kAntigravityMac, kAntigravityWin,
     kAntigravityLinux},
    {"zed", "Zed", "editor", kEditor, kZedMac, kZedWin, kZedLinux},
    {"sublime", "Sublime Text", "editor", kEditor, kSublimeMac, kSublimeWin, kSublimeLinux},
    {"word", "Microsoft Word", "document", kWordExt, kWordMac, kWordWin, {}},
    {"excel", "Microsoft Excel", "spreadsheet", kExcelExt, kExcelMac, kExcelWin, {}},
    {"powerpoint", "Microsoft PowerPoint", "presentation", kPowerPointExt, kPowerPointMac,
     kPowerPointWin, {}},
    {"pages", "Pages", "document", kPagesExt, kPagesMac, {}, {}},
    {"numbers", "Numbers", "spreadsheet", kNumbersExt, kNumbersMac, {}, {}},
    {"keynote", "Keynote", "presentation", kKeynoteExt, kKeynoteMac, {}, {}},
    {"wps", "WPS Office", "document", kOfficeExt, kWpsMac, {}, kWpsLinux},
    {"libreoffice", "LibreOffice", "document", kOfficeExt, kLibreMac, kLibreWin, kLibreLinux},
    {"preview", "Preview", "image", kPreviewExt, kPreviewMac, {}, {}},
    {"safari", "Safari", "system", kHtmlExt, kSafariMac, {}, {}},
    {"chrome", "Google Chrome", "system", kHtmlExt, kChromeMac, kChromeWin, kChromeLinux},
    {"edge", "Microsoft Edge", "system", kHtmlExt, kEdgeMac, kEdgeWin, kEdgeLinux},
    {"firefox", "Firefox", "system", kHtmlExt, kFirefoxMac, kFirefoxWin, kFirefoxLinux},
    {"terminal", "Terminal", "terminal", {}, kTerminalMac, kTerminalWin, kTerminalLinux},
};

// stat follows links, so a symbolic link to a program counts, and the regular file test rules out
// directories, which normally carry execute bits too. The mode bits are tested as well as access
// because POSIX lets access succeed for a privileged user even when no execute bit is set.
bool is_executable_file(const fs::path &path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         (info.st_mode & 0111) != 0 && ::access(path.c_str(), X_OK) == 0;
}

// Starts from an explicit array so that a row without extensions gives [] and not null.
Json strings(Texts texts) {
  Json out = Json::array();
  for (auto text : texts) out.push_back(std::string(text));
  return out;
}

// The pointer refers to the static table, so it stays valid and must not be freed. An id without a
// row gives null.
const KnownApplication *find_row(std::string_view id) {
  for (const auto &app : kCatalogue)
    if (app.id == id) return &app;
  return nullptr;
}

// How each terminal is told to start in a folder.
std::vector<std::string> terminal_args(const fs::path &program, const fs::path &dir) {
  // Comparing the file name works because find_program returns the folder joined with the command
  // from the table and does not resolve links. For /home/u/docs, konsole gets the two arguments
  // "--workdir" and "/home/u/docs", while the other terminals get one,
  // "--working-directory=/home/u/docs".
  if (program.filename() == "konsole") return {"--workdir", dir.string()};
  return {"--working-directory=" + dir.string()};
}

}  // namespace

// A view of the table above, not a copy.
const std::span<const KnownApplication> KNOWN_APPLICATIONS = kCatalogue;

// System folders precede the user's own, so a program in /usr/bin is chosen over one of the same
// name in ~/.local/bin. Without a usable home directory the two folders below it are left out and
// the other four remain.
std::vector<fs::path> program_dirs() {
  std::vector<fs::path> dirs = {"/usr/bin", "/usr/local/bin", "/snap/bin"};
  auto home = shell::absolute_home_dir();
  if (home) dirs.push_back(*home / ".local/bin");
  dirs.emplace_back("/var/lib/flatpak/exports/bin");
  if (home) dirs.push_back(*home / ".local/share/flatpak/exports/bin");
  return dirs;
}

std::optional<fs::path> find_program(const KnownApplication &app,
                                     const std::vector<fs::path> &dirs) {
  // The folder loop is the outer one, so a folder outranks the preference among commands: konsole
  // in /usr/bin wins over gnome-terminal in /usr/local/bin.
  for (const auto &dir : dirs) {
    for (auto command : app.linux_commands) {
      fs::path candidate = dir / std::string(command);
      if (is_executable_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

// An empty result means not installed, which list_targets takes as a reason to skip the row.
std::optional<Json> installed_target(const KnownApplication &app,
                                     const std::vector<fs::path> &dirs) {
  auto program = find_program(app, dirs);
  if (!program) return std::nullopt;
  // iconPath carries the path of the program itself. It goes through the lossy conversion because
  // a path can hold bytes that are not UTF-8, which JSON text cannot.
  return Json{{"id", std::string(app.id)},
              {"label", std::string(app.label)},
              {"kind", std::string(app.kind)},
              {"extensions", strings(app.extensions)},
              {"iconPath", support::lossy_path_text(*program)}};
}

// The menu holds the installed rows in table order, followed by the two launcher entries, so it
// has two entries even when no known program is found. The folders come from the caller, and the
// same list should go to open_file, or an entry offered here may not be found there.
Json list_targets(const std::vector<fs::path> &dirs) {
  Json menu = Json::array();
  for (const auto &app : kCatalogue) {
    if (auto target = installed_target(app, dirs)) menu.push_back(std::move(*target));
  }
  // The desktop launcher is always there to open and reveal.
  menu.push_back(Json{{"id", "default"},
                      {"label", "Default app"},
                      {"kind", "system"},
                      {"extensions", Json::array()},
                      {"iconPath", nullptr}});
  // This id and "default" above are compared literally in open_file, so a change here needs the
  // same change there.
  menu.push_back(Json{{"id", "finder"},
                      {"label", "File manager"},
                      {"kind", "system"},
                      {"extensions", Json::array()},
                      {"iconPath", "/System/Library/CoreServices/Finder.app"}});
  return menu;
}

// Blocks the caller for up to the early exit window, since it waits for the program to end within
// that time.
Status start_program(const fs::path &program, const std::vector<std::string> &args,
                     std::chrono::milliseconds early_exit_window) {
  platform::SpawnOptions options;
  options.program = program;
  options.args = args;
  // A session of its own separates the program from this process's group and terminal, so a signal
  // sent to that group does not end the opened application.
  options.group = platform::ProcessGroup::new_session;
  auto child = platform::spawn(options);
  if (!child) return fail("Could not open application: " + child.error());
  // An application that keeps running is launched; one that ends at once
  // with a failure did not open the file. A running child is reaped later.
  auto status = child->wait_for(early_exit_window);
  // Only a reported, unsuccessful exit is an error. A wait without a status and a program that is
  // still running both count as launched, and so does an early exit with success, as when a
  // command passes the file to an instance already running and ends.
  if (status && *status && !(*status)->success())
    return fail("The application launcher failed (" + (*status)->text() + ")");
  return ok();
}

// The checks run from the path to the target, then the file type and last the installed program,
// and the first that fails decides the message. Nothing is started or launched before the checks
// for its kind of target have passed.
Status open_file(shell::Launcher &launcher, const Starter &start, const std::string &path,
                 const std::string &target_id, const std::vector<fs::path> &dirs) {
  std::string expanded = path;
  // A bare "~" is not expanded and fails the absolute path test below.
  if (path.size() >= 2 && path.starts_with("~/")) {
    const char *home = std::getenv("HOME");
    if (home == nullptr) return fail("Home directory is unavailable");
    expanded = (fs::path(home) / path.substr(2)).string();
  }
  // Must come before the path is resolved, because canonical would accept a relative path and
  // resolve it against the current directory.
  if (expanded.empty() || expanded.front() != '/') return fail("An absolute file path is required");
  std::error_code error;
  // Links are resolved first, so the file type is judged by the real file: a link notes.txt that
  // points to data.bin has the extension "bin". The launcher and the program receive this resolved
  // path too.
  fs::path canonical = fs::canonical(expanded, error);
  if (error) return fail("The file is missing or inaccessible");
  if (!fs::is_regular_file(canonical, error)) return fail("The path is not a file");

  bool system_default = target_id == "default", system_finder = target_id == "finder";
  const KnownApplication *app = nullptr;
  if (!system_default && !system_finder) {
    app = find_row(target_id);
    if (app == nullptr) return fail("Unknown open target");
  }
  // Launcher targets and rows without an extension list, such as the terminal, accept any file.
  if (app != nullptr && !app->extensions.empty()) {
    // A name that cannot be given as UTF-8 leaves the extension empty, and an empty extension
    // matches no row.
    auto name = support::utf8_path_text(canonical.filename());
    std::string extension;
    if (name) {
      // Only the last suffix counts: "Report.PDF" gives ".PDF", then "PDF", then "pdf", while
      // "a.tar.gz" gives "gz". Names such as ".bashrc" have no extension under the filesystem
      // rules and are refused here.
      extension = fs::path(*name).extension().string();
      if (!extension.empty()) extension.erase(0, 1);
      // Lowers ASCII letters only, so the result does not depend on the locale and other bytes
      // stay as they are.
      for (auto &c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    bool listed = false;
    for (auto allowed : app->extensions) listed = listed || (!extension.empty() && allowed == extension);
    if (!listed) return fail("This application is not supported for this file type");
  }
  if (app == nullptr) {
    shell::LaunchRequest request;
    request.kind = system_default ? shell::LaunchKind::Open : shell::LaunchKind::Reveal;
    request.target = canonical.string();
    auto launched = launcher.launch(request);
    if (!launched) return fail("Could not open application: " + launched.error());
    return ok();
  }
  // Searched again because the program may have been removed after the menu was built.
  auto program = find_program(*app, dirs);
  if (!program) return fail("This application is no longer available. Refresh the open menu.");
  // A terminal is started in the folder that holds the file and is not given the file itself.
  if (app->kind == "terminal") {
    fs::path parent = canonical.parent_path();
    if (parent.empty()) return fail("The file has no parent directory");
    return start(*program, terminal_args(*program, parent));
  }
  // The path is a single argument, so spaces in it need no quoting, and its leading slash keeps a
  // program from taking a file name like "-x" for an option.
  return start(*program, {canonical.string()});
}

}  // namespace ostrel::artifact_open_targets
