// Commands of files, workspace and exports.

#include <cstdint>
#include <vector>

#include "app/commands/command_groups.hpp"
#include "app/dispatch/call.hpp"
#include "app/dispatch/reply.hpp"
#include "files/drive_upload_selection.hpp"
#include "files/folder_file.hpp"

namespace ostrel::app_lib::commands {
namespace {

using Strings = std::vector<std::string>;

// window; `folder`: boolean; blocking pool. Answers SelectedFileInfo[].
Reply pick_chat_attachment_files(Call &call) {
  [[maybe_unused]] auto window = OSTREL_TRY(call.window());
  [[maybe_unused]] auto folder = OSTREL_TRY(call.arg<bool>("folder"));
  return not_available(call);
}

// window; `rid`: 0..4294967295; blocking pool. Answers raw bytes.
Reply read_picked_local_file(Call &call) {
  [[maybe_unused]] auto window = OSTREL_TRY(call.window());
  [[maybe_unused]] auto rid = OSTREL_TRY(call.arg<std::uint32_t>("rid"));
  return not_available(call);
}

// window; blocking pool. Answers SelectedFileInfo[].
Reply pick_memory_upload_files(Call &call) {
  [[maybe_unused]] auto window = OSTREL_TRY(call.window());
  return not_available(call);
}

// `directory`, `name`: strings; `files`: FolderFile[]; blocking pool. Answers a relative path.
Reply stage_chat_folder(Call &call) {
  [[maybe_unused]] auto directory = OSTREL_TRY(call.arg<std::string>("directory"));
  [[maybe_unused]] auto name = OSTREL_TRY(call.arg<std::string>("name"));
  [[maybe_unused]] auto files =
      OSTREL_TRY(call.arg<std::vector<chat_attachments::FolderFile>>("files"));
  return not_available(call);
}

// `directory`, `name`, `base64`: strings; blocking pool. Answers StagedAttachment.
Reply stage_chat_attachment(Call &call) {
  [[maybe_unused]] auto directory = OSTREL_TRY(call.arg<std::string>("directory"));
  [[maybe_unused]] auto name = OSTREL_TRY(call.arg<std::string>("name"));
  [[maybe_unused]] auto base64 = OSTREL_TRY(call.arg<std::string>("base64"));
  return not_available(call);
}

// app; `selectionId`: string; blocking pool. Answers UploadListing or null.
Reply pick_drive_upload_items(Call &call) {
  [[maybe_unused]] auto selection_id = OSTREL_TRY(call.arg<std::string>("selectionId"));
  return not_available(call);
}

// app; `selectionId`: string; blocking pool. Answers UploadListing or null.
Reply pick_drive_upload_folder(Call &call) {
  [[maybe_unused]] auto selection_id = OSTREL_TRY(call.arg<std::string>("selectionId"));
  return not_available(call);
}

// app; `selectionId`, `relativePath`: strings; blocking pool. Answers raw bytes.
Reply read_drive_upload_file(Call &call) {
  [[maybe_unused]] auto selection_id = OSTREL_TRY(call.arg<std::string>("selectionId"));
  [[maybe_unused]] auto relative_path = OSTREL_TRY(call.arg<std::string>("relativePath"));
  return not_available(call);
}

// state (DriveUploadSelection); `selectionId`: string. Answers null.
Reply release_drive_upload_folder(Call &call) {
  auto &state = call.state<drive_files::DriveUploadSelection>();
  auto selection_id = OSTREL_TRY(call.arg<std::string>("selectionId"));
  return reply(state.release(selection_id));
}

// app; `suggestedName`: string; `bytes`: 0..255[]; blocking pool. Answers the path or null.
Reply save_drive_file(Call &call) {
  [[maybe_unused]] auto suggested_name = OSTREL_TRY(call.arg<std::string>("suggestedName"));
  [[maybe_unused]] auto bytes = OSTREL_TRY(call.arg<std::vector<std::uint8_t>>("bytes"));
  return not_available(call);
}

// app; `key`, `name`: strings; `localPath`?, `data`?: strings; `cacheOnly`?: boolean;
// `renderedPng`?: string; blocking pool. Answers base64 PNG or null.
Reply drive_thumbnail(Call &call) {
  [[maybe_unused]] auto key = OSTREL_TRY(call.arg<std::string>("key"));
  [[maybe_unused]] auto name = OSTREL_TRY(call.arg<std::string>("name"));
  [[maybe_unused]] auto local_path = OSTREL_TRY(call.optional_arg<std::string>("localPath"));
  [[maybe_unused]] auto data = OSTREL_TRY(call.optional_arg<std::string>("data"));
  [[maybe_unused]] auto cache_only = OSTREL_TRY(call.optional_arg<bool>("cacheOnly"));
  [[maybe_unused]] auto rendered_png = OSTREL_TRY(call.optional_arg<std::string>("renderedPng"));
  return not_available(call);
}

// app; `path`: string; `pixels`?: 0..4294967295; blocking pool. Answers a data URL or null.
Reply get_desktop_file_icon(Call &call) {
  [[maybe_unused]] auto path = OSTREL_TRY(call.arg<std::string>("path"));
  [[maybe_unused]] auto pixels = OSTREL_TRY(call.optional_arg<std::uint32_t>("pixels"));
  return not_available(call);
}

// app; `suggestedName`, `mime`, `base64`: strings; blocking pool. Answers {path} or null.
Reply save_chat_image(Call &call) {
  [[maybe_unused]] auto suggested_name = OSTREL_TRY(call.arg<std::string>("suggestedName"));
  [[maybe_unused]] auto mime = OSTREL_TRY(call.arg<std::string>("mime"));
  [[maybe_unused]] auto base64 = OSTREL_TRY(call.arg<std::string>("base64"));
  return not_available(call);
}

// `path`: string; blocking pool. Answers the SVG source.
Reply read_svg_image(Call &call) {
  [[maybe_unused]] auto path = OSTREL_TRY(call.arg<std::string>("path"));
  return not_available(call);
}

// `path`: string; `imageOnly`?: boolean; blocking pool. Answers ArtifactFile.
Reply read_artifact_file(Call &call) {
  [[maybe_unused]] auto path = OSTREL_TRY(call.arg<std::string>("path"));
  [[maybe_unused]] auto image_only = OSTREL_TRY(call.optional_arg<bool>("imageOnly"));
  return not_available(call);
}

// `path`: string; blocking pool. Answers null.
Reply open_artifact_path(Call &call) {
  [[maybe_unused]] auto path = OSTREL_TRY(call.arg<std::string>("path"));
  return not_available(call);
}

// `path`: string; blocking pool. Answers null.
Reply reveal_artifact_path(Call &call) {
  [[maybe_unused]] auto path = OSTREL_TRY(call.arg<std::string>("path"));
  return not_available(call);
}

// `path`: string; blocking pool. Answers {status, size}.
Reply inspect_library_file(Call &call) {
  [[maybe_unused]] auto path = OSTREL_TRY(call.arg<std::string>("path"));
  return not_available(call);
}

// `directory`: string; `paths`: string[]; blocking pool. Answers path -> size.
Reply stat_workspace_artifacts(Call &call) {
  [[maybe_unused]] auto directory = OSTREL_TRY(call.arg<std::string>("directory"));
  [[maybe_unused]] auto paths = OSTREL_TRY(call.arg<Strings>("paths"));
  return not_available(call);
}

// No arguments; blocking pool. Answers OpenTarget[].
Reply list_artifact_open_targets(Call &call) { return not_available(call); }

// `path`, `targetId`: strings; blocking pool. Answers null.
Reply open_artifact_with_target(Call &call) {
  [[maybe_unused]] auto path = OSTREL_TRY(call.arg<std::string>("path"));
  [[maybe_unused]] auto target_id = OSTREL_TRY(call.arg<std::string>("targetId"));
  return not_available(call);
}

// `directory`, `query`: strings; blocking pool. Answers relative paths.
Reply search_workspace_files(Call &call) {
  [[maybe_unused]] auto directory = OSTREL_TRY(call.arg<std::string>("directory"));
  [[maybe_unused]] auto query = OSTREL_TRY(call.arg<std::string>("query"));
  return not_available(call);
}

// app; `title`, `date`, `markdown`: strings; `directory`?: string; blocking pool.
// Answers the written path.
Reply export_meeting_minutes(Call &call) {
  [[maybe_unused]] auto title = OSTREL_TRY(call.arg<std::string>("title"));
  [[maybe_unused]] auto date = OSTREL_TRY(call.arg<std::string>("date"));
  [[maybe_unused]] auto markdown = OSTREL_TRY(call.arg<std::string>("markdown"));
  [[maybe_unused]] auto directory = OSTREL_TRY(call.optional_arg<std::string>("directory"));
  return not_available(call);
}

// `directory`: string; blocking pool. Answers null.
Reply validate_meeting_export_directory(Call &call) {
  [[maybe_unused]] auto directory = OSTREL_TRY(call.arg<std::string>("directory"));
  return not_available(call);
}

// app; `suggestedFilename`, `content`: strings. Answers whether it was saved.
Reply save_recipe_file(Call &call) {
  [[maybe_unused]] auto suggested_filename = OSTREL_TRY(call.arg<std::string>("suggestedFilename"));
  [[maybe_unused]] auto content = OSTREL_TRY(call.arg<std::string>("content"));
  return not_available(call);
}

// app; raw request (zip bytes, header "x-veltan-recipe-bundle-filename").
// Answers whether it was saved.
Reply save_recipe_bundle_file(Call &call) {
  [[maybe_unused]] RawRequest raw = call.raw();
  return not_available(call);
}

// app; raw request (the migration document's bytes); blocking pool.
// Answers whether it was saved.
Reply save_migration_bundle(Call &call) {
  [[maybe_unused]] RawRequest raw = call.raw();
  return not_available(call);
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
