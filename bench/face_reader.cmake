add_executable(face_reader_bench ${CMAKE_CURRENT_SOURCE_DIR}/face_reader_bench.cpp)
target_compile_options(face_reader_bench PRIVATE ${GB_WARNINGS})
gb_dev_link(face_reader_bench PRIVATE gb_domain)
