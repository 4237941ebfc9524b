#pragma once
// How WebKit draws the page. Through a software GL driver (Mesa's llvmpipe or softpipe, or no
// GPU at all) its GPU path costs more per frame than drawing on the CPU, so there the page is
// rasterised on the CPU and drawn straight into the window, not composited: compositing through
// the software driver gave no steadier scrolling on any core count (bench/raster.sh) and costs
// Mesa and LLVM in both processes and some 60 MiB more in the page's. A real GPU keeps GPU
// rasterisation and compositing. Compositing is set through WebKit's hardware-acceleration policy
// in the view's settings; CPU rasterisation only has a variable, which the programs the
// application starts do not inherit. The GPU is told from the kernel's render devices and their
// drivers, never through EGL, which would load the GL driver into the window's process.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glyphbarn_lib::platform {

enum class RasterMode { Gpu, Cpu };

// The environment variable that makes WebKit rasterise on the CPU.
inline constexpr const char* kCpuRasterVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// The environment variables with which the user keeps or drops WebKit's compositing; set, they
// decide (WebKit reads them itself).
inline constexpr const char* kNoCompositingVariable = "WEBKIT_DISABLE_COMPOSITING_MODE";
inline constexpr const char* kForceCompositingVariable = "WEBKIT_FORCE_COMPOSITING_MODE";

// True for the GL renderer names of software drivers.
bool is_software_renderer(std::string_view gl_renderer);

// True for the kernel drivers of render devices that have no GPU behind them (virtual ones).
bool is_virtual_render_driver(std::string_view kernel_driver);

// What the decision reads, so it can be tried without a display or a GPU.
struct RasterProbe {
  std::function<const char*(const char*)> env;  // getenv
  // The kernel driver of each render device (/dev/dri/renderD*), "" where it cannot be read;
  // empty without any render device.
  std::function<std::vector<std::string>()> render_drivers;
};

// The kernel drivers of the render devices in `dev_dri`, read from `sys_drm` (the sysfs class
// folder: <sys_drm>/renderD128/device/driver links to the driver).
std::vector<std::string> render_node_drivers(const std::filesystem::path& dev_dri,
                                             const std::filesystem::path& sys_drm);

struct RasterChoice {
  RasterMode mode = RasterMode::Gpu;
  bool composited = true;  // WebKit composites the page's layers, with GL (the view's policy)
  std::string reason;      // for the log
};

// The mode for this machine: with a GPU composited, on the CPU not, unless the user turned
// WebKit's compositing on or off. A choice the user made through the variables themselves stands.
RasterChoice choose_raster_mode(const RasterProbe& probe);

// Decides with the real environment and devices, and sets the variable for CPU
// rasterisation; without compositing, it also keeps GTK and this process's EGL from loading a
// GL driver (the page's process still loads one: WebKit requires EGL there). The variables it
// sets are withheld from the programs the application starts. Call before GTK and WebKit start
// and before other threads run; the shell sets the view's policy from `composited`.
RasterChoice apply_raster_mode();

}  // namespace glyphbarn_lib::platform
