// updatepack: builds and opens update packages.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>

#include "image/container.h"
#include "image/program_end.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/program_arguments.h"
#include "platform/program_output.h"
#include "tools/updatepack/container_writer.h"
#include "tools/updatepack/pack_checks.h"
#include "tools/updatepack/utf8_path.h"
#include "tools/updatepack/xbi_builder.h"
#include "tools/updatepack/xbi_info.h"
#include "updatetool_version.h"

namespace {

using updatepack::Utf8Path;

// Writes a message made of its parts; a Windows console gets its characters (paths are UTF-8).
template <typename... Parts>
void Say(std::FILE* stream, const Parts&... parts) {
  std::ostringstream text;
  (text << ... << parts);
  platform::WriteConsoleText(stream, text.str());
}

// The exit status of a usage error: a command line the program does not take, a bad option value.
constexpr int kUsageError = 2;

// The file names are UTF-8 (CLI::ExistingFile would take them in the system's narrow encoding).
const CLI::Validator kExistingFile(
    [](std::string& path) -> std::string {
      const platform::FileStatus status = platform::QueryFileStatus(path.c_str());
      if (!status.exists) return "File does not exist: " + path;
      if (!status.regular) return "Not a regular file: " + path;
      return {};
    },
    "FILE");

// Prints the reasons the tool would not take what is about to be written. Returns whether to go on:
// with none, or with --force (the reasons then are warnings).
bool Proceed(const std::vector<std::string>& reasons, bool force) {
  for (const std::string& reason : reasons) Say(stderr, "updatepack: ", (force ? "warning: " : ""), reason, "\n");
  if (reasons.empty() || force) return true;
  Say(stderr, "updatepack: nothing written (--force writes it anyway)\n");
  return false;
}

std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

int RunContainer(const std::string& tool, const std::string& imageFile, const std::string& key,
                 std::int64_t timeStamp, const std::string& output, bool force, bool dropSignature) {
  if (timeStamp < 0 || timeStamp > 0xFFFFFFFFll) {
    Say(stderr, "updatepack: --time must be between 0 and 4294967295\n");
    return kUsageError;
  }
  std::vector<std::uint8_t> program = updatepack::ReadWholeFile(Utf8Path(tool));
  // A container appended to a signed program would fall outside its signature (and the signer's table
  // would no longer end the file): sign after appending.
  const image::ProgramEnd programEnd = image::FindProgramEnd(program);
  const bool carriesContainer = updatepack::ClassifyFile(program) == updatepack::FileKind::ProgramWithContainer;
  if (programEnd.kind != image::ProgramEndKind::WholeFile) {
    if (!dropSignature) {
      Say(stderr, "updatepack: --tool ", tool,
          " is signed (it carries a certificate table): a container appended to it would break the signature; "
          "append the container to the unsigned program and sign the result, or give --drop-signature to remove "
          "the signature\n");
      return kUsageError;
    }
    if (programEnd.kind != image::ProgramEndKind::CertificateTable) {
      Say(stderr, "updatepack: --tool ", tool,
          ": its certificate table does not end the file; --drop-signature removes only a table that does\n");
      return 1;
    }
    const std::uint64_t removed = updatepack::DropSignature(program, programEnd);
    Say(stderr, "updatepack: --drop-signature: removed the certificate table of ", tool, " (", removed,
        " bytes) and cleared its security directory entry and its header checksum\n");
  }
  std::vector<std::string> reasons;
  const std::vector<std::uint8_t> imageBytes = updatepack::ReadWholeFile(Utf8Path(imageFile));
  const updatepack::FileKind kind = updatepack::ClassifyFile(imageBytes);
  if (kind == updatepack::FileKind::XbiImage) {
    if (const auto refusal = updatepack::ImageReaderRefusal(imageBytes)) {
      reasons.push_back("the tool's reader refuses the image " + imageFile + ": " + refusal->line);
    }
  } else {
    std::string reason = "--image " + imageFile + " is " + updatepack::DescribeKind(kind);
    if (kind == updatepack::FileKind::Manifest) reason += "; build the image first: updatepack image " + imageFile + " -o IMAGE";
    if (kind == updatepack::FileKind::ProgramWithContainer) reason += "; take its image out first: updatepack open " + imageFile + " -o IMAGE";
    reasons.push_back(reason);
  }
  if (const auto mismatch = updatepack::PrivateKeyMismatch(Text(updatepack::ReadWholeFile(Utf8Path(key))),
                                                           image::BuiltInContainerKeys().rsaPublicPem)) {
    reasons.push_back("--key " + key + ": " + *mismatch);
  }
  if (carriesContainer) {
    reasons.push_back("--tool " + tool + " already carries an update container; give the program without one");
  }
  if (!Proceed(reasons, force)) return 1;
  const auto permissions = std::filesystem::status(Utf8Path(tool)).permissions();
  updatepack::WriteContainerFile(program, permissions, Utf8Path(imageFile), Utf8Path(key),
                                 static_cast<std::uint32_t>(timeStamp), Utf8Path(output));
  Say(stdout, "wrote ", output, "\n");
  return 0;
}

int RunOpen(const std::string& file, const std::string& output) {
  if (const auto refusal = updatepack::NoContainerMessage(Utf8Path(file))) {
    Say(stderr, "updatepack: ", *refusal, "\n");
    return 1;
  }
  // The reader's log ends its lines in "\r\n" itself: stdout passes them unchanged (Windows' text
  // mode would make them "\r\r\n").
  platform::PassStandardOutputUnchanged();
  bool lineOpen = false;
  image::ContainerReaderHooks hooks;
  hooks.log = [&](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    lineOpen = !text.empty() && text.back() != '\n';
  };
  image::DecryptedImage decrypted;
  const bool ok = image::ReadUpdateContainer(file, decrypted, hooks);
  if (lineOpen) std::fputs("\r\n", stdout);
  std::fflush(stdout);
  if (!ok) return 1;
  if (!output.empty()) {
    std::vector<std::uint8_t> bytes(decrypted.data.get(), decrypted.data.get() + decrypted.size);
    updatepack::WriteFileAtomically(Utf8Path(output), bytes, {},
                                    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                        std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    Say(stderr, "wrote ", decrypted.size, " bytes to ", output, "\n");
  }
  return 0;
}

int RunImage(const std::string& manifestFile, const std::string& output, bool force) {
  const nlohmann::json manifest = updatepack::ReadManifestFile(Utf8Path(manifestFile));
  const updatepack::XbiBuildResult built = updatepack::BuildXbiImage(manifest, Utf8Path(manifestFile).parent_path());
  // A missing key explains the reader's refusal better than the reader's own message.
  std::vector<std::string> reasons;
  for (const std::string& missing : updatepack::MissingManifestKeys(manifest)) reasons.push_back(manifestFile + ": " + missing);
  if (reasons.empty()) {
    if (const auto refusal = updatepack::ImageReaderRefusal(built.image)) {
      const std::string hint = updatepack::ManifestHintForReaderError(refusal->code);
      reasons.push_back("the tool's reader would refuse this image: " + refusal->line + (hint.empty() ? "" : " (" + hint + ")"));
    }
  }
  if (!Proceed(reasons, force)) return 1;
  updatepack::WriteFileAtomically(Utf8Path(output), built.image, {},
                                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                      std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  Say(stdout, "wrote ", output, ": ", built.image.size(), " bytes (signature file ", built.signatureFileLength,
      ", header ", built.headerLength, ", extension ", built.extensionLength, ", data ", built.dataLength, " in ",
      built.dataBlocks, " blocks)\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"updatepack: builds and opens the update packages of UpdateTool", "updatepack"};
  app.set_version_flag("--version", std::string("updatepack ") + updatetool::kVersion, "print the version and end");
  app.require_subcommand(1);

  std::string tool, imageFile, key, output, openFile, openOutput;
  std::int64_t timeStamp = static_cast<std::int64_t>(std::time(nullptr));
  auto* container = app.add_subcommand("container", "append an update container to a copy of a tool program");
  container->add_option("--tool", tool, "the tool program")->required()->check(kExistingFile);
  container->add_option("--image", imageFile, "the update image (XBI)")->required()->check(kExistingFile);
  container->add_option("--key", key, "RSA private key (PEM, 1024 bits)")->required()->check(kExistingFile);
  container->add_option("--time", timeStamp, "time stamp, seconds since 1970 (default: now)");
  container->add_option("-o,--output", output, "the program with the container")->required();
  bool dropSignature = false;
  container->add_flag("--drop-signature", dropSignature,
                      "take a signed tool program: remove its signature (certificate table) before appending");
  bool force = false;
  container->add_flag("--force", force,
                      "write the container even when the tool would refuse it (an image its reader refuses, a key "
                      "that does not belong to its public key), with a warning");

  auto* open = app.add_subcommand("open", "read a container with the tool's own reader");
  open->add_option("file", openFile, "a program with a container")->required();
  open->add_option("-o,--output", openOutput, "write the decrypted image here");

  std::string manifest, imageOutput, infoFile;
  bool infoContainer = false;
  auto* imageCommand = app.add_subcommand("image", "build an XBI image from a JSON manifest");
  imageCommand->add_option("manifest", manifest, "the manifest (docs/manifest.md)")->required()->check(kExistingFile);
  imageCommand->add_option("-o,--output", imageOutput, "the image to write")->required();
  bool forceImage = false;
  imageCommand->add_flag("--force", forceImage, "write the image even when the tool's reader would refuse it, with a warning");

  auto* info = app.add_subcommand("info", "read an image with the tool's own reader and show what it holds");
  info->add_option("file", infoFile, "an XBI image, or with --container a program with a container")->required();
  info->add_flag("--container", infoContainer, "open the container at the end of the file first");

  // CLI11 takes the arguments without the program's name, last first.
  const std::vector<std::string> arguments = platform::ProgramArguments(argc, argv);
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend() - (arguments.empty() ? 0 : 1));
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : kUsageError;
  }
  try {
    if (*container) return RunContainer(tool, imageFile, key, timeStamp, output, force, dropSignature);
    if (*open) return RunOpen(openFile, openOutput);
    if (*imageCommand) return RunImage(manifest, imageOutput, forceImage);
    if (*info) return updatepack::RunInfo(infoFile, infoContainer, stdout);
  } catch (const std::exception& error) {
    Say(stderr, "updatepack: ", error.what(), "\n");
    return 1;
  }
  return 2;
}
