# The page's built files (web/dist) embedded in the executable as a GResource. Regenerated on
# every build (cheap); the shell recompiles only when the files changed. Without web/dist a
# placeholder page is embedded, so the native build never needs Node.
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
set(GB_WEB_C ${CMAKE_BINARY_DIR}/generated/web_resources.c)
add_custom_target(glyphbarn_web_resources
  COMMAND ${CMAKE_COMMAND} -DDIST=${CMAKE_SOURCE_DIR}/web/dist
          -DPLACEHOLDER=${CMAKE_SOURCE_DIR}/cmake/web-placeholder
          -DWORK=${CMAKE_BINARY_DIR}/generated/web -DOUT=${GB_WEB_C}
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_web.cmake
  BYPRODUCTS ${GB_WEB_C}
  COMMENT "Embedding the page"
  VERBATIM)
target_sources(gb_shell_objects PRIVATE ${GB_WEB_C})
set_source_files_properties(${GB_WEB_C} PROPERTIES GENERATED TRUE COMPILE_OPTIONS "-w")
add_dependencies(gb_shell_objects glyphbarn_web_resources)
