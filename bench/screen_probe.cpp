// What reached the screen of an X server (the benchmarks' Xvfb), seen from outside the
// application: frames as the X server's damage events on a window, and pictures of a window.
//   screen_probe frames WINDOW     records damage on WINDOW (an X window id, or "root") from the
//                                  line "ready" it prints until its standard input closes, then
//                                  prints one line per frame: "<ms> <x> <y> <w> <h>", the ms on
//                                  the monotonic clock (the clock of Node's process.hrtime), the
//                                  box the frame drew. Damage that arrives within 3 ms of the
//                                  last is one frame: a frame reaches the window as a few
//                                  requests in a row.
//   screen_probe settle WINDOW QUIET LIMIT
//                                  ends once no damage reached WINDOW for QUIET ms (exit 0), or
//                                  after LIMIT ms (exit 1): the screen shows what the page drew.
//   screen_probe shot WINDOW FILE  writes the picture of the window's part on the screen to FILE
//                                  (PNG, 8-bit RGB).
//   screen_probe diff A B [OUT]    compares two pictures of this tool; prints "differing <n> of
//                                  <total> pixels, largest channel difference <d>, box <x> <y>
//                                  <w> <h>; by more than 16: <n>, box <x> <y> <w> <h>" and, with
//                                  OUT, writes over a faded A the pixels differing by more than
//                                  16 levels in red, the others that differ in yellow.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

double monotonic_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

Window parse_window(Display* d, const char* text) {
  if (std::strcmp(text, "root") == 0) return DefaultRootWindow(d);
  return static_cast<Window>(std::strtoul(text, nullptr, 0));
}

struct Frame {
  double ms = 0;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

int frames(const char* window_text) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return std::fprintf(stderr, "screen_probe: no display\n"), 1;
  int event_base = 0, error_base = 0;
  if (!XDamageQueryExtension(d, &event_base, &error_base))
    return std::fprintf(stderr, "screen_probe: no DAMAGE extension\n"), 1;
  const Window w = parse_window(d, window_text);
  XDamageCreate(d, w, XDamageReportRawRectangles);
  XSync(d, False);
  std::printf("ready\n");
  std::fflush(stdout);

  std::vector<Frame> out;
  double last = -1e9;
  std::array<pollfd, 2> fds{pollfd{ConnectionNumber(d), POLLIN, 0}, pollfd{0, POLLIN, 0}};
  for (bool open = true; open;) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type != event_base + XDamageNotify) continue;
      const auto& de = reinterpret_cast<const XDamageNotifyEvent&>(e);
      const double now = monotonic_ms();
      const int x0 = de.area.x, y0 = de.area.y, x1 = de.area.x + de.area.width, y1 = de.area.y + de.area.height;
      if (now - last > 3.0 || out.empty()) {
        out.push_back({now, x0, y0, x1, y1});
      } else {
        Frame& f = out.back();
        f.x0 = std::min(f.x0, x0), f.y0 = std::min(f.y0, y0), f.x1 = std::max(f.x1, x1), f.y1 = std::max(f.y1, y1);
      }
      last = now;
    }
    if (poll(fds.data(), fds.size(), -1) < 0) break;
    if (fds[1].revents != 0) {
      char buf[256];
      if (read(0, buf, sizeof buf) <= 0) open = false;
    }
  }
  for (const auto& f : out) std::printf("%.3f %d %d %d %d\n", f.ms, f.x0, f.y0, f.x1 - f.x0, f.y1 - f.y0);
  XCloseDisplay(d);
  return 0;
}

int settle(const char* window_text, double quiet_ms, double limit_ms) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return std::fprintf(stderr, "screen_probe: no display\n"), 2;
  int event_base = 0, error_base = 0;
  if (!XDamageQueryExtension(d, &event_base, &error_base))
    return std::fprintf(stderr, "screen_probe: no DAMAGE extension\n"), 2;
  XDamageCreate(d, parse_window(d, window_text), XDamageReportRawRectangles);
  XSync(d, False);
  const double start = monotonic_ms();
  double last = start;
  pollfd fd{ConnectionNumber(d), POLLIN, 0};
  for (;;) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == event_base + XDamageNotify) last = monotonic_ms();
    }
    const double now = monotonic_ms();
    if (now - last >= quiet_ms) return XCloseDisplay(d), 0;
    if (now - start >= limit_ms) return XCloseDisplay(d), 1;
    (void)poll(&fd, 1, static_cast<int>(std::min(quiet_ms - (now - last), limit_ms - (now - start))) + 1);
  }
}

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // rows of width * 3 bytes
};

void put_u32(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xff));
}

std::uint32_t get_u32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(s[at + i]);
  return v;
}

void chunk(std::string& png, const char* type, const std::string& data) {
  put_u32(png, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  put_u32(png, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

bool write_png(const Picture& p, const char* file) {
  std::string raw;
  raw.reserve(static_cast<std::size_t>(p.height) * (p.width * 3 + 1));
  for (int y = 0; y < p.height; ++y) {
    raw.push_back('\0');  // filter: none
    raw.append(reinterpret_cast<const char*>(&p.rgb[static_cast<std::size_t>(y) * p.width * 3]),
               static_cast<std::size_t>(p.width) * 3);
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 6) != Z_OK)
    return false;
  packed.resize(size);
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  put_u32(header, static_cast<std::uint32_t>(p.width));
  put_u32(header, static_cast<std::uint32_t>(p.height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  std::ofstream f(file, std::ios::binary);
  f.write(png.data(), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(f);
}

// Reads back a picture written by write_png (one IDAT or several, every row unfiltered).
bool read_png(const char* file, Picture& p) {
  std::ifstream f(file, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (s.size() < 8 || s.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
  std::string packed;
  for (std::size_t at = 8; at + 8 <= s.size();) {
    const std::uint32_t len = get_u32(s, at);
    const std::string type = s.substr(at + 4, 4);
    if (at + 12 + len > s.size()) return false;
    if (type == "IHDR") {
      p.width = static_cast<int>(get_u32(s, at + 8));
      p.height = static_cast<int>(get_u32(s, at + 12));
      if (s[at + 16] != 8 || s[at + 17] != 2) return false;
    } else if (type == "IDAT") {
      packed += s.substr(at + 8, len);
    }
    at += 12 + len;
  }
  const std::size_t row = static_cast<std::size_t>(p.width) * 3 + 1;
  std::string raw(row * static_cast<std::size_t>(p.height), '\0');
  uLongf size = static_cast<uLongf>(raw.size());
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &size, reinterpret_cast<const Bytef*>(packed.data()),
                 static_cast<uLong>(packed.size())) != Z_OK ||
      size != raw.size())
    return false;
  p.rgb.resize(static_cast<std::size_t>(p.width) * p.height * 3);
  for (int y = 0; y < p.height; ++y) {
    if (raw[y * row] != '\0') return false;
    std::memcpy(&p.rgb[static_cast<std::size_t>(y) * p.width * 3], &raw[y * row + 1], row - 1);
  }
  return true;
}

int shot(const char* window_text, const char* file) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return std::fprintf(stderr, "screen_probe: no display\n"), 1;
  const Window w = parse_window(d, window_text);
  const Window root = DefaultRootWindow(d);
  XWindowAttributes a{}, r{};
  if (!XGetWindowAttributes(d, w, &a) || !XGetWindowAttributes(d, root, &r))
    return std::fprintf(stderr, "screen_probe: no window %s\n", window_text), 1;
  // The part of the window on the screen, read from the root window (a window reaching past the
  // screen's edge cannot be read itself).
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
  const int x0 = std::max(0, x), y0 = std::max(0, y);
  const int x1 = std::min(r.width, x + a.width), y1 = std::min(r.height, y + a.height);
  if (x1 <= x0 || y1 <= y0) return std::fprintf(stderr, "screen_probe: window %s is off the screen\n", window_text), 1;
  a.width = x1 - x0, a.height = y1 - y0;
  XImage* img =
      XGetImage(d, root, x0, y0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (img == nullptr) return std::fprintf(stderr, "screen_probe: cannot read window %s\n", window_text), 1;
  Picture p{a.width, a.height, {}};
  p.rgb.resize(static_cast<std::size_t>(a.width) * a.height * 3);
  auto shift_of = [](unsigned long mask) {
    int s = 0;
    while (mask != 0 && (mask & 1) == 0) mask >>= 1, ++s;
    return s;
  };
  const int rs = shift_of(img->red_mask), gs = shift_of(img->green_mask), bs = shift_of(img->blue_mask);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const unsigned long px = XGetPixel(img, x, y);
      std::uint8_t* o = &p.rgb[(static_cast<std::size_t>(y) * a.width + x) * 3];
      o[0] = static_cast<std::uint8_t>((px & img->red_mask) >> rs);
      o[1] = static_cast<std::uint8_t>((px & img->green_mask) >> gs);
      o[2] = static_cast<std::uint8_t>((px & img->blue_mask) >> bs);
    }
  XDestroyImage(img);
  XCloseDisplay(d);
  if (!write_png(p, file)) return std::fprintf(stderr, "screen_probe: cannot write %s\n", file), 1;
  return 0;
}

int diff(const char* a_file, const char* b_file, const char* out_file) {
  Picture a, b;
  if (!read_png(a_file, a) || !read_png(b_file, b))
    return std::fprintf(stderr, "screen_probe: %s or %s is no picture of this tool\n", a_file, b_file), 1;
  if (a.width != b.width || a.height != b.height) {
    std::printf("sizes differ: %dx%d and %dx%d\n", a.width, a.height, b.width, b.height);
    return 0;
  }
  struct Box {
    long count = 0;
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    void add(int x, int y) {
      if (count++ == 0) x0 = x1 = x, y0 = y1 = y;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  } any, large;
  constexpr int kVisible = 16;  // levels of one channel: less is the rounding of blending
  int largest = 0;
  Picture out = a;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * a.width + x) * 3;
      int d = 0;
      for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int{a.rgb[i + c]} - int{b.rgb[i + c]}));
      for (int c = 0; c < 3; ++c) out.rgb[i + c] = static_cast<std::uint8_t>(191 + a.rgb[i + c] / 4);
      if (d == 0) continue;
      any.add(x, y);
      largest = std::max(largest, d);
      out.rgb[i] = 255, out.rgb[i + 1] = d > kVisible ? 0 : 220, out.rgb[i + 2] = 0;
      if (d > kVisible) large.add(x, y);
    }
  std::printf(
      "differing %ld of %ld pixels, largest channel difference %d, box %d %d %d %d; by more than %d: %ld, box %d %d %d "
      "%d\n",
      any.count, static_cast<long>(a.width) * a.height, largest, any.x0, any.y0, any.x1 - any.x0 + 1,
      any.y1 - any.y0 + 1, kVisible, large.count, large.x0, large.y0, large.x1 - large.x0 + 1, large.y1 - large.y0 + 1);
  if (out_file != nullptr && !write_png(out, out_file))
    return std::fprintf(stderr, "screen_probe: cannot write %s\n", out_file), 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "frames" && argc == 3) return frames(argv[2]);
  if (cmd == "settle" && argc == 5) return settle(argv[2], std::atof(argv[3]), std::atof(argv[4]));
  if (cmd == "shot" && argc == 4) return shot(argv[2], argv[3]);
  if (cmd == "diff" && (argc == 4 || argc == 5)) return diff(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
  std::fprintf(stderr, "usage: %s frames WINDOW | settle WINDOW QUIET LIMIT | shot WINDOW FILE | diff A B [OUT]\n",
               argv[0]);
  return 2;
}
