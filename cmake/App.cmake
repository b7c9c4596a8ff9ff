# The application in three layers, each a library that links only what it uses:
# vksettings (the settings record and build strings), vkupdater (the install
# engine under Updater/) and vkapp (every other .cpp at the repository root).
# What differs between a Linux and a Windows executable (the entry, where the
# build strings live, the Windows resources) is in exe/posix or exe/win32.
file(GLOB app_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/*.cpp)
list(FILTER app_sources EXCLUDE REGEX "/(AppSettings|BuiltInKey)\\.cpp$")
if(NOT VK_BUILD_WINDOW)
  set(app_sources)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/BuildStrings.cmake)

if(WIN32)
  set(VK_EXE_BACKEND win32)
else()
  set(VK_EXE_BACKEND posix)
endif()
set(vk_exe_dir ${CMAKE_SOURCE_DIR}/exe/${VK_EXE_BACKEND})

add_library(vksettings STATIC ${CMAKE_SOURCE_DIR}/AppSettings.cpp ${vk_exe_dir}/BuildStringTable.cpp
  ${CMAKE_SOURCE_DIR}/BuiltInKey.cpp)
target_include_directories(vksettings PUBLIC ${VK_SOURCE_ROOT})
target_link_libraries(vksettings PUBLIC commonlib_net platform)
vk_warnings(vksettings)
if(WIN32)
  # The string table travels with the settings: every program that reads the
  # build strings carries them as a resource (a resource object in a static
  # library would never be pulled into a link).
  configure_file(${vk_exe_dir}/strings.rc.in ${CMAKE_BINARY_DIR}/exe/strings.rc @ONLY)
  add_library(vkstrings_resource OBJECT ${CMAKE_BINARY_DIR}/exe/strings.rc)
  target_sources(vksettings INTERFACE $<TARGET_OBJECTS:vkstrings_resource>)
endif()

file(GLOB_RECURSE updater_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Updater/*.cpp)
add_library(vkupdater STATIC ${updater_sources})
target_include_directories(vkupdater PUBLIC ${VK_SOURCE_ROOT})
target_link_libraries(vkupdater PUBLIC vksettings commonlib_net PRIVATE commonlib_telemetry commonlib_download)
vk_warnings(vkupdater)
if(app_sources)
  add_library(vkapp STATIC ${app_sources})
  target_include_directories(vkapp PUBLIC ${VK_SOURCE_ROOT})
  target_link_libraries(vkapp PUBLIC vkupdater vksettings PRIVATE commonlib_telemetry commonlib_download)
  if(TARGET toolkit)
    target_link_libraries(vkapp PUBLIC toolkit)
  endif()
  if(TARGET skin)
    target_link_libraries(vkapp PUBLIC skin)
  endif()
  vk_warnings(vkapp)
endif()
set(VK_EXE_VERSION 1.0.0.4)
if(VK_BUILD_WINDOW AND WIN32)
  # A GUI program (-mwindows: no console) whose entry is wmain (-municode).
  set(vk_manifest ${vk_exe_dir}/vkinstaller.manifest)
  string(REPLACE "." "," vk_version_commas ${VK_EXE_VERSION})
  configure_file(${vk_exe_dir}/vkinstaller.rc.in ${CMAKE_BINARY_DIR}/exe/vkinstaller.rc @ONLY)
  set_source_files_properties(${CMAKE_BINARY_DIR}/exe/vkinstaller.rc PROPERTIES
    OBJECT_DEPENDS "${vk_manifest};${VK_APP_ICON}")
  add_executable(vkinstaller WIN32 ${vk_exe_dir}/main.cpp ${CMAKE_BINARY_DIR}/exe/vkinstaller.rc)
  add_dependencies(vkinstaller app_icon)
  target_link_options(vkinstaller PRIVATE -municode)
  target_link_libraries(vkinstaller PRIVATE vkapp)
  vk_warnings(vkinstaller)
elseif(VK_BUILD_WINDOW)
  add_executable(vkinstaller ${vk_exe_dir}/main.cpp)
  target_link_libraries(vkinstaller PRIVATE vkapp)
  vk_warnings(vkinstaller)
endif()
