add_executable(webfont_preview_bench ${CMAKE_CURRENT_SOURCE_DIR}/webfont_preview_bench.cpp)
target_compile_options(webfont_preview_bench PRIVATE ${GB_WARNINGS})
gb_dev_link(webfont_preview_bench PRIVATE gb_app)
