# Reads the key directory at configure time and turns it into a source file of constants.
# The private key is never read here: only the packager takes it, from its command line.

function(updatetool_hex_array out_var file expected_size)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "Key file missing: ${file}")
  endif()
  file(SIZE "${file}" size)
  if(NOT size EQUAL expected_size)
    message(FATAL_ERROR "${file} holds ${size} bytes, ${expected_size} expected")
  endif()
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  set(${out_var} "${hex}" PARENT_SCOPE)
endfunction()

updatetool_hex_array(UPDATETOOL_AES_KEY "${UPDATE_KEYS_DIR}/aes128.key" 16)
updatetool_hex_array(UPDATETOOL_IV12 "${UPDATE_KEYS_DIR}/iv12.bin" 12)
updatetool_hex_array(UPDATETOOL_XBI_SCRAMBLE "${UPDATE_KEYS_DIR}/xbi_scramble.bin" 31)
if(NOT EXISTS "${UPDATE_KEYS_DIR}/rsa_public.pem")
  message(FATAL_ERROR "Key file missing: ${UPDATE_KEYS_DIR}/rsa_public.pem")
endif()
file(READ "${UPDATE_KEYS_DIR}/rsa_public.pem" UPDATETOOL_RSA_PUBLIC_PEM)
if(UPDATETOOL_RSA_PUBLIC_PEM MATCHES "PRIVATE")
  message(FATAL_ERROR "${UPDATE_KEYS_DIR}/rsa_public.pem holds a private key")
endif()

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${UPDATE_KEYS_DIR}/aes128.key" "${UPDATE_KEYS_DIR}/iv12.bin"
  "${UPDATE_KEYS_DIR}/xbi_scramble.bin" "${UPDATE_KEYS_DIR}/rsa_public.pem")
configure_file("${CMAKE_CURRENT_LIST_DIR}/keys.cpp.in" "${PROJECT_BINARY_DIR}/generated/keys.cpp" @ONLY)
