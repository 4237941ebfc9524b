# Benchmark driver of the import (run by bench/import.sh).
add_executable(bench_import ${CMAKE_SOURCE_DIR}/bench/import_main.cpp)
target_compile_options(bench_import PRIVATE ${GB_WARNINGS})
target_link_libraries(bench_import PRIVATE gb_domain)
gb_process_benchmark(bench_import)
