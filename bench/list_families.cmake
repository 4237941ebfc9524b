add_executable(list_families_bench ${CMAKE_CURRENT_SOURCE_DIR}/list_families_bench.cpp)
target_compile_options(list_families_bench PRIVATE ${GB_WARNINGS})
gb_dev_link(list_families_bench PRIVATE gb_app)
