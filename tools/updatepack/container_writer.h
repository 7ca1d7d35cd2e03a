// Builds update file containers: version, time stamp, signature, encrypted image and trailer,
// appended to a copy of a tool program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/container.h"
#include "image/program_end.h"

namespace updatepack {

struct PackError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The container bytes that follow a program of `applicationLength` bytes. The signature is made with
// the private key in PEM form (RSA, 1024 bits); the skipped trailer bytes are random.
std::vector<std::uint8_t> BuildContainer(const std::vector<std::uint8_t>& image, std::uint32_t timeStamp,
                                         const std::string& privateKeyPem, std::uint64_t applicationLength,
                                         const image::ContainerKeys& keys = image::BuiltInContainerKeys());

// Writes `program` with the container appended to `output` (replaced whole, never half-written),
// keeping the program's permission bits.
void WriteContainerFile(const std::filesystem::path& program, const std::filesystem::path& imageFile,
                        const std::filesystem::path& privateKey, std::uint32_t timeStamp,
                        const std::filesystem::path& output);

// The same with the program's bytes and the permission bits the output gets.
void WriteContainerFile(const std::vector<std::uint8_t>& program, std::filesystem::perms permissions,
                        const std::filesystem::path& imageFile, const std::filesystem::path& privateKey,
                        std::uint32_t timeStamp, const std::filesystem::path& output);

// Removes the signature of a signed Windows program (`end` as FindProgramEnd gives it, its certificate
// table ending the file): cuts the table off and clears the security entry and the header's checksum (the
// checksum covers the whole file; 0 is "none"). The signer's zero fill before the table stays: it may be
// the program's own. Returns the number of bytes cut off.
std::uint64_t DropSignature(std::vector<std::uint8_t>& program, const image::ProgramEnd& end);

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path);
// Writes through a temporary file beside `path` and renames it into place.
void WriteFileAtomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& head,
                         const std::vector<std::uint8_t>& tail, std::filesystem::perms permissions);

}  // namespace updatepack
