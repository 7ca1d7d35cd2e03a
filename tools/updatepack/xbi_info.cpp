#include "tools/updatepack/xbi_info.h"

#include <iostream>
#include <string_view>
#include <vector>

#include "brlplib/shardsrc/swupwork.h"
#include "image/container.h"
#include "image/heaplib.h"
#include "tools/updatepack/container_writer.h"
#include "tools/updatepack/utf8_path.h"
#include "tools/updatepack/pack_checks.h"

namespace updatepack {
namespace {

void PrintVersion(std::FILE* out, const char* label, unsigned version) {
  std::fprintf(out, "%s: %u.%02u\n", label, version / 100, version % 100);
}

void PrintIdentity(std::FILE* out, const image::SoftwareIdentity& id) {
  std::fprintf(out, "Product Type: %s\n", id.productType);
  std::fprintf(out, "Project Name: %s\n", id.projectName);
  std::fprintf(out, "Product SVN: %s\n", id.productSvn);
  std::fprintf(out, "Compile Date: %s\n", id.compileDate);
  std::fprintf(out, "Compile Time: %s\n", id.compileTime);
  std::fprintf(out, "SW Type: %s\n", id.swType);
  std::fprintf(out, "New Split Identifier: %s\n", id.newSplitIdentifier);
  std::fprintf(out, "Comment about Split Entity: %s\n", id.splitComment);
}

// Takes no image argument because it reports on the one the reader currently holds, so call it
// only between a successful ReadFileFromHeap and ReleaseImage.
void PrintHeader(std::FILE* out) {
  const image::XbiHeader& h = image::GetXbiHeader();
  const image::HeapLibState& heap = image::GetHeapLibState();
  std::fputs("\n", out);
  PrintVersion(out, "Format Version", h.formatVersion);
  PrintVersion(out, "Required Library Version", h.requiredLibraryVersion);
  std::fprintf(out, "Flash Code Request: 0x%02X\n", h.flashCodeRequest);
  std::fprintf(out, "Software Size: %u Bytes\n", h.softwareSize);
  std::fprintf(out, "BGJ Address: 0x%08X\n", h.bgjAddress);
  std::fprintf(out, "BGJ Mode: %u\n", h.projectKind);
  std::fprintf(out, "Update Parameter: %u\n", h.updateParameter);
  std::fprintf(out, "Compression Kind: %u%s\n", h.compressionKind, h.compressionKind == 3 ? " (compressed)" : "");
  const image::CompressionRecord& c = h.compression;
  std::fprintf(out, "Compression Record: %04X %04X %02X %02X %04X %04X %04X\n", c.word0, c.word2, c.byte4, c.byte5,
               c.word6, c.word8, c.word10);
  std::fprintf(out, "SW Type Number: %u\n", h.swType);
  std::fprintf(out, "Additional Map Info: %u Bytes, %s\n", h.mapInfoLength,
               h.mapInfoComplete ? "complete" : "not complete");
  std::fprintf(out, "Erase Areas: %zu\n", h.eraseAreas.size());
  for (const image::EraseArea& area : h.eraseAreas) std::fprintf(out, "  0x%08X - 0x%08X\n", area.first, area.last);
  std::fprintf(out, "Split List: %zu\n", h.splitList.size());
  for (const image::NewSplitElement& e : h.splitList) {
    // The name is null for a kind without one, and null must not reach %s, hence the fallback text
    // below.
    const char* kind = image::SplitKindName(e.kind);
    std::fprintf(out, "  %s: 0x%08X 0x%08X 0x%08X 0x%04X \"%s\"\n", kind != nullptr ? kind : "unknown kind",
                 e.values[0], e.values[1], e.values[2], e.value16, e.comment);
  }
  if (const image::SignatureTable* table = image::GetSignatureTable()) {
    const std::uint32_t count = image::SignatureEntryCount(*table);
    std::fprintf(out, "Signature Table: %u entries (signature file %zu Bytes)\n", count, heap.signatureLength);
    for (std::uint32_t i = 0; i < count; ++i) {
      // The entry is dereferenced without a test, which relies on i staying below the count taken
      // from the same table.
      const auto entry = image::SignatureEntryAt(*table, i);
      std::fprintf(out, "  Key 0x%08X: %u Bytes\n", entry->keyIdentifier, entry->signatureLength);
    }
  } else {
    std::fputs("Signature Table: none\n", out);
  }
  if (const image::HashArea* hash = image::GetHashArea()) {
    // The hash list is what remains of the extension area after 30 bytes, so an extension of 94
    // bytes reports a list of 64.
    std::fprintf(out, "Hash Area: %llu Bytes, values 0x%02X 0x%02X 0x%04X 0x%04X, hash list %llu Bytes\n",
                 static_cast<unsigned long long>(heap.extensionLength), hash->firstValue, hash->secondValue,
                 hash->firstWord, hash->secondWord, static_cast<unsigned long long>(heap.extensionLength - 30));
  } else {
    std::fputs("Hash Area: none\n", out);
  }
  std::fprintf(out, "Data Check: %zu Bytes in %zu Blocks\n", heap.checkedBytes, heap.checkedBlocks);
}

}  // namespace

int RunInfo(const std::string& file, bool container, std::FILE* out) {
  std::vector<std::uint8_t> bytes;
  if (container) {
    if (const auto refusal = NoContainerMessage(Utf8Path(file))) {
      std::fprintf(stderr, "updatepack: %s\n", refusal->c_str());
      return 1;
    }
    image::ContainerReaderHooks hooks;
    hooks.log = [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); };
    image::DecryptedImage decrypted;
    if (!image::ReadUpdateContainer(file, decrypted, hooks)) {
      std::fprintf(stderr, "\nupdatepack: no readable container in %s\n", file.c_str());
      return 1;
    }
    bytes.assign(decrypted.data.get(), decrypted.data.get() + decrypted.size);
  } else {
    bytes = ReadWholeFile(Utf8Path(file));
    const FileKind kind = ClassifyFile(bytes);
    if (kind == FileKind::ProgramWithContainer) {
      std::fprintf(stderr, "updatepack: %s is a program with an update container: use --container (updatepack info --container %s)\n",
                   file.c_str(), file.c_str());
      return 1;
    }
    if (kind != FileKind::XbiImage) {
      std::fprintf(stderr, "updatepack: %s is not an XBI image: it is %s\n", file.c_str(), DescribeKind(kind).c_str());
      return 1;
    }
  }

  brl::InitLibrary(brl::kInterfaceMajor, brl::kInterfaceMinor);
  brl::SetLibraryMode(1);
  image::SoftwareIdentity identity{};
  if (image::ReadFileFromHeap(&identity, bytes.data(), bytes.size()) != 1) {
    std::fprintf(out, "%s\n", LastReaderRefusal().line.c_str());
    image::ReleaseImage();
    return 1;
  }
  PrintIdentity(out, identity);
  PrintHeader(out);
  image::ReleaseImage();
  return 0;
}

}  // namespace updatepack
