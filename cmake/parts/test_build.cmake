# The test build of the application: the client and the window in one executable, with WebDriver
# automation and scripted dialogs. The release executables have neither.
add_executable(glyphbarn-test ${CMAKE_SOURCE_DIR}/tests/app/main.cpp)
target_compile_options(glyphbarn-test PRIVATE ${GB_WARNINGS})
gb_dev_link(glyphbarn-test PRIVATE gb_window gb_cli)

option(GLYPHBARN_DEV_SERVER "Load the page from the development server instead of the embedded files" OFF)
if(GLYPHBARN_DEV_SERVER)
  target_compile_definitions(gb_window_objects PRIVATE GLYPHBARN_DEV_SERVER=1)
endif()
