// `SoftwareIdentity`: the 116-byte record of short texts that describes one piece of phone software,
// and its fill from the image's `XbiHeader` record. Every field is a zero-terminated text cut to its
// field size minus one.
//
// The library interface hands the record to the shell's callbacks; it names it brl::SoftwareIdentity.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/xbi.h"

namespace image {

struct SoftwareIdentity {
  char productType[16];          // Product Type: header tag 40
  char projectName[16];          // Project Name: tag 23
  char productSvn[10];           // Product SVN: "SVN: %X" of tag 29
  char compileDate[9];           // Compile Date: tag 18
  char compileTime[9];           // Compile Time: tag 18
  char swType[20];               // SW Type: the name of tag 64's value
  char newSplitIdentifier[16];   // New Split Identifier: kind of the first new-split element
  char splitComment[20];         // Comment about Split Entity: its comment
};

static_assert(sizeof(SoftwareIdentity) == 116, "the SoftwareIdentity record is 116 bytes");
static_assert(offsetof(SoftwareIdentity, projectName) == 16 && offsetof(SoftwareIdentity, productSvn) == 32 &&
                  offsetof(SoftwareIdentity, compileDate) == 42 && offsetof(SoftwareIdentity, compileTime) == 51 &&
                  offsetof(SoftwareIdentity, swType) == 60 && offsetof(SoftwareIdentity, newSplitIdentifier) == 80 &&
                  offsetof(SoftwareIdentity, splitComment) == 96,
              "field offsets 0, 16, 32, 42, 51, 60, 80, 96");

// The names of the SW types 0 to 7; nullptr above 7.
const char* SwTypeName(unsigned swType);
// The names of the new-split kinds 0 and 1; nullptr for other kinds.
const char* SplitKindName(std::uint32_t kind);
inline constexpr char kNoSplitFile[] = "No Split File";

// Writes the header's texts into the record: product type, project name, "SVN: %X", compile date and
// time; the SW type's name (a value above 7 leaves the field as it was); the first new-split element's
// comment and kind name (another kind leaves that field as it was), or "No Split File" twice.
void FillSoftwareIdentity(SoftwareIdentity& identity, const XbiHeader& header);
// The same from the image's record (GetXbiHeader()).
void FillSoftwareIdentity(SoftwareIdentity& identity);

}  // namespace image
