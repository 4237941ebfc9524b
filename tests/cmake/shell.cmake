# The application shell's drivers: a smoke run of the real application under Xvfb, and the
# end-to-end WebDriver flows against the test build. Both run in a temporary HOME with a
# private session bus and X server (tests/shell/with-app-env).
add_executable(gb-screenshot ${CMAKE_CURRENT_SOURCE_DIR}/tools/screenshot.cpp)
target_link_libraries(gb-screenshot PRIVATE PkgConfig::WEBKIT)

find_program(GB_XVFB_RUN xvfb-run)
find_program(GB_DBUS_RUN_SESSION dbus-run-session)
find_program(GB_XDOTOOL xdotool)
if(GB_XVFB_RUN AND GB_DBUS_RUN_SESSION AND GB_XDOTOOL)
  add_test(NAME shell_smoke
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/with-app-env
            ${CMAKE_CURRENT_SOURCE_DIR}/shell/smoke $<TARGET_FILE:glyphbarn> $<TARGET_FILE:gb-screenshot>
            ${CMAKE_BINARY_DIR}/test-output/smoke)
  set_tests_properties(shell_smoke PROPERTIES TIMEOUT 300)
else()
  message(WARNING "xvfb-run, dbus-run-session or xdotool missing: the smoke test is not registered")
endif()
