# The native sources stay in the house format.
add_test(NAME format_native COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/format/check_format ${CMAKE_SOURCE_DIR})
