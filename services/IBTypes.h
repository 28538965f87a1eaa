#pragma once
// The client library's C types, declared here so that nothing else includes its header.

#include <cstdint>

using ISC_STATUS = intptr_t;
using ISC_LONG = int;
using ISC_SHORT = short;
using FB_API_HANDLE = unsigned int;
using isc_svc_handle = FB_API_HANDLE;
using isc_db_handle = FB_API_HANDLE;
using isc_resv_handle = FB_API_HANDLE;
using isc_tr_handle = FB_API_HANDLE;
using isc_stmt_handle = FB_API_HANDLE;

constexpr int StatusVectorLength = 20;

// One column of a statement's output, laid out as the library reads and writes it.
struct XSQLVAR {
    ISC_SHORT sqltype;
    ISC_SHORT sqlscale;
    ISC_SHORT sqlsubtype;
    ISC_SHORT sqllen;
    char* sqldata;
    ISC_SHORT* sqlind;
    ISC_SHORT sqlname_length;
    char sqlname[32];
    ISC_SHORT relname_length;
    char relname[32];
    ISC_SHORT ownname_length;
    char ownname[32];
    ISC_SHORT aliasname_length;
    char aliasname[32];
};

// The descriptor of a statement's columns: a header followed by `sqln` columns.
struct XSQLDA {
    ISC_SHORT version;
    char sqldaid[8];
    ISC_LONG sqldabc;
    ISC_SHORT sqln;
    ISC_SHORT sqld;
    XSQLVAR sqlvar[1];
};

constexpr ISC_SHORT SQLDA_VERSION1 = 1;
