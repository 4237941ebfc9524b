# The page's end-to-end flows in the test build under Xvfb, one CTest entry each, so that every
# flow starts in its own temporary HOME with a fresh library (tests/shell/with-app-env). A flow
# whose commands have not landed yet is skipped (exit 77) with its reason in the output.
# Screenshots: <build>/test-output/e2e/<flow>.png.
find_program(GB_XVFB_RUN xvfb-run)
find_program(GB_DBUS_RUN_SESSION dbus-run-session)
find_program(GB_XDOTOOL xdotool)
find_program(GB_NODE node)
find_program(GB_WEBKIT_WEBDRIVER WebKitWebDriver)
if(GB_XVFB_RUN AND GB_DBUS_RUN_SESSION AND GB_XDOTOOL AND GB_NODE AND GB_WEBKIT_WEBDRIVER)
  # Every file tests/e2e/flows/<flow>.test.mjs is a flow.
  file(GLOB GB_E2E_FLOW_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/e2e/flows/*.test.mjs)
  foreach(file ${GB_E2E_FLOW_FILES})
    get_filename_component(flow ${file} NAME)
    string(REPLACE ".test.mjs" "" flow ${flow})
    string(REPLACE "-" "_" name ${flow})
    add_test(NAME e2e_${name}
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/with-app-env
              ${CMAKE_CURRENT_SOURCE_DIR}/shell/e2e-flow $<TARGET_FILE:glyphbarn-test>
              ${CMAKE_CURRENT_SOURCE_DIR}/e2e ${CMAKE_BINARY_DIR}/test-output/e2e ${flow})
    # The application, its web process and the X server keep about two cores busy: CTest
    # counts each flow as two, so a loaded machine does not starve the page's timers.
    set_tests_properties(e2e_${name} PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77 PROCESSORS 2)
  endforeach()
  # Orca refuses to start while another Orca of the user runs, on any bus: one flow with it at a time.
  set_tests_properties(e2e_screen_reader e2e_screen_reader_focus e2e_screen_reader_changes PROPERTIES RESOURCE_LOCK orca)
  # axe goes over some thirty views in each theme.
  set_tests_properties(e2e_accessibility PROPERTIES TIMEOUT 1200)
  # The real design documents, when present (the flow skips that part without them).
  set_tests_properties(e2e_document_fonts e2e_document_fonts_reopened PROPERTIES ENVIRONMENT "GB_TEST_DOCUMENTS=${GB_TEST_DOCUMENTS_DIR}")
else()
  message(WARNING "xvfb-run, dbus-run-session, xdotool, node or WebKitWebDriver missing: the page's end-to-end flows are not registered")
endif()
