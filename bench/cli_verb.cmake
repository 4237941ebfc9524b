add_executable(cli_verb_bench ${CMAKE_CURRENT_SOURCE_DIR}/cli_verb_bench.cpp)
target_compile_options(cli_verb_bench PRIVATE ${GB_WARNINGS})
gb_dev_link(cli_verb_bench PRIVATE gb_domain)
