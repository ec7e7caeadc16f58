// Drive thumbnails: the cache (and what counts as a hit), rendered PNG
// checks, generation through a scripted generator and the real one, and
// trimming the cache.

#include "files/drive/thumbnail.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/app_harness.hpp"
#include "files/files_fixture.hpp"
#include "platform/proc_stat.hpp"
#include "platform/thumbnailer.hpp"
#include "shell/runtime.hpp"
#include "support/base64.hpp"
#include "support/stop_scope.hpp"

namespace ostrel::files_test {
namespace {

using drive_thumbnail::Answer;
using drive_thumbnail::Request;

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// The start of a PNG of the given size: enough for every check made here.
std::string png_header(std::uint32_t width, std::uint32_t height, bool signature = true) {
  std::string sig = signature ? std::string("\x89PNG\r\n\x1a\n", 8) : std::string(8, 'x');
  return sig + std::string("\0\0\0\x0d", 4) + "IHDR" + be32(width) + be32(height) +
         std::string("\x08\x06\0\0\0", 5) + "crc!";
}

std::string b64(const std::string &bytes) { return support::encode_base64(bytes); }

// Width and height of a real PNG file.
std::pair<int, int> png_size(const std::string &bytes) {
  EXPECT_GE(bytes.size(), 24u);
  auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  auto read = [&](std::size_t i) { return (at(i) << 24) | (at(i + 1) << 16) | (at(i + 2) << 8) | at(i + 3); };
  return {read(16), read(20)};
}

class DriveThumbnail : public FilesTest {
 protected:
  fs::path cache() const { return root() / "cache" / "drive-covers"; }
  Result<Answer> run(const Request &request) {
    return shell::run_inline(drive_thumbnail::read_or_generate(cache(), request, generator));
  }
  // A generator that logs its arguments and copies `png` to its output.
  void script_generator(const std::string &png, const std::string &extra = "") {
    write("gen/out.png", png);
    fs::path script = write("gen/generator", "#!/bin/sh\necho \"$@\" >> " +
                                                 (root() / "gen/log").string() + "\n" + extra +
                                                 "cp " + (root() / "gen/out.png").string() +
                                                 " \"$5/$(basename \"$6\").png\"\n");
    ::chmod(script.c_str(), 0755);
    generator.program = script;
  }
  std::string generator_log() {
    return fs::exists(root() / "gen/log") ? testlib::read_file(root() / "gen/log") : "";
  }

  drive_thumbnail::Generator generator{root() / "no-generator"};
};

TEST_F(DriveThumbnail, RenderedPngChecks) {
  struct Case {
    std::string rendered;
    std::string error;  // empty: stored and answered
  } cases[] = {
      {b64(png_header(256, 256)), ""},
      {b64(png_header(257, 10)), "thumbnail_invalid_size"},
      {b64(png_header(10, 257)), "thumbnail_invalid_size"},
      {b64(png_header(0, 10)), "thumbnail_invalid_size"},
      {b64(png_header(10, 10).substr(0, 23)), "thumbnail_invalid"},
      {b64(std::string(30, 'x')), "thumbnail_invalid"},
      {"not base64!", "thumbnail_invalid"},
      {std::string(drive_thumbnail::kMaxRenderedChars + 4, 'A'), "thumbnail_too_large"},
  };
  int n = 0;
  for (const auto &c : cases) {
    Request request{"key-" + std::to_string(n++), "a.png", {}, {}, false, c.rendered};
    auto answer = run(request);
    if (c.error.empty()) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, Answer(c.rendered));
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.error);
    }
  }
  // IHDR in place but no signature: passes the checks, answers null, stores nothing.
  auto unsigned_png = run({"nosig", "a.png", {}, {}, false, b64(png_header(5, 5, false))});
  ASSERT_TRUE(unsigned_png);
  EXPECT_EQ(*unsigned_png, Answer());
  EXPECT_FALSE(fs::exists(cache() / drive_thumbnail::cache_file_name("nosig")));
}

TEST_F(DriveThumbnail, CacheHitsMissesAndD19) {
  std::string png = png_header(4, 4);
  // cacheOnly on a miss answers null even with a rendered PNG.
  EXPECT_EQ(run({"k", "a.png", {}, {}, true, b64(png)}).value(), Answer());
  EXPECT_EQ(run({"k", "a.png", {}, {}, false, {}}).value(), Answer());  // nothing to render from
  EXPECT_EQ(run({"k", "a.png", {}, {}, false, b64(png)}).value(), Answer(b64(png)));
  // The same key shares the file: a cache-only call now hits.
  EXPECT_EQ(run({"k", "other.png", {}, {}, true, {}}).value(), Answer(b64(png)));

  // A cached file that is not a PNG (or is empty) is a miss.
  fs::path file = cache() / drive_thumbnail::cache_file_name("k");
  for (std::string bad : {std::string("GIF89a not png"), std::string()}) {
    testlib::write_file(file, bad);
    EXPECT_EQ(run({"k", "a.png", {}, {}, true, {}}).value(), Answer());
  }
  std::string replaced = png_header(8, 8);
  EXPECT_EQ(run({"k", "a.png", {}, {}, false, b64(replaced)}).value(), Answer(b64(replaced)));
  EXPECT_EQ(testlib::read_file(file), replaced);
}

TEST_F(DriveThumbnail, ALinkInTheCacheIsAMissAndIsReplaced) {
  std::string elsewhere = png_header(9, 9);
  fs::path target = write("elsewhere.png", elsewhere);
  fs::create_directories(cache());
  fs::path file = cache() / drive_thumbnail::cache_file_name("k");
  fs::create_symlink(target, file);
  EXPECT_EQ(run({"k", "a.png", {}, {}, true, {}}).value(), Answer());
  std::string rendered = png_header(3, 3);
  EXPECT_EQ(run({"k", "a.png", {}, {}, false, b64(rendered)}).value(), Answer(b64(rendered)));
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(testlib::read_file(file), rendered);
  EXPECT_EQ(testlib::read_file(target), elsewhere);
}

TEST_F(DriveThumbnail, LocalPathsAndTheirKeys) {
  std::string png = png_header(16, 16);
  script_generator(png);
  fs::path local = write("docs/notes.pdf", "%PDF-1.4 first");
  Request request{"k", "notes.pdf", local.string(), {}, false, {}};
  EXPECT_EQ(run(request).value(), Answer(b64(png)));
  EXPECT_EQ(run(request).value(), Answer(b64(png)));  // from the cache
  std::string log = generator_log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  EXPECT_NE(generator_log().find("-t -s 256 -o "), std::string::npos) << generator_log();
  EXPECT_NE(generator_log().find(" " + local.string()), std::string::npos);

  // A changed file is another key: the old thumbnail is not found.
  testlib::write_file(local, "%PDF-1.4 second, longer");
  EXPECT_EQ(run({"k", "notes.pdf", local.string(), {}, true, {}}).value(), Answer());

  EXPECT_EQ(run({"k", "notes.pdf", "notes.pdf", {}, false, {}}).value(), Answer());
  EXPECT_EQ(run({"k", "x", (root() / "docs").string(), {}, false, {}}).value(), Answer());
  fs::path big = root() / "big.pdf";
  make_sized(big, drive_thumbnail::kMaxSourceBytes + 1);
  EXPECT_EQ(run({"k", "big.pdf", big.string(), {}, false, {}}).value(), Answer());
}

TEST_F(DriveThumbnail, GenerationFromData) {
  std::string png = png_header(20, 10);
  script_generator(png);
  EXPECT_EQ(run({"d1", "report.tar.gz", {}, b64("zipped"), false, {}}).value(), Answer(b64(png)));
  EXPECT_NE(generator_log().find("/source.gz"), std::string::npos) << generator_log();

  struct Case {
    std::string name;
    std::optional<std::string> data;
    std::string error;
  } cases[] = {
      {"file.tar-gz", b64("x"), "thumbnail_format"},
      {"file.pdé", b64("x"), "thumbnail_format"},
      {"noextension", b64("x"), "thumbnail_format"},
      {".hidden", b64("x"), "thumbnail_format"},
      {"a.pdf", b64("x") + "\n", "thumbnail_source_invalid"},
  };
  for (const auto &c : cases) {
    auto answer = run({"d-" + c.name, c.name, {}, c.data, false, {}});
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), c.error) << c.name;
  }
  // A data text above the limit answers null before decoding.
  EXPECT_EQ(run({"d2", "a.pdf", {}, std::string(drive_thumbnail::kMaxDataChars + 4, 'A'), false,
                 {}})
                .value(),
            Answer());
}

TEST_F(DriveThumbnail, GeneratorFailuresAnswerNull) {
  // Not startable.
  EXPECT_EQ(run({"g1", "a.pdf", {}, b64("x"), false, {}}).error(),
            "thumbnail_generator_unavailable");
  // Output that is not a PNG; an unsuccessful exit; a hang past the time-out.
  script_generator("not a png");
  EXPECT_EQ(run({"g2", "a.pdf", {}, b64("x"), false, {}}).value(), Answer());
  script_generator(png_header(1, 1), "exit 4\n");
  EXPECT_EQ(run({"g3", "a.pdf", {}, b64("x"), false, {}}).value(), Answer());
  script_generator(png_header(1, 1), "sleep 120\n");
  generator.timeout = std::chrono::milliseconds(300);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run({"g4", "a.pdf", {}, b64("x"), false, {}}).value(), Answer());
  // Ended by its time-out, not by the generator's two minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_FALSE(fs::exists(cache() / drive_thumbnail::cache_file_name("g4")));
}

// Polls until the condition holds; false only after a deadline that catches a hang.
template <class F>
bool eventually(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Whether a process of ours with this pid is gone (a zombie counts as gone).
bool gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::string stat = testlib::read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

TEST_F(DriveThumbnail, AGeneratorStillRunningAtTheStopIsKilled) {
  // A generator that never ends by itself, and a time-out far beyond the
  // test: only the stop of the run time can end it.
  const fs::path pid_file = root() / "gen/pid";
  script_generator(png_header(1, 1), "echo $$ > " + pid_file.string() + "\nexec sleep 1000\n");
  generator.timeout = std::chrono::minutes(30);
  std::stop_source quit;
  auto answer = std::async(std::launch::async, [&] {
    support::StopScope scope(quit.get_token());
    return run({"stopped", "a.pdf", {}, b64("x"), false, {}});
  });
  pid_t pid = 0;
  ASSERT_TRUE(eventually([&] {
    if (fs::exists(pid_file))
      pid = static_cast<pid_t>(std::atoi(testlib::read_file(pid_file).c_str()));
    return pid > 0;
  }));
  EXPECT_FALSE(gone(pid));
  quit.request_stop();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(answer.get().value(), Answer());
  EXPECT_TRUE(gone(pid)) << "the generator outlived the stop";
  EXPECT_FALSE(fs::exists(cache() / drive_thumbnail::cache_file_name("stopped")));
}

TEST_F(DriveThumbnail, CoversWaitingForTheLockHoldNoBlockingThread) {
  // One cover's generator waits at a gate the test holds; 128 more queue for
  // THUMBNAIL_LOCK behind it on a run time with four blocking threads. A quick
  // job still gets a thread, and no second generator has started.
  const fs::path gate = root() / "gen/gate";
  const fs::path released = root() / "gen/released";
  fs::create_directories(gate.parent_path());
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  const std::string png = png_header(2, 2);
  script_generator(png,
                   "[ -e " + released.string() + " ] || cat " + gate.string() + " > /dev/null\n");
  constexpr int kCovers = 129;
  shell::Runtime runtime(shell::Runtime::Limits{.task_threads = 2, .blocking_threads = 4});
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> answers;
  for (int i = 0; i < kCovers; ++i) {
    Request request{"cover-" + std::to_string(i), "c.pdf", {}, b64("x"), false, {}};
    runtime.spawn([](fs::path cache, Request request, drive_thumbnail::Generator generator,
                     std::mutex &m, std::condition_variable &c,
                     std::vector<std::string> &out) -> shell::Task<void> {
      auto make = drive_thumbnail::read_or_generate(cache, std::move(request), generator);
      auto answer = co_await std::move(make);
      std::lock_guard lock(m);
      out.push_back(answer && *answer ? **answer : "<no thumbnail>");
      c.notify_all();
    }(cache(), std::move(request), generator, mutex, changed, answers));
  }
  auto runs = [&] {
    std::string log = generator_log();
    return std::count(log.begin(), log.end(), '\n');
  };
  ASSERT_TRUE(eventually([&] { return runs() > 0; }));
  ASSERT_EQ(runs(), 1);

  auto quick = runtime.block_on([]() -> shell::Task<int> {
    auto job = shell::blocking([] { return 7; });
    auto result = co_await std::move(job);
    co_return result.ok() ? result.value() : -1;
  }());
  EXPECT_EQ(quick, 7);
  EXPECT_EQ(runs(), 1) << "only one thumbnail is made at a time";
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(answers.empty());
  }

  testlib::write_file(released, "");
  ::close(::open(gate.c_str(), O_WRONLY | O_CLOEXEC));  // lets the waiting generator finish
  std::unique_lock lock(mutex);
  ASSERT_TRUE(
      changed.wait_for(lock, std::chrono::seconds(120), [&] { return answers.size() == kCovers; }));
  for (const auto &answer : answers) EXPECT_EQ(answer, b64(png));
  EXPECT_EQ(runs(), kCovers);
}

TEST_F(DriveThumbnail, StoringTrimsTheOldestFirst) {
  fs::create_directories(cache());
  // Four files of 7 MiB each (28 MiB) with increasing times; one foreign name.
  const char *names[] = {"oldest.bin", "b.png", "c.png", "newest.png"};
  for (int i = 0; i < 4; ++i) {
    fs::path path = cache() / names[i];
    make_sized(path, 7 * kMiB);
    struct timespec times[2] = {{1000 + i, 0}, {1000 + i, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  std::string png = png_header(2, 2);
  ASSERT_EQ(drive_thumbnail::store_cached(cache(), cache() / "new.png", png).value(),
            Answer(b64(png)));
  // 28 MiB + new: the two oldest go (14 MiB + new <= 20 MiB; 21 MiB is not).
  EXPECT_FALSE(fs::exists(cache() / "oldest.bin"));
  EXPECT_FALSE(fs::exists(cache() / "b.png"));
  EXPECT_TRUE(fs::exists(cache() / "c.png"));
  EXPECT_TRUE(fs::exists(cache() / "newest.png"));
  EXPECT_EQ(testlib::read_file(cache() / "new.png"), png);
  // Nothing but the files themselves is left (no temporary).
  EXPECT_EQ(std::distance(fs::directory_iterator(cache()), fs::directory_iterator()), 3);
  EXPECT_EQ(drive_thumbnail::store_cached(cache(), cache() / "x.png", "short").value(), Answer());
}

// The real generator program on a PNG and a PDF made here.
class Thumbnailer : public DriveThumbnail {
 protected:
  void SetUp() override { generator.program = testlib::build_dir() / "tools/ostrel-thumbnailer"; }
  void check(const fs::path &source, int width, int height) {
    auto answer = run({source.string(), source.filename().string(), source.string(), {}, false, {}});
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(*answer) << "no thumbnail for " << source;
    auto decoded = support::decode_base64(**answer);
    ASSERT_TRUE(decoded);
    std::string png(decoded->begin(), decoded->end());
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(png_size(png), std::make_pair(width, height));
  }
};

TEST_F(Thumbnailer, ScalesImagesAndPdfPages) {
  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 1024, 512);
  ASSERT_NE(pixbuf, nullptr);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  fs::path png = root() / "wide.png";
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, png.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  check(png, 256, 128);

  fs::path pdf = root() / "page.pdf";
  cairo_surface_t *surface = cairo_pdf_surface_create(pdf.c_str(), 300, 600);
  cairo_t *cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_rectangle(cr, 10, 10, 100, 100);
  cairo_fill(cr);
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  check(pdf, 128, 256);

  fs::path broken = write("broken.pdf", "%PDF-1.4 nothing else");
  EXPECT_EQ(run({"b", "broken.pdf", broken.string(), {}, false, {}}).value(), Answer());
}

std::string png_chunk(const std::string &type, const std::string &data) {
  std::string body = type + data;
  auto crc = ::crc32(0, reinterpret_cast<const Bytef *>(body.data()),
                     static_cast<uInt>(body.size()));
  return be32(static_cast<std::uint32_t>(data.size())) + body +
         be32(static_cast<std::uint32_t>(crc));
}

// A PNG of width x height one-bit grey pixels: a few KiB on disk that decode
// to width * height * 3 bytes or more.
std::string grey_bit_png(std::uint32_t width, std::uint32_t height) {
  std::string ihdr = be32(width) + be32(height) + std::string("\x01\x00\x00\x00\x00", 5);
  std::string row(1 + (width + 7) / 8, '\0');
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 9), Z_OK);
  std::string idat;
  char out[65536];
  auto pump = [&](int flush) {
    int result = Z_OK;
    do {
      z.next_out = reinterpret_cast<Bytef *>(out);
      z.avail_out = sizeof out;
      result = deflate(&z, flush);
      idat.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    z.next_in = reinterpret_cast<Bytef *>(row.data());
    z.avail_in = static_cast<uInt>(row.size());
    pump(Z_NO_FLUSH);
  }
  pump(Z_FINISH);
  deflateEnd(&z);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", idat) +
         png_chunk("IEND", "");
}

// A small real JPEG whose frame header claims width x height.
std::string jpeg_claiming(std::uint16_t width, std::uint16_t height, const fs::path &scratch) {
  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 16, 16);
  gdk_pixbuf_fill(pixbuf, 0x808080ff);
  EXPECT_TRUE(gdk_pixbuf_save(pixbuf, scratch.c_str(), "jpeg", nullptr, nullptr));
  g_object_unref(pixbuf);
  std::string bytes = testlib::read_file(scratch);
  auto frame = bytes.find("\xFF\xC0");  // baseline frame: length, precision, height, width
  EXPECT_NE(frame, std::string::npos);
  if (frame == std::string::npos) return bytes;
  bytes[frame + 5] = static_cast<char>(height >> 8);
  bytes[frame + 6] = static_cast<char>(height & 0xFF);
  bytes[frame + 7] = static_cast<char>(width >> 8);
  bytes[frame + 8] = static_cast<char>(width & 0xFF);
  return bytes;
}

struct ThumbnailerRun {
  int wait_status = 0;
  std::uint64_t peak_bytes = 0;  // resident, as the kernel counted it
  double cpu_seconds = 0;
  std::string errors;
};

// A PDF of the objects (numbered from 1, the first the catalog) and its
// cross-reference table.
std::string pdf_of(const std::vector<std::string> &objects) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto offset : offsets) {
    std::string digits = std::to_string(offset);
    pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
  }
  return pdf + "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
}

std::string stream(const std::string &dictionary, const std::string &data) {
  return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// One 300 x 300 page whose content draws the XObject /X (object 5) and
// holds object 4's stream.
std::vector<std::string> page_drawing_x(const std::string &content) {
  return {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /XObject << /X 5 0 R >> >> "
          "/Contents 4 0 R >>",
          stream("", content)};
}

// A page filled by one black one-bit image of side x side pixels: a few KiB
// that cairo draws from a surface of side * side * 4 bytes.
std::string pdf_with_image(std::uint32_t side) {
  std::string raw(((side + 7) / 8) * side, '\0');
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef *>(packed.data()), &size,
                      reinterpret_cast<const Bytef *>(raw.data()), static_cast<uLong>(raw.size()), 9),
            Z_OK);
  packed.resize(size);
  auto objects = page_drawing_x("q 300 0 0 300 0 0 cm /X Do Q");
  objects.push_back(stream("/Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " +
                               std::to_string(side) +
                               " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /FlateDecode",
                           packed));
  return pdf_of(objects);
}

// A page whose drawing never ends: each form draws the one below it twice,
// 2^depth squares in all, from a file of a few KiB.
std::string pdf_drawing_for_ever(int depth = 48) {
  auto objects = page_drawing_x("/X Do");
  const int top = 5, leaf = top + depth;
  for (int level = top; level < leaf; ++level)
    objects.push_back(stream("/Type /XObject /Subtype /Form /BBox [0 0 300 300] /Resources << /XObject << /X " +
                                 std::to_string(level + 1) + " 0 R >> >>",
                             "/X Do /X Do"));
  objects.push_back(stream("/Type /XObject /Subtype /Form /BBox [0 0 300 300]", "0 0 1 1 re f"));
  return pdf_of(objects);
}

// The generator on `source` with the environment the host gives it, waited
// for with its resource usage.
ThumbnailerRun run_thumbnailer(const fs::path &source, const fs::path &out_dir,
                               std::uint64_t address_space, std::vector<std::string> extra_env = {}) {
  const fs::path program = testlib::build_dir() / "tools/ostrel-thumbnailer";
  const fs::path errors = out_dir / "stderr.txt";
  std::vector<std::string> args = {program.string(), "-t", "-s", "256", "-o", out_dir.string(),
                                   source.string()};
  std::vector<std::string> env = {std::string(platform::thumbnailer::kAddressSpaceVariable) +
                                  "=" + std::to_string(address_space)};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char *> argv, envp;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = 0;
  ThumbnailerRun run;
  int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0);
  if (spawned != 0) return run;
  // A program that never ends fails the test instead of hanging it.
  struct rusage usage {};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  pid_t waited = 0;
  while ((waited = ::wait4(pid, &run.wait_status, WNOHANG, &usage)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (waited == 0) {
    ADD_FAILURE() << "the thumbnailer did not end";
    ::kill(pid, SIGKILL);
    ::wait4(pid, &run.wait_status, 0, &usage);
  }
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.peak_bytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
  run.errors = testlib::read_file(errors);
  return run;
}

// Sources that declare more pixels than the limit: refused before they are
// decoded, so the generator ends on its own, small, and there is no thumbnail.
TEST_F(Thumbnailer, ImagesDeclaringTooManyPixelsAreRefusedBeforeDecoding) {
  struct Case {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"bomb.png", grey_bit_png(20000, 20000)},  // decodes to 1.2 GB
      {"huge.jpg", jpeg_claiming(65000, 65000, root() / "scratch.jpg")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.bytes.size(), 2 * kMiB);
    fs::path source = write(c.name, c.bytes);
    fs::path out = mkdir("out-" + c.name);
    auto direct = run_thumbnailer(source, out, platform::thumbnailer::kAddressSpaceBytes);
    ASSERT_TRUE(WIFEXITED(direct.wait_status)) << direct.wait_status;
    EXPECT_EQ(WEXITSTATUS(direct.wait_status), 1);
    EXPECT_NE(direct.errors.find("declares more than"), std::string::npos) << direct.errors;
    EXPECT_LT(direct.peak_bytes, platform::thumbnailer::kAddressSpaceBytes);
    EXPECT_FALSE(fs::exists(out / (c.name + ".png")));

    auto answer = run({c.name, c.name, source.string(), {}, false, {}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Answer());
  }
}

// An image within the pixel limit whose decoding needs more than the address
// space the host allows ends without a thumbnail; with the default it has one.
TEST_F(Thumbnailer, TheAddressSpaceCapEndsADecodeThatDoesNotFit) {
  if (!platform::thumbnailer::kAddressSpaceCapped)
    GTEST_SKIP() << "the sanitizer build runs the generator without the cap";
  constexpr std::uint64_t kSmallCap = 64 * kMiB;
  fs::path source = write("grey.png", grey_bit_png(6000, 6000));  // 108 MB as RGB
  fs::path out = mkdir("out");
  auto capped = run_thumbnailer(source, out, kSmallCap);
  EXPECT_FALSE(WIFEXITED(capped.wait_status) && WEXITSTATUS(capped.wait_status) == 0);
  EXPECT_LT(capped.peak_bytes, kSmallCap);
  EXPECT_FALSE(fs::exists(out / "grey.png.png"));

  generator.address_space = kSmallCap;
  EXPECT_EQ(run({"capped", "grey.png", source.string(), {}, false, {}}).value(), Answer());
  generator.address_space = platform::thumbnailer::kAddressSpaceBytes;
  check(source, 256, 256);
}

// A page whose image needs more memory than the cap allows comes out without
// it, and poppler says nothing: that is no thumbnail, and nothing is cached.
TEST_F(Thumbnailer, APageThatCouldNotBeDrawnWholeIsNoThumbnail) {
  if (!platform::thumbnailer::kAddressSpaceCapped)
    GTEST_SKIP() << "the sanitizer build runs the generator without the cap";
  constexpr std::uint64_t kSmallCap = 128 * kMiB;
  fs::path source = write("scan.pdf", pdf_with_image(6000));  // a 144 MB surface
  fs::path out = mkdir("out");
  auto capped = run_thumbnailer(source, out, kSmallCap);
  ASSERT_TRUE(WIFEXITED(capped.wait_status)) << capped.wait_status;
  EXPECT_EQ(WEXITSTATUS(capped.wait_status), 1) << capped.errors;
  EXPECT_NE(capped.errors.find("cannot draw pdf page"), std::string::npos) << capped.errors;
  EXPECT_FALSE(fs::exists(out / "scan.pdf.png"));

  generator.address_space = kSmallCap;
  EXPECT_EQ(run({"capped", "scan.pdf", source.string(), {}, false, {}}).value(), Answer());
  EXPECT_FALSE(fs::exists(cache()) && !fs::is_empty(cache())) << "a failed render was cached";
  // With room for it the page is drawn.
  generator.address_space = platform::thumbnailer::kAddressSpaceBytes;
  check(source, 256, 256);
}

// The program bounds its own processor time: a page that never finishes
// drawing ends it at the bound, whoever waits for it.
TEST_F(Thumbnailer, ProcessorTimeIsBoundedInTheProgram) {
  fs::path source = write("endless.pdf", pdf_drawing_for_ever());
  fs::path out = mkdir("out");
  auto run = run_thumbnailer(source, out, platform::thumbnailer::kAddressSpaceBytes,
                             {std::string(platform::thumbnailer::kCpuSecondsVariable) + "=1"});
  ASSERT_TRUE(WIFSIGNALED(run.wait_status)) << run.wait_status << " " << run.errors;
  EXPECT_TRUE(WTERMSIG(run.wait_status) == SIGXCPU || WTERMSIG(run.wait_status) == SIGKILL)
      << WTERMSIG(run.wait_status);
  // SIGXCPU at one second of processor time, SIGKILL at two at the latest.
  EXPECT_LT(run.cpu_seconds, 2.5);
  EXPECT_FALSE(fs::exists(out / "endless.pdf.png"));
}

// The host is killed while its thumbnailer draws a page that never ends: the
// thumbnailer goes with it. This test adopts the orphan (as a subreaper) to
// see it end.
TEST(ThumbnailerHost, AThumbnailerEndsWithItsKilledHost) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Unadopt {
    ~Unadopt() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } unadopt;
  testlib::TempHomes homes;
  testlib::HarnessClient host{{}};
  host.send({{"op", "invoke"},
             {"command", "drive_thumbnail"},
             {"window", "main"},
             {"origin", "local"},
             {"args", {{"key", "endless"}, {"name", "endless.pdf"}, {"data", b64(pdf_drawing_for_ever())}}}});
  auto is_thumbnailer = [](pid_t pid) {
    std::error_code error;
    auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return !error && exe.filename() == "ostrel-thumbnailer";
  };
  pid_t thumbnailer = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (thumbnailer == 0 && std::chrono::steady_clock::now() < deadline) {
    for (pid_t pid : platform::list_pids()) {
      auto stat = platform::read_proc_stat(pid);
      if (stat && stat->ppid == host.pid() && is_thumbnailer(pid)) thumbnailer = pid;
    }
    if (thumbnailer == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(thumbnailer, 0) << "the host started no thumbnailer";
  ASSERT_EQ(::kill(host.pid(), SIGKILL), 0);

  // Adopted by this process once the host has gone (until then waitpid
  // finds no such child); it ends by itself.
  int status = 0;
  pid_t ended = 0;
  const auto end_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end_deadline) {
    ended = ::waitpid(thumbnailer, &status, WNOHANG);
    if (ended == thumbnailer || (ended < 0 && errno != ECHILD)) break;
    ended = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (ended == 0) {
    ADD_FAILURE() << "the thumbnailer outlived its host";
    ::kill(thumbnailer, SIGKILL);
    ::waitpid(thumbnailer, &status, 0);
    return;
  }
  ASSERT_EQ(ended, thumbnailer);
  // Killed with the host's thread, or, when the host was gone before it
  // asked for that, ended on finding another parent.
  EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
              (WIFEXITED(status) && WEXITSTATUS(status) == 1))
      << status;
}

}  // namespace
}  // namespace ostrel::files_test
