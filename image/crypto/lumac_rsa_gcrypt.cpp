// The Windows build's RSA public key record and the modular exponentiation of signature checking over
// libgcrypt; the PKCS #1 v1.5 block decoding is in lumac_pkcs1.cpp. The PEM key is read here (libgcrypt
// reads no PEM or DER) through pem_der.h: a SubjectPublicKeyInfo ("PUBLIC KEY") or a PKCS #1 RSAPublicKey
// ("RSA PUBLIC KEY").
#include <gcrypt.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "image/crypto/gcrypt_init.h"
#include "image/crypto/lumac.h"
#include "image/crypto/pem_der.h"
#include "platform/last_error.h"

namespace lumac {
namespace {

constexpr std::uint32_t kMaxNumberBytes = kMaxBigNumWords * 4;  // 512

struct MpiFree {
  void operator()(gcry_mpi_t mpi) const { gcry_mpi_release(mpi); }
};
using MpiPtr = std::unique_ptr<std::remove_pointer_t<gcry_mpi_t>, MpiFree>;

int Fail(std::uint32_t code) {
  platform::SetLastError(code);
  return -1;
}

// Significant words of a number (word 0), or -1 if the record is out of range.
int WordCount(const BigNum& number) {
  return number[0] <= kMaxBigNumWords ? static_cast<int>(number[0]) : -1;
}

// Word array to a libgcrypt number.
MpiPtr ToMpi(const BigNum& number) {
  const int words = WordCount(number);
  if (words < 0) return nullptr;
  std::uint8_t bytes[kMaxNumberBytes];
  const auto length = static_cast<std::size_t>(words) * 4;
  for (std::size_t k = 0; k < length; ++k) {
    bytes[length - 1 - k] = static_cast<std::uint8_t>(number[k / 4 + 1] >> (8 * (k % 4)));
  }
  EnsureGcrypt();
  if (length == 0) return MpiPtr(gcry_mpi_set_ui(nullptr, 0));
  gcry_mpi_t mpi = nullptr;
  if (gcry_mpi_scan(&mpi, GCRYMPI_FMT_USG, bytes, length, nullptr) != 0) return nullptr;
  return MpiPtr(mpi);
}

std::uint32_t ByteLength(gcry_mpi_t mpi) { return (gcry_mpi_get_nbits(mpi) + 7) / 8; }

// A number as exactly `length` big-endian bytes (it must fit).
bool ToBytes(gcry_mpi_t mpi, std::uint8_t* out, std::uint32_t length) {
  const std::uint32_t significant = ByteLength(mpi);
  if (significant > length) return false;
  std::memset(out, 0, length - significant);
  if (significant == 0) return true;
  std::size_t written = 0;
  return gcry_mpi_print(GCRYMPI_FMT_USG, out + (length - significant), significant, &written, mpi) == 0 &&
         written == significant;
}

}  // namespace

int RsaPublicKeyFromPem(const char* pem, RsaPublicKey& out) {
  if (pem == nullptr) return -1;
  RsaKeyNumbers numbers;
  if (RsaPublicKeyNumbersFromPem(pem, numbers) != PemKeyStatus::Read) return -1;
  RsaPublicKey result{};
  if (BytesToNumber(numbers.modulus.data(), static_cast<std::uint32_t>(numbers.modulus.size()), result.modulus) != 0 ||
      BytesToNumber(numbers.publicExponent.data(), static_cast<std::uint32_t>(numbers.publicExponent.size()),
                    result.exponent) != 0) {
    return -1;
  }
  result.modulusLength = static_cast<std::uint32_t>(numbers.modulus.size());
  out = result;
  return 0;
}

int RsaPublicBlock(const BigNum& sigNumber, const RsaPublicKey& key, std::vector<std::uint8_t>& block) {
  MpiPtr sig = ToMpi(sigNumber);
  MpiPtr modulus = ToMpi(key.modulus);
  MpiPtr exponent = ToMpi(key.exponent);
  if (!sig || !modulus || !exponent) return -1;
  if (gcry_mpi_cmp_ui(modulus.get(), 0) == 0) return Fail(kErrZeroModulus);
  if (gcry_mpi_cmp(sig.get(), modulus.get()) >= 0) return -1;
  MpiPtr result(gcry_mpi_new(0));
  if (!result) return -1;
  if (gcry_mpi_cmp_ui(exponent.get(), 0) == 0) {
    gcry_mpi_set_ui(result.get(), 1);
  } else {
    gcry_mpi_powm(result.get(), sig.get(), exponent.get(), modulus.get());
  }

  // The result as a big-endian block one byte shorter than the modulus (its leading zero byte dropped).
  const std::uint32_t resultBytes = ByteLength(result.get());
  if (key.modulusLength == 0 || resultBytes > key.modulusLength - 1) return Fail(kErrNumberToBytes);
  const std::uint32_t blockLength = key.modulusLength - 1;
  block.assign(blockLength, 0);
  if (blockLength > 0 && !ToBytes(result.get(), block.data(), blockLength)) return -1;
  return 0;
}

}  // namespace lumac
