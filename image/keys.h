// Constants of the program taken from the key directory at configure time.
#pragma once

#include <array>
#include <cstdint>

namespace image::keys {

extern const std::array<std::uint8_t, 16> kAesKey;        // container payload key (AES-128)
extern const std::array<std::uint8_t, 12> kIv12;          // last 12 bytes of the container's IV
extern const std::array<std::uint8_t, 31> kXbiScramble;   // key stream of the image's scrambled texts
extern const char* const kRsaPublicPem;                   // container signature verification key

}  // namespace image::keys
