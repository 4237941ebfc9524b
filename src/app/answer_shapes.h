#pragma once
// The shapes of the page commands' answers. Each row of the command table declares its answer
// in the notation of core/events.h; the records those answers share are named here, with the
// page's names for them (web/src/bridge/types.ts). The build writes each row's shape into the
// protocol file, where the page's tests hold the normaliser's reads to it; native tests (and
// debug builds) hold every answer a command writes to it. Release builds never walk answers.
#include <optional>
#include <string>
#include <string_view>

#include "core/payload_shape.h"

namespace glyphbarn_lib {

struct CommandSpec;

inline constexpr payload_shape::NamedShape kAnswerRecords[] = {
    {"AppInfo", "{version: text, library: text, platform: text, cli: text|null}"},
    {"Condition", "{field: text, op: text, value: text}"},
    {"Rules", "{match: text, conditions: Condition[]}"},
    {"FamilySummary",
     "{name: text, styles: int, active: int, starred: bool, variable: bool, system: bool, classification: text, "
     "foundry: text, defaultId: int, added: int}"},
    {"Axis", "{tag: text, min: number, default: number, max: number}"},
    {"FaceInfo",
     "{id: int, family: text, style: text, fullName: text, psName: text, version: text, designer: text, "
     "foundry: text, license: text, licenseUrl: text, copyright: text, description: text, format: text, "
     "source: text, weight: int, width: int, italic: bool, variable: bool, color: bool, glyphs: int, "
     "codepoints: int, classification: text, scripts: text[]|null, axes: Axis[]|null, features: text[]|null, "
     "active: bool, starred: bool, path: text}"},
    {"LibraryCounts",
     "{all: int, active: int, starred: int, recent: int, system: int, google: int, fontshare: int, "
     "fontsquirrel: int, faces: int, icons: int}"},
    {"GroupSummary", "{id: int, name: text, color: text|null, count: int}"},
    {"SmartFilterInfo", "{id: int, name: text, rules: Rules}"},
    {"FolderInfo", "{id: int, path: text, kind: text, name: text, count: int, missing: bool}"},
    {"Memberships", "{collections: int[], tags: int[]}"},
    {"License",
     "{kind: text, desktop: bool, web: bool, app: bool, seats: int, vendor: text, url: text, invoice: text, "
     "purchased: text, expires: text, notes: text}"},
    {"LicenseInfo", "{status: 'licensed'|'open'|'unknown', record: License|null, embedded: text}"},
    {"ImportProgress",
     "{families: text[], done: int, total: int, added: int, duplicates: int, failed: int, finished: bool}"},
    {"Settings",
     "{autoActivate: bool, autoUpdate: bool, mcp: bool, keepActiveOnQuit: bool, foldersInPlace: bool, "
     "webSources: text[], onboarded: bool, launchAtLogin: bool}"},
    {"UpdateInfo", "{version: text, current: text, notes: text|null, date: text|null}"},
    {"CatalogEntry",
     "{provider: text, id: text, family: text, category: text, variants: text[], styles: int, axes: text[], "
     "designers: text, subsets: text[], popularity: int, added: text, license: text, installed: bool}"},
    {"KitResult", "{dir: text, files: int, bytesIn: int, bytesOut: int, skipped: text[], warnings: text[]}"},
    {"SimilarFamily", "{name: text, defaultId: int, classification: text, system: bool, score: number, reason: text}"},
    {"DocumentFont", "{name: text, status: 'active'|'available'|'missing', family: text|null, faceId: int|null}"},
    {"DocumentReport", "{path: text, name: text, fonts: DocumentFont[], error: text|null}"},
    {"HealthFace", "{id: int, family: text, style: text, version: text, source: text, active: bool, path: text}"},
    {"DuplicateGroup", "{psName: text, faces: HealthFace[]}"},
    {"HealthReport", "{duplicates: DuplicateGroup[], conflicts: DuplicateGroup[], missing: HealthFace[]}"},
    {"PublishResult", "{collections: int, tags: int, licenses: int}"},
    {"DesignApp", "{bundleId: text, name: text}"},
    {"RightFontLibrary", "{name: text, path: text, fonts: int, collections: int}"},
};

// Why `answer` (a command's JSON text) does not have the shape its row declares, or none when
// it does.
std::optional<std::string> answer_mismatch(const CommandSpec& spec, std::string_view answer);

// Called with the command and the reason for every answer that does not have its shape.
using AnswerMismatchFn = void (*)(std::string_view command, const std::string& why);
// Sets the function that `check_answer` reports to, and returns the one set before. Debug builds
// start with one that logs the mismatch; other builds with none, so that no answer is walked.
AnswerMismatchFn on_answer_mismatch(AnswerMismatchFn fn);
// Holds a command's answer to its shape when a report function is set (see above).
void check_answer(const CommandSpec& spec, std::string_view answer);

}  // namespace glyphbarn_lib
