// Another library's AES-CBC (with the usual block padding when `pad`) and SHA-1, against which the
// lumac_ code is compared: libcrypto on Linux, libgcrypt in the Windows build.
#pragma once

#include "tests/image/lumac_test_util.h"

namespace lumactest {

Bytes ReferenceCbc(const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt, bool pad);
Bytes ReferenceSha1(const Bytes& data);

}  // namespace lumactest
