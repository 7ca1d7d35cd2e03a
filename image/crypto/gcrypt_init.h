// libgcrypt wants one initialisation before its first use.
#pragma once

namespace lumac {

// Initialises libgcrypt once (thread-safe); the later calls return at once.
void EnsureGcrypt();

}  // namespace lumac
