#include "image/crypto/gcrypt_init.h"

#include <gcrypt.h>

namespace lumac {

void EnsureGcrypt() {
  // The primitives hold no secrets beyond the caller's own buffers: no secure memory pool.
  static const bool ready = [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)ready;
}

}  // namespace lumac
