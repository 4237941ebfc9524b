// A small command-line probe over the font reader, used by the cross-check tests and the
// benchmark:
//   font_probe faces FILE...          one JSON line per file: the faces or the error
//   font_probe extract FILE INDEX OUT  cut one face out of a collection into OUT
//   font_probe blake3 FILE...          "<hex>  <file>" per file, as b3sum prints it
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "kit/collection.h"
#include "library/face_reader.h"
#include "util/hash.h"

namespace {

bool slurp(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

nlohmann::ordered_json face_json(const glyphbarn_lib::library::ParsedFace& f) {
  nlohmann::ordered_json axes = nlohmann::ordered_json::array();
  for (const auto& a : f.axes) axes.push_back({{"tag", a.tag}, {"min", a.min}, {"default", a.default_value}, {"max", a.max}});
  return {{"family", f.family},       {"style", f.style},
          {"full_name", f.full_name}, {"ps_name", f.ps_name},
          {"version", f.version},     {"designer", f.designer},
          {"foundry", f.foundry},     {"license", f.license},
          {"license_url", f.license_url}, {"copyright", f.copyright},
          {"description", f.description}, {"scripts", f.scripts},
          {"axes", axes},             {"features", f.features},
          {"classification", f.classification}, {"face_index", f.face_index},
          {"glyphs", f.glyphs},       {"codepoints", f.codepoints},
          {"x_height", f.x_height},   {"weight", f.weight},
          {"width", f.width},         {"italic", f.italic},
          {"color", f.color}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: font_probe faces|extract|blake3 FILE...\n");
    return 2;
  }
  std::string command = argv[1];
  if (command == "faces") {
    for (int i = 2; i < argc; ++i) {
      std::string data;
      nlohmann::ordered_json line = {{"file", argv[i]}};
      if (!slurp(argv[i], data)) {
        line["error"] = "cannot read";
      } else if (auto faces = glyphbarn_lib::library::read_faces(data)) {
        line["faces"] = nlohmann::ordered_json::array();
        for (const auto& f : *faces) line["faces"].push_back(face_json(f));
      } else {
        line["error"] = faces.error();
      }
      std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    }
    return 0;
  }
  if (command == "extract" && argc == 5) {
    std::string data;
    if (!slurp(argv[2], data)) return 1;
    auto out = glyphbarn_lib::kit::extract_collection_face(data, std::uint32_t(std::stoul(argv[3])));
    if (!out) {
      std::fprintf(stderr, "cannot cut face %s out of %s\n", argv[3], argv[2]);
      return 1;
    }
    std::ofstream(argv[4], std::ios::binary) << *out;
    return 0;
  }
  if (command == "blake3") {
    for (int i = 2; i < argc; ++i) {
      std::string data;
      if (!slurp(argv[i], data)) return 1;
      std::cout << glyphbarn_lib::util::blake3_hex(data) << "  " << argv[i] << "\n";
    }
    return 0;
  }
  std::fprintf(stderr, "unknown command %s\n", argv[1]);
  return 2;
}
