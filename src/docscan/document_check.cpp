#include "docscan/document_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>
#include <cerrno>
#include <exception>

#include "core/app_handle.h"
#include "db/db.h"
#include "docscan/document_path.h"
#include "util/files.h"
#include "util/json.h"
#include "util/squash.h"
#include "util/unicode.h"

namespace glyphbarn_lib::docscan {
namespace {

enum class Kind { Pdf, Sketch, Xd, Idml, Other };

Kind kind_of(std::string_view path) {
  const std::string name = util::last_component(path);
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return Kind::Other;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == "pdf") return Kind::Pdf;
  if (ext == "sketch") return Kind::Sketch;
  if (ext == "xd") return Kind::Xd;
  if (ext == "idml") return Kind::Idml;
  return Kind::Other;
}

// The names of one document, or why it could not be read.
std::expected<NameSet, std::string> read_names(std::string_view path_text, const DocumentLimits& limits) {
  const std::filesystem::path path{std::string(path_text)};
  const Kind kind = kind_of(path_text);
  if (kind == Kind::Pdf) {
    // Regular files only, opened without blocking, never read past the limit.
    auto bytes = util::read_regular_file(path, limits.max_document);
    if (!bytes) {
      if (bytes.error().kind == util::ReadFailure::Kind::TooLarge) return std::unexpected(std::string(kTooLarge));
      return std::unexpected(bytes.error().text);
    }
    return scan_pdf_fonts(*bytes, limits.pdf);
  }

  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(util::os_error_text(errno));
  struct stat st {};
  std::string refused;
  if (::fstat(fd, &st) != 0)
    refused = util::os_error_text(errno);
  else if (!S_ISREG(st.st_mode))
    refused = "not a regular file";
  else if (static_cast<std::uint64_t>(st.st_size) > limits.max_document)
    refused = kTooLarge;
  else if (kind == Kind::Other)
    refused = kUnsupported;
  if (!refused.empty()) {
    ::close(fd);
    return std::unexpected(refused);
  }

  NameSet names;
  std::expected<void, std::string> read;
  if (kind == Kind::Idml) {
    read = read_archive_entries(
        fd, ArchiveKind::Idml, [&](std::string_view text) { collect_idml_fonts(text, names); }, limits.archive);
  } else {
    read = read_archive_entries(
        fd, kind == Kind::Sketch ? ArchiveKind::Sketch : ArchiveKind::Xd,
        [&](std::string_view text) { collect_json_fonts(text, names); }, limits.archive);
  }
  if (!read) return std::unexpected(read.error());
  return names;
}

}  // namespace

DocumentFont lookup_document_font(db::Db& db, const std::string& name) {
  DocumentFont font{.name = name, .status = "missing", .family = std::nullopt, .face_id = std::nullopt};
  const std::string squashed = util::squash_text(name);
  db.with([&](db::Connection& c) {
    auto st = c.prepare(
        "SELECT id, family, source, active FROM font\n"
        "WHERE family NOT LIKE '.%' AND (ps_name = ?1 OR squash(ps_name) = ?2 OR squash(full_name) = ?2)\n"
        "ORDER BY (ps_name = ?1) DESC, (source = 'system') DESC, active DESC LIMIT 1");
    if (!st || !st->bind_all(name, squashed)) return;
    auto row = st->step();
    if (!row || !*row) return;
    auto id = st->get_i64(0);
    auto family = st->get_text(1);
    auto source = st->get_text(2);
    auto active = st->get_bool(3);
    if (!id || !family || !source || !active) return;
    font.status = (*active || *source == "system") ? "active" : "available";
    font.family = std::move(*family);
    font.face_id = *id;
  });
  return font;
}

DocumentReport scan_document_files(db::Db& db, std::string_view path, const DocumentLimits& limits) {
  DocumentReport report;
  report.path = std::string(path);
  report.name = util::unicode::to_valid_utf8(util::last_component(path));
  auto names = read_names(path, limits);
  if (!names) {
    report.error = std::move(names.error());
    return report;
  }
  report.fonts.reserve(names->size());
  // The database lock is taken once per name, never while the document is read.
  for (const auto& name : *names) report.fonts.push_back(lookup_document_font(db, name));
  return report;
}

std::expected<std::vector<DocumentReport>, std::string> check_documents(AppHandle& app,
                                                                        std::vector<std::string> paths) {
  try {
    return app.runtime()
        .blocking([&app, paths = std::move(paths)] {
          auto db = app.state<db::Db>();
          std::vector<DocumentReport> reports;
          for (const auto& path : paths)
            if (is_document_path(path)) reports.push_back(scan_document_files(*db, path));
          return reports;
        })
        .get();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("the document check could not complete"));
  }
}

std::string reports_json(const std::vector<DocumentReport>& reports) {
  using util::json::OJson;
  OJson out = OJson::array();
  for (const auto& report : reports) {
    OJson fonts = OJson::array();
    for (const auto& font : report.fonts) {
      OJson f = OJson::object();
      f["name"] = font.name;
      f["status"] = font.status;
      f["family"] = font.family ? OJson(*font.family) : OJson(nullptr);
      f["faceId"] = font.face_id ? OJson(*font.face_id) : OJson(nullptr);
      fonts.push_back(std::move(f));
    }
    OJson r = OJson::object();
    r["path"] = report.path;
    r["name"] = report.name;
    r["fonts"] = std::move(fonts);
    r["error"] = report.error ? OJson(*report.error) : OJson(nullptr);
    out.push_back(std::move(r));
  }
  return util::json::dump(out);
}

CommandResult scan_documents_command(CommandCall& call) {
  auto reports = check_documents(call.app(), call.texts("paths"));
  if (!reports) return std::unexpected(reports.error());
  return reports_json(*reports);
}

}  // namespace glyphbarn_lib::docscan
