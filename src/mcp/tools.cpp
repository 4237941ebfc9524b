/*
 * Builds the agent's tool list with JSON input schemas and runs one named tool call. call_tool
 * checks the agent-access setting, takes the database from the application handle and routes by
 * exact name to a handler in the anonymous namespace. Each handler reads its arguments from the
 * JSON object and calls library, catalog, document-scan or similarity operations. It returns
 * result text or failure text as a ToolOutcome, and most failures of called operations are passed
 * up unchanged. Activation goes through the library writer, and web-font installation goes through
 * the PageCommandRunner registered in the handle.
 */
#include "mcp/tools.h"

#include <cstdint>
#include <vector>

#include "core/app_handle.h"
#include "core/paths.h"
#include "db/db.h"
#include "docscan/document_check.h"
#include "library/activation.h"
#include "library/faces.h"
#include "library/family_list.h"
#include "library/license.h"
#include "library/writer.h"
#include "mcp/tool_texts.h"
#include "platform/clock.h"
#include "settings/settings.h"
#include "similar/similar.h"
#include "sources/catalog.h"
#include "util/files.h"
#include "util/json.h"
#include "util/unicode.h"

namespace glyphbarn_lib::mcp {

using util::json::Json;

namespace {

// The required list is added only when given, so search_fonts, which passes none, gets a schema
// without a required key.
Json schema(Json properties, Json required = nullptr) {
  Json s{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.is_null()) s["required"] = std::move(required);
  return s;
}

Json tool(const char* name, const char* description, Json input_schema) {
  return Json{{"name", name}, {"description", description}, {"inputSchema", std::move(input_schema)}};
}

Json family_property() { return Json{{"type", "string"}, {"description", "Family name"}}; }

Json families_property() {
  return Json{{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "Family names, e.g. [\"Inter\"]"}};
}

// A member of the arguments when they are an object.
const Json* member(const Json& args, std::string_view key) {
  // Null, array or scalar arguments have no members, so every handler treats them as if all
  // members were absent.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

const std::string* text_arg(const Json& args, std::string_view key) {
  const Json* v = member(args, key);
  // A member of another type, such as a number where a name is expected, counts as absent rather
  // than as an error.
  return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// A non-negative integer in integer form: 0 -> 1, capped at 200; anything else 25.
std::size_t read_limit(const Json& args) {
  const Json* v = member(args, "limit");
  if (!v) return 25;
  // Both signed and unsigned integer forms are read. Floats such as 25.0, strings and negatives
  // fall back to 25. Example: 0 gives 1, 500 gives 200 and -3 gives 25.
  std::uint64_t n;
  if (v->is_number_unsigned())
    n = v->get<std::uint64_t>();
  else if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
    n = static_cast<std::uint64_t>(v->get<std::int64_t>());
  else
    return 25;
  if (n == 0) return 1;
  return n > 200 ? 200 : static_cast<std::size_t>(n);
}

// Uses a clock registered in the handle when there is one, otherwise the system clock; a time
// before the epoch is clamped to 0.
std::int64_t now_seconds(AppHandle& app) {
  std::int64_t now;
  if (auto clock = app.try_state<platform::Clock>())
    now = clock->now_unix_seconds();
  else
    now = platform::SystemClock().now_unix_seconds();
  return now < 0 ? 0 : now;
}

// The three web sources are searched in their cached catalog; any other or missing source queries
// the local database.
ToolOutcome search_fonts(AppHandle& app, db::Db& db, const Json& args) {
  const std::size_t limit = read_limit(args);
  const std::string* query = text_arg(args, "query");
  const std::string* source = text_arg(args, "source");
  const std::string* category = text_arg(args, "category");
  const std::string empty;
  // An absent query searches with the empty string.
  const std::string& q = query ? *query : empty;

  if (source && (*source == "google" || *source == "fontshare" || *source == "fontsquirrel")) {
    const std::string lowered = util::unicode::lower_full(q);
    auto paths = app.state<Paths>();
    std::shared_ptr<const platform::Clock> clock = app.try_state<platform::Clock>();
    if (!clock) clock = std::make_shared<platform::SystemClock>();
    // A catalog that fails to load ends the tool with its error text.
    auto entries = sources::load_catalog(paths->cache_dir, *source, false, *clock);
    if (!entries) return std::unexpected(std::move(entries.error()));
    // The whole args object goes to catalog_search_json along with the lowercased query and the
    // limit.
    return pretty(catalog_search_json(*entries, lowered, args, limit));
  }

  library::Filter filter;
  filter.query = q;
  // Only "system" narrows the view. "library", an unknown source or a missing one all use "all".
  filter.view = source && *source == "system" ? "system" : "all";
  // The category string is passed on as given; it is not checked against the schema's enum here.
  if (category) filter.classification = *category;
  auto families = library::query_families(db, filter, now_seconds(app));
  if (!families) return std::unexpected(std::move(families.error()));
  return pretty(family_search_json(*families, limit));
}

ToolOutcome font_details(db::Db& db, const Json& args) {
  const std::string* family = text_arg(args, "family");
  if (!family) return std::unexpected("`family` is required");
  // Looks with false first and then with true. The family is reported missing only when both lists
  // are empty, and an error from either lookup ends the call.
  auto faces = library::family_styles(db, *family, false);
  if (!faces) return std::unexpected(std::move(faces.error()));
  if (faces->empty()) {
    faces = library::family_styles(db, *family, true);
    if (!faces) return std::unexpected(std::move(faces.error()));
    if (faces->empty()) return std::unexpected("No family named " + *family);
  }
  auto license = library::load_license_info(db, *family);
  if (!license) return std::unexpected(std::move(license.error()));
  return pretty(font_details_json(*family, *faces, *license));
}

ToolOutcome set_active(AppHandle& app, const Json& args, bool on) {
  std::vector<std::string> names;
  if (const Json* list = member(args, "families"); list && list->is_array())
    for (const auto& e : *list)
      if (e.is_string()) names.push_back(e.get<std::string>());
  // Non-string entries are dropped before the count, so ["Inter", 5] acts on one family, and a
  // list of only non-strings fails as empty.
  if (names.empty() || names.size() > 500) return std::unexpected("`families` needs 1\u2013500 names");
  // The count is taken before names is moved into the writer call.
  const std::size_t count = names.size();
  // Through the library's writer, in the order the requests arrived, with the page's own writes.
  auto failed = library::set_families_active(app, std::move(names), on);
  if (!failed) return std::unexpected(std::move(failed.error()));
  std::string text =
      std::string(on ? "Activated " : "Deactivated ") + std::to_string(count) + (count == 1 ? " family" : " families");
  // The failed count is of files, not families, and only adds a note; the call still succeeds.
  if (*failed > 0)
    text += "; " + std::to_string(*failed) + " files failed (another font with the same PostScript name may be active)";
  return text;
}

ToolOutcome add_web_font(AppHandle& app, const Json& args) {
  const std::string* source = text_arg(args, "source");
  if (!source) return std::unexpected("`source` is required");
  const std::string* id = text_arg(args, "id");
  if (!id) return std::unexpected("`id` is required");
  // The handle must hold a PageCommandRunner. The command gets the provider and a one-element ids
  // array.
  auto runner = app.state<PageCommandRunner>();
  auto answer = runner->run(app, "webfont_install", Json{{"provider", *source}, {"ids", Json::array({*id})}});
  if (!answer) return std::unexpected(std::move(answer.error()));
  // The command answers the installed ids as a JSON array of strings.
  auto parsed = util::json::parse_strict(*answer);
  if (!parsed) return std::unexpected("webfont_install: " + parsed.error());
  // An answer that parses but is not a list of strings fails with the command name as a prefix; an
  // empty list means nothing was installed.
  auto installed = util::json::read_string_list(*parsed);
  if (!installed) return std::unexpected("webfont_install: " + installed.error());
  if (installed->empty()) return std::unexpected("Couldn't add " + *id + " from " + *source);
  return "Added and activated " + *id;
}

ToolOutcome check_document_fonts(AppHandle& app, const Json& args) {
  const std::string* path = text_arg(args, "path");
  if (!path) return std::unexpected("`path` is required");
  // Only paths starting with '/' pass; a path holding a NUL byte is refused next with the shared
  // text.
  if (!path->starts_with('/')) return std::unexpected("`path` must be absolute");
  if (util::holds_nul(*path)) return std::unexpected(std::string(util::kNulInPathText));
  // Exactly one path is checked, and the reports are turned into text.
  auto reports = docscan::check_documents(app, {*path});
  if (!reports) return std::unexpected(std::move(reports.error()));
  return document_reports_text(*reports);
}

// Both similar_fonts and font_pairings land here; the flag picks the pairing search or the
// likeness search, and both are given the library writer.
ToolOutcome similar(AppHandle& app, db::Db& db, const Json& args, bool pairings) {
  const std::string* family = text_arg(args, "family");
  if (!family) return std::unexpected("`family` is required");
  library::Writer& writer = library::writer_of(app);
  auto list =
      pairings ? similar::pairings_for_family(db, writer, *family) : similar::similar_to_family(db, writer, *family);
  if (!list) return std::unexpected(std::move(list.error()));
  return similar_families_text(*list);
}

}  // namespace

// Builds a new array on each call. The handlers check only part of these schemas: presence and
// type of arguments, the families count and the absolute path.
Json list_tools() {
  Json search_properties{
      {"query", {{"type", "string"}}},
      {"source",
       {{"type", "string"},
        {"enum", {"library", "system", "google", "fontshare", "fontsquirrel"}},
        {"description", "Default: library"}}},
      {"category",
       {{"type", "string"},
        {"enum", {"Sans Serif", "Serif", "Slab Serif", "Monospace", "Script", "Display", "Symbol", "Icon"}}}},
      {"limit", {{"type", "integer"}, {"description", "Default 25"}}}};
  Json web_properties{{"source", {{"type", "string"}, {"enum", {"google", "fontshare", "fontsquirrel"}}}},
                      {"id", {{"type", "string"}}}};
  return Json::array({
      tool("search_fonts", "Search font families by name, designer or foundry.", schema(search_properties)),
      tool("font_details", "Styles, designer, license and activation of one family.",
           schema({{"family", family_property()}}, Json::array({"family"}))),
      tool("activate_fonts", "Make library families available to all apps.",
           schema({{"families", families_property()}}, Json::array({"families"}))),
      tool("deactivate_fonts", "Deactivate library families.",
           schema({{"families", families_property()}}, Json::array({"families"}))),
      tool("add_web_font",
           "Download a family from a free web source into the library and activate it. Use search_fonts with "
           "that source first to get the id.",
           schema(web_properties, Json::array({"source", "id"}))),
      tool("check_document_fonts",
           "Fonts used by an IDML, Sketch, XD or PDF document and whether each is active, available in the "
           "library, or missing.",
           schema({{"path", {{"type", "string"}, {"description", "Absolute path"}}}}, Json::array({"path"}))),
      tool("similar_fonts", "Families that look like the given one.",
           schema({{"family", family_property()}}, Json::array({"family"}))),
      tool("font_pairings", "Body-text families that pair well with a headline family.",
           schema({{"family", family_property()}}, Json::array({"family"}))),
  });
}

ToolOutcome call_tool(AppHandle& app, const std::string& name, const Json& args) {
  // The setting is read before the name is looked at, so with access off even an unknown name gets
  // the access-off text.
  if (!settings::snapshot_settings(app).mcp) return std::unexpected(std::string(kAccessOffText));
  // The database is taken once, for the handlers that read it directly.
  auto db = app.state<db::Db>();
  if (name == "search_fonts") return search_fonts(app, *db, args);
  if (name == "font_details") return font_details(*db, args);
  if (name == "activate_fonts") return set_active(app, args, true);
  if (name == "deactivate_fonts") return set_active(app, args, false);
  if (name == "add_web_font") return add_web_font(app, args);
  if (name == "check_document_fonts") return check_document_fonts(app, args);
  if (name == "similar_fonts") return similar(app, *db, args, false);
  if (name == "font_pairings") return similar(app, *db, args, true);
  // Names are matched exactly, with letter case counting.
  return std::unexpected("unknown tool " + name);
}

}  // namespace glyphbarn_lib::mcp
