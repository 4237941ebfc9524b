# Writes IN as a C++ source defining glyphbarn_lib::embedded_app_config() -> std::string_view.
file(READ ${IN} content HEX)
string(LENGTH "${content}" hexlen)
math(EXPR len "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
file(WRITE ${OUT} "#include <string_view>\nnamespace glyphbarn_lib {\nstatic const unsigned char kData[] = {${bytes} 0};\nstd::string_view embedded_app_config() { return {reinterpret_cast<const char*>(kData), ${len}}; }\n}\n")
