add_executable(activation_bench ${CMAKE_CURRENT_SOURCE_DIR}/activation_bench.cpp)
target_compile_options(activation_bench PRIVATE ${GB_WARNINGS})
target_link_libraries(activation_bench PRIVATE gb_domain)
gb_process_benchmark(activation_bench)
