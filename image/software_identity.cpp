/*
 * Builds the fixed-size text record that describes an image from its parsed header. Texts go in
 * through CopyText, which cuts and zero-pads them, while numeric values first become a name or a
 * formatted number. The one-argument form takes the record behind GetXbiHeader(), so a parse must
 * have filled that beforehand.
 */
#include "image/software_identity.h"

#include <cstdio>
#include <cstring>

namespace image {
namespace {

constexpr const char* kSwTypeNames[] = {"MobSw",     "Eesimu",        "Voice Memo", "Code Only",
                                        "Lang Only", "Code and Lang", "DiffFile",   "Extended New Split"};

template <std::size_t N>
void CopyText(char (&field)[N], const char* text) {
  // Stopping at N - 1 keeps room for the final zero; the memset then clears what a longer earlier
  // text left behind.
  const std::size_t length = strnlen(text, N - 1);
  std::memcpy(field, text, length);
  std::memset(field + length, 0, N - length);
}

}  // namespace

const char* SwTypeName(unsigned swType) { return swType < 8 ? kSwTypeNames[swType] : nullptr; }

const char* SplitKindName(std::uint32_t kind) {
  switch (kind) {
    case 0: return "Split Only";
    case 1: return "Split and Rest";
    default: return nullptr;
  }
}

void FillSoftwareIdentity(SoftwareIdentity& identity, const XbiHeader& header) {
  CopyText(identity.productType, header.productType);
  CopyText(identity.projectName, header.projectName);
  // The largest 16-bit value gives "SVN: FFFF", nine characters and a zero, which exactly fills
  // the 10-byte field.
  char svn[sizeof identity.productSvn + 8];
  std::snprintf(svn, sizeof svn, "SVN: %X", static_cast<unsigned>(header.svn));
  CopyText(identity.productSvn, svn);
  CopyText(identity.compileDate, header.compileDate);
  CopyText(identity.compileTime, header.compileTime);
  if (const char* name = SwTypeName(header.swType)) CopyText(identity.swType, name);
  if (header.splitList.empty()) {
    CopyText(identity.newSplitIdentifier, kNoSplitFile);
    CopyText(identity.splitComment, kNoSplitFile);
  } else {
    const NewSplitElement& first = header.splitList.front();
    CopyText(identity.splitComment, first.comment);
    if (const char* name = SplitKindName(first.kind)) CopyText(identity.newSplitIdentifier, name);
  }
}

void FillSoftwareIdentity(SoftwareIdentity& identity) { FillSoftwareIdentity(identity, GetXbiHeader()); }

}  // namespace image
