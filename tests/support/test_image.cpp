/*
 * Builds update images from a manifest made in memory, and tool files made of a program followed
 * by a signed container. BuildTestImage passes the manifest of TestManifest to the packager;
 * WriteToolFile takes a finished image, wraps it and appends it. Equal options give equal
 * manifests, as nothing here is random.
 */
#include "tests/support/test_image.h"

#include <cstdio>

#include "tests/support/temp_dir.h"
#include "tools/updatepack/container_writer.h"
#include "tools/updatepack/xbi_builder.h"

namespace testsupport {

namespace {

// Fixed, so that the stamp does not vary from run to run.
constexpr std::uint32_t kContainerTimeStamp = 1700000000u;

}  // namespace

nlohmann::json TestManifest(const TestImageOptions& options) {
  nlohmann::json manifest = nlohmann::json::parse(R"({
    "format_version": "1.00",
    "required_library_version": "2.30",
    "compile": {"date": "05.03.02", "time": "10:20:30"},
    "project_name": "PROJ",
    "svn": 26,
    "software_size": "auto",
    "flash_code_request": 0,
    "project_kind": 3,
    "update_parameter": 1,
    "sw_type": 0,
    "data": {"base_address": "0x020000", "block_size": 64}
  })");
  manifest["product_type"] = options.productType;
  // The nested pairs become objects: the defaults give {"generate": {"size": 3000, "seed": 5}}.
  manifest["data"]["source"] = {{"generate", {{"size", options.size}, {"seed", options.seed}}}};
  if (options.signatureKey) {
    char key[16];
    // Key 0x1234 becomes "0x00001234", 10 characters and the terminator.
    std::snprintf(key, sizeof key, "0x%08X", *options.signatureKey);
    manifest["signature_file"] = {{"entries", nlohmann::json::array({{{"key", key}, {"text", std::string(128, 's')}}})}};
    manifest["hash_area"] = {{"first_value", 1}, {"first_word", 20}, {"second_word", 48}, {"hash_list", {{"text", std::string(200, 'h')}}}};
  }
  return manifest;
}

std::vector<std::uint8_t> BuildTestImage(const TestImageOptions& options) {
  return updatepack::BuildXbiImage(TestManifest(options), ".").image;
}

std::filesystem::path DevelopmentKey() { return std::filesystem::path(UPDATETOOL_SOURCE_DIR) / "keys/dev/rsa_private.pem"; }

void WriteToolFile(const std::filesystem::path& output, const std::vector<std::uint8_t>& image,
                   const std::vector<std::uint8_t>& program) {
  std::vector<std::uint8_t> file = program;
  // The program's size is also the offset at which the container starts in the finished file.
  const std::vector<std::uint8_t> container =
      updatepack::BuildContainer(image, kContainerTimeStamp, ReadFileText(DevelopmentKey()), program.size());
  file.insert(file.end(), container.begin(), container.end());
  WriteFileBytes(output, file);
  using std::filesystem::perms;
  // Replaces the mode with 0755 on POSIX; the file must exist by now, so this follows the write.
  std::filesystem::permissions(output, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec);
}

}  // namespace testsupport
