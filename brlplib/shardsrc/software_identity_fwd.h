// `SoftwareIdentity`: the record of short texts that describes one piece of phone software. The library
// interface hands it on by pointer only, so a declaration is all it needs.
#pragma once

namespace brl {

struct SoftwareIdentity;

}  // namespace brl
