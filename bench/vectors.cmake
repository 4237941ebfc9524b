add_executable(vectors_bench ${CMAKE_CURRENT_SOURCE_DIR}/vectors_bench.cpp)
target_compile_options(vectors_bench PRIVATE ${GB_WARNINGS})
gb_dev_link(vectors_bench PRIVATE gb_domain)
