# The layering of the native code: no include of a higher layer, and the command-line client
# starts without the window toolkit.
add_test(NAME layers_includes COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/layering/check_layers.py
         ${CMAKE_SOURCE_DIR}/src)
add_test(NAME cli_loads_no_window_toolkit
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/cli_libraries $<TARGET_FILE:glyphbarn>)
