/*
 * Supplies the digest session by passing each call to a Sha256 it owns; that is arithmetic in
 * memory, so both calls report success.
 */
#include "launcher/sha256.hpp"

namespace ksn {

namespace {

class PortableSession final : public DigestSession {
 public:
  bool add(std::span<const std::uint8_t> bytes) override {
    hash_.add(bytes);
    return true;
  }
  bool finish(std::array<std::uint8_t, 32>& out) override {
    out = hash_.finish();
    return true;
  }

 private:
  Sha256 hash_;
};

}  // namespace

std::unique_ptr<DigestSession> open_platform_sha256() { return std::make_unique<PortableSession>(); }

}  // namespace ksn
