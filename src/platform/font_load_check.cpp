#include "platform/font_load_check.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/env.h"

namespace glyphbarn_lib::platform {

namespace {

// FreeType's memory on one thread. Opening a face copies whole tables (a glyph index, the
// character map) into blocks it frees again when the face closes: large blocks are kept and
// handed out again, so the next file's tables land in memory already in use instead of fresh
// pages the kernel must zero for it, and unmap again, which stops every other thread.
class BlockCache {
 public:
  BlockCache() = default;
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;
  ~BlockCache() {
    for (auto& list : kept_)
      for (void* block : list) std::free(block);
  }

  void* allocate(std::size_t size) {
    const int size_class = class_of(size);
    if (size_class < 0) return wrap(std::malloc(sizeof(Header) + size), 0);
    if (auto& list = kept_[size_class]; !list.empty()) {
      void* block = list.back();
      list.pop_back();
      kept_bytes_ -= capacity_of(size_class);
      return static_cast<Header*>(block) + 1;
    }
    return wrap(std::malloc(sizeof(Header) + capacity_of(size_class)), size_class);
  }

  void release(void* p) {
    if (p == nullptr) return;
    Header* header = static_cast<Header*>(p) - 1;
    const int size_class = header->size_class;
    if (size_class > 0 && kept_bytes_ + capacity_of(size_class) <= kKeptMax) {
      kept_[size_class].push_back(header);
      kept_bytes_ += capacity_of(size_class);
      return;
    }
    std::free(header);
  }

  void* resize(void* p, std::size_t old_size, std::size_t new_size) {
    if (p == nullptr) return allocate(new_size);
    const int size_class = (static_cast<Header*>(p) - 1)->size_class;
    if (size_class > 0 && new_size <= capacity_of(size_class)) return p;
    void* moved = allocate(new_size);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, p, std::min(old_size, new_size));
    release(p);
    return moved;
  }

 private:
  // Blocks of 32 KiB and more come in powers of two, so a block freed by one file fits the
  // same table of the next; at most 32 MiB stays kept per thread.
  static constexpr int kFirstClass = 15;
  static constexpr int kClasses = 26 - kFirstClass;
  static constexpr std::size_t kKeptMax = std::size_t(32) << 20;
  struct alignas(16) Header {
    int size_class;  // 0: a small block, from malloc and back to free
  };
  static std::size_t capacity_of(int size_class) { return std::size_t(1) << (size_class + kFirstClass - 1); }
  // The class of a block of `size`: 1 for 32 KiB, 2 for 64 KiB ...; -1 for a small block and
  // for one too large to keep.
  static int class_of(std::size_t size) {
    if (size < (std::size_t(1) << kFirstClass) || size > capacity_of(kClasses)) return -1;
    return static_cast<int>(std::bit_width(size - 1)) - kFirstClass + 1;
  }
  static void* wrap(void* block, int size_class) {
    if (block == nullptr) return nullptr;
    static_cast<Header*>(block)->size_class = size_class;
    return static_cast<Header*>(block) + 1;
  }

  std::array<std::vector<void*>, kClasses + 1> kept_;
  std::size_t kept_bytes_ = 0;
};

// One FreeType library per thread: a face is opened and closed on the thread that made it.
class FreeTypeLibrary {
 public:
  FreeTypeLibrary() {
    memory_.user = &blocks_;
    memory_.alloc = [](FT_Memory m, long size) {
      return static_cast<BlockCache*>(m->user)->allocate(static_cast<std::size_t>(size));
    };
    memory_.free = [](FT_Memory m, void* block) { static_cast<BlockCache*>(m->user)->release(block); };
    memory_.realloc = [](FT_Memory m, long old_size, long new_size, void* block) {
      return static_cast<BlockCache*>(m->user)->resize(block, static_cast<std::size_t>(old_size),
                                                       static_cast<std::size_t>(new_size));
    };
    if (FT_New_Library(&memory_, &library_) != 0) {
      library_ = nullptr;
      return;
    }
    FT_Add_Default_Modules(library_);
    FT_Set_Default_Properties(library_);
  }
  ~FreeTypeLibrary() {
    if (library_ != nullptr) FT_Done_Library(library_);
  }
  FreeTypeLibrary(const FreeTypeLibrary&) = delete;
  FreeTypeLibrary& operator=(const FreeTypeLibrary&) = delete;
  FT_Library get() const { return library_; }

 private:
  BlockCache blocks_;
  FT_MemoryRec_ memory_{};
  FT_Library library_ = nullptr;
};

// FreeType reads a face's headers in many small pieces (a table record, a name record): they
// are served from a small window of the file read ahead, so they cost a few reads instead of
// hundreds. Whole tables go straight to FreeType's buffer: a larger window would copy many
// times the bytes FreeType asks for. Nothing is mapped into memory, so a file cut short while
// it is read gives short reads, never a fault. The window is the thread's, kept between files.
struct WindowedFile {
  static constexpr std::size_t kWindow = 4096;
  util::ReadableFile& file;
  std::vector<char>& window;
  std::uint64_t start = 0;
  std::size_t length = 0;

  // Up to `n` bytes from `offset` into `into`, looping over short reads; fewer at the end of
  // the file or on a read error.
  std::size_t read_fully(std::uint64_t offset, char* into, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      auto got = file.read_at(offset + done, into + done, n - done);
      if (!got || *got == 0) break;
      done += *got;
    }
    return done;
  }

  std::size_t read(std::uint64_t offset, char* into, std::size_t n) {
    if (n > kWindow / 2) return read_fully(offset, into, n);
    if (offset < start || offset + n > start + length) {
      start = offset;
      length = read_fully(offset, window.data(), kWindow);
    }
    const std::size_t have =
        offset >= start && offset < start + length ? std::min<std::uint64_t>(n, start + length - offset) : 0;
    if (have > 0) std::memcpy(into, window.data() + (offset - start), have);
    return have;
  }
};

unsigned long read_stream(FT_Stream stream, unsigned long offset, unsigned char* into, unsigned long count) {
  auto* source = static_cast<WindowedFile*>(stream->descriptor.pointer);
  if (count == 0) return offset <= stream->size ? 0 : 1;  // a seek: 0 when it lands in the file
  return source->read(offset, reinterpret_cast<char*>(into), count);
}

void close_stream(FT_Stream) {}

}  // namespace

bool fontconfig_loads(util::ReadableFile& file) {
  thread_local FreeTypeLibrary library;
  if (library.get() == nullptr) return false;
  thread_local std::vector<char> window(WindowedFile::kWindow);
  WindowedFile source{file, window};
  FT_StreamRec stream{};
  stream.size = static_cast<unsigned long>(file.size());
  stream.descriptor.pointer = &source;
  stream.read = read_stream;
  stream.close = close_stream;
  FT_Open_Args args{};
  args.flags = FT_OPEN_STREAM;
  args.stream = &stream;
  FT_Face face = nullptr;
  if (FT_Open_Face(library.get(), &args, 0, &face) != 0) return false;
  FT_Done_Face(face);
  return true;
}

}  // namespace glyphbarn_lib::platform
