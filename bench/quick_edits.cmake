add_executable(quick_edits_bench ${CMAKE_CURRENT_SOURCE_DIR}/quick_edits_bench.cpp)
target_compile_options(quick_edits_bench PRIVATE ${GB_WARNINGS})
gb_dev_link(quick_edits_bench PRIVATE gb_app)
gb_process_benchmark(quick_edits_bench)
