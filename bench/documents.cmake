add_executable(documents_bench ${CMAKE_CURRENT_SOURCE_DIR}/documents_bench.cpp)
target_compile_options(documents_bench PRIVATE ${GB_WARNINGS})
gb_dev_link(documents_bench PRIVATE gb_domain)
