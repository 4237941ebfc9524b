/*
 * Builds the text of a font kit: file-name slugs, escaped CSS and HTML strings, @font-face rules,
 * a specimen page, and the write of finished bytes to disk. KitFileNames::claim turns each face
 * into a lower-case, dash-separated name that is unique among its claims and stays fixed per face
 * id. font_face_block writes any given file name into a src url under fonts/ and reads a wght
 * axis, when there is one, for a weight range. write_specimen_html prints a family heading
 * whenever the family changes, so entries should arrive grouped by family.
 */
#include "kit/kit_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>

#include "library/faces.h"
#include "util/files.h"
#include "util/json.h"
#include "util/text.h"

namespace glyphbarn_lib::kit {

// Keeps ASCII digits and letters, lower-casing capitals; any other byte only sets a pending dash,
// written before the next kept byte and only once out is non-empty. Example "  Foo Bar!": the
// leading spaces add nothing, "foo" follows, the space becomes one dash before "bar", and the
// trailing "!" is dropped, giving "foo-bar".
std::string kit_slug(std::string_view text) {
  // Byte by byte: every byte of a multi-byte character is a separator, and runs of separators
  // collapse, so the result is the same as mapping whole characters.
  std::string out;
  out.reserve(text.size());
  bool pending_dash = false;
  for (unsigned char c : text) {
    char kept = 0;
    if (c >= '0' && c <= '9')
      kept = char(c);
    else if (c >= 'a' && c <= 'z')
      kept = char(c);
    else if (c >= 'A' && c <= 'Z')
      kept = char(c - 'A' + 'a');
    if (kept == 0) {
      pending_dash = true;
      continue;
    }
    if (pending_dash && !out.empty()) out += '-';
    pending_dash = false;
    out += kept;
  }
  return out;
}

// A face id seen before gets its earlier name back without touching used_. A new face tries the
// PostScript name, then "family style", then "font", and adds -2, -3 and so on until the name is
// free: two faces that both slug to "inter" get "inter" and "inter-2".
std::string KitFileNames::claim(std::int64_t face_id, std::string_view ps_name, std::string_view family,
                                std::string_view style) {
  if (auto it = by_face_.find(face_id); it != by_face_.end()) return it->second;
  std::string base = kit_slug(ps_name);
  // The space makes the two slugs meet at a dash: "Open Sans" and "Bold" give "open-sans-bold".
  if (base.empty()) base = kit_slug(std::string(family) + " " + std::string(style));
  if (base.empty()) base = "font";
  std::string name = base;
  for (unsigned n = 2; used_.contains(name); ++n) name = base + "-" + std::to_string(n);
  used_.insert(name);
  by_face_.emplace(face_id, name);
  return name;
}

// Backslash and double quote are escaped for a double-quoted CSS string; CR, LF and form feed
// become a space, because a raw newline may not appear inside a CSS string.
std::string css_string_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\r':
      case '\n':
      case '\f':
        out += ' ';
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string html_escape(std::string_view text) { return util::markup_escape(text); }

std::string plain_number(double value) {
  // Fixed notation, shortest digits that read back to the same double; "100", never "100.0".
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

// Only the first object whose tag is exactly "wght" counts; a missing, non-numeric or non-finite
// bound falls back to 100 or 900. For min 200 and max 800.5 the result is "200 800.5", a CSS
// weight range; without such an axis, or when axes is not an array, it is the static weight, e.g.
// "400".
std::string weight_text(const util::json::OJson& axes, std::uint32_t weight) {
  if (axes.is_array()) {
    for (const auto& axis : axes) {
      if (!axis.is_object()) continue;
      auto tag = axis.find("tag");
      if (tag == axis.end() || !tag->is_string() || tag->get_ref<const std::string&>() != "wght") continue;
      auto bound = [&](const char* key, double fallback) {
        auto it = axis.find(key);
        if (it == axis.end() || !it->is_number()) return fallback;
        double v = it->get<double>();
        return std::isfinite(v) ? v : fallback;
      };
      return plain_number(bound("min", 100)) + " " + plain_number(bound("max", 900));
    }
  }
  return std::to_string(weight);
}

std::string font_face_block(const library::FaceInfo& face, std::string_view file_name,
                            std::optional<std::string_view> range_text) {
  std::string out;
  out.reserve(160 + face.family.size() + file_name.size() + (range_text ? range_text->size() : 0));
  out += "@font-face {\n  font-family: \"";
  out += css_string_escape(face.family);
  out += "\";\n  src: url(\"fonts/";
  out += file_name;
  out += "\") format(\"woff2\");\n  font-weight: ";
  out += weight_text(face.axes, face.weight);
  out += ";\n  font-style: ";
  out += face.italic ? "italic" : "normal";
  out += ";\n  font-display: swap;\n";
  // unicode-range is left out when no range text is given, so the rule then covers every character
  // of the file.
  if (range_text) {
    out += "  unicode-range: ";
    out += *range_text;
    out += ";\n";
  }
  out += "}\n\n";
  return out;
}

std::string write_specimen_html(const std::vector<SpecimenEntry>& entries) {
  std::string out =
      "<!doctype html>\n"
      "<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1\">\n"
      "<title>Type specimen</title><link rel=\"stylesheet\" href=\"fonts.css\">\n"
      "<style>\n"
      "body { font: 14px system-ui, sans-serif; margin: 40px auto; max-width: 960px; padding: 0 20px; color: "
      "#1d1d1f; }\n"
      "h2 { margin: 40px 0 8px; font-size: 13px; text-transform: uppercase; letter-spacing: .06em; color: "
      "#6e6e73; }\n"
      ".s { border-top: 1px solid #e5e5ea; padding: 10px 0; } .s span { font-size: 11px; color: #a1a1a6; }\n"
      ".s p { margin: 4px 0 0; font-size: 40px; line-height: 1.15; outline: none; overflow-wrap: anywhere; }\n"
      "</style></head><body>\n"
      "<h1 style=\"font-size:18px\">Type specimen</h1>\n";
  // Starts empty, so a first entry whose family is empty gets no heading.
  std::string_view previous;
  for (const auto& e : entries) {
    if (e.family != previous) {
      out += "<h2>";
      out += html_escape(e.family);
      out += "</h2>\n";
    }
    previous = e.family;
    // The same number labels the sample and sets its font-weight.
    const std::string weight = std::to_string(e.weight);
    out += "<div class=\"s\"><span>";
    out += html_escape(e.style);
    out += " \u00B7 ";
    out += weight;
    out += "</span><p style=\"font-family:&quot;";
    // The family is escaped for the CSS string and then for the HTML attribute, and its quotes are
    // written as &quot; so they do not close the style attribute.
    out += html_escape(css_string_escape(e.family));
    out += "&quot;;font-weight:";
    out += weight;
    out += ";font-style:";
    out += e.italic ? "italic" : "normal";
    // contenteditable lets the reader type their own sample text.
    out += "\" contenteditable>The quick brown fox jumps over the lazy dog</p></div>\n";
  }
  out += "</body></html>\n";
  return out;
}

std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string bytes) {
  // Creates the file or truncates an existing one; 0666 is further narrowed by the process umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(util::os_error_text(errno));
  // On a write error the descriptor is closed and the write's error, not the close's, is reported.
  if (int err = util::write_all(fd, bytes); err != 0) {
    ::close(fd);
    return std::unexpected(util::os_error_text(err));
  }
  // A close interrupted by a signal (EINTR) is not reported as a failure.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(util::os_error_text(errno));
  return {};
}

}  // namespace glyphbarn_lib::kit
