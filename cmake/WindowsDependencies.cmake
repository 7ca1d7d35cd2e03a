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
