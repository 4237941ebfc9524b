# The font probe (the reader as a command-line tool) and the cross-checks that compare it with
# fontTools (Debian's /usr/bin/python3) and b3sum on the installed fonts.
add_executable(font_probe ${CMAKE_CURRENT_SOURCE_DIR}/tools/font_probe.cpp)
target_compile_options(font_probe PRIVATE ${GB_WARNINGS})
gb_dev_link(font_probe PRIVATE gb_domain)

set(GB_CROSSCHECK ${CMAKE_CURRENT_SOURCE_DIR}/crosscheck/fonttools_crosscheck.py)
foreach(check faces extract blake3)
  add_test(NAME face_reader_crosscheck_${check}
           COMMAND /usr/bin/python3 ${GB_CROSSCHECK} ${check} $<TARGET_FILE:font_probe> /usr/share/fonts)
  set_tests_properties(face_reader_crosscheck_${check} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
endforeach()

# Feature vectors, bit for bit against an oracle in single-precision Python over fontTools: the
# fixture fonts made for them, and every installed face.
add_test(NAME feature_vectors_crosscheck_fixtures
         COMMAND /usr/bin/python3 ${GB_CROSSCHECK} vectors $<TARGET_FILE:font_probe> ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/fonts vec_)
add_test(NAME feature_vectors_crosscheck_system
         COMMAND /usr/bin/python3 ${GB_CROSSCHECK} vectors $<TARGET_FILE:font_probe> /usr/share/fonts)
set_tests_properties(feature_vectors_crosscheck_fixtures feature_vectors_crosscheck_system
                     PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
