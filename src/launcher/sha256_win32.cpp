/*
 * Supplies the digest session through Windows CNG. The constructor opens the provider and then a
 * hash object on it, and ready tells open_platform_sha256 whether both steps worked, so add and
 * finish run only with a valid handle.
 */
#include "launcher/sha256.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <climits>

namespace ksn {

namespace {

// One CNG hash object with its provider; both are released in every case.
class CngSession final : public DigestSession {
 public:
  CngSession() {
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      // A null handle marks a step that failed, which ready and the destructor both go by.
      algorithm_ = nullptr;
      return;
    }
    if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0))) hash_ = nullptr;
  }
  ~CngSession() override {
    // The hash object goes before the provider it was created from.
    if (hash_) BCryptDestroyHash(hash_);
    if (algorithm_) BCryptCloseAlgorithmProvider(algorithm_, 0);
  }
  CngSession(const CngSession&) = delete;
  CngSession& operator=(const CngSession&) = delete;

  bool ready() const { return hash_ != nullptr; }

  bool add(std::span<const std::uint8_t> bytes) override {
    // Pieces are at most sha256_piece bytes, far below ULONG's range.
    return BCRYPT_SUCCESS(BCryptHashData(hash_, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(bytes.size()), 0));
  }
  // A finished CNG hash object takes no more data, so each digest needs its own session.
  bool finish(std::array<std::uint8_t, 32>& out) override {
    return BCRYPT_SUCCESS(BCryptFinishHash(hash_, out.data(), static_cast<ULONG>(out.size()), 0));
  }

 private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

std::unique_ptr<DigestSession> open_platform_sha256() {
  auto session = std::make_unique<CngSession>();
  if (!session->ready()) return nullptr;
  return session;
}

}  // namespace ksn
