#pragma once
// How WebKit rasterises the page. Through a software GL driver (Mesa's llvmpipe or softpipe,
// or no GPU at all) its GPU path costs more per frame than drawing on the CPU, so there the
// page is drawn on the CPU; a real GPU keeps GPU rasterisation.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace glyphbarn_lib::platform {

enum class RasterMode { Gpu, Cpu };

// The environment variable that makes WebKit rasterise on the CPU.
inline constexpr const char* kCpuRasterVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// True for the GL renderer names of software drivers.
bool is_software_renderer(std::string_view gl_renderer);

// What the decision reads, so it can be tried without a display or a GPU.
struct RasterProbe {
  std::function<const char*(const char*)> env;           // getenv
  std::function<bool()> has_render_node;                 // a /dev/dri/renderD* device exists
  std::function<std::optional<std::string>()> renderer;  // GL_RENDERER of a context, if one opens
};

struct RasterChoice {
  RasterMode mode = RasterMode::Gpu;
  std::string reason;  // for the log
};

// The mode for this machine. A choice the user made through the variable itself stands.
RasterChoice choose_raster_mode(const RasterProbe& probe);

// Decides with the real environment, devices and EGL, and sets the variable for CPU
// rasterisation. Call before WebKit starts and before other threads run.
RasterChoice apply_raster_mode();

}  // namespace glyphbarn_lib::platform
