// The readers of the named argument records: object and positional forms,
// absent optionals, and the errors binding reports as its reason.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diagnostics/payloads.hpp"
#include "files/pickers/folder_file.hpp"
#include "network/proxy_settings.hpp"
#include "workbench/packages/requests.hpp"

namespace ostrel {
namespace {

using support::json::Value;

Value j(const char *text) { return Value::parse(text); }

TEST(ErrorLogPayloadReader, ObjectAndPositionalForms) {
  // A null `component` and an absent `level` both read as no value, and the unknown key `extra` is
  // ignored.
  auto object = error_log::read_error_log_payload(
      j(R"({"source":"web","component":null,"message":"m","details":{"k":[1]},"extra":1})"));
  ASSERT_TRUE(object.ok()) << object.error();
  EXPECT_EQ(object->source, "web");
  EXPECT_EQ(object->component, std::nullopt);
  EXPECT_EQ(object->level, std::nullopt);
  EXPECT_EQ(object->message, "m");
  EXPECT_EQ(object->details, j(R"({"k":[1]})"));
  EXPECT_EQ(object->error, std::nullopt);

  // The positional order is source, component, level, message, error, request, response, details.
  // Every place is filled here, with null standing for an absent request.
  auto positional =
      error_log::read_error_log_payload(j(R"(["web","chat","warn","m","boom",null,[1],false])"));
  ASSERT_TRUE(positional.ok()) << positional.error();
  EXPECT_EQ(positional->component, "chat");
  EXPECT_EQ(positional->level, "warn");
  EXPECT_EQ(positional->error, Value("boom"));
  EXPECT_EQ(positional->request, std::nullopt);
  EXPECT_EQ(positional->response, j("[1]"));
  // False is a value in its own right and must not be mistaken for an absent field.
  EXPECT_EQ(positional->details, Value(false));

  // Nine elements are one too many. The wording differs from that for a short array, which names
  // the struct and its full length.
  EXPECT_EQ(error_log::read_error_log_payload(j(R"(["web","c","l","m",1,2,3,4,5])")).error(),
            "invalid length 9, expected fewer elements in array");
  // The reported length is the number of elements found, not the index of the missing one.
  EXPECT_EQ(error_log::read_error_log_payload(j(R"(["web"])")).error(),
            "invalid length 1, expected struct ErrorLogPayload with 8 elements");
}

TEST(ContactsLogPayloadReader, VocabulariesAndForms) {
  struct Vocabulary {
    const char *key;
    std::vector<std::string> texts;
  };
  // Each list holds the words of one field, and every word must survive being read into its enum
  // and written back with to_text.
  const Vocabulary vocabularies[] = {
      {"event",
       {"request_finished", "refresh_clicked", "refresh_accepted", "refresh_status_changed",
        "refresh_check_failed", "refresh_check_recovered", "refresh_restored", "refresh_rejected",
        "notice_shown", "notice_acknowledged", "notice_failed"}},
      {"operation",
       {"list",
        "detail",
        "update",
        "blacklist_add",
        "tags_list",
        "tags_create",
        "tags_update",
        "tags_delete",
        "tag_assign",
        "tag_remove",
        "blacklist_list",
        "blacklist_remove",
        "classification_read",
        "classification_update",
        "rule_read",
        "rule_update",
        "sync_status",
        "refresh",
        "refresh_status",
        "preview"}},
      {"result",
       {"succeeded", "failed", "cancelled", "pending", "running", "no_evidence", "obsolete"}},
      {"reason",
       {"http_error", "request_failed", "cancelled", "invalid_response", "unavailable",
        "display_failed"}},
  };
  for (const auto &vocabulary : vocabularies) {
    for (const auto &text : vocabulary.texts) {
      // `event` is required, so each payload starts with a valid one. For the event list the next
      // line overwrites it; for the others it adds a second key.
      Value v = j(R"({"event":"notice_shown"})");
      v[vocabulary.key] = text;
      auto read = contacts_log::read_contacts_log_payload(v);
      ASSERT_TRUE(read.ok()) << read.error();
      // Stays empty if a key matches none of the comparisons below, so a list added without its
      // own branch fails the final check instead of passing unseen.
      std::string_view back;
      if (std::string(vocabulary.key) == "event") back = contacts_log::to_text(read->event);
      if (std::string(vocabulary.key) == "operation")
        back = contacts_log::to_text(*read->operation);
      if (std::string(vocabulary.key) == "result") back = contacts_log::to_text(*read->result);
      if (std::string(vocabulary.key) == "reason") back = contacts_log::to_text(*read->reason);
      EXPECT_EQ(back, text);
    }
  }

  // The enum words come first, then four texts with the account first and the job last, then the
  // duration and the status code.
  auto positional = contacts_log::read_contacts_log_payload(j(
      R"(["request_finished","list","failed","http_error","acc","r","c","j",18446744073709551615,503])"));
  ASSERT_TRUE(positional.ok()) << positional.error();
  EXPECT_EQ(positional->account_id, "acc");
  EXPECT_EQ(positional->job_id, "j");
  // The largest 64-bit unsigned value, 2^64 - 1. A double can't hold it exactly, so the reader
  // must keep it as an integer all the way.
  EXPECT_EQ(positional->duration_ms, 18446744073709551615ULL);
  EXPECT_EQ(positional->status_code, 503);

  struct Bad {
    const char *text;
    const char *error;
  };
  // A changed capital is enough to make a word unknown, and the error lists the accepted words in
  // a fixed order. The two durations differ in kind: -1 is an integer out of range and gives
  // "invalid value", while 1.5 isn't an integer at all and gives "invalid type".
  const Bad bad[] = {
      {R"({"event":"Notice_shown"})",
       "unknown variant `Notice_shown`, expected one of `request_finished`, `refresh_clicked`, "
       "`refresh_accepted`, `refresh_status_changed`, `refresh_check_failed`, "
       "`refresh_check_recovered`, `refresh_restored`, `refresh_rejected`, `notice_shown`, "
       "`notice_acknowledged`, `notice_failed`"},
      {R"({"event":1})", "invalid type: integer `1`, expected a string"},
      {R"({"event":"notice_shown","durationMs":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"event":"notice_shown","durationMs":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
  };
  for (const auto &c : bad)
    EXPECT_EQ(contacts_log::read_contacts_log_payload(j(c.text)).error(), c.error) << c.text;
}

TEST(ProxySettingsReader, FormsAndRefusals) {
  using network_proxy::ProxyMode;
  using network_proxy::ProxySettings;
  struct Good {
    const char *text;
    ProxySettings expected;
  };
  // An absent or null `url` reads as an empty string, not as a missing value, and the array form
  // may leave it off the end.
  const Good good[] = {
      {R"({"mode":"manual","url":"http://p:8080"})", {ProxyMode::Manual, "http://p:8080"}},
      {R"({"mode":"system"})", {ProxyMode::System, ""}},
      {R"({"mode":"direct","url":null})", {ProxyMode::Direct, ""}},
      {R"(["manual","http://p:1"])", {ProxyMode::Manual, "http://p:1"}},
      {R"(["direct"])", {ProxyMode::Direct, ""}},
  };
  for (const auto &c : good) {
    auto read = network_proxy::read_proxy_settings(j(c.text));
    ASSERT_TRUE(read.ok()) << c.text << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.text;
  }
  // This reader is stricter than the error log's: an unknown key is refused. An empty array fails
  // because `mode` has no default, although the array may stop after it.
  const std::pair<const char *, const char *> bad[] = {
      {R"({"url":"x"})", "missing field `mode`"},
      {R"({"mode":"SYSTEM"})",
       "unknown variant `SYSTEM`, expected one of `system`, `direct`, `manual`"},
      {R"([])", "invalid length 0, expected struct ProxySettings with 2 elements"},
      {R"({"mode":"direct","proxy":"x"})", "unknown field `proxy`, expected `mode` or `url`"},
      {R"("direct")", "invalid type: string \"direct\", expected struct ProxySettings"},
  };
  for (const auto &[text, error] : bad)
    EXPECT_EQ(network_proxy::read_proxy_settings(j(text)).error(), error) << text;
  // Two different texts for a mode: the display name is capitalised, while to_text gives the
  // lower-case word used in the JSON.
  EXPECT_EQ(network_proxy::display_name(ProxyMode::Manual), "Manual");
  EXPECT_EQ(network_proxy::to_text(ProxyMode::Direct), "direct");
}

TEST(WorkbenchRequestReaders, PositionalFormsAndOptionals) {
  namespace wb = workbench_sidecar_installer;
  // Twelve elements, the last being the manifest in its own positional form. The sixth, null, is
  // the name and the seventh the description; the eleventh is the package size.
  auto install = wb::read_install_request(
      j(R"(["w","c","1.0.0","darwin","arm64",null,"d",null,"https://p/w.zip","ab",42,[1,"bin/s","H","P","/h","/v",30]])"));
  ASSERT_TRUE(install.ok()) << install.error();
  EXPECT_EQ(install->version, "1.0.0");
  EXPECT_EQ(install->name, std::nullopt);
  EXPECT_EQ(install->description, "d");
  EXPECT_EQ(install->package_size_bytes, 42u);
  // The second and the last of the manifest's seven elements, so a reader that slipped by one
  // place would be noticed.
  EXPECT_EQ(install->manifest.entrypoint, "bin/s");
  EXPECT_EQ(install->manifest.startup_timeout_seconds, 30u);
  // Written as 4.0 the size is a floating point number and is refused, even though its value is
  // whole.
  EXPECT_EQ(wb::read_install_request(
                j(R"(["w","c","1","darwin","arm64",null,null,null,"u","ab",4.0,{}])"))
                .error(),
            "invalid type: floating point `4.0`, expected u64");

  // An optional field in the middle needs an explicit null in the array form to keep the later
  // ones in place.
  auto auth = wb::read_auth_context(j(R"(["acc",null,"tok"])"));
  ASSERT_TRUE(auth.ok()) << auth.error();
  EXPECT_EQ(auth->account_id, "acc");
  EXPECT_EQ(auth->device_session_id, std::nullopt);
  EXPECT_EQ(auth->user_token, "tok");

  // The object form may spell out an absent error as null.
  auto sync = wb::read_sync_state_request(
      j(R"({"workbenchId":"w","syncState":"failed","syncError":null})"));
  ASSERT_TRUE(sync.ok()) << sync.error();
  EXPECT_EQ(sync->sync_error, std::nullopt);

  // With one field the array form is a single element, and a second one is already too many.
  auto command = wb::read_command_request(j(R"(["w"])"));
  ASSERT_TRUE(command.ok()) << command.error();
  EXPECT_EQ(command->workbench_id, "w");
  EXPECT_EQ(wb::read_command_request(j(R"(["w","x"])")).error(),
            "invalid length 2, expected fewer elements in array");
}

TEST(FolderFileReader, ObjectOrPair) {
  auto pair = chat_attachments::read_folder_file(j(R"(["a/b.txt","aGk="])"));
  ASSERT_TRUE(pair.ok()) << pair.error();
  EXPECT_EQ(pair->path, "a/b.txt");
  EXPECT_EQ(pair->base64, "aGk=");
  // Unknown keys are ignored, and an empty `base64` counts as present.
  EXPECT_TRUE(chat_attachments::read_folder_file(j(R"({"path":"a","base64":"","x":1})")).ok());
  // Both fields are required, so a lone path is too short.
  EXPECT_EQ(chat_attachments::read_folder_file(j(R"(["a"])")).error(),
            "invalid length 1, expected struct FolderFile with 2 elements");
}

}  // namespace
}  // namespace ostrel
