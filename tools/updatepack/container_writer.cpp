#include "tools/updatepack/container_writer.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace updatepack {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

[[noreturn]] void FailWithOpenSsl(const std::string& what) {
  char detail[256] = "";
  ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
  ERR_clear_error();
  throw PackError(what + " (" + detail + ")");
}

std::unique_ptr<EVP_PKEY, PkeyFree> LoadPrivateKey(const std::string& pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) FailWithOpenSsl("cannot read the private key");
  std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) FailWithOpenSsl("the private key is not a PEM private key");
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) throw PackError("the private key is not an RSA key");
  if (EVP_PKEY_get_size(key.get()) != static_cast<int>(image::kContainerSignatureSize)) {
    throw PackError("the private key must be a 1024-bit RSA key");
  }
  return key;
}

std::vector<std::uint8_t> Sign(EVP_PKEY* key, const std::vector<std::uint8_t>& signedHead,
                               const std::vector<std::uint8_t>& image) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* keyCtx = nullptr;
  if (!ctx || EVP_DigestSignInit(ctx.get(), &keyCtx, EVP_sha1(), nullptr, key) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(keyCtx, RSA_PKCS1_PADDING) != 1 ||
      EVP_DigestSignUpdate(ctx.get(), signedHead.data(), signedHead.size()) != 1 ||
      EVP_DigestSignUpdate(ctx.get(), image.data(), image.size()) != 1) {
    FailWithOpenSsl("signing failed");
  }
  std::vector<std::uint8_t> signature(image::kContainerSignatureSize);
  std::size_t length = signature.size();
  if (EVP_DigestSignFinal(ctx.get(), signature.data(), &length) != 1 || length != signature.size()) {
    FailWithOpenSsl("signing failed");
  }
  return signature;
}

std::vector<std::uint8_t> Encrypt(const std::vector<std::uint8_t>& image, const std::uint8_t* key,
                                  const std::uint8_t* iv) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  std::vector<std::uint8_t> out(image.size() + 16);
  int produced = 0;
  int last = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &produced, image.data(), static_cast<int>(image.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + produced, &last) != 1) {
    FailWithOpenSsl("encryption failed");
  }
  out.resize(static_cast<std::size_t>(produced + last));
  return out;
}

void PutBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

std::vector<std::uint8_t> BuildContainer(const std::vector<std::uint8_t>& image, std::uint32_t timeStamp,
                                         const std::string& privateKeyPem, std::uint64_t applicationLength,
                                         const image::ContainerKeys& keys) {
  if (applicationLength > 0xFFFFFFFFu) throw PackError("the program is too large for a container");
  if (image.size() >= 0x1FFFFFF0u) throw PackError("the image is too large for a container");
  auto key = LoadPrivateKey(privateKeyPem);

  std::vector<std::uint8_t> out{0x00, 0x01};
  PutBigEndian32(out, timeStamp);
  const std::vector<std::uint8_t> signedHead(out.begin(), out.end());  // version and time stamp
  PutBigEndian32(out, static_cast<std::uint32_t>(image::kContainerSignatureSize));
  const auto signature = Sign(key.get(), signedHead, image);
  out.insert(out.end(), signature.begin(), signature.end());

  std::uint8_t iv[16];
  std::memcpy(iv, signedHead.data() + 2, 4);
  std::memcpy(iv + 4, keys.iv12.data(), keys.iv12.size());
  const auto payload = Encrypt(image, keys.aesKey.data(), iv);
  out.insert(out.end(), payload.begin(), payload.end());

  std::uint8_t trailer[image::kContainerTrailerSize];
  if (RAND_bytes(trailer, sizeof trailer) != 1) FailWithOpenSsl("no random bytes for the trailer");
  const auto length = static_cast<std::uint32_t>(applicationLength);
  for (std::size_t i = 0; i < image::kTrailerLengthBytePos.size(); ++i) {
    trailer[image::kTrailerLengthBytePos[i]] = static_cast<std::uint8_t>(length >> (8 * i));
  }
  std::memcpy(trailer + image::kTrailerKennungPos, image::kContainerKennung, 7);
  out.insert(out.end(), trailer, trailer + sizeof trailer);
  return out;
}

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PackError("cannot open " + path.string());
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw PackError("cannot read " + path.string());
  return bytes;
}

void WriteFileAtomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& head,
                         const std::vector<std::uint8_t>& tail, std::filesystem::perms permissions) {
  auto temporary = path;
  temporary += ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
    out.flush();
    if (!out) {
      out.close();
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      throw PackError("cannot write " + path.string());
    }
  }
  std::error_code error;
  std::filesystem::permissions(temporary, permissions, error);
  if (!error) std::filesystem::rename(temporary, path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw PackError("cannot write " + path.string() + ": " + error.message());
  }
}

void WriteContainerFile(const std::filesystem::path& program, const std::filesystem::path& imageFile,
                        const std::filesystem::path& privateKey, std::uint32_t timeStamp,
                        const std::filesystem::path& output) {
  const auto programBytes = ReadWholeFile(program);
  const auto imageBytes = ReadWholeFile(imageFile);
  const auto keyBytes = ReadWholeFile(privateKey);
  const std::string keyPem(keyBytes.begin(), keyBytes.end());
  const auto container = BuildContainer(imageBytes, timeStamp, keyPem, programBytes.size());
  const auto permissions = std::filesystem::status(program).permissions();
  WriteFileAtomically(output, programBytes, container, permissions);
}

}  // namespace updatepack
