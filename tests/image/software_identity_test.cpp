/*
 * Checks how FillSoftwareIdentity turns the numbers and texts of an XbiHeader into the fixed-size
 * strings of a SoftwareIdentity. The headers are filled in by hand, so no image bytes are parsed
 * and the expected strings follow from the values set just before the call. The function writes
 * into a record the caller owns, which lets the last test see which fields it leaves alone.
 */
#include "image/software_identity.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

image::NewSplitElement Split(std::uint32_t kind, const char* comment) {
  image::NewSplitElement element;
  element.kind = kind;
  std::snprintf(element.comment, sizeof element.comment, "%s", comment);
  return element;
}

TEST(SoftwareIdentityTest, TextsFromTheHeader) {
  image::XbiHeader header;
  std::strcpy(header.productType, "Q83C-PRODUCT-TYP");  // 16 characters: cut to 15
  std::strcpy(header.projectName, "Q83_PRJ");
  std::strcpy(header.compileDate, "24.12.03");
  std::strcpy(header.compileTime, "23:59:58");
  header.svn = 0x0A3F;
  header.swType = 6;
  // The first list element decides both split texts: kind 1 gives "Split and Rest", and its
  // 20-character comment loses the last character because the result holds 19.
  header.splitList = {Split(1, "a comment of 20 char"), Split(0, "second")};
  image::SoftwareIdentity identity{};
  image::FillSoftwareIdentity(identity, header);
  EXPECT_STREQ(identity.productType, "Q83C-PRODUCT-TY");
  EXPECT_STREQ(identity.projectName, "Q83_PRJ");
  EXPECT_STREQ(identity.productSvn, "SVN: A3F");
  EXPECT_STREQ(identity.compileDate, "24.12.03");
  EXPECT_STREQ(identity.compileTime, "23:59:58");
  EXPECT_STREQ(identity.swType, "DiffFile");
  EXPECT_STREQ(identity.newSplitIdentifier, "Split and Rest");
  EXPECT_STREQ(identity.splitComment, "a comment of 20 cha");
}

TEST(SoftwareIdentityTest, SvnAndTypeNames) {
  struct Case {
    std::uint16_t svn;
    const char* svnText;
    std::uint8_t swType;
    const char* typeName;
  };
  // The SVN is printed as upper-case hex without leading zeros, so 0x10 gives "10" and 0 still
  // gives one digit. Type 6 is covered by the test above.
  const Case cases[] = {{0, "SVN: 0", 0, "MobSw"},          {0xFFFF, "SVN: FFFF", 1, "Eesimu"},
                        {0x10, "SVN: 10", 2, "Voice Memo"}, {7, "SVN: 7", 3, "Code Only"},
                        {0xA, "SVN: A", 4, "Lang Only"},    {0x100, "SVN: 100", 5, "Code and Lang"},
                        {1, "SVN: 1", 7, "Extended New Split"}};
  for (const Case& c : cases) {
    image::XbiHeader header;
    header.svn = c.svn;
    header.swType = c.swType;
    image::SoftwareIdentity identity{};
    image::FillSoftwareIdentity(identity, header);
    EXPECT_STREQ(identity.productSvn, c.svnText);
    EXPECT_STREQ(identity.swType, c.typeName);
  }
}

TEST(SoftwareIdentityTest, UnknownValuesLeaveTheirFieldsAsTheyWere) {
  image::XbiHeader header;
  header.swType = 9;
  image::SoftwareIdentity fresh{};
  image::FillSoftwareIdentity(fresh, header);
  EXPECT_STREQ(fresh.swType, "");
  EXPECT_STREQ(fresh.newSplitIdentifier, "No Split File");
  EXPECT_STREQ(fresh.splitComment, "No Split File");

  image::SoftwareIdentity used{};
  std::strcpy(used.swType, "Lang Only");
  std::strcpy(used.newSplitIdentifier, "Split Only");
  // Kind 5 has no name, so the old identifier stays, yet the comment is copied even so.
  header.splitList = {Split(5, "kind five")};
  image::FillSoftwareIdentity(used, header);
  EXPECT_STREQ(used.swType, "Lang Only");
  EXPECT_STREQ(used.newSplitIdentifier, "Split Only");
  EXPECT_STREQ(used.splitComment, "kind five");
}

}  // namespace
