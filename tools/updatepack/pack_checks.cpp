#include "tools/updatepack/pack_checks.h"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>

#include "brlplib/shardsrc/error_list.h"
#include "brlplib/shardsrc/error_table.h"
#include "brlplib/shardsrc/swupwork.h"
#include "image/container.h"
#include "image/heaplib.h"
#include "image/program_end.h"
#include "image/signature_file.h"
#include "image/xbi.h"
#include "tools/updatepack/container_writer.h"
#include "tools/updatepack/pack_crypto.h"
#include "tools/updatepack/utf8_path.h"

namespace updatepack {
namespace {

bool StartsWith(const std::vector<std::uint8_t>& bytes, const void* text, std::size_t size) {
  // The length test stands first so that memcmp does not read past the end of a short file.
  return bytes.size() >= size && std::memcmp(bytes.data(), text, size) == 0;
}

// The caller must have seven readable bytes at the pointer; a terminating zero is not compared.
bool EndsInKennung(const std::uint8_t* end7) { return std::memcmp(end7, image::kContainerKennung, 7) == 0; }

}  // namespace

FileKind ClassifyFile(const std::vector<std::uint8_t>& bytes) {
  if (StartsWith(bytes, image::kSignatureFileText, image::kSignatureFileTextSize) ||
      StartsWith(bytes, image::kXbiHeaderText, std::strlen(image::kXbiHeaderText))) {
    return FileKind::XbiImage;
  }
  // A signed program's container ends before its certificate table.
  const std::uint64_t end = image::FindProgramEnd(bytes).end;
  if (bytes.size() >= image::kContainerMinFileSize && end >= 7 && end <= bytes.size() &&
      EndsInKennung(bytes.data() + end - 7)) {
    return FileKind::ProgramWithContainer;
  }
  if (StartsWith(bytes, "\x7F" "ELF", 4) || StartsWith(bytes, "MZ", 2)) return FileKind::Program;
  const auto first = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t c) { return std::isspace(c) == 0; });
  if (first != bytes.end() && (*first == '{' || *first == '/')) return FileKind::Manifest;
  return FileKind::Other;
}

bool EndsInContainerTrailer(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size < static_cast<std::streamoff>(image::kContainerMinFileSize)) return false;
  const auto readAt = [&in](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count)));
  };
  const std::uint64_t end = image::FindProgramEnd(static_cast<std::uint64_t>(size), readAt).end;
  std::uint8_t end7[7] = {};
  return end >= 7 && end <= static_cast<std::uint64_t>(size) && readAt(end - 7, end7, 7) && EndsInKennung(end7);
}

std::string DescribeKind(FileKind kind) {
  switch (kind) {
    case FileKind::XbiImage: return "an XBI image";
    case FileKind::ProgramWithContainer: return "a program with an update container";
    case FileKind::Manifest: return "a manifest (JSON), not an image";
    case FileKind::Program: return "a program without an update container";
    case FileKind::Other: break;
  }
  return "neither an XBI image nor a program with an update container";
}

std::optional<std::string> NoContainerMessage(const std::filesystem::path& path) {
  if (EndsInContainerTrailer(path)) return std::nullopt;
  const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
  // A certificate table that does not end the file: the reader's own refusal names it.
  const image::ProgramEndKind end = image::FindProgramEnd(bytes).kind;
  if (end == image::ProgramEndKind::DataAfterTable || end == image::ProgramEndKind::TableBeyondFile) {
    return std::nullopt;
  }
  const FileKind kind = ClassifyFile(bytes);
  std::string message = Utf8Text(path) + " has no update container (it does not end in \"" +
                        image::kContainerKennung + "\"): it is " + DescribeKind(kind);
  if (kind == FileKind::XbiImage) message += "; read it without --container: updatepack info " + Utf8Text(path);
  if (kind == FileKind::Manifest) message += "; build its image with: updatepack image " + Utf8Text(path) + " -o IMAGE";
  return message;
}

ReaderRefusal LastReaderRefusal() {
  const brl::ErrorEntry& entry = brl::GetLastErrorEntry(0);
  char code[16];
  // The code is printed in lower-case hexadecimal without a prefix, so 0x80A appears as "80a".
  std::snprintf(code, sizeof code, "%x", entry.code);
  return ReaderRefusal{entry.code,
                       std::string("Lib Error ") + code + ": " + brl::FormatEntryMessage(entry, brl::LibraryErrorTable())};
}

std::optional<ReaderRefusal> ImageReaderRefusal(const std::vector<std::uint8_t>& image) {
  brl::InitLibrary(brl::kInterfaceMajor, brl::kInterfaceMinor);
  brl::SetLibraryMode(1);
  image::SoftwareIdentity identity{};
  std::optional<ReaderRefusal> refusal;
  // The error is fetched before ReleaseImage, so that nothing the release does can replace it.
  if (image::ReadFileFromHeap(&identity, image.data(), image.size()) != 1) refusal = LastReaderRefusal();
  image::ReleaseImage();
  return refusal;
}

std::optional<std::string> PrivateKeyMismatch(const std::string& privatePem, const std::string& publicPem) {
  switch (CheckKeyPair(privatePem, publicPem)) {
    case KeyPairCheck::Pair: return std::nullopt;
    case KeyPairCheck::NotPrivateKey: return "it is not a PEM private key";
    case KeyPairCheck::PublicUnreadable: return "the built-in public key cannot be read";
    case KeyPairCheck::OtherPair: break;
  }
  return "it does not belong to the public key the tool verifies containers with: the tool would refuse the "
         "container (\"could not verify signature!\")";
}

std::vector<std::string> MissingManifestKeys(const nlohmann::json& manifest) {
  struct Needed {
    const char* key;
    const char* why;
  };
  static const Needed kNeeded[] = {
      {"project_kind", "the tool reads only images of project kind 3, 5 or 6 (the default 0 is refused)"},
      {"required_library_version",
       "the tool reads only images that require library version 2.30 or lower (the default 99.99 is refused)"},
  };
  std::vector<std::string> messages;
  // Something other than an object gives no messages here; CheckKeys in the image builder refuses
  // it.
  if (!manifest.is_object()) return messages;
  for (const Needed& needed : kNeeded) {
    if (!manifest.contains(needed.key)) {
      messages.push_back(std::string("\"") + needed.key + "\" is missing: " + needed.why);
    }
  }
  return messages;
}

std::string ManifestHintForReaderError(unsigned code) {
  // The hint depends on the low 16 bits alone: 0x10807 would be answered like 0x807.
  switch (code & 0xFFFF) {
    case 0x807: return "\"project_kind\" must be 3, 5 or 6";
    case 0x80A: return "\"required_library_version\" must be 2.30 or lower";
    default: return "";
  }
}

}  // namespace updatepack
