// The ZIP reader: names by their flag, entries refused when they lie about themselves, the
// caller's limits (per entry, per archive, ratio), buffers that grow with the bytes, and the
// three ways to open an archive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "support/test_app.h"
#include "support/zip_writer.h"
#include "util/zip.h"

namespace fs = std::filesystem;
namespace zip = glyphbarn_lib::util::zip;
using gbtest::make_zip;
using gbtest::ZipEntry;
using zip::ReadError;

// The largest single allocation while `g_watch_allocations` is set: shows that a recorded size
// alone does not allocate.
namespace {
// Set just before and cleared just after the one read under test, so allocations made while
// building or opening the archive, or by gtest itself, do not count toward the largest size.
std::atomic<bool> g_watch_allocations{false};
std::atomic<std::size_t> g_largest_allocation{0};
}  // namespace

// The replacement pair allocates with malloc and frees with free; GCC cannot see that they pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  // Checked first, so outside the watched window each allocation costs only a relaxed load and the
  // running maximum is left alone.
  if (g_watch_allocations.load(std::memory_order_relaxed)) {
    std::size_t seen = g_largest_allocation.load();
    // On failure compare_exchange_weak reloads `seen` with the current maximum, so the loop ends
    // once this size is stored or a size at least as large is already there; the recorded maximum
    // never goes down.
    while (size > seen && !g_largest_allocation.compare_exchange_weak(seen, size)) {
    }
  }
  // A zero-byte request asks malloc for one byte so a distinct non-null pointer comes back, and a
  // null from malloc becomes std::bad_alloc rather than a null return.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Both the plain and the sized form release with free, matching the malloc in the replacement new.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// For tests whose archive is expected to open: a failure is reported with the reader's own error
// text.
zip::Archive open_bytes(const std::string& bytes, zip::Limits limits = {}) {
  auto archive = zip::Archive::open_memory(bytes, limits);
  EXPECT_TRUE(archive) << archive.error();
  return std::move(*archive);
}

// Entries are stored (method 0) with no CRC or size override, so only the flags decide how the
// recorded bytes are read; 0x800 is the ZIP general-purpose bit that marks a name as UTF-8.
TEST(ZipReader, NamesAreUtf8WhenFlaggedElseCodePage437) {
  struct Case {
    std::string recorded;
    std::uint16_t flags;
    std::string name;
  } cases[] = {
      {"plain/Inter.ttf", 0, "plain/Inter.ttf"},
      {"Schrift-\xc3\xa4.ttf", 0x800, "Schrift-\xc3\xa4.ttf"},          // flagged UTF-8: as is
      {"Schrift-\xc3\xa4.ttf", 0, "Schrift-\xe2\x94\x9c\xc3\xb1.ttf"},  // same bytes unflagged: CP437
      {"Schrift-\x84.ttf", 0, "Schrift-\xc3\xa4.ttf"},                  // CP437 0x84 is U+00E4
      {"\x9b\xe1.otf", 0, "\xc2\xa2\xc3\x9f.otf"},
  };
  std::vector<ZipEntry> entries;
  for (const auto& c : cases) entries.push_back({c.recorded, "x", 0, std::nullopt, std::nullopt, c.flags});
  auto archive = open_bytes(make_zip(entries));
  // Every recorded entry is a plain file with a readable name, so none is left out and each index
  // equals its position in the archive.
  ASSERT_EQ(archive.entries().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(archive.entries()[i].name, cases[i].name) << i;
    EXPECT_EQ(archive.entries()[i].index, i);
  }
}

// A name flagged UTF-8 that is not (which the ZIP library refuses the whole archive for) is read
// with U+FFFD for each bad sequence, and a name holding NUL leaves its entry out, whichever way
// the archive is opened; every entry is still checked against its CRC.
TEST(ZipReader, FlaggedNamesThatAreNotUtf8AndNamesWithNul) {
  // Each entry is built with the UTF-8 flag or none; the last one also carries a wrong CRC, to
  // show a repaired name does not spare the entry its check.
  const std::vector<ZipEntry> recorded = {
      {"Sans-\x82.ttf", "bad", 8, std::nullopt, std::nullopt, 0x800},
      {"ok.ttf", "fine"},
      {std::string("Nul\0Name.ttf", 12), "nul", 0},
      {"Tab\x01\xc3.otf", "control and cut", 0, std::nullopt, std::nullopt, 0x800},
      {"Grotesk-\xc3\xa9.ttf", "valid", 8, std::nullopt, std::nullopt, 0x800},
      {"Crc-\xff.ttf", "wrong", 8, 0x12345678u, std::nullopt, 0x800},
  };
  const std::string bytes = make_zip(recorded);
  // The NUL entry at position 2 is left out, yet later entries keep their archive positions (3, 4,
  // 5) rather than being renumbered. In "Tab\x01\xc3.otf" the lead byte 0xC3 is followed by '.', a
  // cut sequence, so it alone becomes U+FFFD while the control byte is kept.
  struct Expected {
    std::uint64_t index;
    std::string name;
    std::optional<std::string> data;  // none: refused as damaged
  } expected[] = {
      {0, "Sans-\xef\xbf\xbd.ttf", "bad"},
      {1, "ok.ttf", "fine"},
      {3, "Tab\x01\xef\xbf\xbd.otf", "control and cut"},
      {4, "Grotesk-\xc3\xa9.ttf", "valid"},
      {5, "Crc-\xef\xbf\xbd.ttf", std::nullopt},
  };
  gbtest::TempDir tmp;
  const fs::path file = tmp.path() / "names.zip";
  std::ofstream(file, std::ios::binary) << bytes;
  struct Way {
    const char* how;
    std::expected<zip::Archive, std::string> opened;
  } ways[] = {
      {"memory", zip::Archive::open_memory(bytes, {})},
      {"file", zip::Archive::open_file(file, {})},
      {"descriptor", zip::Archive::open_fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC), {})},
  };
  // All three ways must agree on names, indexes and data, since each should end in the same entry
  // list.
  for (auto& way : ways) {
    ASSERT_TRUE(way.opened) << way.how << ": " << way.opened.error();
    const auto& entries = way.opened->entries();
    ASSERT_EQ(entries.size(), std::size(expected)) << way.how;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].index, expected[i].index) << way.how << " " << i;
      EXPECT_EQ(entries[i].name, expected[i].name) << way.how << " " << i;
      auto got = way.opened->read(entries[i]);
      if (expected[i].data) {
        EXPECT_EQ(got.value_or("(refused)"), *expected[i].data) << way.how << " " << i;
      } else {
        // The CRC entry's name reads fine after repair, but its data must still be refused.
        ASSERT_FALSE(got) << way.how << " " << i;
        EXPECT_EQ(got.error(), ReadError::Damaged) << way.how << " " << i;
      }
    }
  }
}

TEST(ZipReader, EntriesThatLieAboutThemselvesAreRefused) {
  const std::string data = "The quick brown fox jumps over the lazy dog, twice: the quick brown fox.";
  // Recording n - 1 or n + 1 makes the recorded size disagree with the real one by a single byte
  // in each direction.
  const std::uint32_t n = static_cast<std::uint32_t>(data.size());
  struct Case {
    const char* what;
    ZipEntry entry;
    std::optional<ReadError> error;
  } cases[] = {
      {"deflated", {"a", data, 8}, std::nullopt},
      {"stored", {"a", data, 0}, std::nullopt},
      {"empty", {"a", "", 8}, std::nullopt},
      {"wrong CRC, deflated", {"a", data, 8, 0x12345678u}, ReadError::Damaged},
      {"wrong CRC, stored", {"a", data, 0, 0x12345678u}, ReadError::Damaged},
      {"gives more than recorded, deflated", {"a", data, 8, std::nullopt, n - 1}, ReadError::Damaged},
      {"gives more than recorded, stored", {"a", data, 0, std::nullopt, n - 1}, ReadError::Damaged},
      {"gives less than recorded", {"a", data, 8, std::nullopt, n + 1}, ReadError::Damaged},
      // A small recorded size under a long entry: the buffer sized for the record must bound
      // every read.
      {"gives far more than a small record, deflated", {"a", data, 8, std::nullopt, 22}, ReadError::Damaged},
      {"gives far more than a small record, stored", {"a", data, 0, std::nullopt, 22}, ReadError::Damaged},
      {"bzip2", {"a", data, 12}, ReadError::Unsupported},
      {"encrypted", {"a", data, 0, std::nullopt, std::nullopt, 0x1}, ReadError::Encrypted},
      {"broken deflate stream",
       {"a", data, 8, std::nullopt, std::nullopt, 0, std::string("\xff\xff\xff\xff", 4)},
       ReadError::Damaged},
  };
  for (const auto& c : cases) {
    auto archive = open_bytes(make_zip({c.entry}));
    ASSERT_EQ(archive.entries().size(), 1u) << c.what;
    auto got = archive.read(archive.entries()[0]);
    if (c.error) {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), *c.error) << c.what;
    } else {
      ASSERT_TRUE(got) << c.what << ": " << zip::describe(got.error());
      EXPECT_EQ(*got, c.entry.data) << c.what;
    }
  }
}

// Here the ratio rule refuses an entry whose recorded size is above ratio_min_size and whose
// size-to-compressed ratio is above max_ratio; the "at the size floor" case shows a size equal to
// the floor is exempt, and max_ratio 0 turns the rule off.
TEST(ZipReader, PerEntryCapAndRatioRule) {
  const std::string zeros(64 * 1024, '\0');  // deflates to about 100 bytes: a ratio near 650
  const std::string text = "abcdefghijklmnopqrstuvwxyz0123456789";
  struct Case {
    const char* what;
    std::string data;
    zip::Limits limits;
    std::optional<ReadError> error;
  } cases[] = {
      {"under the cap", text, {.max_entry_size = text.size()}, std::nullopt},
      {"over the cap", text, {.max_entry_size = text.size() - 1}, ReadError::TooLarge},
      {"high ratio over the size floor", zeros, {.ratio_min_size = 1024, .max_ratio = 100}, ReadError::Ratio},
      {"high ratio at the size floor", zeros, {.ratio_min_size = zeros.size(), .max_ratio = 100}, std::nullopt},
      {"ratio within the rule", zeros, {.ratio_min_size = 1024, .max_ratio = 1000}, std::nullopt},
      {"rule off", zeros, {.ratio_min_size = 0, .max_ratio = 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto archive = open_bytes(make_zip({{"a", c.data}}), c.limits);
    auto got = archive.read(archive.entries().at(0));
    if (c.error) {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), *c.error) << c.what;
      // Nothing counted as extracted: the cap and the ratio are judged from the recorded sizes
      // alone, before any byte is inflated.
      EXPECT_EQ(archive.extracted(), 0u) << c.what << ": refused before reading";
    } else {
      ASSERT_TRUE(got) << c.what << ": " << zip::describe(got.error());
      EXPECT_EQ(*got, c.data) << c.what;
    }
  }
}

// Trace with max_total 100: the first 40 makes 40; the damaged 40 still counts, making 80; the
// next 40 would make 120, so it is refused and not counted; a 20 makes exactly 100, which is
// allowed; the last 20 would make 120 and is refused.
TEST(ZipReader, ArchiveTotalCountsEveryReadAndRefusesWhatNoLongerFits) {
  std::string forty(40, 'x'), twenty(20, 'y');
  auto archive = open_bytes(
      make_zip({{"1", forty}, {"damaged", forty, 8, 0x12345678u}, {"3", forty}, {"4", twenty}, {"5", twenty}}),
      {.max_total = 100});
  const auto& e = archive.entries();
  ASSERT_EQ(e.size(), 5u);
  EXPECT_TRUE(archive.read(e[0]));
  EXPECT_EQ(archive.read(e[1]).error(), ReadError::Damaged);
  EXPECT_EQ(archive.extracted(), 80u) << "a damaged entry's bytes count too";
  EXPECT_EQ(archive.read(e[2]).error(), ReadError::TotalLimit);
  EXPECT_EQ(archive.read(e[3]).value(), twenty) << "a later entry that fits is still read";
  EXPECT_EQ(archive.read(e[4]).error(), ReadError::TotalLimit);
  EXPECT_EQ(archive.extracted(), 100u);
}

// A stored entry recording 50,000,000 bytes over 380 KiB of data must not make the reader allocate
// the recorded size; the 2 MiB bound leaves room for buffers that grow with the bytes actually
// read.
TEST(ZipReader, RecordedSizeAloneDoesNotAllocate) {
  // Records 50 MB, holds 380 KB: refused as damaged, and never more than a few hundred KB held.
  std::string data(380 * 1024, 'f');
  for (std::size_t i = 0; i < data.size(); i += 7) data[i] = static_cast<char>(i * 31);
  std::string bytes = make_zip({{"big.ttf", data, 0, std::nullopt, 50'000'000u}});
  auto archive = open_bytes(bytes);
  // Reset after opening, so only allocations made by the read itself are measured.
  g_largest_allocation = 0;
  g_watch_allocations = true;
  auto got = archive.read(archive.entries().at(0));
  g_watch_allocations = false;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), ReadError::Damaged);
  EXPECT_LT(g_largest_allocation.load(), 2u * 1024 * 1024);
}

TEST(ZipReader, OpensFilesDescriptorsAndMemory) {
  gbtest::TempDir tmp;
  // "dir/" ends in a slash and has no data, so it is listed as a folder between the two files.
  const std::string bytes = make_zip({{"a.ttf", "alpha"}, {"dir/", ""}, {"dir/b.otf", "beta", 0}});
  const fs::path file = tmp.path() / "fonts.zip";
  std::ofstream(file, std::ios::binary) << bytes;

  // Takes the open result by value, so the same check runs on each way's own archive.
  auto check = [](std::expected<zip::Archive, std::string> opened, const char* how) {
    ASSERT_TRUE(opened) << how << ": " << opened.error();
    const auto& e = opened->entries();
    ASSERT_EQ(e.size(), 3u) << how;
    EXPECT_EQ(opened->read(e[0]).value(), "alpha") << how;
    EXPECT_TRUE(e[1].is_folder()) << how;
    EXPECT_EQ(opened->read(e[2]).value(), "beta") << how;
  };
  check(zip::Archive::open_file(file, {}), "file");
  check(zip::Archive::open_fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC), {}), "descriptor");
  check(zip::Archive::open_memory(bytes, {}), "memory");

  // What cannot be opened says why, and never blocks on a FIFO.
  std::ofstream(tmp.path() / "text.zip") << "this is not an archive";
  // A FIFO with no writer: opening it for reading in blocking mode would wait for a writer, so
  // this test finishing shows the reader turns it away by its kind.
  ASSERT_EQ(::mkfifo((tmp.path() / "pipe.zip").c_str(), 0600), 0);
  // A local-header signature with nothing after it, and an archive missing its last three bytes,
  // both lack a whole end-of-central-directory record; a directory, like the FIFO, is not a
  // regular file; a missing file gives the system's error text with its errno.
  struct Case {
    std::expected<zip::Archive, std::string> opened;
    const char* error;
  } cases[] = {
      {zip::Archive::open_file(tmp.path() / "text.zip", {}), "not a ZIP archive"},
      {zip::Archive::open_memory("PK\x03\x04 short", {}), "not a ZIP archive"},
      {zip::Archive::open_memory(bytes.substr(0, bytes.size() - 3), {}), "not a ZIP archive"},
      {zip::Archive::open_file(tmp.path() / "pipe.zip", {}), "not a regular file"},
      {zip::Archive::open_file(tmp.path(), {}), "not a regular file"},
      {zip::Archive::open_file(tmp.path() / "missing.zip", {}), "No such file or directory (os error 2)"},
  };
  // Each case must fail, and its error text must match exactly.
  for (const auto& c : cases) {
    ASSERT_FALSE(c.opened) << c.error;
    EXPECT_EQ(c.opened.error(), c.error);
  }
}

}  // namespace
