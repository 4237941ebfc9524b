// Saves the whole X screen of $DISPLAY as a PNG: screenshot <out.png>. Used by the smoke test
// under Xvfb, where no desktop screenshot tool is installed.
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: screenshot <out.png>\n");
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "screenshot: no display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  const int w = gdk_window_get_width(root), h = gdk_window_get_height(root);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, w, h);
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
