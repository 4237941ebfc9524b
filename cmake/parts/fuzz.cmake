# Fuzz targets (configured by tests/fuzz/run with AFL++'s compilers and the sanitizers). Each
# target compiles only the sources it needs, so the fuzz build stays small.
option(GLYPHBARN_FUZZ "Build the fuzz targets" OFF)
if(GLYPHBARN_FUZZ)
  add_executable(face_reader_fuzz
    ${CMAKE_SOURCE_DIR}/tests/fuzz/face_reader_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/src/library/sfnt.cpp
    ${CMAKE_SOURCE_DIR}/src/library/sfnt_cmap.cpp
    ${CMAKE_SOURCE_DIR}/src/library/sfnt_name.cpp
    ${CMAKE_SOURCE_DIR}/src/library/name_languages.cpp
    ${CMAKE_SOURCE_DIR}/src/library/glyph_outline.cpp
    ${CMAKE_SOURCE_DIR}/src/library/face_reader.cpp
    ${CMAKE_SOURCE_DIR}/src/kit/collection.cpp)
  target_include_directories(face_reader_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(face_reader_fuzz PRIVATE PkgConfig::HARFBUZZ ICU::uc ICU::data)
endif()
