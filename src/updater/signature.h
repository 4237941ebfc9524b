#pragma once
// Release packages are signed in the minisign format. The public key is the Base64 text of a
// whole public-key file; a package's signature the Base64 text of a whole signature file.
//
// Key line: "Ed", 8-byte key id, 32-byte Ed25519 key. Signature line: the algorithm ("ED":
// Ed25519 over the 64-byte BLAKE2b hash of the file; "Ed": over the file itself), the key id,
// 64 bytes. The global signature (line 4) covers those 64 bytes plus the trusted comment and
// must verify too. Anything else is refused.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace glyphbarn_lib::updater {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the file
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file);
std::expected<Signature, std::string> parse_signature(std::string_view base64_file);

// Checks a whole file given in memory.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig, std::string_view data);

// Checks a file fed piece by piece: the hash of "ED" grows as the pieces arrive; "Ed" needs
// the whole file, so finish() is given it then (a mapping of the downloaded file).
class StreamVerifier {
 public:
  StreamVerifier(PublicKey key, Signature sig);
  ~StreamVerifier();
  StreamVerifier(const StreamVerifier&) = delete;
  StreamVerifier& operator=(const StreamVerifier&) = delete;

  bool needs_whole_file() const { return !sig_.prehashed; }
  void update(std::string_view piece);
  // `whole` is read only when needs_whole_file().
  std::expected<void, std::string> finish(std::string_view whole = {});

 private:
  struct Hash;
  PublicKey key_;
  Signature sig_;
  std::unique_ptr<Hash> hash_;
};

}  // namespace glyphbarn_lib::updater
