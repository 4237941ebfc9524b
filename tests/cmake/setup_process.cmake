# The set-up hook in the real application under Xvfb: first and second start, and a data
# folder that is a file.
find_program(GB_XVFB_RUN xvfb-run)
find_program(GB_DBUS_RUN_SESSION dbus-run-session)
find_program(GB_SQLITE3 sqlite3)
if(GB_XVFB_RUN AND GB_DBUS_RUN_SESSION AND GB_SQLITE3 AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/shell/with-app-env)
  add_test(NAME setup_process
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/with-app-env
            ${CMAKE_CURRENT_SOURCE_DIR}/shell/setup_process $<TARGET_FILE:glyphbarn>
            ${CMAKE_BINARY_DIR}/test-output/setup_process)
  set_tests_properties(setup_process PROPERTIES TIMEOUT 300 PROCESSORS 2)
endif()
