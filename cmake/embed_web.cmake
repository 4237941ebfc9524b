# Writes a GResource C source holding every file of DIST (or of PLACEHOLDER when DIST has no
# index.html) under the prefix /glyphbarn/web. The output is replaced only when it changes.
# Arguments: DIST, PLACEHOLDER, WORK (scratch folder), OUT (the C source).
if(EXISTS "${DIST}/index.html")
  set(root "${DIST}")
else()
  set(root "${PLACEHOLDER}")
endif()
file(GLOB_RECURSE files RELATIVE "${root}" LIST_DIRECTORIES false "${root}/*")
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/glyphbarn/web\">\n")
foreach(f ${files})
  if(f MATCHES "[<>&\"]")
    message(WARNING "not embedding ${f}: unsupported character in its name")
    continue()
  endif()
  string(APPEND xml "    <file>${f}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/web.gresource.xml" "${xml}")
execute_process(
  COMMAND glib-compile-resources --sourcedir=${root} --target=${WORK}/web_resources.c.new
          --generate-source --c-name=glyphbarn_web ${WORK}/web.gresource.xml
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "glib-compile-resources failed for ${root}")
endif()
file(COPY_FILE "${WORK}/web_resources.c.new" "${OUT}" ONLY_IF_DIFFERENT)
