add_executable(webfonts_bench ${CMAKE_CURRENT_SOURCE_DIR}/webfonts_bench.cpp)
target_compile_options(webfonts_bench PRIVATE ${GB_WARNINGS})
gb_dev_link(webfonts_bench PRIVATE gb_domain)
