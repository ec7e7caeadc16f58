// Recipe and migration saves: bundle names, body checks, scripted save
// panels and replacement through a temporary file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "files/exports/migration_files.hpp"
#include "files/exports/recipe_files.hpp"
#include "files/files_fixture.hpp"
#include "support/base64.hpp"

namespace ostrel::files_test {
namespace {

// Drives the recipe and migration saves with scripted panel answers and then inspects the panel
// request, the written bytes, the file mode and what else is left in the folder. The pure checks,
// bundle names from a header and the validation of migration bytes, are tested as tables without a
// panel. An answer has to be queued before the save that consumes it. A save reports true when
// written, false when the user cancels, and an error text otherwise.
shell::Bytes bytes_of(std::string_view text) { return shell::Bytes(text.begin(), text.end()); }

TEST(RecipeBundleName, FromTheHeader) {
  auto b64 = [](std::string_view name) { return support::encode_base64url(name); };
  struct Case {
    std::optional<std::string> header;
    std::string name;
  } cases[] = {
      {std::nullopt, "recipe-bundle.zip"},
      {b64("My Recipe") + "=", "recipe-bundle.zip"},  // padding is refused
      {b64("\xff\xfe"), "recipe-bundle.zip"},         // not UTF-8
      {"Zm9v\x01", "recipe-bundle.zip"},              // a byte outside the allowed set
      {b64("a/b:c"), "a_b_c.zip"},
      {b64("   "), "recipe-bundle.zip"},
      {b64(" Pasta.ZIP "), "Pasta.ZIP"},
      {b64("x.zip.tar"), "x.zip.tar.zip"},
      {b64(std::string(600, 'n')), std::string(600, 'n') + ".zip"},
  };
  // A header that cannot be used gives the default name and never an error. The ".zip" test looks
  // at the end only and ignores case: "Pasta.ZIP" stays as it is, while "x.zip.tar" gains a
  // suffix. Long names are not cut here.
  for (const auto &c : cases) {
    EXPECT_EQ(recipe_files::recipe_bundle_filename(c.header ? &*c.header : nullptr), c.name)
        << c.header.value_or("(none)");
  }
}

class RecipeSaves : public FilesTest {};

TEST_F(RecipeSaves, MarkdownSaveReplacesAndCancelWritesNothing) {
  answer_cancel();
  // Cancelling is a success holding false, so callers must not treat it as a failure.
  EXPECT_EQ(recipe_files::save_recipe_file(dialogs(), "", "# r").value(), false);
  ASSERT_EQ(dialog_requests().size(), 1u);
  EXPECT_EQ(dialog_requests()[0]["file_name"], "");
  EXPECT_TRUE(fs::is_empty(root()));

  // The old content is longer than the new one, so a write that did not truncate or replace the
  // file would leave a visible tail.
  fs::path target = write("r.md", "an older and longer recipe");
  answer_paths({target});
  EXPECT_EQ(recipe_files::save_recipe_file(dialogs(), "Soup.md", "# soup").value(), true);
  EXPECT_EQ(testlib::read_file(target), "# soup");
  // Only the target may remain; a temporary file left beside it would show up in this list.
  EXPECT_EQ(names_in(root()), std::vector<std::string>{"r.md"});
  Json request = dialog_requests().back();
  EXPECT_EQ(request["file_name"], "Soup.md");
  EXPECT_EQ(request["filters"], Json::parse(R"([{"name":"Markdown","extensions":["md"]}])"));
}

TEST_F(RecipeSaves, FailedSaveLeavesTheTargetAndNoTemporary) {
  // A directory in the way: the rename over it fails.
  fs::path target = mkdir("taken.md");
  write("taken.md/inside", "kept");
  answer_paths({target});
  // A file cannot be renamed over a directory, so the save fails at its last step, when the
  // temporary file already exists.
  auto saved = recipe_files::save_recipe_file(dialogs(), "x", "new");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("无法保存 Recipe: ")) << saved.error();
  // The temporary file has to be removed on the failing path too.
  EXPECT_EQ(names_in(root()), std::vector<std::string>{"taken.md"});

  // A relative answer fails while the path is being resolved, which has its own message prefix,
  // distinct from a failed write.
  answer_paths({"relative/place.md"});
  saved = recipe_files::save_recipe_file(dialogs(), "x", "new");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("无法解析保存路径: ")) << saved.error();
}

// A saved recipe is the user's own file: a new one follows the umask, a
// replaced one keeps its permissions, as a plain write would leave them.
TEST_F(RecipeSaves, SavedFilesFollowTheUmaskOrKeepTheirMode) {
  struct Case {
    mode_t umask;
    std::optional<mode_t> existing;  // the mode of the file replaced; none: a new file
    // For a new file this is 0666 with the umask bits removed: 022 gives 0644, 077 gives 0600 and
    // 027 gives 0640. For a replaced file it equals the existing mode, whatever the umask.
    mode_t expected;
  } cases[] = {
      {022, std::nullopt, 0644}, {077, std::nullopt, 0600}, {027, std::nullopt, 0640},
      {022, 0600, 0600},         {077, 0644, 0644},         {077, 0755, 0755},
  };
  shell::Headers headers;
  int n = 0;
  for (const auto &c : cases) {
    for (bool bundle : {false, true}) {
      // The counter gives every round an unused name, so a case meant to create a file never meets
      // one from an earlier round.
      fs::path target = root() / ("saved-" + std::to_string(n++) + (bundle ? ".zip" : ".md"));
      if (c.existing) {
        write(target.filename(), "old");
        // The mode is set explicitly, since the one given at creation depends on the umask of the
        // test process.
        ASSERT_EQ(::chmod(target.c_str(), *c.existing), 0);
      }
      answer_paths({target});
      // The umask belongs to the whole process. It is put back right after the save, before an
      // ASSERT can return and leak it into later tests.
      mode_t previous = ::umask(c.umask);
      auto saved = bundle
                       ? recipe_files::save_recipe_bundle_file(dialogs(), bytes_of("PK"), headers)
                       : recipe_files::save_recipe_file(dialogs(), "r.md", "# r");
      ::umask(previous);
      ASSERT_TRUE(saved) << saved.error();
      struct stat info {};
      ASSERT_EQ(::stat(target.c_str(), &info), 0);
      // The mask drops the file type bits and keeps the permission and special bits.
      EXPECT_EQ(info.st_mode & 07777, c.expected)
          << std::oct << "umask " << c.umask << ", existing " << c.existing.value_or(0)
          << (bundle ? ", bundle" : ", markdown");
      EXPECT_EQ(testlib::read_file(target), bundle ? "PK" : "# r");
    }
  }
}

TEST_F(RecipeSaves, BundleBodyIsCheckedBeforeThePanel) {
  shell::Headers headers;
  // A JSON body and an empty body are both refused before any panel opens, so the user is not
  // asked for a place that would never be used.
  EXPECT_EQ(recipe_files::save_recipe_bundle_file(dialogs(), Json::object(), headers).error(),
            "Recipe Bundle 必须使用二进制数据保存");
  EXPECT_EQ(recipe_files::save_recipe_bundle_file(dialogs(), shell::Bytes{}, headers).error(),
            "Recipe Bundle 内容为空");
  EXPECT_TRUE(dialog_requests().empty());

  // The decoded header name is only the suggestion shown in the panel, where it gains ".zip"; the
  // file goes to the path the panel returns.
  headers.add("X-Veltan-Recipe-Bundle-Filename", support::encode_base64url("Stew"));
  fs::path target = root() / "out.zip";
  answer_paths({target});
  EXPECT_EQ(
      recipe_files::save_recipe_bundle_file(dialogs(), bytes_of("PK\x03\x04zip"), headers).value(),
      true);
  EXPECT_EQ(testlib::read_file(target), "PK\x03\x04zip");
  EXPECT_EQ(dialog_requests().back()["file_name"], "Stew.zip");
  EXPECT_EQ(dialog_requests().back()["filters"],
            Json::parse(R"([{"name":"ZIP","extensions":["zip"]}])"));
}

// In these tests the text serves both as the "format" value a body must carry and as the file
// extension in the panel.
const build_variant::MigrationFormat kFormat{"ostrel-migration", "ostrel-migration"};

TEST(MigrationBytes, Checks) {
  struct Case {
    std::string body;
    const char *error;  // null: accepted
  } cases[] = {
      {R"({"format":"ostrel-migration","version":1,"extra":[1, 2]})", nullptr},
      {"", migration_files::kTooLarge},
      {"[]", migration_files::kInvalid},
      {"not json", migration_files::kInvalid},
      {R"({"format":"Ostrel-Migration","version":1})", migration_files::kInvalid},
      {R"({"format":"ostrel-migration","version":2})", migration_files::kInvalid},
      {R"({"format":"ostrel-migration","version":1.0})", migration_files::kInvalid},
      {R"({"format":"ostrel-migration","version":"1"})", migration_files::kInvalid},
      {R"({"format":"ostrel-migration","version":-1})", migration_files::kInvalid},
      {R"({"version":1})", migration_files::kInvalid},
  };
  // The version must be the integer 1: 1.0, "1" and -1 are all refused. The format is compared
  // with case, and unknown keys such as "extra" are allowed. An empty body shares its error with
  // an oversized one.
  for (const auto &c : cases) {
    auto result = migration_files::migration_bytes(bytes_of(c.body), kFormat);
    if (c.error == nullptr) {
      ASSERT_TRUE(result) << c.body;
      // Accepted bytes come back unchanged, including the space in "[1, 2]"; the parsed value
      // serves only as a check.
      EXPECT_EQ(*result, bytes_of(c.body));
    } else {
      ASSERT_FALSE(result) << c.body;
      EXPECT_EQ(result.error(), c.error) << c.body;
    }
  }
  // A body that arrived as JSON and not as raw bytes is invalid, even before its content matters.
  EXPECT_EQ(migration_files::migration_bytes(Json::object(), kFormat).error(),
            migration_files::kInvalid);

  // The size limit comes before parsing: a body at the limit is parsed (and
  // is not JSON here), one byte more is too large.
  shell::Bytes big(migration_files::kMaxBundleBytes, ' ');
  EXPECT_EQ(migration_files::migration_bytes(big, kFormat).error(), migration_files::kInvalid);
  big.push_back(' ');
  EXPECT_EQ(migration_files::migration_bytes(big, kFormat).error(), migration_files::kTooLarge);
}

class MigrationSave : public FilesTest {};

TEST_F(MigrationSave, PanelWriteAndAtomicReplace) {
  // The uneven spacing and line break make any reserialising visible when the file is compared
  // below.
  const shell::Bytes body =
      bytes_of("{ \"version\" : 1,\n \"format\": \"ostrel-migration\" }");
  answer_cancel();
  EXPECT_EQ(migration_files::save_migration(dialogs(), body, "Ostrel", kFormat).value(), false);
  EXPECT_TRUE(fs::is_empty(root()));
  Json request = dialog_requests().back();
  EXPECT_EQ(request["file_name"], "Ostrel.ostrel-migration");
  EXPECT_EQ(request["filters"],
            Json::parse(R"([{"name":"Ostrel migration","extensions":["ostrel-migration"]}])"));

  fs::path target = write("old.ostrel-migration", "old");
  ::chmod(target.c_str(), 0644);
  answer_paths({target});
  EXPECT_EQ(migration_files::save_migration(dialogs(), body, "Ostrel", kFormat).value(), true);
  EXPECT_EQ(testlib::read_file(target), text_of(body));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // A migration file ends up private to its owner even when it replaces one with mode 0644. Recipe
  // saves differ here: they keep the mode of the file they replace.
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  fs::path blocked = mkdir("dir.ostrel-migration");
  write("dir.ostrel-migration/keep", "x");
  answer_paths({blocked});
  // Every write or path problem gives the same fixed text, without the system's reason.
  EXPECT_EQ(migration_files::save_migration(dialogs(), body, "Ostrel", kFormat).error(),
            migration_files::kSaveFailed);
  // Neither the failed rename nor the successful save may leave a temporary file.
  EXPECT_EQ(names_in(root()),
            (std::vector<std::string>{"dir.ostrel-migration", "old.ostrel-migration"}));

  // One path is not absolute and the other has no file name, so neither can be a target.
  for (const char *bad : {"relative.ostrel-migration", "/"}) {
    answer_paths({bad});
    EXPECT_EQ(migration_files::save_migration(dialogs(), body, "Ostrel", kFormat).error(),
              migration_files::kSaveFailed)
        << bad;
  }
}

}  // namespace
}  // namespace ostrel::files_test
