# The layering of the native code: no include of a higher layer, the command-line client
# starts without the window toolkit, and the window program links the WOFF2 encoder so that its
# report of each conversion stays off standard error.
add_test(NAME layers_includes COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/layering/check_layers.py
         ${CMAKE_SOURCE_DIR}/src)
add_test(NAME cli_loads_no_window_toolkit
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/cli_libraries $<TARGET_FILE:glyphbarn>)
add_test(NAME kit_encoder_quiet COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/encoder_quiet $<TARGET_FILE:glyphbarn-app>)
