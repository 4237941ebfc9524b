# The folder-scan benchmark driver (run by bench/scan.sh).
add_executable(bench_scan ${CMAKE_SOURCE_DIR}/bench/scan_driver.cpp)
target_compile_options(bench_scan PRIVATE ${GB_WARNINGS})
target_link_libraries(bench_scan PRIVATE gb_domain)
gb_process_benchmark(bench_scan)
