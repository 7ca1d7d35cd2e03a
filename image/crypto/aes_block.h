// What each crypto library's AES block backend (lumac_cipher.cpp, lumac_cipher_gcrypt.cpp) gives the
// common key schedule and CBC code of lumac_cbc.cpp.
#pragma once

#include <cstdint>

#include "image/crypto/lumac.h"

namespace lumac {

inline constexpr std::uint32_t kAesBlockSize = 16;

// Loads a key of 128, 192 or 256 bits (checked by the caller) into the state, for both directions,
// replacing one loaded before. False when the library refuses it.
bool LoadAesKey(AesKeyState& state, const std::uint8_t* key, std::uint32_t keyBits);

}  // namespace lumac
