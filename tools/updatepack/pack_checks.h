// What updatepack checks before it writes or opens a package: what kind of file it was given, whether
// the tool's own reader takes an image, whether a private key belongs to the tool's public key, and
// which manifest keys an image cannot do without.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace updatepack {

enum class FileKind {
  XbiImage,              // begins with the header text or the signature file text
  ProgramWithContainer,  // ends in the container trailer's "KVN_UDT" (a signed program: before its certificate table)
  Manifest,              // JSON text
  Program,               // an executable without a container
  Other,
};

FileKind ClassifyFile(const std::vector<std::uint8_t>& bytes);
// Whether the file ends in the container trailer's marker (a signed program: before its certificate table);
// reads only its headers and its end.
bool EndsInContainerTrailer(const std::filesystem::path& path);
// "an XBI image", "a program with an update container", ... for messages.
std::string DescribeKind(FileKind kind);
// For a file that should carry a container but does not end in its trailer: what the file is and what
// to do instead; nothing when it ends in the trailer, or when it is a signed program whose certificate table
// does not end the file (the reader refuses that with its own reason).
std::optional<std::string> NoContainerMessage(const std::filesystem::path& path);

struct ReaderRefusal {
  unsigned code = 0;  // the library's error code, e.g. 0x807
  std::string line;   // "Lib Error 807: Currently only EGOLD-Projects supported !"
};

// The last error the tool's own reader recorded (after a failed ReadFileFromHeap).
ReaderRefusal LastReaderRefusal();

// The last error the tool's own reader records when it refuses the image, nothing when it reads it.
// Leaves the reader released.
std::optional<ReaderRefusal> ImageReaderRefusal(const std::vector<std::uint8_t>& image);

// A line saying why the private key (PEM) cannot make containers that the tool verifies with
// `publicPem`, or nothing when it belongs to that public key.
std::optional<std::string> PrivateKeyMismatch(const std::string& privatePem, const std::string& publicPem);

// One message per key without which the tool's reader refuses the image (the reader's defaults of
// these keys are exactly what it refuses).
std::vector<std::string> MissingManifestKeys(const nlohmann::json& manifest);

// A hint after the reader's error line naming the manifest key behind the code; empty when there is none.
std::string ManifestHintForReaderError(unsigned code);

}  // namespace updatepack
