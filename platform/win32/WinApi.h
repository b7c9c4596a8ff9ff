#pragma once
// The Windows headers for the Win32 back end. Include it after every
// "platform/..." header: windows.h defines many of our names as macros (CreateFile
// becomes CreateFileW, ERROR_FILE_NOT_FOUND becomes 2L), so our declarations must
// be read first and the function-name macros are removed again here.

#include <cstdint>
#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>
// clang-format on

#undef CreateFile
#undef DeleteFile
#undef CreateDirectory
#undef RemoveDirectory
#undef GetFileAttributes
#undef GetDiskFreeSpace
#undef GetDriveType
#undef GetModuleFileName
#undef CreateProcess
#undef CreateMutex
#undef GetVersionEx
#undef GetPrivateProfileString
#undef GetPrivateProfileInt
#undef WritePrivateProfileString
#undef OutputDebugString
#undef RegisterClass
#undef UnregisterClass
#undef CreateWindowEx
#undef DefWindowProc
#undef GetWindowText
#undef SetWindowText
#undef GetWindowLongPtr
#undef SetWindowLongPtr
#undef PostMessage
#undef PostThreadMessage
#undef SendMessage
#undef GetMessage
#undef PeekMessage
#undef DispatchMessage
#undef RegisterWindowMessage
#undef GetAdaptersAddresses
#undef GetUserDefaultUILanguage

namespace platform::win32 {

// The Windows path as the API takes it (wchar_t and char16_t are both UTF-16 here).
inline const wchar_t* Wide(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}
inline std::u16string FromWide(const wchar_t* text) {
    return text == nullptr ? std::u16string() : std::u16string(reinterpret_cast<const char16_t*>(text));
}
inline std::u16string FromWide(const wchar_t* text, size_t length) {
    return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}
// 100-ns intervals since 1601 to Unix seconds.
inline int64_t UnixSecondsFromFileTime(const FILETIME& time) {
    const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
}

}  // namespace platform::win32
