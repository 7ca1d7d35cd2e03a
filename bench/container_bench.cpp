// Opening a container that holds a 16 MiB image: the tool's reader against the same work done by
// OpenSSL's command-line tools (decrypt, digest, verify) on the same bytes. Also reports the reader's
// peak memory against the image size.
#include <benchmark/benchmark.h>
#include <openssl/rand.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/container.h"
#include "image/keys.h"
#include "tools/updatepack/container_writer.h"

namespace {

// Builds one signed, encrypted container on first use and times two ways of opening it: the tool's
// own reader in process, and a shell pipeline of openssl commands over the container's parts cut
// out into files. Both report throughput against the same image size, so their rates compare
// directly. The memory benchmark starts this executable again, and main then takes the --peak
// branch and prints one number instead of running benchmarks.
constexpr std::size_t kImageSize = 16u << 20;

std::string Hex(const std::uint8_t* bytes, std::size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    // High nibble first, so 0xAF becomes "af" and 16 bytes give the 32 digits passed to openssl
    // for -K and -iv.
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

void WriteBytes(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// A 16 MiB image packed behind a small program, and the container's parts as separate files for the
// command-line pipeline.
struct Fixture {
  std::filesystem::path dir;
  std::filesystem::path package, payload, head, signature, publicKey;
  std::string keyHex, ivHex;

  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("updatetool-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::uint8_t> image(kImageSize);
    RAND_bytes(image.data(), static_cast<int>(image.size()));
    const auto privateKey = updatepack::ReadWholeFile(std::filesystem::path(UPDATE_KEYS_DIR) / "rsa_private.pem");
    const std::vector<std::uint8_t> program(4096, 0x90);
    const auto container = updatepack::BuildContainer(image, 1765000000, {privateKey.begin(), privateKey.end()},
                                                      program.size());
    package = dir / "package";
    updatepack::WriteFileAtomically(package, program, container, std::filesystem::perms::owner_all);

    // The offsets used below: 0 to 5 the head, 10 to 137 the signature, 138 onwards the encrypted
    // payload, with the last 34 bytes left out of it. They must follow the container layout, or
    // the pipeline fails.
    const std::uint8_t* c = container.data();
    head = dir / "head";
    WriteBytes(head, c, 6);
    signature = dir / "signature";
    WriteBytes(signature, c + 10, 128);
    payload = dir / "payload";
    WriteBytes(payload, c + 138, container.size() - 138 - 34);
    publicKey = dir / "public.pem";
    std::ofstream(publicKey) << image::keys::kRsaPublicPem;
    keyHex = Hex(image::keys::kAesKey.data(), 16);
    // The 16-byte IV is put together from bytes 2 to 5 of the container, followed by the 12 fixed
    // bytes.
    std::uint8_t iv[16];
    std::copy(c + 2, c + 6, iv);
    std::copy(image::keys::kIv12.begin(), image::keys::kIv12.end(), iv + 4);
    ivHex = Hex(iv, 16);
  }
  ~Fixture() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Fixture& SharedFixture() {
  // Built by the first benchmark that asks and removed at normal exit. A --peak child never gets
  // here, so it builds no second image.
  static Fixture fixture;
  return fixture;
}

void BM_ToolReader(benchmark::State& state) {
  Fixture& f = SharedFixture();
  for (auto _ : state) {
    image::DecryptedImage decrypted;
    if (!image::ReadUpdateContainer(f.package.string(), decrypted, {})) state.SkipWithError("reader failed");
    benchmark::DoNotOptimize(decrypted.data.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}
BENCHMARK(BM_ToolReader)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpensslCommandLine(benchmark::State& state) {
  Fixture& f = SharedFixture();
  const std::string d = f.dir.string();
  // The signature covers the head followed by the decrypted image, hence the cat before the
  // digest. The && chain makes a failure of any openssl step the command's exit status.
  const std::string command =
      "cd '" + d + "' && openssl enc -d -aes-128-cbc -K " + f.keyHex + " -iv " + f.ivHex +
      " -in payload -out image && cat head image | openssl dgst -sha1 -binary > digest && "
      "openssl pkeyutl -verify -pubin -inkey public.pem -pkeyopt digest:sha1 -in digest -sigfile signature "
      "> /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("openssl pipeline failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}
// Real time is needed because the work happens in child processes, whose CPU time is not counted
// as this thread's.
BENCHMARK(BM_OpensslCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peak resident memory of one reader run in a fresh process (this program started again with
// --peak FILE), as a multiple of the image size.
long PeakGrowthKiB(const char* path) {
  struct rusage before {};
  getrusage(RUSAGE_SELF, &before);
  image::DecryptedImage decrypted;
  if (!image::ReadUpdateContainer(path, decrypted, {})) return -1;
  struct rusage after {};
  getrusage(RUSAGE_SELF, &after);
  return after.ru_maxrss - before.ru_maxrss;
}

void BM_ReaderPeakMemory(benchmark::State& state) {
  Fixture& f = SharedFixture();
  // Uses this process's number because /proc/self would name the shell that popen starts.
  const std::string command = "/proc/" + std::to_string(::getpid()) + "/exe --peak '" + f.package.string() + "'";
  double ratio = 0;
  for (auto _ : state) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    long peakKiB = -1;
    if (pipe == nullptr || std::fscanf(pipe, "%ld", &peakKiB) != 1) peakKiB = -1;
    if (pipe != nullptr) ::pclose(pipe);
    if (peakKiB < 0) state.SkipWithError("reader failed in the child");
    // Growth of 16384 KiB gives 1.0, one image size.
    ratio = static_cast<double>(peakKiB) * 1024.0 / static_cast<double>(kImageSize);
  }
  state.counters["peak_over_image"] = ratio;
}
BENCHMARK(BM_ReaderPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Checked before the benchmark library sees the arguments, as it would reject --peak as
  // unrecognized.
  if (argc == 3 && std::string(argv[1]) == "--peak") {
    std::printf("%ld\n", PeakGrowthKiB(argv[2]));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
