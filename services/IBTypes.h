#pragma once
// The client library's C types, declared here so that nothing else includes its header.

#include <cstdint>

using ISC_STATUS = intptr_t;
using ISC_LONG = int;
using FB_API_HANDLE = unsigned int;
using isc_svc_handle = FB_API_HANDLE;
using isc_db_handle = FB_API_HANDLE;
using isc_resv_handle = FB_API_HANDLE;

constexpr int StatusVectorLength = 20;
