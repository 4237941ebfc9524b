add_executable(health_bench ${CMAKE_CURRENT_SOURCE_DIR}/health_bench.cpp)
target_compile_options(health_bench PRIVATE ${GB_WARNINGS})
gb_dev_link(health_bench PRIVATE gb_domain)
