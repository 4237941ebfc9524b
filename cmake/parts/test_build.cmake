# The test build of the application: same library, with WebDriver automation and scripted
# dialogs. The release executable `glyphbarn` has neither.
add_executable(glyphbarn-test ${CMAKE_SOURCE_DIR}/tests/app/main.cpp)
target_compile_options(glyphbarn-test PRIVATE ${GB_WARNINGS})
target_link_libraries(glyphbarn-test PRIVATE glyphbarn_lib)

option(GLYPHBARN_DEV_SERVER "Load the page from the development server instead of the embedded files" OFF)
if(GLYPHBARN_DEV_SERVER)
  target_compile_definitions(glyphbarn_lib PRIVATE GLYPHBARN_DEV_SERVER=1)
endif()
