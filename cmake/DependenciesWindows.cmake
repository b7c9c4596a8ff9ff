# Libraries of the Windows build. libcurl (Schannel), JsonCpp, pugixml and libzip are built
# from Debian's source packages by scripts/setup-windows.sh into build/windows-deps;
# zlib and libgcrypt are Debian's MinGW-w64 packages; fmt is used header-only from
# Debian's headers; GoogleTest is built from the sources Debian ships; the tests'
# cpp-httplib is its source package's header.
file(GLOB VK_WINDOWS_DEPS LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/build/windows-deps/*)
if(NOT VK_WINDOWS_DEPS)
  message(FATAL_ERROR "No Windows dependencies in build/windows-deps: run scripts/setup-windows.sh")
endif()
list(APPEND CMAKE_PREFIX_PATH ${VK_WINDOWS_DEPS})
list(APPEND CMAKE_FIND_ROOT_PATH ${VK_WINDOWS_DEPS})

find_package(Threads REQUIRED)
# Static archives only: the programs must run without DLLs beside them.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(CURL CONFIG REQUIRED)
find_package(jsoncpp CONFIG REQUIRED)
find_package(pugixml CONFIG REQUIRED)
find_package(libzip CONFIG REQUIRED)

find_path(VK_FMT_INCLUDE fmt/printf.h REQUIRED)
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${VK_FMT_INCLUDE}
  INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

find_library(VK_GCRYPT NAMES libgcrypt.a REQUIRED)
find_library(VK_GPG_ERROR NAMES libgpg-error.a REQUIRED)
find_path(VK_GCRYPT_INCLUDE gcrypt.h REQUIRED)
add_library(vk_gcrypt INTERFACE IMPORTED)
# libgcrypt's static archive needs libgpg-error after it and the system's random source.
set_target_properties(vk_gcrypt PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${VK_GCRYPT_INCLUDE}
  INTERFACE_LINK_LIBRARIES "${VK_GCRYPT};${VK_GPG_ERROR};ws2_32;advapi32")

set(VK_CRYPTO_BACKEND gcrypt)
set(VK_CRYPTO_LIBS vk_gcrypt)
set(VK_TLS_LIBS "")
set(VK_JSONCPP_LIBS jsoncpp_static)
set(VK_PUGIXML_LIBS pugixml::static)
# libzip's static archive needs zlib after it and the system's hashes (bcrypt).
set(VK_LIBZIP_LIBS libzip::zip ZLIB::ZLIB bcrypt advapi32)

if(VK_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  include(GoogleTest)
  # The tests' HTTP servers: cpp-httplib's header from its source package, on Winsock.
  find_path(VK_HTTPLIB_INCLUDE httplib.h REQUIRED)
  add_library(cpp-httplib INTERFACE IMPORTED)
  set_target_properties(cpp-httplib PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${VK_HTTPLIB_INCLUDE}
    INTERFACE_LINK_LIBRARIES "ws2_32")
endif()
