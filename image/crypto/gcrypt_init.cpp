#include "image/crypto/gcrypt_init.h"

#include <gcrypt.h>

#include <cstdarg>
#include <cstdio>

namespace lumac {
namespace {

// libgcrypt's notes are not for the programs' users (its Windows entropy gatherer advises on every run
// to enable the disk statistics); its warnings and errors still reach stderr.
void LogWarningsAndErrors(void*, int level, const char* format, va_list args) {
  if (level < GCRY_LOG_WARN || level > GCRY_LOG_BUG) return;
  std::vfprintf(stderr, format, args);
}

}  // namespace

void EnsureGcrypt() {
  // The primitives hold no secrets beyond the caller's own buffers: no secure memory pool.
  static const bool ready = [] {
    gcry_set_log_handler(&LogWarningsAndErrors, nullptr);
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)ready;
}

}  // namespace lumac
