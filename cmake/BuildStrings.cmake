# What a build of the installer is configured with: the three strings of its
# string table and the host names of the services it talks to. Every value is
# a cache variable, so a real deployment sets them on the cmake command line
# (-DVK_BUILD_CHANNEL=...); the defaults name hosts under the reserved .example
# domain and documentation addresses, which never reach anyone's server.
set(VK_BUILD_CHANNEL "intl" CACHE STRING "String 1: channel (\"intl\" makes an international build)")
set(VK_BUILD_GAME_ID "249" CACHE STRING "String 2: game id, decimal (-1 test, -2 public test)")
set(VK_BUILD_GAME_NAME "StoneAndSkyfall" CACHE STRING "String 3: game name, the window caption")

set(VK_CONFIG_HOST "config.tervola.example" CACHE STRING "Configuration server, domestic builds")
set(VK_CONFIG_HOST_INTL "config.solvane.example" CACHE STRING "Configuration server, international builds")
set(VK_COLLECT_HOST "collect.tervola.example" CACHE STRING "Data-collection service, domestic builds")
set(VK_COLLECT_HOST_INTL "collect.solvane.example" CACHE STRING "Data-collection service, international builds")
set(VK_DOWNLOAD_LOG_HOST "dlog.tervola.example" CACHE STRING "Download-log service (port 8080)")
set(VK_WEB_HOST "www.tervola.example" CACHE STRING "Web service with the protocol list, domestic builds")
set(VK_PROTOCOL_ADDRESS_INTL "192.0.2.80" CACHE STRING "IPv4 address of the protocol list, international builds")
set(VK_ACCOUNT_HOST "account.tervola.example" CACHE STRING "Account web pages, domestic builds")
set(VK_ACCOUNT_HOST_INTL "account.solvane.example" CACHE STRING "Account web pages, international builds")
set(VK_NET_TEST_HOST "nettest.tervola.example" CACHE STRING "Network-test host resolved at start-up")

# The publisher's Ed25519 public key, base64 of its 32 bytes (vk_publisher --keygen
# prints it). Empty: install descriptions are taken unsigned, as they always were.
set(VK_PUBLISHER_KEY "" CACHE STRING "Publisher's Ed25519 public key (base64), empty for none")
string(LENGTH "${VK_PUBLISHER_KEY}" vk_publisher_key_length)
if(NOT (VK_PUBLISHER_KEY STREQUAL "" OR
        (vk_publisher_key_length EQUAL 44 AND VK_PUBLISHER_KEY MATCHES "^[A-Za-z0-9+/]+=$")))
  message(FATAL_ERROR "VK_PUBLISHER_KEY must be the base64 text of a 32-byte Ed25519 public key")
endif()

set(vk_build_string_vars VK_BUILD_CHANNEL VK_BUILD_GAME_ID VK_BUILD_GAME_NAME VK_CONFIG_HOST
  VK_CONFIG_HOST_INTL VK_COLLECT_HOST VK_COLLECT_HOST_INTL VK_DOWNLOAD_LOG_HOST VK_WEB_HOST
  VK_PROTOCOL_ADDRESS_INTL VK_ACCOUNT_HOST VK_ACCOUNT_HOST_INTL VK_NET_TEST_HOST)
foreach(var ${vk_build_string_vars})
  if(${var} MATCHES "[\"\\\\]")
    message(FATAL_ERROR "${var} must not contain a quotation mark or a backslash")
  endif()
  # Only the settings sources see them, so changing one rebuilds two files.
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/AppSettings.cpp ${CMAKE_SOURCE_DIR}/exe/posix/BuildStringTable.cpp
    APPEND PROPERTY COMPILE_DEFINITIONS "${var}=\"${${var}}\"")
endforeach()
# The key has a file of its own (see BuiltInKey.cpp).
set_property(SOURCE ${CMAKE_SOURCE_DIR}/BuiltInKey.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "VK_PUBLISHER_KEY=\"${VK_PUBLISHER_KEY}\"")
