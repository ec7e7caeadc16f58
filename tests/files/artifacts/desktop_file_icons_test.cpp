// File icons: key preparation, the cache's life and size rules, the
// main-thread hand-off with its time-out, and the toolkit renderer.

#include "files/artifacts/desktop_file_icons.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "files/files_fixture.hpp"
#include "support/base64.hpp"

namespace ostrel::files_test {
namespace {

namespace icons = desktop_file_icons;
using icons::Clock;
using icons::DataUrl;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "body";

// The fixed modification time makes two keys for the same path and size equal, so the cache rules
// can be tested without real files.
icons::IconKey key_of(const std::string &path, std::uint32_t pixels = 32) {
  return icons::IconKey{path, pixels, timespec{1, 2}};
}

TEST(IconKeys, Preparation) {
  testlib::TempDir dir;
  EXPECT_EQ(icons::prepare_icon("rel/a.txt", 32).error(),
            "A local absolute path is required for a system icon");
  // A missing file is not an error: the call succeeds with an empty key, which file_icon later
  // turns into a null answer.
  EXPECT_EQ(icons::prepare_icon((dir.path() / "none").string(), 32).value(), std::nullopt);
  // Sizes are clamped to 16 through 128: 0 and 8 become 16, 512 becomes 128, and those within the
  // range stay as asked.
  struct Case {
    std::uint32_t asked, used;
  } cases[] = {{0, 16}, {8, 16}, {16, 16}, {64, 64}, {128, 128}, {512, 128}};
  for (auto c : cases) {
    auto key = icons::prepare_icon(dir.path().string(), c.asked);  // folders are allowed
    // Two layers: the call succeeded, and it produced a key.
    ASSERT_TRUE(key && *key);
    EXPECT_EQ((*key)->pixels, c.used) << c.asked;
    EXPECT_EQ((*key)->path, fs::canonical(dir.path()));
  }
}

TEST(IconCacheRules, LifeChangesAndEviction) {
  icons::IconCache cache;
  // Every call takes the time as an argument, so five minutes of ageing are tested without
  // waiting.
  auto t0 = Clock::now();
  cache.put(key_of("/a"), "url-a", t0);
  // Same path, other size: a separate entry, so this does not overwrite "url-a".
  cache.put(key_of("/a", 64), DataUrl(), t0);
  EXPECT_EQ(cache.get(key_of("/a"), t0 + std::chrono::seconds(299)), DataUrl("url-a"));
  EXPECT_EQ(cache.get(key_of("/a", 64), t0), std::optional<DataUrl>(DataUrl()));  // a cached "no icon" is a hit
  // The life ends at exactly 300 seconds: an entry is still served at 299 and no longer at 300.
  EXPECT_EQ(cache.get(key_of("/a"), t0 + std::chrono::seconds(300)), std::nullopt);
  auto changed = key_of("/a");
  // One nanosecond of difference is enough to miss.
  changed.modified = timespec{1, 3};
  EXPECT_EQ(cache.get(changed, t0), std::nullopt);
  auto untimed = key_of("/a");
  // A key without a modification time must not match an entry that has one, since nothing shows
  // that the file is unchanged.
  untimed.modified.reset();
  EXPECT_EQ(cache.get(untimed, t0), std::nullopt);

  // An old entry is purged by the next insert.
  cache.put(key_of("/b"), "b", t0 + std::chrono::seconds(300));
  // Both "/a" entries date from t0 and are 300 seconds old by then, so only "/b" is left.
  EXPECT_EQ(cache.size(), 1u);

  // Fills the cache to its limit of 128. The inserts lie one millisecond apart and the last step
  // is at two seconds, so nothing expires and only the size rule is at work.
  icons::IconCache full;
  for (int i = 0; i < 128; ++i)
    full.put(key_of("/f" + std::to_string(i)), "u", t0 + std::chrono::milliseconds(i));
  full.put(key_of("/f5"), "again", t0 + std::chrono::seconds(1));  // a cached key evicts nothing
  EXPECT_EQ(full.size(), 128u);
  EXPECT_TRUE(full.get(key_of("/f0"), t0 + std::chrono::seconds(1)));
  // "/f0" goes although it was read just before: the order of insertion decides, not the last use.
  full.put(key_of("/new"), "n", t0 + std::chrono::seconds(2));  // the first inserted goes
  EXPECT_EQ(full.size(), 128u);
  EXPECT_FALSE(full.get(key_of("/f0"), t0 + std::chrono::seconds(2)));
  EXPECT_TRUE(full.get(key_of("/f1"), t0 + std::chrono::seconds(2)));
}

TEST(IconDataUrl, Bounds) {
  EXPECT_EQ(icons::png_data_url(kPng), DataUrl("data:image/png;base64,iVBORw0KGgpib2R5"));
  // Seven bytes are one short of the PNG signature.
  EXPECT_EQ(icons::png_data_url(kPng.substr(0, 7)), DataUrl());
  EXPECT_EQ(icons::png_data_url("GIF89a......"), DataUrl());
  // Padded to exactly kMaxPngBytes. The limit applies to the PNG bytes, not to the longer base64
  // text, and is inclusive.
  std::string big = kPng + std::string(icons::kMaxPngBytes - kPng.size(), 'x');
  EXPECT_TRUE(icons::png_data_url(big));
  EXPECT_FALSE(icons::png_data_url(big + "x"));
}

// A main thread of our own, running the posted jobs in order.
class MainThreadStub {
 public:
  // The job runs on a thread of its own, so file_icon can wait for it on the test's thread. The
  // returned function points back to the stub, which must outlive it; that is also why changing
  // refuse affects each later post.
  icons::MainThread poster() {
    return [this](std::function<void()> job) -> Status {
      if (refuse) return fail("the main thread is gone");
      threads_.emplace_back(std::move(job));
      return ok();
    };
  }
  // A job can still be running after its lookup timed out. Destroying a thread that was not joined
  // would end the program.
  ~MainThreadStub() {
    for (auto &t : threads_) t.join();
  }
  bool refuse = false;

 private:
  std::vector<std::thread> threads_;
};

TEST(FileIcon, RendersOncePerKeyAndTimesOut) {
  testlib::TempDir dir;
  fs::path file = dir.path() / "a.txt";
  testlib::write_file(file, "x");
  // All lookups below share this cache, so the render counts depend on the order of the calls.
  support::Poisonable<icons::IconCache> cache;
  MainThreadStub main;
  // Atomic because the renders happen on the stub's threads while the test reads the count.
  std::atomic<int> renders = 0;
  // The answer spells out the path and size it was given, so each check shows which request was
  // rendered.
  icons::Renderer render = [&](const fs::path &path, std::uint32_t pixels) -> DataUrl {
    ++renders;
    return path.string() + "@" + std::to_string(pixels);
  };
  std::string canonical = fs::canonical(file).string();
  // No size given means 32 pixels: the next call asks for 32 outright and is answered from the
  // cache, leaving the count at 1.
  EXPECT_EQ(icons::file_icon(cache, main.poster(), render, file.string(), std::nullopt).value(),
            DataUrl(canonical + "@32"));
  EXPECT_EQ(icons::file_icon(cache, main.poster(), render, file.string(), 32).value(),
            DataUrl(canonical + "@32"));
  EXPECT_EQ(renders.load(), 1);
  EXPECT_EQ(icons::file_icon(cache, main.poster(), render, file.string(), 64).value(),
            DataUrl(canonical + "@64"));
  EXPECT_EQ(renders.load(), 2);
  // A modified file renders again.
  struct timespec times[2] = {{5, 0}, {5, 0}};
  // The time is set outright, because rewriting the file could leave the same time stamp on a
  // coarse clock. The content stays the same; the new time alone forces the render.
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  ASSERT_TRUE(icons::file_icon(cache, main.poster(), render, file.string(), 32));
  EXPECT_EQ(renders.load(), 3);
  // A missing file answers null without rendering.
  EXPECT_EQ(icons::file_icon(cache, main.poster(), render, (dir.path() / "no").string(), 32).value(),
            DataUrl());
  EXPECT_EQ(renders.load(), 3);

  // The folder is used from here on because it has no cached icon yet. The file's icon would come
  // from the cache and never reach the main thread.
  main.refuse = true;
  EXPECT_EQ(icons::file_icon(cache, main.poster(), render, dir.path().string(), 32).error(),
            "the main thread is gone");
  main.refuse = false;
  // Takes 300 ms against a limit of 50 ms, so the answer arrives after the caller has given up.
  icons::Renderer slow = [](const fs::path &, std::uint32_t) -> DataUrl {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return "late";
  };
  EXPECT_EQ(icons::file_icon(cache, main.poster(), slow, dir.path().string(), 32,
                             std::chrono::milliseconds(50))
                .error(),
            "System icon lookup timed out");
  // A job the main thread drops unrun ends the wait at once.
  icons::MainThread dropping = [](std::function<void()> job) -> Status {
    // The post reports success, so the loss can only be noticed through the job being destroyed
    // without having run.
    job = nullptr;
    return ok();
  };
  auto started = Clock::now();
  EXPECT_EQ(icons::file_icon(cache, dropping, render, dir.path().string(), 32,
                             std::chrono::minutes(1))
                .error(),
            "System icon lookup timed out");
  // Ended by the drop, not by the minute.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(30));
  // Nothing was cached for the timed-out lookups.
  EXPECT_EQ(icons::file_icon(cache, main.poster(), render, dir.path().string(), 32).value(),
            DataUrl(fs::canonical(dir.path()).string() + "@32"));
}

TEST(FileIcon, ToolkitRendererDrawsTheAskedSize) {
  testlib::TempDir dir;
  // Calls the renderer directly, without the cache or the main-thread hand-off.
  auto url = icons::platform::render(dir.path(), 48);
  if (!url) GTEST_SKIP() << "no icon theme with a folder icon on this machine";
  ASSERT_TRUE(url->starts_with("data:image/png;base64,"));
  // 22 is the length of the "data:image/png;base64," prefix.
  auto png = support::decode_base64(url->substr(22));
  ASSERT_TRUE(png);
  // A PNG has 8 signature bytes, then 4 of chunk length and 4 of chunk type, so the width is at
  // offset 16 and the height at 20, ending at 24.
  ASSERT_GE(png->size(), 24u);
  // Reads a big-endian 32-bit number, as PNG stores them: the bytes 00 00 00 30 give 48.
  auto be = [&](std::size_t i) {
    return ((*png)[i] << 24) | ((*png)[i + 1] << 16) | ((*png)[i + 2] << 8) | (*png)[i + 3];
  };
  EXPECT_EQ(be(16), 48);
  EXPECT_EQ(be(20), 48);
  // The byte FF never occurs in valid UTF-8. Such a path must give no icon rather than bring down
  // the caller.
  EXPECT_FALSE(icons::platform::render("/not\xff/utf8", 32));
}

}  // namespace
}  // namespace ostrel::files_test
