# The libraries of the Windows cross build.
#
# libgcrypt and libgpg-error are MinGW-w64 builds (static archives in the cross tree). CLI11 and
# nlohmann-json are header-only: their headers come from the build machine, copied into the build tree
# on their own, so that no other header of the build machine's C library reaches the cross compiler.

find_path(GCRYPT_INCLUDE_DIR gcrypt.h REQUIRED)
find_library(GCRYPT_LIBRARY NAMES libgcrypt.a gcrypt REQUIRED)
find_library(GPG_ERROR_LIBRARY NAMES libgpg-error.a gpg-error REQUIRED)
add_library(Gcrypt::Gcrypt INTERFACE IMPORTED)
set_target_properties(Gcrypt::Gcrypt PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${GCRYPT_INCLUDE_DIR}"
  INTERFACE_LINK_LIBRARIES "${GCRYPT_LIBRARY};${GPG_ERROR_LIBRARY};ws2_32")

set(UPDATETOOL_HOST_INCLUDE_DIR /usr/include CACHE PATH
    "The build machine's headers that hold CLI/ and nlohmann/ (header-only libraries)")
set(header_copy "${PROJECT_BINARY_DIR}/host-headers")
foreach(library CLI nlohmann)
  if(NOT EXISTS "${UPDATETOOL_HOST_INCLUDE_DIR}/${library}")
    message(FATAL_ERROR "${UPDATETOOL_HOST_INCLUDE_DIR}/${library} missing: install libcli11-dev and nlohmann-json3-dev")
  endif()
  file(COPY "${UPDATETOOL_HOST_INCLUDE_DIR}/${library}" DESTINATION "${header_copy}")
endforeach()
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${header_copy}")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${header_copy}")

# The tests: GoogleTest built from Debian's sources (package googletest), and Wine to run the programs,
# with one prefix kept in the build tree.
if(UPDATETOOL_TESTS)
  set(UPDATETOOL_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources (package googletest)")
  if(NOT EXISTS "${UPDATETOOL_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "${UPDATETOOL_GOOGLETEST_SOURCE_DIR} missing: install googletest")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Its targets come with the GTest:: names that the installed package has.
  add_subdirectory("${UPDATETOOL_GOOGLETEST_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  set(CMAKE_CROSSCOMPILING_EMULATOR bash "${PROJECT_SOURCE_DIR}/tests/windows/wine_exec.sh"
      "${PROJECT_BINARY_DIR}/wine-prefix")
endif()
