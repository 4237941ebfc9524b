# Benchmark driver of the web-font kit export (run by bench/kit_export.sh).
add_executable(bench_kit_export ${CMAKE_CURRENT_SOURCE_DIR}/kit_export_main.cpp)
target_compile_options(bench_kit_export PRIVATE ${GB_WARNINGS})
target_link_libraries(bench_kit_export PRIVATE gb_domain)
gb_process_benchmark(bench_kit_export)
