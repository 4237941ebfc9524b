#pragma once
// How WebKit draws the page. Through a software GL driver (Mesa's llvmpipe or softpipe, or no
// GPU at all) its GPU path costs more per frame than drawing on the CPU, so there the page is
// rasterised on the CPU. Whether its layers are then composited (through the software GL driver)
// depends on the cores: with four or more, composited scrolls with more frames on screen and no
// longer gaps between them; with fewer, the driver's threads compete with the page's and drawing
// straight into the window scrolls better (bench/raster.sh), and the window's process then needs
// no GL (the software driver maps Mesa and LLVM). A real GPU keeps GPU rasterisation and
// compositing. Compositing is set through WebKit's hardware-acceleration policy in the view's
// settings; CPU rasterisation only has a variable, which the programs the application starts
// do not inherit.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// What the decision reads, so it can be tried without a display or a GPU.
struct RasterProbe {
  std::function<const char*(const char*)> env;           // getenv
  std::function<bool()> has_render_node;                 // a /dev/dri/renderD* device exists
  std::function<std::optional<std::string>()> renderer;  // GL_RENDERER of a context, if one opens
  std::function<unsigned()> cpus;                        // the CPUs this process may run on
};

// Drawing on the CPU, the page is composited from this many CPUs on.
inline constexpr unsigned kCompositedFromCpus = 4;

struct RasterChoice {
  RasterMode mode = RasterMode::Gpu;
  bool composited = true;  // WebKit composites the page's layers, with GL (the view's policy)
  std::string reason;      // for the log
};

// The mode for this machine: composited with a GPU; on the CPU composited from
// `kCompositedFromCpus` CPUs on and not below, unless the user turned WebKit's compositing on or off. A choice the user
// made through the variables themselves stands.
RasterChoice choose_raster_mode(const RasterProbe& probe);

// Decides with the real environment, devices and EGL, and sets the variable for CPU
// rasterisation; without compositing, it also keeps GTK and this process's EGL from loading a
// GL driver (the page's process still loads one: WebKit requires EGL there). The variables it
// sets are withheld from the programs the application starts. Call before GTK and WebKit start
// and before other threads run; the shell sets the view's policy from `composited`.
RasterChoice apply_raster_mode();

}  // namespace glyphbarn_lib::platform
