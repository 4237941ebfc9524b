add_executable(health_bench ${CMAKE_CURRENT_SOURCE_DIR}/health_bench.cpp)
target_compile_options(health_bench PRIVATE ${GB_WARNINGS})
target_link_libraries(health_bench PRIVATE gb_domain)
