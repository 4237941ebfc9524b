/*
 * Exports chosen families as a web font kit. read_kit_request parses the request. export_kit_task
 * then makes the kit folder, plans any subsetting once, and collects the faces and licence
 * warnings. It runs a three-stage pipeline: faces are handed out in order, converted to WOFF2 in
 * parallel by convert_face, and written in order while fonts.css and the specimen entries grow.
 * The style sheet and index.html are written only after every face has passed through.
 */
#include "kit/export.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>

#include <tbb/info.h>
#include <tbb/parallel_pipeline.h>

#include "core/app_handle.h"
#include "db/db.h"
#include "fontfile/collection.h"
#include "kit/convert.h"
#include "kit/kit_text.h"
#include "kit/subsets.h"
#include "library/faces.h"
#include "library/license.h"
#include "library/scan.h"
#include "util/files.h"
#include "util/json.h"
#include "util/unicode.h"

namespace glyphbarn_lib::kit {

namespace fs = std::filesystem;
using util::json::Json;
using util::json::OJson;

std::expected<KitRequest, std::string> read_kit_request(const Json& value) {
  static const std::vector<std::string_view> fields = {"families", "subsets", "extraChars", "dest"};
  if (!value.is_object() && !value.is_array())
    return std::unexpected("invalid type: " + util::json::describe(value) + ", expected struct KitRequest");
  auto values = util::json::record_fields(value, fields);
  if (!values) return std::unexpected(values.error());
  auto& v = *values;
  KitRequest req;
  // Indexes 0, 1 and 3 (families, subsets, dest) are required; extraChars may be missing. An array
  // that lacks one is reported by its length rather than by the field name.
  for (std::size_t i : {0u, 1u, 3u}) {
    if (v[i]) continue;
    if (value.is_array())
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct KitRequest with 4 elements");
    return std::unexpected("missing field `" + std::string(fields[i]) + "`");
  }
  auto families = util::json::read_string_list(*v[0]);
  if (!families) return std::unexpected(families.error());
  req.families = std::move(*families);
  auto subsets = util::json::read_string_list(*v[1]);
  if (!subsets) return std::unexpected(subsets.error());
  req.subsets = std::move(*subsets);
  // A null extraChars leaves extra_chars empty, as if absent.
  if (v[2] && !v[2]->is_null()) {
    auto extra = util::json::read_string(*v[2]);
    if (!extra) return std::unexpected(extra.error());
    req.extra_chars = std::move(*extra);
  }
  auto dest = util::json::read_string(*v[3]);
  if (!dest) return std::unexpected(dest.error());
  if (util::holds_nul(*dest)) return std::unexpected(std::string(util::kNulInPathText));
  req.dest = std::move(*dest);
  return req;
}

OJson kit_result_json(const KitResult& r) {
  OJson out = OJson::object();
  out["dir"] = util::path_text(r.dir);
  out["files"] = r.files;
  out["bytesIn"] = r.bytes_in;
  out["bytesOut"] = r.bytes_out;
  out["skipped"] = r.skipped;
  out["warnings"] = r.warnings;
  return out;
}

namespace {

const std::string kNoEmbedding = "its license doesn't allow web embedding";
const std::string kWoff2Failed = "failed to compress to WOFF2: WOFF2 compression failed";

// What subsetting needs, built once per export; none when the faces are converted whole.
struct SubsetPlan {
  std::vector<std::uint32_t> code_points;
  std::string range_text;
};

struct Converted {
  std::string woff2;
  std::uint64_t bytes_in = 0;
};

// One face, from its file to its WOFF2 bytes, or the reason it is skipped. Touches nothing
// shared but the database (which locks itself), so faces can be converted side by side.
std::expected<Converted, std::string> convert_face(db::Db& db, const library::FaceInfo& face,
                                                   const std::optional<SubsetPlan>& plan) {
  // A face the database cannot locate is read as face 0 of its file.
  std::uint32_t index = 0;
  if (auto location = db.face_location(face.id)) index = location->second;

  auto file = util::read_regular_file(face.path, library::kMaxFontFileSize);
  if (!file) return std::unexpected(file.error().text);
  std::string data = std::move(*file);

  // The permission test runs on the whole file with the face index, before a collection face is
  // cut out.
  if (embedding_restricted(data, index)) return std::unexpected(kNoEmbedding);

  // A collection (data starting with ttcf) is narrowed to the chosen face, so the later steps see
  // a single font.
  if (data.size() >= 4 && data.compare(0, 4, "ttcf") == 0) {
    auto cut = extract_collection_face(data, index);
    if (!cut) return std::unexpected(std::string("bad collection"));
    data = std::move(*cut);
  }

  Converted out;
  out.bytes_in = data.size();
  if (plan) {
    // The header is checked first, so a bad file gets a short parse reason instead of the
    // subsetter's generic failure.
    if (auto fault = sfnt_header_fault(data)) return std::unexpected("failed to parse font: " + *fault);
    auto subset = subset_font(data, plan->code_points);
    if (!subset) return std::unexpected("failed to subset font: " + subset.error());
    data = std::move(*subset);
  } else if (sfnt_header_fault(data)) {
    // Not a single sfnt font: the encoder would misread it; it refuses it all the same.
    return std::unexpected(kWoff2Failed);
  }
  auto woff2 = encode_woff2(data);
  if (!woff2) return std::unexpected(kWoff2Failed);
  out.woff2 = std::move(*woff2);
  return out;
}

// The faces of each family in request order: the library's, else the system's.
std::expected<std::vector<library::FaceInfo>, std::string> collect_faces(db::Db& db,
                                                                         const std::vector<std::string>& families) {
  std::vector<library::FaceInfo> faces;
  for (const auto& family : families) {
    auto found = library::family_styles(db, family, false);
    if (!found) return std::unexpected(found.error());
    // Only a family with no library faces falls back to system faces; an error from either lookup
    // ends the export.
    if (found->empty()) {
      found = library::family_styles(db, family, true);
      if (!found) return std::unexpected(found.error());
    }
    std::ranges::move(*found, std::back_inserter(faces));
  }
  return faces;
}

std::vector<std::string> licence_warnings(db::Db& db, const std::vector<std::string>& families) {
  std::vector<std::string> warnings;
  for (const auto& family : families) {
    auto info = library::load_license_info(db, family);
    // A family is fine when its licence record allows web use or, with no record, its status is
    // open. A family whose licence info cannot be loaded is also warned about.
    bool fine = info && (info->record ? info->record->web : info->status == "open");
    if (!fine) warnings.push_back(family);
  }
  return warnings;
}

}  // namespace

std::expected<KitResult, std::string> export_kit_task(AppHandle& app, const KitRequest& request) {
  if (request.families.empty()) return std::unexpected(std::string("Choose at least one family."));
  // Counted in Unicode scalar values, not bytes, so 2000 characters of any script are allowed.
  if (util::unicode::count_scalars(request.extra_chars) > kMaxExtraChars)
    return std::unexpected(std::string("Too many extra characters (max 2000)."));

  KitResult result;
  // One family names the kit after its slug and several use a fixed name; the folder is
  // dest/{name}-webfonts.
  const std::string kit_name = request.families.size() == 1 ? kit_slug(request.families.front()) : "glyphbarn";
  result.dir = fs::path(request.dest) / (kit_name + "-webfonts");
  const fs::path fonts_dir = result.dir / "fonts";
  std::error_code ec;
  fs::create_directories(fonts_dir, ec);
  // A folder that cannot be made ends the export before any face is read.
  if (ec) return std::unexpected(util::os_error_text(ec));

  std::optional<SubsetPlan> plan;
  // When no subsets are chosen, plan stays empty and faces are converted whole. Otherwise the code
  // points and the unicode-range text are computed once for all faces.
  if (auto chosen = choose_subsets(request.subsets)) {
    plan.emplace();
    plan->code_points = code_point_set(*chosen, request.extra_chars);
    plan->range_text = range_text(*chosen, request.extra_chars);
  }

  auto db = app.state<db::Db>();
  auto faces = collect_faces(*db, request.families);
  if (!faces) return std::unexpected(faces.error());
  result.warnings = licence_warnings(*db, request.families);

  std::string style_sheet(kStyleSheetHead);
  std::vector<SpecimenEntry> entries;
  KitFileNames names;
  const std::size_t total = faces->size();
  std::size_t done = 0;

  // Conversion (Brotli at its strongest setting dominates) runs on the data-parallel pool; the
  // naming, writing, style sheet, page, counters and progress follow strictly in face order.
  struct Slot {
    std::size_t index = 0;
    // Starts as an empty error; the slot returned when input stops is discarded by the pipeline.
    std::expected<Converted, std::string> outcome{std::unexpect, std::string()};
  };
  std::size_t next = 0;
  // Bounds the faces in flight, and so the file data held at once: with a default concurrency of
  // 8, up to 16 slots are live.
  const std::size_t live_tokens = std::size_t(std::max(2, tbb::info::default_concurrency() * 2));
  // Runs serially, so next needs no lock.
  auto next_face = [&](tbb::flow_control& fc) {
    Slot slot;
    if (next >= total)
      fc.stop();
    else
      slot.index = next++;
    return slot;
  };
  // An exception from reading, subsetting or encoding becomes that face's skip reason instead of
  // ending the pipeline.
  auto convert = [&](Slot slot) {
    try {
      slot.outcome = convert_face(*db, (*faces)[slot.index], plan);
    } catch (const std::exception& e) {
      slot.outcome = std::unexpected(std::string(e.what()));
    }
    return slot;
  };
  // serial_in_order runs this stage in face order, so names.claim, the style sheet and the entries
  // are deterministic and need no lock.
  auto finish = [&](Slot slot) {
    const library::FaceInfo& face = (*faces)[slot.index];
    std::optional<std::string> reason;
    if (slot.outcome) {
      std::string file_name = names.claim(face.id, face.ps_name, face.family, face.style) + ".woff2";
      // The size is taken before the bytes are moved into write_file.
      const std::uint64_t size = slot.outcome->woff2.size();
      if (auto written = write_file(fonts_dir / file_name, std::move(slot.outcome->woff2)); !written) {
        reason = written.error();
      } else {
        ++result.files;
        // Byte totals count only faces whose file was written.
        result.bytes_in += slot.outcome->bytes_in;
        result.bytes_out += size;
        std::optional<std::string_view> range;
        if (plan) range = plan->range_text;
        style_sheet += font_face_block(face, file_name, range);
        entries.push_back({face.family, face.style, face.weight, face.italic});
      }
    } else {
      reason = std::move(slot.outcome.error());
    }
    if (reason) result.skipped.push_back(face.family + " " + face.style + ": " + *reason);
    ++done;
    // A failed or throwing progress event is ignored so it cannot stop the export.
    try {
      (void)app.emit("kit://progress", Json::array({done, total}));
    } catch (...) {
    }
  };
  tbb::parallel_pipeline(live_tokens, tbb::make_filter<void, Slot>(tbb::filter_mode::serial_in_order, next_face) &
                                          tbb::make_filter<Slot, Slot>(tbb::filter_mode::parallel, convert) &
                                          tbb::make_filter<Slot, void>(tbb::filter_mode::serial_in_order, finish));

  // The style sheet and page are written even when every face was skipped.
  if (auto written = write_file(result.dir / "fonts.css", std::move(style_sheet)); !written)
    return std::unexpected(written.error());
  if (auto written = write_file(result.dir / "index.html", write_specimen_html(entries)); !written)
    return std::unexpected(written.error());
  return result;
}

}  // namespace glyphbarn_lib::kit
