// The tests' update images: a manifest for the packager (software of a given size and seed in blocks of
// 64 at 0x020000, a product type, signed or not) and the image it builds; and a tool file, a program
// with the container of an image appended, as the front ends find their software.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

struct TestImageOptions {
  std::uint32_t size = 3000;
  std::uint32_t seed = 5;
  std::string productType = "Q83";
  // Signed: a signature for this key and a hash list.
  std::optional<std::uint32_t> signatureKey;
};

nlohmann::json TestManifest(const TestImageOptions& options = {});
std::vector<std::uint8_t> BuildTestImage(const TestImageOptions& options = {});

// The project's development key, which signs the tests' containers.
std::filesystem::path DevelopmentKey();

// Writes `program` with the container of `image` appended to `output`, executable.
void WriteToolFile(const std::filesystem::path& output, const std::vector<std::uint8_t>& image,
                   const std::vector<std::uint8_t>& program = std::vector<std::uint8_t>(4096, 0x5A));

}  // namespace testsupport
