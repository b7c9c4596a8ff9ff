// libcurl's header for the portable code of the Windows build, without windows.h.
// curl.h needs only the socket type, fd_set and struct sockaddr; all of windows.h
// (which curl/system.h pulls in on MinGW-w64 for socklen_t) would put its macros
// (ERROR_FILE_NOT_FOUND, CreateFile, INFINITE, ...) and its functions
// (GetTickCount, GetLastError) beside the platform layer's names of the same
// spelling in every file that uses libcurl. So the MinGW-w64 headers that hold
// just those types are included, system.h's few MinGW-w64 definitions are given
// here, and curl.h is told that winsock is in hand.
#pragma once

#include <_bsd_types.h>
#include <basetsd.h>
#include <psdk_inc/_ip_types.h>
#include <psdk_inc/_socket_types.h>
#include <sys/types.h>

struct fd_set;
typedef struct fd_set fd_set;

#define CURLINC_SYSTEM_H
#define CURL_TYPEOF_CURL_OFF_T long long
#define CURL_FORMAT_CURL_OFF_T "I64d"
#define CURL_FORMAT_CURL_OFF_TU "I64u"
#define CURL_SUFFIX_CURL_OFF_T LL
#define CURL_SUFFIX_CURL_OFF_TU ULL
#define CURL_TYPEOF_CURL_SOCKLEN_T int
typedef CURL_TYPEOF_CURL_SOCKLEN_T curl_socklen_t;
typedef CURL_TYPEOF_CURL_OFF_T curl_off_t;
#define CURL_OFF_T_C(Val) Val##LL
#define CURL_OFF_TU_C(Val) Val##ULL

#pragma push_macro("_WINSOCKAPI_")
#ifndef _WINSOCKAPI_
#define _WINSOCKAPI_
#endif
#include_next <curl/curl.h>
#pragma pop_macro("_WINSOCKAPI_")
