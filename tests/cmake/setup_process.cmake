# The set-up hook in the real application under Xvfb: first and second start, and a data
# folder that is a file.
find_program(GB_XVFB_RUN xvfb-run)
find_program(GB_DBUS_RUN_SESSION dbus-run-session)
find_program(GB_SQLITE3 sqlite3)
find_program(GB_XDOTOOL xdotool)
if(GB_XVFB_RUN AND GB_DBUS_RUN_SESSION AND GB_SQLITE3 AND GB_XDOTOOL AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/shell/with-app-env)
  add_test(NAME setup_process
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/with-app-env
            ${CMAKE_CURRENT_SOURCE_DIR}/shell/setup_process $<TARGET_FILE:glyphbarn>
            ${CMAKE_BINARY_DIR}/test-output/setup_process)
  set_tests_properties(setup_process PROPERTIES TIMEOUT 300 PROCESSORS 2)
endif()

# A damaged library.db in the test build: the failure dialog, status 1, the file kept.
if(GB_XVFB_RUN AND GB_DBUS_RUN_SESSION AND TARGET glyphbarn-test AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/shell/with-app-env)
  add_test(NAME shell_start_failure
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/with-app-env
            ${CMAKE_CURRENT_SOURCE_DIR}/shell/start_failure $<TARGET_FILE:glyphbarn-test>
            ${CMAKE_BINARY_DIR}/test-output/start_failure)
  set_tests_properties(shell_start_failure PROPERTIES TIMEOUT 300 PROCESSORS 2)
endif()

# One application per library from the command line: four verbs without a session bus, starts
# without a display while it runs or starts, and a start that fails after its set-up began.
if(GB_XVFB_RUN AND GB_DBUS_RUN_SESSION AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/shell/with-app-env)
  add_test(NAME cli_one_app_per_library
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/with-app-env
            ${CMAKE_CURRENT_SOURCE_DIR}/shell/one_app_per_library $<TARGET_FILE:glyphbarn>
            ${CMAKE_BINARY_DIR}/test-output/one_app_per_library)
  set_tests_properties(cli_one_app_per_library PROPERTIES TIMEOUT 900 PROCESSORS 2)
endif()

# Files named on the command line reach the application serving their library: two libraries on
# one bus, without a bus or a display, a name no hand-over carries, and verbs without a display
# during a start.
find_program(GB_XPROP xprop)
if(GB_XVFB_RUN AND GB_DBUS_RUN_SESSION AND GB_XDOTOOL AND GB_XPROP AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/shell/with-app-env)
  add_test(NAME cli_files_reach_their_library
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/with-app-env
            ${CMAKE_CURRENT_SOURCE_DIR}/shell/files_reach_their_library $<TARGET_FILE:glyphbarn>
            ${CMAKE_CURRENT_SOURCE_DIR}/fixtures ${CMAKE_BINARY_DIR}/test-output/files_reach_their_library)
  set_tests_properties(cli_files_reach_their_library PROPERTIES TIMEOUT 900 PROCESSORS 2)
endif()
