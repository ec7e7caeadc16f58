// Reading the body of a scheme request: a large body's size is counted first
// from a second reading that keeps nothing, so one over the limit is refused
// before it is read whole, with flat memory; then it is read and parsed as
// it arrives.

#include "shell/gtk/scheme_io.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "testlib/peak_memory.hpp"

namespace ostrel::shell::gtk {
namespace {

// An input stream without end: `pattern` after `start`, over and over,
// counting what it gave.
struct EndlessStream {
  // Has to stay the first field: GObject treats a pointer to the instance as a pointer to its
  // parent, and the casts here rely on that.
  GInputStream parent;
  // Borrowed, like pattern: the strings must outlive the stream.
  const std::string *start;
  const std::string *pattern;
  // Total bytes handed out, which is also the offset of the next one. The tests read it to learn
  // how far a stream was consumed.
  std::size_t given;
};
struct EndlessStreamClass {
  GInputStreamClass parent;
};

// Generates endless_stream_get_type() and expects the class_init and init functions below under
// exactly these names.
G_DEFINE_TYPE(EndlessStream, endless_stream, G_TYPE_INPUT_STREAM)

gssize endless_read(GInputStream *stream, void *buffer, gsize count, GCancellable *, GError **) {
  auto *self = reinterpret_cast<EndlessStream *>(stream);
  auto *out = static_cast<char *>(buffer);
  for (gsize i = 0; i < count; ++i) {
    const std::size_t at = self->given + i;
    // Past the start, the pattern repeats. With the 10-byte start {"bytes":[ and the pattern
    // 1,2,3, offset 10 gives '1', and so does offset 16, as (16 - 10) % 6 is 0. An empty pattern
    // is not allowed, since it would mean a modulo by zero.
    out[i] = at < self->start->size()
                 ? (*self->start)[at]
                 : (*self->pattern)[(at - self->start->size()) % self->pattern->size()];
  }
  self->given += count;
  // Fills the whole buffer whatever its size and does not return 0 for a non-empty one, so a
  // reader sees no end of stream and must stop by itself.
  return static_cast<gssize>(count);
}

void endless_stream_class_init(EndlessStreamClass *klass) {
  G_INPUT_STREAM_CLASS(klass)->read_fn = endless_read;
}
// Nothing to do here, because endless() sets the fields right after creation.
void endless_stream_init(EndlessStream *) {}

EndlessStream *endless(const std::string &start, const std::string &pattern) {
  auto *stream = static_cast<EndlessStream *>(g_object_new(endless_stream_get_type(), nullptr));
  stream->start = &start;
  stream->pattern = &pattern;
  stream->given = 0;
  return stream;
}

GInputStream *memory_stream(const std::string &text) {
  // The stream neither copies nor frees the text, so the string has to stay alive and unchanged
  // while it is read.
  return g_memory_input_stream_new_from_data(text.data(), static_cast<gssize>(text.size()), nullptr);
}

constexpr support::json::ParseOptions kCompact{.compact_byte_arrays = true, .arguments_key = {}};

TEST(LargeBody, OverTheLimitIsRefusedBeforeItIsHeldWithFlatMemory) {
  struct Case {
    ipc::BodyKind kind;
    std::string start;
    std::string pattern;
  };
  const Case cases[] = {
      {ipc::BodyKind::bytes, "", "0123456789"},
      {ipc::BodyKind::json, "{\"text\":\"", "abcdefgh"},
      {ipc::BodyKind::json, "{\"bytes\":[", "1,2,3,"},
  };
  for (const auto &c : cases) {
    EndlessStream *body = endless(c.start, c.pattern);
    EndlessStream *measure = endless(c.start, c.pattern);
    // The BodyStreams below are gone before the counters are checked, so the test keeps a
    // reference of its own to each stream and drops it at the end of the round.
    g_object_ref(body);
    g_object_ref(measure);
    std::atomic<bool> stopping{false};
    testlib::reset_peak_memory();
    const std::size_t before = testlib::resident_bytes();
    Result<Payload> payload = fail("not read");
    {
      BodyStream body_stream(G_INPUT_STREAM(body));
      BodyStream measure_stream(G_INPUT_STREAM(measure));
      payload = read_body(body_stream, &measure_stream, c.kind, kCompact,
                                ipc::kMaxBodyBytes, stopping);
    }
    const std::size_t peak = testlib::peak_resident_bytes();
    ASSERT_FALSE(payload.ok()) << c.start;
    EXPECT_EQ(payload.error(), "the request body is too large") << c.start;
    // Counting stops one byte past the limit, which is enough to know that the body is too large,
    // even though this stream has no end.
    EXPECT_EQ(measure->given, ipc::kMaxBodyBytes + 1) << c.start;
    EXPECT_EQ(body->given, 0u) << "the body itself was read: " << c.start;
    if (testlib::memory_is_measurable()) {
      // The peak may grow by less than 16 MiB.
      EXPECT_LT(peak - before, 16u << 20) << c.start;
    }
    g_object_unref(body);
    g_object_unref(measure);
  }
}

TEST(LargeBody, WithinTheLimitIsCountedThenParsed) {
  std::string text = R"({"suggestedName":"a.bin","bytes":[)";
  std::vector<std::uint8_t> expected;
  for (std::size_t i = 0; i < 200000; ++i) {
    // The cast wraps at 256, for example 20 * 13 = 260 becomes 4, so the values stay within a byte
    // and the list can be held as binary.
    expected.push_back(static_cast<std::uint8_t>(i * 13));
    text += (i ? "," : "") + std::to_string(expected.back());
  }
  text += "]}";
  BodyStream body(memory_stream(text));
  BodyStream measure(memory_stream(text));
  // False means that the stream went on past the inline size, so this body takes the path for
  // large ones.
  ASSERT_FALSE(body.read_ahead(ipc::kInlineBodyBytes)) << "the body is small";
  std::atomic<bool> stopping{false};
  auto payload =
      read_body(body, &measure, ipc::BodyKind::json, kCompact, ipc::kMaxBodyBytes, stopping);
  ASSERT_TRUE(payload.ok()) << payload.error();
  const Json &args = std::get<Json>(*payload);
  ASSERT_TRUE(args["bytes"].is_binary());
  EXPECT_EQ(args["bytes"].get_binary(), expected);
  EXPECT_EQ(args["suggestedName"], "a.bin");

  // A limit between what was read ahead and the whole: refused by the count.
  BodyStream again(memory_stream(text));
  BodyStream count(memory_stream(text));
  ASSERT_FALSE(again.read_ahead(ipc::kInlineBodyBytes));
  // One byte less than the text is the tightest limit that must still refuse it.
  auto refused = read_body(again, &count, ipc::BodyKind::json, kCompact, text.size() - 1,
                                 stopping);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "the request body is too large");
}

TEST(LargeBody, AReaderStopsAtShutdown) {
  const std::string start, pattern = " ";
  EndlessStream *stream = endless(start, pattern);
  BodyStream body(G_INPUT_STREAM(stream));
  // Set before reading starts. A run of spaces is valid JSON whitespace without end and no
  // measuring stream is given, so the error text tells a stop by the flag from one by the size
  // limit.
  std::atomic<bool> stopping{true};
  auto payload =
      read_body(body, nullptr, ipc::BodyKind::json, {}, ipc::kMaxBodyBytes, stopping);
  ASSERT_FALSE(payload.ok());
  EXPECT_EQ(payload.error(), "the host is shutting down");
}

// What was read ahead comes first, then the rest of the stream, whole.
TEST(BodyStreamTest, ReadAheadThenTheRest) {
  const std::string small = R"({"a":1})";
  BodyStream whole(memory_stream(small));
  EXPECT_TRUE(whole.read_ahead(ipc::kInlineBodyBytes));
  // Smaller than the 7-byte text, so it takes at least two reads to drain what was read ahead.
  char buffer[4];
  std::string got;
  for (;;) {
    auto n = whole.read(buffer, sizeof buffer);
    ASSERT_TRUE(n.ok());
    if (*n == 0) break;
    got.append(buffer, *n);
  }
  EXPECT_EQ(got, small);

  std::string large(100000, 'x');
  // The cycle of 26 letters makes a lost, repeated or swapped piece show up in the comparison,
  // which a run of one letter would hide.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 26);
  BodyStream part(memory_stream(large));
  EXPECT_FALSE(part.read_ahead(1000));
  got.clear();
  std::vector<char> chunk(7000);
  for (;;) {
    auto n = part.read(chunk.data(), chunk.size());
    ASSERT_TRUE(n.ok());
    if (*n == 0) break;
    got.append(chunk.data(), *n);
  }
  EXPECT_EQ(got, large);
}

}  // namespace
}  // namespace ostrel::shell::gtk
