// The shell's small value types: managed state, resource table, channel ids,
// headers and the one-shot responder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "shell/channel.hpp"
#include "shell/request.hpp"
#include "shell/resource_table.hpp"
#include "shell/state.hpp"

namespace ostrel::shell {
namespace {

// Checks the value types one by one on the test's own thread, with no application running. State,
// resources, channels and headers are called directly and their results compared, error texts
// included. The Responder tests go through Recorder, whose make() returns a responder that appends
// to a list, so the number of answers can be checked as well as their content. Inner blocks end a
// responder's life before the list is read, because destruction may itself send an answer.
struct Counter {
  explicit Counter(int start) : value(start) {}
  int value;
};
// Serves only as a type that no test registers; its name has to appear in the death message.
struct NeverManaged {};

TEST(StateRegistry, HandsOutOneObjectPerTypeAndKeepsTheFirst) {
  StateRegistry registry;
  EXPECT_EQ(registry.try_state<Counter>(), nullptr);
  EXPECT_TRUE(registry.manage<Counter>(7));
  EXPECT_FALSE(registry.manage<Counter>(9));  // a second registration is refused
  EXPECT_EQ(registry.state<Counter>().value, 7);
  registry.state<Counter>().value = 8;
  ASSERT_NE(registry.try_state<Counter>(), nullptr);
  EXPECT_EQ(registry.try_state<Counter>()->value, 8);
  // Both lookups lead to the same object, so the write of 8 through state() was visible through
  // try_state().
  EXPECT_EQ(&registry.state<Counter>(), registry.try_state<Counter>());
}

TEST(StateRegistryDeathTest, UnmanagedStateStopsWithTheTypeName) {
  StateRegistry registry;
  // The leading .* leaves room for the namespaces, or other decoration, before the type name.
  EXPECT_DEATH((void)registry.state<NeverManaged>(), "state not managed for type .*NeverManaged");
}

struct Picked {
  std::string path;
};
struct Other {};

TEST(ResourceTable, TakeRemovesAndGetKeeps) {
  ResourceTable table;
  auto a = table.add(std::make_shared<Picked>(Picked{"/a"}));
  auto b = table.add(std::make_shared<Picked>(Picked{"/b"}));
  EXPECT_NE(a, b);
  auto got = table.get<Picked>(a);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)->path, "/a");
  // get() hands out the resource and leaves its entry, so the count is still 2; take() below
  // brings it to 1.
  EXPECT_EQ(table.size(), 2u);

  auto taken = table.take<Picked>(a);
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ((*taken)->path, "/a");
  EXPECT_EQ(table.size(), 1u);
  auto again = table.take<Picked>(a);
  EXPECT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "resource id " + std::to_string(a) + " is invalid");
}

TEST(ResourceTable, WrongKindFailsAndLeavesTheTableUnchanged) {
  ResourceTable table;
  auto id = table.add(std::make_shared<Picked>(Picked{"/a"}));
  // The kind has to be checked before the entry is removed. Otherwise a call with the wrong type
  // would destroy a resource that its rightful user could still take.
  auto wrong = table.take<Other>(id);
  EXPECT_FALSE(wrong.ok());
  EXPECT_THAT(wrong.error(), testing::HasSubstr("another kind"));
  EXPECT_FALSE(table.get<Other>(id).ok());
  EXPECT_TRUE(table.take<Picked>(id).ok());  // still there after the failed takes
}

TEST(ResourceTable, AddAllKeepsOrderAndCloseDropsAnyKind) {
  ResourceTable table;
  // The ids come back in the order of the input: ids[0] leads to "/1" and ids[2] to "/3".
  auto ids = table.add_all<Picked>({std::make_shared<Picked>(Picked{"/1"}),
                                    std::make_shared<Picked>(Picked{"/2"}),
                                    std::make_shared<Picked>(Picked{"/3"})});
  ASSERT_EQ(ids.size(), 3u);
  for (std::size_t i = 0; i < ids.size(); ++i)
    EXPECT_EQ((*table.get<Picked>(ids[i]))->path, "/" + std::to_string(i + 1));
  EXPECT_TRUE(table.close(ids[1]).ok());
  // A second close of the same id is an error, not a silent success.
  EXPECT_FALSE(table.close(ids[1]).ok());
  EXPECT_FALSE(table.get<Picked>(ids[1]).ok());
  table.clear();
  EXPECT_EQ(table.size(), 0u);
  // Ids are not handed out again after a take.
  auto fresh = table.add(std::make_shared<Other>());
  // Reuse would let a stale id reach a new, unrelated resource. The new id must differ from all
  // three old ones, whether closed singly or dropped by clear().
  EXPECT_TRUE(std::find(ids.begin(), ids.end(), fresh) == ids.end());
}

TEST(Channel, TextForm) {
  // 0 and 4294967295 are the two ends of the 32-bit id range.
  EXPECT_EQ(format_channel(0), "__CHANNEL__:0");
  EXPECT_EQ(format_channel(4294967295u), "__CHANNEL__:4294967295");

  struct Case {
    const char *text;
    std::optional<ChannelId> id;
  };
  // After the exact, case-sensitive prefix only digits may follow, up to the end of the text.
  // Signs, spaces and trailing letters are refused, and 4294967296 is refused rather than wrapped
  // round to 0.
  const Case cases[] = {
      {"__CHANNEL__:0", 0u},
      {"__CHANNEL__:42", 42u},
      {"__CHANNEL__:4294967295", 4294967295u},
      {"__CHANNEL__:4294967296", std::nullopt},  // beyond 32 bits
      {"__CHANNEL__:", std::nullopt},
      {"__CHANNEL__:-1", std::nullopt},
      {"__CHANNEL__:+1", std::nullopt},
      {"__CHANNEL__:1 ", std::nullopt},
      {"__CHANNEL__: 1", std::nullopt},
      {"__CHANNEL__:1a", std::nullopt},
      {"__channel__:1", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_channel(c.text);
    // Stops on a mismatch, since the branches below read the value or the error depending on which
    // one is expected.
    ASSERT_EQ(parsed.ok(), c.id.has_value());
    if (c.id) {
      EXPECT_EQ(*parsed, *c.id);
      EXPECT_EQ(format_channel(*parsed), c.text);
    } else {
      EXPECT_EQ(parsed.error(), std::string("invalid channel value `") + c.text +
                                    "`, expected a string in the `__CHANNEL__:ID` format");
    }
  }
}

TEST(Channel, SendGoesToItsPage) {
  std::vector<std::string> seen;
  // The channel carries its own address: send() takes only the message, and the callback receives
  // the webview, page and id given here.
  Channel channel(
      5, "meeting-1", "p1",
      [&](const std::string &webview, const std::string &page, ChannelId id, const Json &m) {
        seen.push_back(webview + "/" + page + "#" + std::to_string(id) + ":" + m.dump());
        return ok();
      });
  EXPECT_TRUE(channel.send(Json{{"b", 1}, {"a", 2}}).ok());
  // "b" stays ahead of "a": Json keeps the order of insertion instead of sorting its keys.
  EXPECT_THAT(seen, testing::ElementsAre("meeting-1/p1#5:{\"b\":1,\"a\":2}"));
}

TEST(Headers, LookupIgnoresAsciiCaseAndKeepsOrder) {
  Headers headers{{"X-Veltan-Recipe-Bundle-Filename", "a.zip"}, {"Accept", "*/*"}};
  headers.add("x-veltan-recipe-bundle-filename", "second.zip");
  ASSERT_NE(headers.find("x-VELTAN-recipe-bundle-filename"), nullptr);
  EXPECT_EQ(*headers.find("x-veltan-recipe-bundle-filename"), "a.zip");  // the first wins
  // One letter short of the stored name: the whole name has to match, not just a prefix.
  EXPECT_EQ(headers.find("x-veltan-recipe-bundle-filenam"), nullptr);
  // Adding a name that differs only in case appends a third entry and replaces nothing; "Accept"
  // keeps its place at index 1.
  EXPECT_EQ(headers.entries().size(), 3u);
  EXPECT_EQ(headers.entries()[1].first, "Accept");
}

// The responder's callback holds this, so a Recorder must outlive the responders it makes and must
// not be moved meanwhile. The tests declare it first for that reason.
struct Recorder {
  std::vector<Answer> answers;
  Responder make() {
    return Responder([this](Answer a) { answers.push_back(std::move(a)); });
  }
};

// Expects an error whose value is a JSON string; std::get throws on another kind of answer.
std::string error_text(const Answer &a) {
  return std::get<Answer::Error>(a.content).value.get<std::string>();
}

TEST(Responder, AnswersOnceWithWhatWasGiven) {
  Recorder rec;
  {
    Responder r = rec.make();
    EXPECT_TRUE(r.pending());
    r.resolve(Json{{"z", 1}, {"a", 2}});
    EXPECT_FALSE(r.pending());
  }  // destroying an answered responder adds nothing
  ASSERT_EQ(rec.answers.size(), 1u);
  EXPECT_EQ(std::get<Answer::Ok>(rec.answers[0].content).value.dump(), "{\"z\":1,\"a\":2}");
}

TEST(Responder, DroppedUnansweredAnswersWithAnError) {
  Recorder rec;
  { Responder r = rec.make(); }
  ASSERT_EQ(rec.answers.size(), 1u);
  EXPECT_EQ(error_text(rec.answers[0]), kDroppedAnswer);
}

// A withheld answer settles the request: nothing goes back, not even the
// error of a responder dropped unanswered.
TEST(Responder, AWithheldAnswerSendsNothing) {
  Recorder rec;
  {
    Responder r = rec.make();
    r.respond(Answer::none());
    EXPECT_FALSE(r.pending());
  }
  EXPECT_TRUE(rec.answers.empty());
}

TEST(Responder, MovingKeepsOneAnswer) {
  Recorder rec;
  {
    Responder a = rec.make();
    // The duty to answer moves along with the responder. If the source kept it, the end of the
    // block would add a dropped-answer error and the count would be 2.
    Responder b = std::move(a);
    EXPECT_FALSE(a.pending());  // NOLINT: the moved-from responder owes nothing
    b.resolve_bytes(Bytes{1, 2, 3});
  }
  ASSERT_EQ(rec.answers.size(), 1u);
  EXPECT_EQ(std::get<Answer::Raw>(rec.answers[0].content).bytes, (Bytes{1, 2, 3}));
}

TEST(Responder, AssigningOverAPendingResponderAnswersIt) {
  Recorder first, second;
  Responder r = first.make();
  // The request held so far would lose its last chance of an answer here, so the assignment
  // settles it at once with kDroppedAnswer before r serves the second recorder.
  r = second.make();
  ASSERT_EQ(first.answers.size(), 1u);
  EXPECT_EQ(error_text(first.answers[0]), kDroppedAnswer);
  r.reject("boom");
  ASSERT_EQ(second.answers.size(), 1u);
  EXPECT_EQ(error_text(second.answers[0]), "boom");
}

TEST(ResponderDeathTest, SecondAnswerIsIgnored) {
  Recorder rec;
  Responder r = rec.make();
  r.reject(Json{{"code", "x"}, {"message", "m"}, {"status", nullptr}});
  // A debug build stops on the bug; a release build ignores the second answer.
  EXPECT_DEBUG_DEATH(r.resolve(1), "answered twice");
  ASSERT_EQ(rec.answers.size(), 1u);
  EXPECT_EQ(std::get<Answer::Error>(rec.answers[0].content).value.dump(),
            "{\"code\":\"x\",\"message\":\"m\",\"status\":null}");
}

}  // namespace
}  // namespace ostrel::shell
