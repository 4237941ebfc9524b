#include "platform/shell/raster_mode.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "util/process.h"

namespace glyphbarn_lib::platform {

bool is_software_renderer(std::string_view gl_renderer) {
  for (std::string_view name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
    if (gl_renderer.find(name) != std::string_view::npos) return true;
  return false;
}

bool is_virtual_render_driver(std::string_view kernel_driver) {
  return kernel_driver == "vgem" || kernel_driver == "vkms";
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
  const std::vector<std::string> drivers = probe.render_drivers ? probe.render_drivers() : std::vector<std::string>{};
  if (drivers.empty()) return {RasterMode::Cpu, true, "no GPU render device"};
  for (const auto& driver : drivers)
    if (!is_virtual_render_driver(driver))
      return {RasterMode::Gpu, true, "GPU render device, driver " + (driver.empty() ? std::string("unknown") : driver)};
  return {RasterMode::Cpu, true, "only virtual render devices (" + drivers.front() + ")"};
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
    choice.composited = false;
    choice.reason += "; not composited: drawn on the CPU";
  }
  return choice;
}

namespace {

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

std::vector<std::string> render_node_drivers(const std::filesystem::path& dev_dri,
                                             const std::filesystem::path& sys_drm) {
  std::vector<std::string> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dev_dri, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("renderD")) continue;
    std::error_code link_ec;
    const auto driver = std::filesystem::read_symlink(sys_drm / name / "device" / "driver", link_ec);
    out.push_back(link_ec ? std::string() : driver.filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

RasterChoice apply_raster_mode() {
  RasterChoice choice =
      choose_raster_mode({.env = [](const char* name) { return std::getenv(name); },
                          .render_drivers = [] { return render_node_drivers("/dev/dri", "/sys/class/drm"); }});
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
