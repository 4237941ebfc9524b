# The command-line start benchmark (bench/cli_start.sh): a process timer, and an empty program
# linked exactly as the glyphbarn executable is.
add_executable(spawn_timer ${CMAKE_CURRENT_SOURCE_DIR}/spawn_timer.cpp)
add_executable(bench_empty_cli ${CMAKE_CURRENT_SOURCE_DIR}/empty_main.cpp)
target_link_libraries(bench_empty_cli PRIVATE gb_cli)
gb_process_benchmark(bench_empty_cli)
