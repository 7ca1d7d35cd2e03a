// Builds XBI images from a JSON manifest (see docs/manifest.md): an optional signature file, the header
// of tagged elements, an optional hash area in the extension area, and the data area cut into blocks.
//
// Texts are scrambled with the configured key stream; headers below format version 95 use the old text
// scheme for the texts it covers. Everything the reader would cut or refuse (texts longer than their
// field, numbers out of range, addresses beyond 24 bits, a signature table that would not fit its block)
// is refused here with a PackError that names the manifest key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/updatepack/container_writer.h"

namespace updatepack {

struct XbiBuildResult {
  std::vector<std::uint8_t> image;
  std::size_t signatureFileLength = 0;  // G
  std::size_t headerLength = 0;         // H
  std::size_t extensionLength = 0;      // K
  std::size_t dataLength = 0;           // D
  std::size_t dataBlocks = 0;           // blocks of the data area, command blocks included
};

// Builds the image the manifest describes. Relative file names in the manifest are taken from
// `baseDirectory`.
XbiBuildResult BuildXbiImage(const nlohmann::json& manifest, const std::filesystem::path& baseDirectory);

// Reads a manifest file (JSON; comments allowed).
nlohmann::json ReadManifestFile(const std::filesystem::path& manifestPath);

// Reads the manifest file and builds its image.
XbiBuildResult BuildXbiImageFromFile(const std::filesystem::path& manifestPath);

// The bytes of the "generate" data source: a deterministic stream for a seed.
std::vector<std::uint8_t> GeneratedData(std::size_t size, std::uint64_t seed);

}  // namespace updatepack
