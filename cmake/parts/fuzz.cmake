# Fuzz targets. With GLYPHBARN_FUZZ (set by tests/fuzz/run with AFL++'s compilers and the
# sanitizers) each target compiles only the sources it needs, so the fuzz build stays small. In
# the ordinary build the targets of tests/fuzz/corpus/ link the layers as they are, and the tests
# replay each target's seed corpus once (CTest tests fuzz_corpus_<target>).
option(GLYPHBARN_FUZZ "Build the fuzz targets" OFF)
enable_testing()

# gb_fuzz_target(<name> SOURCES <sources under src/ for the fuzz build> LIBS <their libraries>)
function(gb_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  set(target ${name}_fuzz)
  add_executable(${target} ${CMAKE_SOURCE_DIR}/tests/fuzz/${target}.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  if(GLYPHBARN_FUZZ)
    list(TRANSFORM F_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/src/)
    target_sources(${target} PRIVATE ${F_SOURCES})
    target_link_libraries(${target} PRIVATE ${F_LIBS})
    return()
  endif()
  target_compile_options(${target} PRIVATE ${GB_WARNINGS})
  gb_dev_link(${target} PRIVATE gb_domain)
  file(GLOB seeds CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name}/*)
  list(SORT seeds)
  add_test(NAME fuzz_corpus_${name} COMMAND ${target} ${seeds})
  set_tests_properties(fuzz_corpus_${name} PROPERTIES TIMEOUT 120 LABELS fuzz_corpus)
endfunction()

gb_fuzz_target(face_reader
  SOURCES fontfile/sfnt.cpp fontfile/sfnt_cmap.cpp fontfile/sfnt_name.cpp fontfile/name_languages.cpp
          fontfile/glyph_outline.cpp fontfile/face_reader.cpp fontfile/collection.cpp
  LIBS PkgConfig::HARFBUZZ ICU::uc ICU::data)

gb_fuzz_target(pdf_fonts SOURCES docscan/pdf_fonts.cpp LIBS gb_util ZLIB::ZLIB)
gb_fuzz_target(json_fonts SOURCES docscan/archive_fonts.cpp LIBS gb_util)
gb_fuzz_target(idml_fonts SOURCES docscan/archive_fonts.cpp LIBS gb_util)
gb_fuzz_target(zip SOURCES docscan/archive_fonts.cpp LIBS gb_util)
gb_fuzz_target(update_package SOURCES updater/package.cpp updater/release.cpp LIBS gb_util PkgConfig::LIBARCHIVE)
# The shared-folder readers need the licence record's reader, which sits beside its database
# calls: the fuzz build links the domain layer.
gb_fuzz_target(shared_files LIBS gb_domain)
