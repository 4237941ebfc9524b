#include "platform/shell/raster_mode.h"

#include <dlfcn.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "util/process.h"

namespace glyphbarn_lib::platform {

bool is_software_renderer(std::string_view gl_renderer) {
  for (std::string_view name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
    if (gl_renderer.find(name) != std::string_view::npos) return true;
  return false;
}

namespace {

RasterChoice choose_rasteriser(const RasterProbe& probe,
                               const std::function<std::optional<std::string_view>(const char*)>& set) {
  if (auto v = set(kCpuRasterVariable))
    return {*v == "0" ? RasterMode::Gpu : RasterMode::Cpu, true, std::string(kCpuRasterVariable) + " set by the user"};
  if (auto v = set("LIBGL_ALWAYS_SOFTWARE"); v && *v != "0" && *v != "false")
    return {RasterMode::Cpu, true, "LIBGL_ALWAYS_SOFTWARE asks for software GL"};
  if (auto v = set("GALLIUM_DRIVER"); v && is_software_renderer(*v))
    return {RasterMode::Cpu, true, "GALLIUM_DRIVER is " + std::string(*v)};
  if (!probe.has_render_node()) return {RasterMode::Cpu, true, "no GPU render device"};
  auto renderer = probe.renderer();
  if (!renderer) return {RasterMode::Gpu, true, "GL renderer unknown"};
  return {is_software_renderer(*renderer) ? RasterMode::Cpu : RasterMode::Gpu, true, "GL renderer " + *renderer};
}

}  // namespace

RasterChoice choose_raster_mode(const RasterProbe& probe) {
  auto set = [&](const char* name) -> std::optional<std::string_view> {
    const char* v = probe.env(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string_view(v);
  };
  RasterChoice choice = choose_rasteriser(probe, set);
  // WebKit's own reading of its variables: set to anything but "0", they hold.
  auto on = [&](const char* name) -> std::optional<bool> {
    auto v = set(name);
    return v ? std::optional<bool>(*v != "0") : std::nullopt;
  };
  if (auto force = on(kForceCompositingVariable); force && *force) {
    choice.composited = true;
    choice.reason += "; composited: " + std::string(kForceCompositingVariable) + " set by the user";
  } else if (auto off = on(kNoCompositingVariable)) {
    choice.composited = !*off;
    choice.reason +=
        "; " + std::string(*off ? "not " : "") + "composited: " + kNoCompositingVariable + " set by the user";
  } else if (choice.mode == RasterMode::Cpu) {
    // Without a GPU, compositing goes through the software GL driver, which needs cores of its
    // own: on fewer its frames cost more than drawing the page straight into the window
    // (bench/raster.sh), and it maps Mesa and LLVM into both processes.
    const unsigned cpus = probe.cpus ? probe.cpus() : 0;
    choice.composited = cpus >= kCompositedFromCpus;
    choice.reason += "; " + std::string(choice.composited ? "" : "not ") + "composited: drawn on the CPU with " +
                     std::to_string(cpus) + (cpus == 1 ? " CPU" : " CPUs");
  }
  return choice;
}

namespace {

unsigned usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1U, std::thread::hardware_concurrency());
}

bool has_render_node() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

// The renderer of a surfaceless GLES context on the default GPU, through EGL loaded at run time
// (no display connection, nothing linked). None when any step fails.
std::optional<std::string> egl_renderer() {
  using Display = void*;
  using Proc = void* (*)(const char*);
  void* egl = ::dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (egl == nullptr) return std::nullopt;
  auto get_proc = reinterpret_cast<Proc>(::dlsym(egl, "eglGetProcAddress"));
  if (get_proc == nullptr) return std::nullopt;
  auto fn = [&]<class F>(F*& out, const char* name) { return (out = reinterpret_cast<F*>(get_proc(name))) != nullptr; };

  constexpr std::intptr_t kPlatformSurfaceless = 0x31DD, kNone = 0x3038, kOpenGlEsApi = 0x30A0, kClientVersion = 0x3098;
  constexpr unsigned kGlRenderer = 0x1F01;
  Display (*get_display)(unsigned, void*, const std::intptr_t*) = nullptr;
  unsigned (*initialize)(Display, int*, int*) = nullptr;
  unsigned (*bind_api)(unsigned) = nullptr;
  void* (*create_context)(Display, void*, void*, const std::int32_t*) = nullptr;
  unsigned (*make_current)(Display, void*, void*, void*) = nullptr;
  unsigned (*destroy_context)(Display, void*) = nullptr;
  unsigned (*terminate)(Display) = nullptr;
  const unsigned char* (*get_string)(unsigned) = nullptr;
  if (!fn(get_display, "eglGetPlatformDisplayEXT") || !fn(initialize, "eglInitialize") || !fn(bind_api, "eglBindAPI") ||
      !fn(create_context, "eglCreateContext") || !fn(make_current, "eglMakeCurrent") ||
      !fn(destroy_context, "eglDestroyContext") || !fn(terminate, "eglTerminate") || !fn(get_string, "glGetString"))
    return std::nullopt;
  Display display = get_display(kPlatformSurfaceless, nullptr, nullptr);
  if (display == nullptr) return std::nullopt;
  int major = 0, minor = 0;
  if (!initialize(display, &major, &minor)) return std::nullopt;
  std::optional<std::string> out;
  const std::int32_t attributes[] = {static_cast<std::int32_t>(kClientVersion), 2, static_cast<std::int32_t>(kNone)};
  if (bind_api(static_cast<unsigned>(kOpenGlEsApi))) {
    if (void* context = create_context(display, nullptr, nullptr, attributes)) {
      if (make_current(display, nullptr, nullptr, context)) {
        if (const unsigned char* name = get_string(kGlRenderer)) out = reinterpret_cast<const char*>(name);
        make_current(display, nullptr, nullptr, nullptr);
      }
      destroy_context(display, context);
    }
  }
  terminate(display);
  return out;
}

// Has this process's EGL (the GL vendor-neutral dispatch library, which loads the drivers its
// vendor files name) read an empty list of vendor files, so that no EGL call here ever loads a
// driver: WebKit's window side then does without EGL, as it can when the page is not
// composited. The list is read once, at the first EGL call, and the variable is removed again
// at once, so the page's process, which inherits the environment later, loads the system's
// driver (WebKit requires EGL there). A list the user named stands.
void leave_egl_without_drivers() {
  if (std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES") != nullptr || std::getenv("__EGL_VENDOR_LIBRARY_DIRS") != nullptr)
    return;
  void* egl = ::dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (egl == nullptr) return;
  auto query = reinterpret_cast<const char* (*)(void*, std::int32_t)>(::dlsym(egl, "eglQueryString"));
  if (query == nullptr) return;
  constexpr std::int32_t kExtensions = 0x3055;
  ::setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "", 1);
  (void)query(nullptr, kExtensions);  // EGL_NO_DISPLAY: the client extensions, read after the vendors
  ::unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
}

}  // namespace

RasterChoice apply_raster_mode() {
  RasterChoice choice = choose_raster_mode({.env = [](const char* name) { return std::getenv(name); },
                                            .has_render_node = has_render_node,
                                            .renderer = egl_renderer,
                                            .cpus = usable_cpus});
  // Only a variable reaches WebKit's own processes here. The programs the application starts
  // for the user (openers, the restarted application, which decides afresh) must not get it.
  if (choice.mode == RasterMode::Cpu && std::getenv(kCpuRasterVariable) == nullptr) {
    ::setenv(kCpuRasterVariable, "1", 0);
    util::withhold_from_children(kCpuRasterVariable);
  }
  if (!choice.composited) {
    // GDK's X11 back end otherwise opens GLX to choose its visuals, which loads the GL driver.
    if (std::getenv("GDK_GL") == nullptr) {
      ::setenv("GDK_GL", "disable", 0);
      util::withhold_from_children("GDK_GL");
    }
    leave_egl_without_drivers();
  }
  return choice;
}

}  // namespace glyphbarn_lib::platform
