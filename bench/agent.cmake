add_executable(agent_bench ${CMAKE_CURRENT_SOURCE_DIR}/agent_bench.cpp)
target_compile_options(agent_bench PRIVATE ${GB_WARNINGS})
gb_dev_link(agent_bench PRIVATE gb_domain)
