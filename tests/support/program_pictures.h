// The program's built-in pictures (BITMAP resources) with the size and format each must have.
#pragma once

#include <array>
#include <cstdint>

namespace testsupport {

struct ProgramPicture {
  int id;
  std::int32_t width, height;
  std::uint16_t bits;
};

inline constexpr std::array<ProgramPicture, 4> kProgramPictures{{
    {178, 440, 284, 24}, {179, 90, 30, 8}, {172, 290, 112, 8}, {173, 290, 112, 8}}};

}  // namespace testsupport
