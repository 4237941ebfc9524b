# The screen probe of the page benchmarks (bench/raster.sh): frames as the X server's damage
# events, and pictures of the window.
pkg_check_modules(SCREEN_PROBE_X IMPORTED_TARGET x11 xdamage)
if(SCREEN_PROBE_X_FOUND)
  add_executable(screen_probe ${CMAKE_CURRENT_SOURCE_DIR}/screen_probe.cpp)
  target_compile_options(screen_probe PRIVATE ${GB_WARNINGS})
  target_link_libraries(screen_probe PRIVATE PkgConfig::SCREEN_PROBE_X ZLIB::ZLIB)
  gb_process_benchmark(screen_probe)
endif()
