// Feeds arbitrary buffers to the image reading, releasing the image after each one.
#include <cstdint>
#include <cstring>
#include <memory>

#include "brlplib/shardsrc/swupwork.h"
#include "image/heaplib.h"

namespace {

// Every field of the record must stay a terminated text.
void CheckTerminated(const char* field, std::size_t size) {
  if (std::memchr(field, 0, size) == nullptr) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool initialised = [] {
    brl::InitLibrary(1, 29);
    brl::SetLibraryMode(1);
    return true;
  }();
  (void)initialised;

  // The heap buffer holds exactly the input, so a read past its end is caught.
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(buffer.get(), data, size);
  image::SoftwareIdentity identity{};
  if (image::ReadFileFromHeap(&identity, buffer.get(), size) == 1) {
    CheckTerminated(identity.productType, sizeof identity.productType);
    CheckTerminated(identity.projectName, sizeof identity.projectName);
    CheckTerminated(identity.productSvn, sizeof identity.productSvn);
    CheckTerminated(identity.compileDate, sizeof identity.compileDate);
    CheckTerminated(identity.compileTime, sizeof identity.compileTime);
    CheckTerminated(identity.swType, sizeof identity.swType);
    CheckTerminated(identity.newSplitIdentifier, sizeof identity.newSplitIdentifier);
    CheckTerminated(identity.splitComment, sizeof identity.splitComment);
    if (const image::HashArea* hash = image::GetHashArea(); hash != nullptr && hash->streamLength != 0) {
      volatile std::uint8_t last = hash->stream[hash->streamLength - 1];
      (void)last;
    }
    std::uint32_t key = 0;
    if (size >= 41) std::memcpy(&key, data + 37, sizeof key);
    if (const auto entry = image::FindSignatureEntry(__builtin_bswap32(key)); entry && entry->streamLength != 0) {
      volatile std::uint8_t last = entry->stream[entry->streamLength - 1];
      (void)last;
    }
    std::size_t counter = image::GetHeapLibState().checkedBytes;
    image::SkipCommandBlocks(&counter);
  }
  image::ReleaseImage();
  return 0;
}
