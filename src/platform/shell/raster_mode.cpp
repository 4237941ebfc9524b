#include "platform/shell/raster_mode.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>

namespace glyphbarn_lib::platform {

bool is_software_renderer(std::string_view gl_renderer) {
  for (std::string_view name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
    if (gl_renderer.find(name) != std::string_view::npos) return true;
  return false;
}

RasterChoice choose_raster_mode(const RasterProbe& probe) {
  auto set = [&](const char* name) -> std::optional<std::string_view> {
    const char* v = probe.env(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string_view(v);
  };
  if (auto v = set(kCpuRasterVariable))
    return {*v == "0" ? RasterMode::Gpu : RasterMode::Cpu, std::string(kCpuRasterVariable) + " set by the user"};
  if (auto v = set("LIBGL_ALWAYS_SOFTWARE"); v && *v != "0" && *v != "false")
    return {RasterMode::Cpu, "LIBGL_ALWAYS_SOFTWARE asks for software GL"};
  if (auto v = set("GALLIUM_DRIVER"); v && is_software_renderer(*v))
    return {RasterMode::Cpu, "GALLIUM_DRIVER is " + std::string(*v)};
  if (!probe.has_render_node()) return {RasterMode::Cpu, "no GPU render device"};
  auto renderer = probe.renderer();
  if (!renderer) return {RasterMode::Gpu, "GL renderer unknown"};
  return {is_software_renderer(*renderer) ? RasterMode::Cpu : RasterMode::Gpu, "GL renderer " + *renderer};
}

namespace {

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

}  // namespace

RasterChoice apply_raster_mode() {
  RasterChoice choice = choose_raster_mode({.env = [](const char* name) { return std::getenv(name); },
                                            .has_render_node = has_render_node,
                                            .renderer = egl_renderer});
  if (choice.mode == RasterMode::Cpu && std::getenv(kCpuRasterVariable) == nullptr)
    ::setenv(kCpuRasterVariable, "1", 0);
  return choice;
}

}  // namespace glyphbarn_lib::platform
