// The program's command line as UTF-8 texts.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The arguments the program was started with, its own name first, each as UTF-8. On Windows they are
// taken from the process's UTF-16 command line (the C runtime's argv holds them in the ANSI code page,
// which loses every character outside it), and argc/argv are not read; elsewhere they are argv's.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace platform
