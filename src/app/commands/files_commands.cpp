// Commands of files, workspace and exports.

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/commands/command_groups.hpp"
#include "app/dispatch/call.hpp"
#include "app/dispatch/reply.hpp"
#include "files/artifact_open_targets.hpp"
#include "files/artifacts.hpp"
#include "files/chat_attachments.hpp"
#include "files/chat_images.hpp"
#include "files/desktop_file_icons.hpp"
#include "files/drive_files.hpp"
#include "files/drive_thumbnail.hpp"
#include "files/drive_upload_selection.hpp"
#include "files/folder_file.hpp"
#include "files/meeting_export.hpp"
#include "files/migration_files.hpp"
#include "files/native_file_picker.hpp"
#include "files/recipe_files.hpp"
#include "files/workspace_search.hpp"
#include "product/build_variant.hpp"

namespace ostrel::app_lib::commands {
namespace {

using Strings = std::vector<std::string>;

// Runs the job on the blocking pool; when the job fails to complete, the
// answer is `prefix` followed by the run time's description of the failure.
template <class F>
auto blocking_described(const Call &call, F job, std::string_view prefix)
    -> std::invoke_result_t<F> {
  auto outcome = call.app().runtime().spawn_blocking(std::move(job)).wait();
  if (outcome.ok()) return std::move(outcome.value());
  log::error("app_lib", "background job of {} failed: {}", call.command(), outcome.error());
  return fail(std::string(prefix) + outcome.error());
}

// window; `folder`: boolean; blocking pool. Answers SelectedFileInfo[].
Reply pick_chat_attachment_files(Call &call) {
  auto window = OSTREL_TRY(call.window());
  auto folder = OSTREL_TRY(call.arg<bool>("folder"));
  auto &app = call.app();
  return reply(call.blocking(
      [&app, table = app.resources(window->label()), label = window->label(), folder] {
        return native_file_picker::pick_chat_attachment_files(app.dialogs(), *table, label, folder);
      },
      native_file_picker::kFailed));
}

// window; `rid`: 0..4294967295; blocking pool. Answers raw bytes.
Reply read_picked_local_file(Call &call) {
  auto window = OSTREL_TRY(call.window());
  auto rid = OSTREL_TRY(call.arg<std::uint32_t>("rid"));
  // Taken out of the table here, before the read: an id is read at most once.
  auto file =
      OSTREL_TRY(native_file_picker::take_selected(*call.app().resources(window->label()), rid));
  return reply_bytes(call.blocking([file] { return native_file_picker::read_selected(*file); },
                                   native_file_picker::kFailed));
}

// window; blocking pool. Answers SelectedFileInfo[].
Reply pick_memory_upload_files(Call &call) {
  auto window = OSTREL_TRY(call.window());
  auto &app = call.app();
  return reply(call.blocking(
      [&app, table = app.resources(window->label()), label = window->label()] {
        return native_file_picker::pick_memory_upload_files(app.dialogs(), *table, label);
      },
      native_file_picker::kFailed));
}

// `directory`, `name`: strings; `files`: FolderFile[]; blocking pool. Answers a relative path.
Reply stage_chat_folder(Call &call) {
  auto directory = OSTREL_TRY(call.arg<std::string>("directory"));
  auto name = OSTREL_TRY(call.arg<std::string>("name"));
  auto files = OSTREL_TRY(call.arg<std::vector<chat_attachments::FolderFile>>("files"));
  return reply(call.blocking(
      [directory = std::move(directory), name = std::move(name), files = std::move(files)] {
        return chat_attachments::stage_chat_folder(directory, name, files);
      },
      chat_attachments::kFolderTaskFailed));
}

// `directory`, `name`, `base64`: strings; blocking pool. Answers StagedAttachment.
Reply stage_chat_attachment(Call &call) {
  auto directory = OSTREL_TRY(call.arg<std::string>("directory"));
  auto name = OSTREL_TRY(call.arg<std::string>("name"));
  auto base64 = OSTREL_TRY(call.arg<std::string>("base64"));
  return reply(call.blocking(
      [directory = std::move(directory), name = std::move(name), base64 = std::move(base64)] {
        return chat_attachments::stage_chat_attachment(directory, name, base64);
      },
      chat_attachments::kAttachmentTaskFailed));
}

// app; `selectionId`: string; blocking pool. Answers UploadListing or null.
Reply pick_drive_upload_items(Call &call) {
  auto selection_id = OSTREL_TRY(call.arg<std::string>("selectionId"));
  auto &app = call.app();
  auto &state = call.state<drive_files::DriveUploadSelection>();
  return reply(blocking_described(
      call,
      [&app, &state, id = std::move(selection_id)] {
        return drive_files::pick_drive_upload_items(app.dialogs(), state, id);
      },
      ""));
}

// app; `selectionId`: string; blocking pool. Answers UploadListing or null.
Reply pick_drive_upload_folder(Call &call) {
  auto selection_id = OSTREL_TRY(call.arg<std::string>("selectionId"));
  auto &app = call.app();
  auto &state = call.state<drive_files::DriveUploadSelection>();
  return reply(blocking_described(
      call,
      [&app, &state, id = std::move(selection_id)] {
        return drive_files::pick_drive_upload_folder(app.dialogs(), state, id);
      },
      ""));
}

// app; `selectionId`, `relativePath`: strings; blocking pool. Answers raw bytes.
Reply read_drive_upload_file(Call &call) {
  auto selection_id = OSTREL_TRY(call.arg<std::string>("selectionId"));
  auto relative_path = OSTREL_TRY(call.arg<std::string>("relativePath"));
  auto &state = call.state<drive_files::DriveUploadSelection>();
  return reply_bytes(blocking_described(
      call,
      [&state, id = std::move(selection_id), path = std::move(relative_path)] {
        return drive_files::read_drive_upload_file(state, id, path);
      },
      ""));
}

// state (DriveUploadSelection); `selectionId`: string. Answers null.
Reply release_drive_upload_folder(Call &call) {
  auto &state = call.state<drive_files::DriveUploadSelection>();
  auto selection_id = OSTREL_TRY(call.arg<std::string>("selectionId"));
  return reply(state.release(selection_id));
}

// app; `suggestedName`: string; `bytes`: 0..255[]; blocking pool. Answers the path or null.
Reply save_drive_file(Call &call) {
  auto suggested_name = OSTREL_TRY(call.arg<std::string>("suggestedName"));
  auto bytes = OSTREL_TRY(call.arg<std::vector<std::uint8_t>>("bytes"));
  auto &app = call.app();
  return reply(blocking_described(
      call,
      [&app, name = std::move(suggested_name), bytes = std::move(bytes)] {
        return drive_files::save_drive_file(app.dialogs(), name, bytes);
      },
      ""));
}

// app; `key`, `name`: strings; `localPath`?, `data`?: strings; `cacheOnly`?: boolean;
// `renderedPng`?: string; blocking pool. Answers base64 PNG or null.
Reply drive_thumbnail(Call &call) {
  drive_thumbnail::Request request;
  request.key = OSTREL_TRY(call.arg<std::string>("key"));
  request.name = OSTREL_TRY(call.arg<std::string>("name"));
  request.local_path = OSTREL_TRY(call.optional_arg<std::string>("localPath"));
  request.data = OSTREL_TRY(call.optional_arg<std::string>("data"));
  request.cache_only = OSTREL_TRY(call.optional_arg<bool>("cacheOnly")).value_or(false);
  request.rendered_png = OSTREL_TRY(call.optional_arg<std::string>("renderedPng"));
  auto cache_root = call.app().paths().app_cache_dir();
  if (!cache_root) return reply(Result<shell::Json>(fail("cache_dir_missing")));
  return reply(call.blocking(
      [cache_dir = *cache_root / drive_thumbnail::kCacheFolder,
       request = std::move(request)]() -> Result<shell::Json> {
        drive_thumbnail::Generator generator{drive_thumbnail::default_generator_program()};
        auto answer = OSTREL_TRY(drive_thumbnail::read_or_generate(cache_dir, request, generator));
        return answer ? shell::Json(*answer) : shell::Json();
      },
      drive_thumbnail::kJobFailed));
}

// app; `path`: string; `pixels`?: 0..4294967295; blocking pool. Answers a data URL or null.
Reply get_desktop_file_icon(Call &call) {
  auto path = OSTREL_TRY(call.arg<std::string>("path"));
  auto pixels = OSTREL_TRY(call.optional_arg<std::uint32_t>("pixels"));
  auto &app = call.app();
  return reply(blocking_described(
      call,
      [&app, path = std::move(path), pixels]() -> Result<shell::Json> {
        auto url = OSTREL_TRY(desktop_file_icons::file_icon(
            desktop_file_icons::icon_cache(),
            [&app](std::function<void()> job) { return app.run_on_main_thread(std::move(job)); },
            desktop_file_icons::platform::render, path, pixels));
        return url ? shell::Json(*url) : shell::Json();
      },
      ""));
}

// app; `suggestedName`, `mime`, `base64`: strings; blocking pool. Answers {path} or null.
Reply save_chat_image(Call &call) {
  auto suggested_name = OSTREL_TRY(call.arg<std::string>("suggestedName"));
  auto mime = OSTREL_TRY(call.arg<std::string>("mime"));
  auto base64 = OSTREL_TRY(call.arg<std::string>("base64"));
  auto &app = call.app();
  return reply(blocking_described(
      call,
      [&app, name = std::move(suggested_name), mime = std::move(mime),
       base64 = std::move(base64)] {
        return chat_images::save_chat_image(app.dialogs(), name, mime, base64,
                                            build_variant::brand().display_name);
      },
      chat_images::kSaveTaskFailed));
}

// `path`: string; blocking pool. Answers the SVG source.
Reply read_svg_image(Call &call) {
  auto path = OSTREL_TRY(call.arg<std::string>("path"));
  return reply(call.blocking([path = std::move(path)] { return chat_images::read_svg_text(path); },
                             chat_images::kSvgTaskFailed));
}

// `path`: string; `imageOnly`?: boolean; blocking pool. Answers ArtifactFile.
Reply read_artifact_file(Call &call) {
  auto path = OSTREL_TRY(call.arg<std::string>("path"));
  auto image_only = OSTREL_TRY(call.optional_arg<bool>("imageOnly")).value_or(false);
  return reply(blocking_described(
      call,
      [path = std::move(path), image_only] {
        return artifacts::read_artifact_file_sync(path, image_only);
      },
      artifacts::kReadTaskFailed));
}

// `path`: string; blocking pool. Answers null.
Reply open_artifact_path(Call &call) {
  auto path = OSTREL_TRY(call.arg<std::string>("path"));
  auto &launcher = call.app().launcher();
  return reply(blocking_described(
      call,
      [&launcher, path = std::move(path)] {
        return artifacts::open_artifact_path_sync(launcher, path);
      },
      artifacts::kOpenTaskFailed));
}

// `path`: string; blocking pool. Answers null.
Reply reveal_artifact_path(Call &call) {
  auto path = OSTREL_TRY(call.arg<std::string>("path"));
  auto &launcher = call.app().launcher();
  return reply(blocking_described(
      call,
      [&launcher, path = std::move(path)] {
        return artifacts::reveal_artifact_path_sync(launcher, path);
      },
      artifacts::kRevealTaskFailed));
}

// `path`: string; blocking pool. Answers {status, size}.
Reply inspect_library_file(Call &call) {
  auto path = OSTREL_TRY(call.arg<std::string>("path"));
  return reply(call.blocking(
      [path = std::move(path)]() -> Result<shell::Json> {
        return artifacts::inspect_library_file_sync(path);
      },
      artifacts::kInspectTaskFailed));
}

// `directory`: string; `paths`: string[]; blocking pool. Answers path -> size.
Reply stat_workspace_artifacts(Call &call) {
  auto directory = OSTREL_TRY(call.arg<std::string>("directory"));
  auto paths = OSTREL_TRY(call.arg<Strings>("paths"));
  // The count is refused before any file is looked at (the body checks it first).
  return reply(call.blocking(
      [directory = std::move(directory), paths = std::move(paths)] {
        return artifacts::stat_workspace_artifacts_sync(directory, paths);
      },
      artifacts::kStatTaskFailed));
}

// No arguments; blocking pool. Answers OpenTarget[].
Reply list_artifact_open_targets(Call &call) {
  return reply(blocking_described(
      call,
      []() -> Result<shell::Json> {
        return artifact_open_targets::list_targets(artifact_open_targets::program_dirs());
      },
      ""));
}

// `path`, `targetId`: strings; blocking pool. Answers null.
Reply open_artifact_with_target(Call &call) {
  auto path = OSTREL_TRY(call.arg<std::string>("path"));
  auto target_id = OSTREL_TRY(call.arg<std::string>("targetId"));
  auto &launcher = call.app().launcher();
  return reply(blocking_described(
      call,
      [&launcher, path = std::move(path), target_id = std::move(target_id)] {
        return artifact_open_targets::open_file(
            launcher,
            [](const std::filesystem::path &program, const std::vector<std::string> &args) {
              return artifact_open_targets::start_program(program, args);
            },
            path, target_id, artifact_open_targets::program_dirs());
      },
      ""));
}

// `directory`, `query`: strings; blocking pool. Answers relative paths.
Reply search_workspace_files(Call &call) {
  auto directory = OSTREL_TRY(call.arg<std::string>("directory"));
  auto query = OSTREL_TRY(call.arg<std::string>("query"));
  return reply(call.blocking(
      [directory = std::move(directory), query = std::move(query)] {
        return workspace_search::find_files(directory, query);
      },
      workspace_search::kSearchFailed));
}

// app; `title`, `date`, `markdown`: strings; `directory`?: string; blocking pool.
// Answers the written path.
Reply export_meeting_minutes(Call &call) {
  auto title = OSTREL_TRY(call.arg<std::string>("title"));
  auto date = OSTREL_TRY(call.arg<std::string>("date"));
  auto markdown = OSTREL_TRY(call.arg<std::string>("markdown"));
  auto directory = OSTREL_TRY(call.optional_arg<std::string>("directory"));
  std::optional<std::filesystem::path> default_dir;
  if (!directory) {
    default_dir = OSTREL_TRY(meeting_export::default_export_dir(build_variant::brand().display_name));
  }
  return reply(blocking_described(
      call,
      [directory = std::move(directory), default_dir = std::move(default_dir),
       title = std::move(title), date = std::move(date), markdown = std::move(markdown)] {
        return meeting_export::export_minutes(directory, default_dir, title, date, markdown);
      },
      ""));
}

// `directory`: string; blocking pool. Answers null.
Reply validate_meeting_export_directory(Call &call) {
  auto directory = OSTREL_TRY(call.arg<std::string>("directory"));
  return reply(blocking_described(
      call,
      [directory = std::move(directory)] { return meeting_export::validate_directory(directory); },
      ""));
}

// app; `suggestedFilename`, `content`: strings. Answers whether it was saved.
Reply save_recipe_file(Call &call) {
  auto suggested_filename = OSTREL_TRY(call.arg<std::string>("suggestedFilename"));
  auto content = OSTREL_TRY(call.arg<std::string>("content"));
  // The task itself waits for the panel and writes.
  return reply(recipe_files::save_recipe_file(call.app().dialogs(), suggested_filename, content));
}

// app; raw request (zip bytes, header "x-veltan-recipe-bundle-filename").
// Answers whether it was saved.
Reply save_recipe_bundle_file(Call &call) {
  RawRequest raw = call.raw();
  return reply(
      recipe_files::save_recipe_bundle_file(call.app().dialogs(), raw.payload, raw.headers));
}

// app; raw request (the migration document's bytes); blocking pool.
// Answers whether it was saved.
Reply save_migration_bundle(Call &call) {
  RawRequest raw = call.raw();
  const auto &brand = build_variant::brand();
  auto bytes = OSTREL_TRY(migration_files::migration_bytes(raw.payload, brand.migration));
  auto &app = call.app();
  return reply(call.blocking(
      [&app, &brand, bytes = std::move(bytes)] {
        return migration_files::save_migration(app.dialogs(), bytes, brand.display_name,
                                               brand.migration);
      },
      migration_files::kSaveFailed));
}

constexpr Command kCommands[] = {
    {"pick_chat_attachment_files", CommandKind::AsyncBlocking, pick_chat_attachment_files},
    {"read_picked_local_file", CommandKind::AsyncBlocking, read_picked_local_file},
    {"pick_memory_upload_files", CommandKind::AsyncBlocking, pick_memory_upload_files},
    {"stage_chat_folder", CommandKind::AsyncBlocking, stage_chat_folder},
    {"stage_chat_attachment", CommandKind::AsyncBlocking, stage_chat_attachment},
    {"pick_drive_upload_items", CommandKind::AsyncBlocking, pick_drive_upload_items},
    {"pick_drive_upload_folder", CommandKind::AsyncBlocking, pick_drive_upload_folder},
    {"read_drive_upload_file", CommandKind::AsyncBlocking, read_drive_upload_file},
    {"release_drive_upload_folder", CommandKind::Sync, release_drive_upload_folder},
    {"save_drive_file", CommandKind::AsyncBlocking, save_drive_file},
    {"drive_thumbnail", CommandKind::AsyncBlocking, drive_thumbnail},
    {"get_desktop_file_icon", CommandKind::AsyncBlocking, get_desktop_file_icon},
    {"save_chat_image", CommandKind::AsyncBlocking, save_chat_image},
    {"read_svg_image", CommandKind::AsyncBlocking, read_svg_image},
    {"read_artifact_file", CommandKind::AsyncBlocking, read_artifact_file},
    {"open_artifact_path", CommandKind::AsyncBlocking, open_artifact_path},
    {"reveal_artifact_path", CommandKind::AsyncBlocking, reveal_artifact_path},
    {"inspect_library_file", CommandKind::AsyncBlocking, inspect_library_file},
    {"stat_workspace_artifacts", CommandKind::AsyncBlocking, stat_workspace_artifacts},
    {"list_artifact_open_targets", CommandKind::AsyncBlocking, list_artifact_open_targets},
    {"open_artifact_with_target", CommandKind::AsyncBlocking, open_artifact_with_target},
    {"search_workspace_files", CommandKind::AsyncBlocking, search_workspace_files},
    {"export_meeting_minutes", CommandKind::AsyncBlocking, export_meeting_minutes},
    {"validate_meeting_export_directory", CommandKind::AsyncBlocking,
     validate_meeting_export_directory},
    {"save_recipe_file", CommandKind::Async, save_recipe_file},
    {"save_recipe_bundle_file", CommandKind::Async, save_recipe_bundle_file},
    {"save_migration_bundle", CommandKind::AsyncBlocking, save_migration_bundle},
};

}  // namespace

std::span<const Command> files_commands() { return kCommands; }

}  // namespace ostrel::app_lib::commands
