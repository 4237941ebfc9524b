add_executable(webfonts_bench ${CMAKE_CURRENT_SOURCE_DIR}/webfonts_bench.cpp)
target_compile_options(webfonts_bench PRIVATE ${GB_WARNINGS})
target_link_libraries(webfonts_bench PRIVATE gb_domain)
