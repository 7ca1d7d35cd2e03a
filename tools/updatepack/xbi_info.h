// `updatepack info`: reads an image with the tool's own ReadFileFromHeap and prints its software
// identity (with the labels of the tool log) and the header values an update uses.
#pragma once

#include <cstdio>
#include <string>

namespace updatepack {

// Reads the image in `file` (or, with `container`, the image in the container at the end of `file`) and
// prints what it holds to `out`. Returns the exit code: 0 when the image was read; 1 when it was not,
// after printing "Lib Error %x: %s" with the last error entry's code and message (or, for a container
// that cannot be opened, the reader's messages on standard error).
int RunInfo(const std::string& file, bool container, std::FILE* out);

}  // namespace updatepack
