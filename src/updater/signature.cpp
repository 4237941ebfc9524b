/*
 * Reads minisign public keys and signatures, each given as the Base64 of a whole file, and checks
 * packages against them. Parsing decodes twice: the outer Base64 gives the file's text, whose
 * lines are split, and its second line is Base64 again, holding the fixed-size binary fields.
 * StreamVerifier keeps a BLAKE2b-512 state that update() feeds only for prehashed signatures.
 * finish() then checks the key id, then the package signature, and last the global signature over
 * signature plus trusted comment. verify() runs the same path over one buffer.
 */
#include "updater/signature.h"

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace glyphbarn_lib::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Runs the library setup once per process; if it throws, std::call_once leaves the flag unset, so
// the next verifier tries again.
void init_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("the signature library could not be set up");
  });
}

// Sizes the buffer at three bytes per four characters plus three, an upper bound: 8 characters
// give a 9-byte buffer, of which at most 6 are filled. A decode failure, or any characters left
// undecoded such as trailing spaces, yields none.
std::optional<std::string> from_base64(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The lines of a key or signature file, each without its line break (LF or CRLF).
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. A final line break adds no empty line:
  // "a", LF, "b", LF gives two lines, while "a" followed by two LFs gives "a" and an empty line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Strips only the whitespace around the outer Base64 text, so a key pasted with a trailing newline
// still decodes.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file) {
  auto file = from_base64(trim(base64_file));
  if (!file) return std::unexpected(std::string("the public key is not valid Base64"));
  auto lines = lines_of(*file);
  // The first line must be the untrusted comment; the second holds the key data.
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
    return std::unexpected(std::string("the public key is not a minisign public key"));
  auto raw = from_base64(lines[1]);
  // 42 bytes: the two-byte algorithm "Ed", the 8-byte key id at offset 2, then the 32-byte Ed25519
  // key at offset 10.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return std::unexpected(std::string("the public key is not a minisign public key"));
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view base64_file) {
  const std::string bad = "the signature is not a minisign signature";
  auto file = from_base64(trim(base64_file));
  if (!file) return std::unexpected(std::string("the signature is not valid Base64"));
  auto lines = lines_of(*file);
  // Lines are untrusted comment, signature, trusted comment and global signature; anything after
  // them must be blank, which lets trailing newlines through.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected(bad);
  for (std::size_t i = 4; i < lines.size(); ++i)
    if (!lines[i].empty()) return std::unexpected(bad);
  auto raw = from_base64(lines[1]);
  // 74 bytes: two for the algorithm, 8 for the key id from offset 2, 64 for the signature from
  // offset 10.
  if (!raw || raw->size() != 74) return std::unexpected(bad);
  Signature sig;
  if (raw->compare(0, 2, "ED") == 0)
    sig.prehashed = true;
  else if (raw->compare(0, 2, "Ed") == 0)
    sig.prehashed = false;
  else
    return std::unexpected(std::string("the signature uses an unsupported algorithm"));
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // Kept exactly as written after the prefix, since the global signature covers these bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = from_base64(lines[3]);
  if (!global || global->size() != 64) return std::unexpected(bad);
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

struct StreamVerifier::Hash {
  crypto_generichash_state state;
};

StreamVerifier::StreamVerifier(PublicKey key, Signature sig)
    : key_(key), sig_(std::move(sig)), hash_(std::make_unique<Hash>()) {
  init_sodium();
  // Set up with no key and the 64-byte output so the digest has the prehashed form's size; for
  // "Ed" signatures the state is set up but never fed.
  crypto_generichash_init(&hash_->state, nullptr, 0, crypto_generichash_BYTES_MAX);
}

StreamVerifier::~StreamVerifier() = default;

void StreamVerifier::update(std::string_view piece) {
  // For "Ed" the pieces are ignored: finish() reads the whole file instead.
  if (sig_.prehashed)
    crypto_generichash_update(&hash_->state, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

std::expected<void, std::string> StreamVerifier::finish(std::string_view whole) {
  // Checked first, so a package signed with another key is reported as such rather than as a
  // mismatch.
  if (sig_.key_id != key_.key_id)
    return std::unexpected(std::string("the signature was made with another key than the one trusted"));
  int rc;
  if (sig_.prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    // Every piece must have gone through update() before this point, since the digest covers only
    // what was fed.
    crypto_generichash_final(&hash_->state, digest, sizeof digest);
    rc = crypto_sign_verify_detached(sig_.signature.data(), digest, sizeof digest, key_.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig_.signature.data(), reinterpret_cast<const unsigned char*>(whole.data()),
                                     whole.size(), key_.key.data());
  }
  if (rc != 0) return std::unexpected(std::string("the signature does not match the package"));
  // The global signature covers the 64 signature bytes followed directly by the trusted comment,
  // with no separator.
  std::string global(reinterpret_cast<const char*>(sig_.signature.data()), sig_.signature.size());
  global += sig_.trusted_comment;
  if (crypto_sign_verify_detached(sig_.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key_.key.data()) != 0)
    return std::unexpected(std::string("the signature's trusted comment does not match its signature"));
  return {};
}

// update() does nothing for "Ed" and finish() then reads `data` directly, so one buffer serves
// both algorithms.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  StreamVerifier v(key, sig);
  v.update(data);
  return v.finish(data);
}

}  // namespace glyphbarn_lib::updater
