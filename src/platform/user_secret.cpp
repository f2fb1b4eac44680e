/*
 * Encrypts small secrets with AES-256-GCM under one per-user key. UserKey finds that key in the
 * secret service, or else in a hex key file in the given folder. It makes and stores a new key
 * only when encryption asks for one. The key is kept in a process-wide cache guarded by a mutex. A
 * blob holds the marker, the 12-byte IV, the 16-byte tag and the ciphertext, and the marker is
 * also bound in as associated data.
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/atomic_file.h"
#include "base/hex.h"
#include "platform/backends.h"
#include "platform/crypto.h"
#include "platform/user_secret.h"

namespace platform {
namespace {

// Header layout is 4 marker bytes, 12 IV bytes and 16 tag bytes, so every blob is at least 32
// bytes long and a 10-byte secret becomes 42.
constexpr std::string_view kMagic = "QVP1";
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kIvSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr const char* kKeyFileName = "user.key";

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// A stored key is exactly kKeySize bytes; anything else is not ours.
std::optional<std::string> KeyFromHex(std::string_view hex) {
  auto key = HexDecode(hex);
  if (!key || key->size() != kKeySize) return std::nullopt;
  return key;
}

// The desktop's secret service, when a backend for it was installed.
std::optional<std::string> LookupServiceKey() {
  const auto stored = LookupSecretServiceKey();
  return stored ? KeyFromHex(*stored) : std::nullopt;
}

bool StoreServiceKey(const std::string& key) { return StoreSecretServiceKey(HexEncode(key)); }

std::optional<std::string> ReadKeyFile(const std::filesystem::path& folder) {
  const auto text = ReadWholeFile(folder / kKeyFileName);
  if (!text) return std::nullopt;
  // Only the first 64 characters are decoded, so the newline written after the key is ignored.
  return KeyFromHex(std::string_view(*text).substr(0, kKeySize * 2));
}

// Holds one key for one folder. A call naming a different folder looks the key up again and
// replaces the entry.
struct KeyCache {
  std::mutex lock;
  std::filesystem::path folder;
  std::string key;
  UserKeySource source = UserKeySource::kNone;
};

KeyCache& Cache() {
  static KeyCache cache;
  return cache;
}

// The user's key, made on first use. An existing key wins over making one: the service first,
// then a key file a session without the service left behind.
std::optional<std::string> UserKey(const std::filesystem::path& folder, bool create, UserKeySource* source) {
  auto& cache = Cache();
  std::lock_guard lock(cache.lock);
  if (!cache.key.empty() && cache.folder == folder) {
    if (source) *source = cache.source;
    return cache.key;
  }
  std::optional<std::string> key;
  UserKeySource from = UserKeySource::kNone;
  // The lookup order decides which key wins when both stores hold one: the service's key is used
  // and the file is never read.
  if ((key = LookupServiceKey())) {
    from = UserKeySource::kSecretService;
  } else if ((key = ReadKeyFile(folder))) {
    from = UserKeySource::kKeyFile;
  } else if (create) {
    key = RandomBytes(kKeySize);
    if (!key) return std::nullopt;
    if (StoreServiceKey(*key)) {
      from = UserKeySource::kSecretService;
    } else {
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
      // The file fallback is written atomically with mode 0600. If that write fails, nothing is
      // cached and the call gives nothing.
      if (!WriteFileAtomic(folder / kKeyFileName, HexEncode(*key) + "\n", 0600)) return std::nullopt;
      from = UserKeySource::kKeyFile;
    }
  }
  if (!key) return std::nullopt;
  cache.folder = folder;
  cache.key = *key;
  cache.source = from;
  if (source) *source = from;
  return key;
}

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

bool IsProtectedBlob(std::string_view data) {
  // Only the length and the marker are checked here. Whether the tag matches is known only on
  // decrypting.
  return data.size() >= kMagic.size() + kIvSize + kTagSize && data.substr(0, kMagic.size()) == kMagic;
}

void ForgetCachedUserKey() {
  auto& cache = Cache();
  std::lock_guard lock(cache.lock);
  cache.key.clear();
  cache.folder.clear();
  cache.source = UserKeySource::kNone;
}

std::optional<std::string> ProtectForUser(std::string_view plain, const std::filesystem::path& key_folder,
                                          UserKeySource* source) {
  const auto key = UserKey(key_folder, true, source);
  const auto iv = RandomBytes(kIvSize);
  if (!key || !iv) return std::nullopt;
  Cipher ctx(EVP_CIPHER_CTX_new());
  // The tag slot is reserved as zeros and filled in after EncryptFinal, once GCM has computed the
  // tag.
  std::string out(kMagic);
  out += *iv;
  out.append(kTagSize, '\0');
  const std::size_t body_at = out.size();
  out.resize(body_at + plain.size());
  int len = 0;
  // The first Update, with a null output, feeds the marker as associated data, so the marker is
  // covered by the tag too.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(*key), Bytes(*iv)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, Bytes(kMagic), static_cast<int>(kMagic.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), Bytes(out) + body_at, &len, Bytes(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), Bytes(out) + body_at + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, Bytes(out) + kMagic.size() + kIvSize) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> UnprotectForUser(std::string_view blob, const std::filesystem::path& key_folder,
                                            UserKeySource* source) {
  if (!IsProtectedBlob(blob)) return std::nullopt;
  const auto key = UserKey(key_folder, false, source);
  if (!key) return std::nullopt;
  const std::string iv(blob.substr(kMagic.size(), kIvSize));
  std::string tag(blob.substr(kMagic.size() + kIvSize, kTagSize));
  const std::string_view body = blob.substr(kMagic.size() + kIvSize + kTagSize);
  std::string out(body.size(), '\0');
  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(*key), Bytes(iv)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, Bytes(kMagic), static_cast<int>(kMagic.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), Bytes(out), &len, Bytes(body), static_cast<int>(body.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, Bytes(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), Bytes(out) + len, &len) != 1) {
    return std::nullopt;
  }
  return out;
}

}  // namespace platform
