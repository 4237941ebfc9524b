// A small command-line probe over the font reader, used by the cross-check tests and the
// benchmark:
//   font_probe faces FILE...          one JSON line per file: the faces or the error
//   font_probe extract FILE INDEX OUT  cut one face out of a collection into OUT
//   font_probe blake3 FILE...          "<hex>  <file>" per file, as b3sum prints it
//   font_probe vectors FILE...         one JSON line per face: file, face index and the feature
//                                      vector's stored text, measured on all cores
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "fontfile/collection.h"
#include "fontfile/face_reader.h"
#include "fontfile/sfnt.h"
#include "similar/feature_vector.h"
#include "util/hash.h"
#include "util/json.h"

namespace {

// The whole file in one read into a string of its size (collections run to tens of megabytes,
// and the cross-checks read them many times over).
bool slurp(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  out.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  return static_cast<bool>(in.read(out.data(), size));
}

nlohmann::ordered_json face_json(const glyphbarn_lib::library::ParsedFace& f) {
  nlohmann::ordered_json axes = nlohmann::ordered_json::array();
  for (const auto& a : f.axes)
    axes.push_back({{"tag", a.tag}, {"min", a.min}, {"default", a.default_value}, {"max", a.max}});
  return {{"family", f.family},
          {"style", f.style},
          {"full_name", f.full_name},
          {"ps_name", f.ps_name},
          {"version", f.version},
          {"designer", f.designer},
          {"foundry", f.foundry},
          {"license", f.license},
          {"license_url", f.license_url},
          {"copyright", f.copyright},
          {"description", f.description},
          {"scripts", f.scripts},
          {"axes", axes},
          {"features", f.features},
          {"classification", f.classification},
          {"face_index", f.face_index},
          {"glyphs", f.glyphs},
          {"codepoints", f.codepoints},
          {"x_height", f.x_height},
          {"weight", f.weight},
          {"width", f.width},
          {"italic", f.italic},
          {"color", f.color}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: font_probe faces|extract|blake3|vectors FILE...\n");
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
  if (command == "vectors") {
    namespace sim = glyphbarn_lib::similar;
    std::vector<sim::MeasureRequest> requests;
    for (int i = 2; i < argc; ++i) {
      std::string data;
      if (!slurp(argv[i], data)) continue;
      auto container = glyphbarn_lib::library::sfnt::read_container(glyphbarn_lib::library::sfnt::as_bytes(data));
      if (!container) continue;
      for (std::uint32_t k = 0; k < container->member_offsets.size(); ++k)
        requests.push_back({argv[i], std::int64_t(requests.size()), k});
    }
    for (const auto& result : sim::compute_feature_vectors(requests)) {
      const auto& request = requests[std::size_t(result.face_id)];
      nlohmann::ordered_json line = {
          {"file", request.path}, {"index", request.face_index}, {"vec", sim::write_feature_vector(result.vector)}};
      std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    }
    return 0;
  }
  std::fprintf(stderr, "unknown command %s\n", argv[1]);
  return 2;
}
