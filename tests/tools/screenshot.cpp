// Saves the whole X screen of $DISPLAY as a PNG. Used by the smoke test under Xvfb, where no
// desktop screenshot tool is installed.
//   screenshot <out.png> [seconds]
// With `seconds`, waits up to that long until the screen shows more than a few colours below
// the menu bar (the page has painted), then saves it; a screen that never paints is an error.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

namespace {

GdkPixbuf* grab() {
  GdkWindow* root = gdk_get_default_root_window();
  return gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
}

// Distinct colours in the area below the top 40 rows, sampled on a grid.
std::size_t colours(GdkPixbuf* shot) {
  const int w = gdk_pixbuf_get_width(shot), h = gdk_pixbuf_get_height(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot), n = gdk_pixbuf_get_n_channels(shot);
  const guchar* px = gdk_pixbuf_read_pixels(shot);
  std::set<unsigned> seen;
  for (int y = 40; y < h; y += 3)
    for (int x = 0; x < w; x += 3) {
      const guchar* p = px + y * stride + x * n;
      seen.insert((unsigned(p[0]) << 16) | (unsigned(p[1]) << 8) | p[2]);
    }
  return seen.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: screenshot <out.png> [seconds]\n");
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "screenshot: no display\n");
    return 1;
  }
  const double wait = argc == 3 ? std::atof(argv[2]) : 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(wait * 1000));
  GdkPixbuf* shot = grab();
  while (shot && wait > 0 && colours(shot) < 8) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "screenshot: the screen did not paint within %.1f s\n", wait);
      gdk_pixbuf_save(shot, argv[1], "png", nullptr, nullptr);
      return 1;
    }
    g_object_unref(shot);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    shot = grab();
  }
  if (!shot) {
    std::fprintf(stderr, "screenshot: the screen could not be read\n");
    return 1;
  }
  GError* error = nullptr;
  if (!gdk_pixbuf_save(shot, argv[1], "png", &error, nullptr)) {
    std::fprintf(stderr, "screenshot: %s\n", error->message);
    return 1;
  }
  g_object_unref(shot);
  return 0;
}
