add_executable(removal_bench ${CMAKE_CURRENT_SOURCE_DIR}/removal_bench.cpp)
target_compile_options(removal_bench PRIVATE ${GB_WARNINGS})
gb_dev_link(removal_bench PRIVATE gb_app)
gb_process_benchmark(removal_bench)
