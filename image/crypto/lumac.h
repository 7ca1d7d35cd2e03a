// The lumac_ primitives: a block cipher with chaining and padding, a hash, and RSA signature
// verification, driven through description records. The algorithms (AES block function, SHA-1
// compression, modular exponentiation) come from libcrypto; the records, the bit-length interface,
// the chaining, the padding, the PKCS #1 v1.5 decoding and the error codes are ours.
//
// Every operation returns 0 on success and -1 on failure; on failure the thread's last-error value
// (platform::SetLastError) holds one of the codes below.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace lumac {

// Error codes set through platform::SetLastError.
inline constexpr std::uint32_t kErrLeftoverBits = 0x60380;       // bits where none allowed, or bad final length
inline constexpr std::uint32_t kErrOutputTooSmall = 0x60301;     // output capacity too small (size needed written back)
inline constexpr std::uint32_t kErrBadPadding = 0x60300;         // padding of the last decrypted block not valid
inline constexpr std::uint32_t kErrInPlaceBlockSize = 0x60501;   // in-place decryption with block size above 32
inline constexpr std::uint32_t kErrKeyBlockSize = 0x61C80;       // key schedule: block size other than 16
inline constexpr std::uint32_t kErrBytesToNumber = 0x21E01;      // byte string longer than 512 bytes
inline constexpr std::uint32_t kErrNumberToBytes = 0x21F01;      // output too small (size needed written back)
inline constexpr std::uint32_t kErrZeroModulus = 0x21805;        // modular exponentiation with zero modulus
inline constexpr std::uint32_t kErrBitLengthZero = 0x21003;      // bit length of zero
inline constexpr std::uint32_t kErrDivisionByZero = 0x20705;     // reduction by zero
inline constexpr std::uint32_t kErrShiftTooLong = 0x20301;       // shift result longer than 128 words

// Cipher flags.
inline constexpr std::uint32_t kFlagPad = 1u << 0;     // PKCS #7 padding on the final piece
inline constexpr std::uint32_t kFlagUsesIv = 1u << 2;  // the mode uses an initialisation vector

inline constexpr int kEncrypt = 0;
inline constexpr int kDecrypt = 1;

// Key-schedule state of the AES block function: round keys for both directions.
struct AesKeyState;
struct AesKeyStateDeleter {
  void operator()(AesKeyState* state) const;
};
using AesKeyStatePtr = std::unique_ptr<AesKeyState, AesKeyStateDeleter>;
AesKeyStatePtr NewAesKeyState();

struct CipherDesc;
// Processes n whole blocks in a direction (mode function).
using ModeFn = int (*)(CipherDesc& desc, const std::uint8_t* in, std::uint8_t* out, std::uint32_t blocks,
                       int direction);
// Expands a key of 128, 192 or 256 bits into the key-schedule state; refuses block sizes other than 16.
using KeyScheduleFn = int (*)(AesKeyState* state, const std::uint8_t* key, std::uint32_t keyBits,
                              std::uint32_t blockSize);
// Encrypts or decrypts n whole blocks (in and out may be the same).
using BlockFn = int (*)(AesKeyState* state, const std::uint8_t* in, std::uint8_t* out, std::uint32_t blocks,
                        int direction);
// The key schedule and block function of the crypto library in use (lumac_cipher.cpp over libcrypto,
// lumac_cipher_gcrypt.cpp over libgcrypt), under the CBC mode of lumac_cbc.cpp.
int AesKeySchedule(AesKeyState* state, const std::uint8_t* key, std::uint32_t keyBits, std::uint32_t blockSize);
int AesBlocks(AesKeyState* state, const std::uint8_t* in, std::uint8_t* out, std::uint32_t blocks, int direction);

// Cipher description: the ten fields in their order.
struct CipherDesc {
  std::uint32_t blockSize;       // 16 for AES
  std::uint32_t ivLength;        // 16
  std::uint8_t* partial;         // partial-block buffer, one block, supplied by the caller
  std::uint32_t partialCount;    // bytes held in the partial-block buffer
  std::uint32_t flags;           // kFlagPad | kFlagUsesIv
  std::uint8_t* chain;           // chaining buffer, one block, supplied by the caller
  AesKeyState* keyState;         // key-schedule state, supplied by the caller
  ModeFn mode;                   // CBC
  KeyScheduleFn keySchedule;
  BlockFn block;
};

// Constant template for AES-CBC: sizes and function table; the caller supplies buffers and flags.
extern const CipherDesc kAesCbcTemplate;

struct HashState;
struct HashStateDeleter {
  void operator()(HashState* state) const;
};
using HashStatePtr = std::unique_ptr<HashState, HashStateDeleter>;
HashStatePtr NewSha1State();

// The SHA-1 compression function of the crypto library in use (lumac_hash.cpp or lumac_hash_gcrypt.cpp):
// advances the chaining value h over whole 64-byte blocks.
void Sha1Compress(std::uint32_t h[5], const std::uint8_t* data, std::uint32_t blocks);

using HashInitFn = void (*)(HashState* state);
using HashBlockFn = void (*)(HashState* state, const std::uint8_t* data, std::uint32_t blocks);
// Pads, compresses the rest (bytes, then lastBits bits of the next byte) and writes the digest.
using HashFinalFn = void (*)(HashState* state, const std::uint8_t* rest, std::uint32_t restBytes,
                             std::uint32_t lastBits, std::uint8_t* digest);

// Hash description: the eight fields in their order.
struct HashDesc {
  std::uint32_t digestSize;    // 20 for SHA-1
  std::uint32_t blockSize;     // 64
  std::uint8_t* partial;       // partial-block buffer, one block, supplied by the caller
  std::uint32_t partialCount;  // bytes held in it
  HashState* state;            // supplied by the caller
  HashInitFn init;
  HashBlockFn block;
  HashFinalFn final;
};

extern const HashDesc kSha1Template;

// Big number: word 0 is the count n of significant words, words 1..n the value, least significant first.
inline constexpr std::uint32_t kMaxBigNumWords = 128;
using BigNum = std::uint32_t[kMaxBigNumWords + 1];

struct RsaPublicKey {
  std::uint32_t modulusLength;  // bytes
  BigNum modulus;
  BigNum exponent;
};

// Verification kinds.
inline constexpr int kVerifyRaw = 0;     // return the decoded message (or only its length)
inline constexpr int kVerifyEqual = 1;   // decoded message must equal the expected data
inline constexpr int kVerifyMd2 = 2;
inline constexpr int kVerifyMd5 = 3;
inline constexpr int kVerifySha1 = 4;
inline constexpr int kVerifyRipemd128 = 5;
inline constexpr int kVerifyRipemd160 = 6;

// AES-CBC with PKCS #7 padding (kAesCbcTemplate), and SHA-1 (kSha1Template): a description wired to
// buffers and a state of its own, for lumac_CryptStart/lumac_Crypt and lumac_HashStart/lumac_Hash. desc()
// is null when the state could not be made (the calls then fail).
class AesCbcCipher {
 public:
  AesCbcCipher();
  AesCbcCipher(const AesCbcCipher&) = delete;
  AesCbcCipher& operator=(const AesCbcCipher&) = delete;
  CipherDesc* desc() { return keyState_ ? &desc_ : nullptr; }

 private:
  std::uint8_t partial_[16] = {};
  std::uint8_t chain_[16] = {};
  AesKeyStatePtr keyState_;
  CipherDesc desc_;
};

class Sha1Hash {
 public:
  Sha1Hash();
  Sha1Hash(const Sha1Hash&) = delete;
  Sha1Hash& operator=(const Sha1Hash&) = delete;
  HashDesc* desc() { return state_ ? &desc_ : nullptr; }

 private:
  std::uint8_t partial_[64] = {};
  HashStatePtr state_;
  HashDesc desc_;
};

// Big-endian byte string to big number and back.
int BytesToNumber(const std::uint8_t* bytes, std::uint32_t length, BigNum& out);
// Writes exactly `*length` bytes, big-endian, zero-filled in front; if the number needs more,
// fails with kErrNumberToBytes and writes the size needed back.
int NumberToBytes(const BigNum& number, std::uint8_t* out, std::uint32_t* length);
// Reads a PEM public key (SubjectPublicKeyInfo or PKCS #1) into the record; -1 if it is not RSA.
int RsaPublicKeyFromPem(const char* pem, RsaPublicKey& out);
// The signature raised to the key's exponent modulo its modulus by the crypto library in use
// (lumac_rsa.cpp, lumac_rsa_gcrypt.cpp), as a big-endian block one byte shorter than the modulus, for
// the PKCS #1 decoding of lumac_Verify (lumac_pkcs1.cpp).
int RsaPublicBlock(const BigNum& signature, const RsaPublicKey& key, std::vector<std::uint8_t>& block);

}  // namespace lumac

// Runs the key schedule into desc.keyState; if the mode uses an IV, copies it into the chaining buffer.
int lumac_CryptStart(const std::uint8_t* key, std::uint32_t keyBits, const std::uint8_t* iv,
                     lumac::CipherDesc* desc, std::uint32_t blockSize);
// Processes as many whole blocks as possible, keeping the rest for the next call. With a null output it
// only reports the size needed in *outLength. *outLength: capacity in, bytes produced out.
int lumac_Crypt(const std::uint8_t* in, std::uint32_t inBits, std::uint8_t* out, std::uint32_t* outLength,
                int direction, lumac::CipherDesc* desc, int final);
int lumac_HashStart(lumac::HashDesc* desc, int reserved);
int lumac_Hash(const std::uint8_t* data, std::uint32_t bits, std::uint8_t* digest, lumac::HashDesc* desc,
               int final);
// Kinds 1..6: data/dataLength are the expected message or digest. Kind 0: data is the output for the
// decoded message (null to ask for its length only) and *dataLength its capacity in, length out.
int lumac_Verify(std::uint8_t* data, std::uint32_t* dataLength, const std::uint8_t* signature,
                 std::uint32_t signatureLength, const lumac::RsaPublicKey* key, int kind);
