# Cross build for 64-bit Windows with the MinGW-w64 compilers of the posix thread model (std::thread).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(UPDATETOOL_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${UPDATETOOL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${UPDATETOOL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${UPDATETOOL_MINGW_TRIPLE}-windres)

# Libraries and headers only from the cross tree; programs (code generators) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${UPDATETOOL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One program file each: the C and C++ runtimes and the thread library linked in, no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The runtime's reentrant time functions (localtime_r, gmtime_r), as on POSIX systems.
set(CMAKE_C_FLAGS_INIT "-D_POSIX_THREAD_SAFE_FUNCTIONS=200112L")
set(CMAKE_CXX_FLAGS_INIT "-D_POSIX_THREAD_SAFE_FUNCTIONS=200112L")
