# The real programs without a display that answers: the sentence, exit code 1, promptly.
add_test(NAME cli_no_display COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/no_display $<TARGET_FILE:glyphbarn>)
set_tests_properties(cli_no_display PROPERTIES TIMEOUT 300)
