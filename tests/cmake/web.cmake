# The page's unit and component suites (Vitest under jsdom) and its linter, run from web/.
find_program(GB_NPM npm)
if(GB_NPM AND EXISTS ${CMAKE_SOURCE_DIR}/web/package.json)
  add_test(NAME web_unit
    COMMAND ${GB_NPM} test --silent -- --reporter=dot
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web)
  # About a minute: started early, so that it runs beside the short tests rather than last.
  set_tests_properties(web_unit PROPERTIES TIMEOUT 600 COST 1000
    ENVIRONMENT "CI=true;NO_COLOR=1;GB_PROTOCOL_JSON=${GB_PROTOCOL_JSON}")
  # Hooks rules, import cycles and the direction of imports (shared -> features -> root):
  # web/.oxlintrc.json.
  add_test(NAME web_lint
    COMMAND ${GB_NPM} run --silent lint
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web)
  set_tests_properties(web_lint PROPERTIES TIMEOUT 300 ENVIRONMENT "CI=true;NO_COLOR=1")
else()
  message(WARNING "npm not found: the page's tests are not registered")
endif()
