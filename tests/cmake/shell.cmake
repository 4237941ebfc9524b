# The application shell's drivers: a smoke run of the real application under Xvfb, and the
# end-to-end WebDriver flows against the test build. Both run in a temporary HOME with a
# private session bus and X server (tests/shell/with-app-env).
add_executable(gb-screenshot ${CMAKE_CURRENT_SOURCE_DIR}/tools/screenshot.cpp)
target_link_libraries(gb-screenshot PRIVATE PkgConfig::WEBKIT)
add_executable(gb-drag-source ${CMAKE_CURRENT_SOURCE_DIR}/tools/drag_source.cpp)
target_link_libraries(gb-drag-source PRIVATE PkgConfig::WEBKIT)

find_program(GB_XVFB_RUN xvfb-run)
find_program(GB_DBUS_RUN_SESSION dbus-run-session)
find_program(GB_XDOTOOL xdotool)
if(GB_XVFB_RUN AND GB_DBUS_RUN_SESSION AND GB_XDOTOOL)
  add_test(NAME shell_smoke
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/with-app-env
            ${CMAKE_CURRENT_SOURCE_DIR}/shell/smoke $<TARGET_FILE:glyphbarn> $<TARGET_FILE:gb-screenshot>
            ${CMAKE_BINARY_DIR}/test-output/smoke ${CMAKE_SOURCE_DIR}/web/dist)
  set_tests_properties(shell_smoke PROPERTIES TIMEOUT 300 PROCESSORS 2)
else()
  message(WARNING "xvfb-run, dbus-run-session or xdotool missing: the smoke test is not registered")
endif()

find_program(GB_NODE node)
find_program(GB_WEBKIT_WEBDRIVER WebKitWebDriver)
if(GB_XVFB_RUN AND GB_DBUS_RUN_SESSION AND GB_NODE AND GB_WEBKIT_WEBDRIVER)
  add_test(NAME shell_e2e
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/with-app-env
            ${CMAKE_CURRENT_SOURCE_DIR}/shell/e2e $<TARGET_FILE:glyphbarn-test> ${CMAKE_CURRENT_SOURCE_DIR}/e2e
            ${CMAKE_BINARY_DIR}/test-output/e2e shell.test.mjs)
  set_property(TEST shell_e2e APPEND PROPERTY ENVIRONMENT "GB_DRAG_SOURCE=$<TARGET_FILE:gb-drag-source>")
  set_tests_properties(shell_e2e PROPERTIES TIMEOUT 600 PROCESSORS 2)
  # The page's process ended: reloads, the notice, the limit and its dialog.
  add_test(NAME shell_page_process
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/with-app-env
            ${CMAKE_CURRENT_SOURCE_DIR}/shell/e2e $<TARGET_FILE:glyphbarn-test> ${CMAKE_CURRENT_SOURCE_DIR}/e2e
            ${CMAKE_BINARY_DIR}/test-output/e2e page-process.test.mjs)
  set_tests_properties(shell_page_process PROPERTIES TIMEOUT 300 PROCESSORS 2)
  # The page bridge under load: late answers across quiet periods, overlapping calls, events
  # and reloads (seeded; about a minute, most of it the quiet periods of more than 10 s each).
  # The application sits idle through those, and no check depends on how fast an answer comes:
  # CTest counts it as one processor, so another test runs beside it, and starts it early.
  add_test(NAME shell_bridge_stress
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/with-app-env
            ${CMAKE_CURRENT_SOURCE_DIR}/shell/e2e $<TARGET_FILE:glyphbarn-test> ${CMAKE_CURRENT_SOURCE_DIR}/e2e
            ${CMAKE_BINARY_DIR}/test-output/e2e bridge-stress.test.mjs)
  set_tests_properties(shell_bridge_stress PROPERTIES TIMEOUT 600 PROCESSORS 1 COST 1000)
else()
  message(WARNING "node or WebKitWebDriver missing: the end-to-end flows are not registered")
endif()
