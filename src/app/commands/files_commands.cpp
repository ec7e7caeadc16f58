// Commands of files, workspace and exports.

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/commands/command_groups.hpp"
#include "app/dispatch/call.hpp"
#include "app/dispatch/reply.hpp"
#include "files/artifacts/open_targets.hpp"
#include "files/artifacts/artifacts.hpp"
#include "files/attachments/chat_attachments.hpp"
#include "files/attachments/chat_images.hpp"
#include "files/artifacts/desktop_file_icons.hpp"
#include "files/drive/files.hpp"
#include "files/drive/thumbnail.hpp"
#include "files/drive/upload_selection.hpp"
#include "files/pickers/folder_file.hpp"
#include "files/exports/meeting_export.hpp"
#include "files/exports/migration_files.hpp"
#include "files/pickers/native_file_picker.hpp"
#include "files/exports/recipe_files.hpp"
#include "files/workspace_search.hpp"
#include "product/build_variant.hpp"

namespace ostrel::app_lib::commands {
namespace {

using Strings = std::vector<std::string>;

// window; `folder`: boolean; blocking pool. Answers SelectedFileInfo[].
shell::Task<Reply> pick_chat_attachment_files(Call &call) {
  auto window = OSTREL_CO_TRY(call.window());
  auto folder = OSTREL_CO_TRY(call.arg<bool>("folder"));
  auto &app = call.app();
  auto job = call.blocking(
      [&app, table = app.resources(window->label()), label = window->label(), folder] {
        return native_file_picker::pick_chat_attachment_files(app.dialogs(), *table, label, folder);
      },
      native_file_picker::kFailed);
  co_return reply(co_await std::move(job));
}

// window; `rid`: 0..4294967295; blocking pool. Answers raw bytes.
shell::Task<Reply> read_picked_local_file(Call &call) {
  auto window = OSTREL_CO_TRY(call.window());
  auto rid = OSTREL_CO_TRY(call.arg<std::uint32_t>("rid"));
  // Taken out of the table here, before the read: an id is read at most once.
  auto file =
      OSTREL_CO_TRY(native_file_picker::take_selected(*call.app().resources(window->label()), rid));
  auto job = call.blocking([file] { return native_file_picker::read_selected(*file); },
                           native_file_picker::kFailed);
  co_return reply_bytes(co_await std::move(job));
}

// window; blocking pool. Answers SelectedFileInfo[].
shell::Task<Reply> pick_memory_upload_files(Call &call) {
  auto window = OSTREL_CO_TRY(call.window());
  auto &app = call.app();
  auto job = call.blocking(
      [&app, table = app.resources(window->label()), label = window->label()] {
        return native_file_picker::pick_memory_upload_files(app.dialogs(), *table, label);
      },
      native_file_picker::kFailed);
  co_return reply(co_await std::move(job));
}

// `directory`, `name`: strings; `files`: FolderFile[]; blocking pool. Answers a relative path.
shell::Task<Reply> stage_chat_folder(Call &call) {
  auto directory = OSTREL_CO_TRY(call.arg<std::string>("directory"));
  auto name = OSTREL_CO_TRY(call.arg<std::string>("name"));
  auto files = OSTREL_CO_TRY(call.arg<std::vector<chat_attachments::FolderFile>>("files"));
  auto job = call.blocking(
      [directory = std::move(directory), name = std::move(name), files = std::move(files)] {
        return chat_attachments::stage_chat_folder(directory, name, files);
      },
      chat_attachments::kFolderTaskFailed);
  co_return reply(co_await std::move(job));
}

// `directory`, `name`, `base64`: strings; blocking pool. Answers StagedAttachment.
shell::Task<Reply> stage_chat_attachment(Call &call) {
  auto directory = OSTREL_CO_TRY(call.arg<std::string>("directory"));
  auto name = OSTREL_CO_TRY(call.arg<std::string>("name"));
  auto base64 = OSTREL_CO_TRY(call.arg<std::string>("base64"));
  auto job = call.blocking(
      [directory = std::move(directory), name = std::move(name), base64 = std::move(base64)] {
        return chat_attachments::stage_chat_attachment(directory, name, base64);
      },
      chat_attachments::kAttachmentTaskFailed);
  co_return reply(co_await std::move(job));
}

// app; `selectionId`: string; blocking pool. Answers UploadListing or null.
shell::Task<Reply> pick_drive_upload_items(Call &call) {
  auto selection_id = OSTREL_CO_TRY(call.arg<std::string>("selectionId"));
  auto &app = call.app();
  auto &state = call.state<drive_files::DriveUploadSelection>();
  auto job = call.blocking_described(
      [&app, &state, id = std::move(selection_id)] {
        return drive_files::pick_drive_upload_items(app.dialogs(), state, id);
      },
      "");
  co_return reply(co_await std::move(job));
}

// app; `selectionId`: string; blocking pool. Answers UploadListing or null.
shell::Task<Reply> pick_drive_upload_folder(Call &call) {
  auto selection_id = OSTREL_CO_TRY(call.arg<std::string>("selectionId"));
  auto &app = call.app();
  auto &state = call.state<drive_files::DriveUploadSelection>();
  auto job = call.blocking_described(
      [&app, &state, id = std::move(selection_id)] {
        return drive_files::pick_drive_upload_folder(app.dialogs(), state, id);
      },
      "");
  co_return reply(co_await std::move(job));
}

// app; `selectionId`, `relativePath`: strings; blocking pool. Answers raw bytes.
shell::Task<Reply> read_drive_upload_file(Call &call) {
  auto selection_id = OSTREL_CO_TRY(call.arg<std::string>("selectionId"));
  auto relative_path = OSTREL_CO_TRY(call.arg<std::string>("relativePath"));
  auto &state = call.state<drive_files::DriveUploadSelection>();
  auto job = call.blocking_described(
      [&state, id = std::move(selection_id), path = std::move(relative_path)] {
        return drive_files::read_drive_upload_file(state, id, path);
      },
      "");
  co_return reply_bytes(co_await std::move(job));
}

// state (DriveUploadSelection); `selectionId`: string. Answers null.
Reply release_drive_upload_folder(Call &call) {
  auto &state = call.state<drive_files::DriveUploadSelection>();
  auto selection_id = OSTREL_TRY(call.arg<std::string>("selectionId"));
  return reply(state.release(selection_id));
}

// app; `suggestedName`: string; `bytes`: 0..255[]; blocking pool. Answers the path or null.
shell::Task<Reply> save_drive_file(Call &call) {
  auto suggested_name = OSTREL_CO_TRY(call.arg<std::string>("suggestedName"));
  auto bytes = OSTREL_CO_TRY(call.arg<std::vector<std::uint8_t>>("bytes"));
  auto &app = call.app();
  auto job = call.blocking_described(
      [&app, name = std::move(suggested_name), bytes = std::move(bytes)] {
        return drive_files::save_drive_file(app.dialogs(), name, bytes);
      },
      "");
  co_return reply(co_await std::move(job));
}

// app; `key`, `name`: strings; `localPath`?, `data`?: strings; `cacheOnly`?: boolean;
// `renderedPng`?: string; blocking pool. Answers base64 PNG or null.
shell::Task<Reply> drive_thumbnail(Call &call) {
  drive_thumbnail::Request request;
  request.key = OSTREL_CO_TRY(call.arg<std::string>("key"));
  request.name = OSTREL_CO_TRY(call.arg<std::string>("name"));
  request.local_path = OSTREL_CO_TRY(call.optional_arg<std::string>("localPath"));
  request.data = OSTREL_CO_TRY(call.optional_arg<std::string>("data"));
  request.cache_only = OSTREL_CO_TRY(call.optional_arg<bool>("cacheOnly")).value_or(false);
  request.rendered_png = OSTREL_CO_TRY(call.optional_arg<std::string>("renderedPng"));
  auto cache_root = call.app().paths().app_cache_dir();
  if (!cache_root) co_return reply(Result<shell::Json>(fail("cache_dir_missing")));
  drive_thumbnail::Generator generator{drive_thumbnail::default_generator_program()};
  auto answer = co_await drive_thumbnail::read_or_generate(
      *cache_root / drive_thumbnail::kCacheFolder, std::move(request), std::move(generator));
  auto thumbnail = OSTREL_CO_TRY(std::move(answer));
  co_return shell::Answer::ok(thumbnail ? shell::Json(*thumbnail) : shell::Json());
}

// app; `path`: string; `pixels`?: 0..4294967295; blocking pool. Answers a data URL or null.
shell::Task<Reply> get_desktop_file_icon(Call &call) {
  auto path = OSTREL_CO_TRY(call.arg<std::string>("path"));
  auto pixels = OSTREL_CO_TRY(call.optional_arg<std::uint32_t>("pixels"));
  auto &app = call.app();
  auto job = call.blocking_described(
      [&app, path = std::move(path), pixels]() -> Result<shell::Json> {
        auto url = OSTREL_TRY(desktop_file_icons::file_icon(
            desktop_file_icons::icon_cache(),
            [&app](std::function<void()> job) { return app.run_on_main_thread(std::move(job)); },
            desktop_file_icons::platform::render, path, pixels));
        return url ? shell::Json(*url) : shell::Json();
      },
      "");
  co_return reply(co_await std::move(job));
}

// app; `suggestedName`, `mime`, `base64`: strings; blocking pool. Answers {path} or null.
shell::Task<Reply> save_chat_image(Call &call) {
  auto suggested_name = OSTREL_CO_TRY(call.arg<std::string>("suggestedName"));
  auto mime = OSTREL_CO_TRY(call.arg<std::string>("mime"));
  auto base64 = OSTREL_CO_TRY(call.arg<std::string>("base64"));
  auto &app = call.app();
  auto job = call.blocking_described(
      [&app, name = std::move(suggested_name), mime = std::move(mime), base64 = std::move(base64)] {
        return chat_images::save_chat_image(app.dialogs(), name, mime, base64,
                                            build_variant::brand().display_name);
      },
      chat_images::kSaveTaskFailed);
  co_return reply(co_await std::move(job));
}

// `path`: string; blocking pool. Answers the SVG source.
shell::Task<Reply> read_svg_image(Call &call) {
  auto path = OSTREL_CO_TRY(call.arg<std::string>("path"));
  auto job = call.blocking([path = std::move(path)] { return chat_images::read_svg_text(path); },
                           chat_images::kSvgTaskFailed);
  co_return reply(co_await std::move(job));
}

// `path`: string; `imageOnly`?: boolean; blocking pool. Answers ArtifactFile.
shell::Task<Reply> read_artifact_file(Call &call) {
  auto path = OSTREL_CO_TRY(call.arg<std::string>("path"));
  auto image_only = OSTREL_CO_TRY(call.optional_arg<bool>("imageOnly")).value_or(false);
  auto job = call.blocking_described(
      [path = std::move(path), image_only] {
        return artifacts::read_artifact_file_sync(path, image_only);
      },
      artifacts::kReadTaskFailed);
  co_return reply(co_await std::move(job));
}

// `path`: string; blocking pool. Answers null.
shell::Task<Reply> open_artifact_path(Call &call) {
  auto path = OSTREL_CO_TRY(call.arg<std::string>("path"));
  auto &launcher = call.app().launcher();
  auto job = call.blocking_described(
      [&launcher, path = std::move(path)] {
        return artifacts::open_artifact_path_sync(launcher, path);
      },
      artifacts::kOpenTaskFailed);
  co_return reply(co_await std::move(job));
}

// `path`: string; blocking pool. Answers null.
shell::Task<Reply> reveal_artifact_path(Call &call) {
  auto path = OSTREL_CO_TRY(call.arg<std::string>("path"));
  auto &launcher = call.app().launcher();
  auto job = call.blocking_described(
      [&launcher, path = std::move(path)] {
        return artifacts::reveal_artifact_path_sync(launcher, path);
      },
      artifacts::kRevealTaskFailed);
  co_return reply(co_await std::move(job));
}

// `path`: string; blocking pool. Answers {status, size}.
shell::Task<Reply> inspect_library_file(Call &call) {
  auto path = OSTREL_CO_TRY(call.arg<std::string>("path"));
  auto job = call.blocking(
      [path = std::move(path)]() -> Result<shell::Json> {
        return artifacts::inspect_library_file_sync(path);
      },
      artifacts::kInspectTaskFailed);
  co_return reply(co_await std::move(job));
}

// `directory`: string; `paths`: string[]; blocking pool. Answers path -> size.
shell::Task<Reply> stat_workspace_artifacts(Call &call) {
  auto directory = OSTREL_CO_TRY(call.arg<std::string>("directory"));
  auto paths = OSTREL_CO_TRY(call.arg<Strings>("paths"));
  // The count is refused before any file is looked at (the body checks it first).
  auto job = call.blocking(
      [directory = std::move(directory), paths = std::move(paths)] {
        return artifacts::stat_workspace_artifacts_sync(directory, paths);
      },
      artifacts::kStatTaskFailed);
  co_return reply(co_await std::move(job));
}

// No arguments; blocking pool. Answers OpenTarget[].
shell::Task<Reply> list_artifact_open_targets(Call &call) {
  auto job = call.blocking_described(
      []() -> Result<shell::Json> {
        return artifact_open_targets::list_targets(artifact_open_targets::program_dirs());
      },
      "");
  co_return reply(co_await std::move(job));
}

// `path`, `targetId`: strings; blocking pool. Answers null.
shell::Task<Reply> open_artifact_with_target(Call &call) {
  auto path = OSTREL_CO_TRY(call.arg<std::string>("path"));
  auto target_id = OSTREL_CO_TRY(call.arg<std::string>("targetId"));
  auto &launcher = call.app().launcher();
  auto job = call.blocking_described(
      [&launcher, path = std::move(path), target_id = std::move(target_id)] {
        return artifact_open_targets::open_file(
            launcher,
            [](const std::filesystem::path &program, const std::vector<std::string> &args) {
              return artifact_open_targets::start_program(program, args);
            },
            path, target_id, artifact_open_targets::program_dirs());
      },
      "");
  co_return reply(co_await std::move(job));
}

// `directory`, `query`: strings; blocking pool. Answers relative paths.
shell::Task<Reply> search_workspace_files(Call &call) {
  auto directory = OSTREL_CO_TRY(call.arg<std::string>("directory"));
  auto query = OSTREL_CO_TRY(call.arg<std::string>("query"));
  auto job = call.blocking(
      [directory = std::move(directory), query = std::move(query)] {
        return workspace_search::find_files(directory, query);
      },
      workspace_search::kSearchFailed);
  co_return reply(co_await std::move(job));
}

// app; `title`, `date`, `markdown`: strings; `directory`?: string; blocking pool.
// Answers the written path.
shell::Task<Reply> export_meeting_minutes(Call &call) {
  auto title = OSTREL_CO_TRY(call.arg<std::string>("title"));
  auto date = OSTREL_CO_TRY(call.arg<std::string>("date"));
  auto markdown = OSTREL_CO_TRY(call.arg<std::string>("markdown"));
  auto directory = OSTREL_CO_TRY(call.optional_arg<std::string>("directory"));
  std::optional<std::filesystem::path> default_dir;
  if (!directory) {
    default_dir =
        OSTREL_CO_TRY(meeting_export::default_export_dir(build_variant::brand().display_name));
  }
  auto job = call.blocking_described(
      [directory = std::move(directory), default_dir = std::move(default_dir),
       title = std::move(title), date = std::move(date), markdown = std::move(markdown)] {
        return meeting_export::export_minutes(directory, default_dir, title, date, markdown);
      },
      "");
  co_return reply(co_await std::move(job));
}

// `directory`: string; blocking pool. Answers null.
shell::Task<Reply> validate_meeting_export_directory(Call &call) {
  auto directory = OSTREL_CO_TRY(call.arg<std::string>("directory"));
  auto job = call.blocking_described(
      [directory = std::move(directory)] { return meeting_export::validate_directory(directory); },
      "");
  co_return reply(co_await std::move(job));
}

// app; `suggestedFilename`, `content`: strings. Answers whether it was saved.
shell::Task<Reply> save_recipe_file(Call &call) {
  auto suggested_filename = OSTREL_CO_TRY(call.arg<std::string>("suggestedFilename"));
  auto content = OSTREL_CO_TRY(call.arg<std::string>("content"));
  // The body waits for the panel and writes, on the blocking pool.
  auto &dialogs = call.app().dialogs();
  auto job = shell::offload(
      [&dialogs, name = std::move(suggested_filename), content = std::move(content)] {
        return reply(recipe_files::save_recipe_file(dialogs, name, content));
      });
  co_return co_await std::move(job);
}

// app; raw request (zip bytes, header "x-veltan-recipe-bundle-filename").
// Answers whether it was saved.
shell::Task<Reply> save_recipe_bundle_file(Call &call) {
  RawRequest raw = call.raw();
  auto &dialogs = call.app().dialogs();
  // The request outlives the body: its task awaits it.
  auto job = shell::offload([&dialogs, raw] {
    return reply(recipe_files::save_recipe_bundle_file(dialogs, raw.payload, raw.headers));
  });
  co_return co_await std::move(job);
}

// app; raw request (the migration document's bytes); blocking pool.
// Answers whether it was saved.
shell::Task<Reply> save_migration_bundle(Call &call) {
  RawRequest raw = call.raw();
  const auto &brand = build_variant::brand();
  auto bytes = OSTREL_CO_TRY(migration_files::migration_bytes(raw.payload, brand.migration));
  auto &app = call.app();
  auto job = call.blocking(
      [&app, &brand, bytes = std::move(bytes)] {
        return migration_files::save_migration(app.dialogs(), bytes, brand.display_name,
                                               brand.migration);
      },
      migration_files::kSaveFailed);
  co_return reply(co_await std::move(job));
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
