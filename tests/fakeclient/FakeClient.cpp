// A stand-in for the database client library: it records the blocks it is handed and answers
// with scripted replies and status vectors, so the binding and the services can meet a broken
// world. Control functions carry the prefix fake_.

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "services/IBTypes.h"

// C linkage and default visibility keep the symbols under the client library's own unmangled names
// and exported from the shared object.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Everything the fake records, plus its scripted answers. There is one process-wide instance,
// which fake_reset replaces.
struct State {
    std::string serviceName;
    std::string attachBlock;
    std::string startBlock;
    std::string databaseName;
    std::string dpb;
    unsigned queryBufferSize = 0;
    std::deque<std::string> replies;
    std::vector<std::string> sends;  // every query's send items, in order
    std::string failCall;            // the call that answers with the scripted status
    // isc_interprete hands these out one per call, and interpretNext is the next one to give.
    std::vector<std::string> interpretLines;
    size_t interpretNext = 0;
    // isc_sqlcode returns this whatever status vector it is given.
    ISC_LONG sqlCode = 0;
    ISC_STATUS errorCode = 335544472;  // isc_login
    int attaches = 0;
    int detaches = 0;
    int queries = 0;
    int shutdowns = 0;
};

// A function-local static is built on first use, so a call from another file's static initialiser
// still finds a constructed State.
State& S() {
    static State state;
    return state;
}

// Writes the first three status words: 1, 0, 0 on success, and 1, errorCode, 0 returning errorCode
// when `call` is the scripted one. Only one call name fails at a time, and it fails on every call
// until it is reset or rescripted.
ISC_STATUS Outcome(ISC_STATUS* status, const char* call) {
    if (S().failCall == call) {
        status[0] = 1;
        status[1] = S().errorCode;
        status[2] = 0;
        return S().errorCode;
    }
    status[0] = 1;
    status[1] = 0;
    status[2] = 0;
    return 0;
}

}  // namespace

// ---- control ----

FAKE_EXPORT void fake_reset() {
    // Assigning a fresh State clears counters, records, queued replies and the failure script
    // alike.
    S() = State{};
}
// The lines are copied, so the caller's array need not outlive this call. errorCode is left as it
// was.
FAKE_EXPORT void fake_fail(const char* call, ISC_LONG sqlCode, const char* const* lines, int n) {
    S().failCall = call;
    S().sqlCode = sqlCode;
    S().interpretLines.assign(lines, lines + n);
    S().interpretNext = 0;
}
// The length is taken explicitly, so a reply may contain zero bytes. Replies queue first in, first
// out for isc_service_query.
FAKE_EXPORT void fake_push_reply(const char* bytes, int length) {
    S().replies.emplace_back(bytes, static_cast<size_t>(length));
}
// Copies at most `capacity` bytes but returns the full length, so a caller sees truncation when
// the result exceeds capacity. For example, a 10-byte block with capacity 4 copies 4 bytes and
// returns 10. An unknown name gives -1.
FAKE_EXPORT int fake_copy(const char* what, char* out, int capacity) {
    const std::string* source = nullptr;
    const std::string which = what;
    if (which == "service")
        source = &S().serviceName;
    if (which == "attach")
        source = &S().attachBlock;
    if (which == "start")
        source = &S().startBlock;
    if (which == "database")
        source = &S().databaseName;
    if (which == "dpb")
        source = &S().dpb;
    if (source == nullptr)
        return -1;
    const int n = static_cast<int>(source->size());
    std::memcpy(out, source->data(), static_cast<size_t>(n < capacity ? n : capacity));
    return n;
}
// Same copy rule as fake_copy, applied to the index-th recorded send. An index outside the
// recorded sends gives -1.
FAKE_EXPORT int fake_sent(int index, char* out, int capacity) {
    if (index < 0 || static_cast<size_t>(index) >= S().sends.size())
        return -1;
    const std::string& sent = S().sends[static_cast<size_t>(index)];
    const int n = static_cast<int>(sent.size());
    std::memcpy(out, sent.data(), static_cast<size_t>(n < capacity ? n : capacity));
    return n;
}
FAKE_EXPORT int fake_counter(const char* what) {
    const std::string which = what;
    if (which == "attach")
        return S().attaches;
    if (which == "detach")
        return S().detaches;
    if (which == "query")
        return S().queries;
    if (which == "buffer")
        return static_cast<int>(S().queryBufferSize);
    if (which == "shutdown")
        return S().shutdowns;
    // -1 marks an unknown counter name.
    return -1;
}

// ---- the client library's entry points ----

FAKE_EXPORT ISC_LONG isc_sqlcode(const ISC_STATUS*) {
    return S().sqlCode;
}

// Each call copies the next line with its terminator, so the buffer must hold size()+1 bytes. It
// advances the cursor two words and returns the line's length. After the last line it returns 0
// and rewinds, so two lines give their lengths, then 0, then the first again.
FAKE_EXPORT ISC_LONG isc_interprete(char* buffer, const ISC_STATUS** cursor) {
    State& s = S();
    if (s.interpretNext >= s.interpretLines.size()) {
        s.interpretNext = 0;
        return 0;
    }
    const std::string& line = s.interpretLines[s.interpretNext++];
    std::memcpy(buffer, line.c_str(), line.size() + 1);
    *cursor += 2;
    return static_cast<ISC_LONG>(line.size());
}

#ifndef FAKE_NO_VAX_INTEGER
// Little-endian: byte i is shifted left by 8*i, so bytes 0x01 0x02 give 0x0201, which is 513.
// Defining FAKE_NO_VAX_INTEGER leaves this out of the build.
FAKE_EXPORT ISC_LONG isc_vax_integer(const char* p, short length) {
    ISC_LONG value = 0;
    for (int i = 0; i < length; ++i) {
        value |= static_cast<ISC_LONG>(static_cast<unsigned char>(p[i])) << (8 * i);
    }
    return value;
}
#endif

#ifndef FAKE_NO_ROLLBACK_RETAINING
FAKE_EXPORT ISC_STATUS isc_rollback_retaining(ISC_STATUS* status, FB_API_HANDLE*) {
    return Outcome(status, "isc_rollback_retaining");
}
#endif

// Name and parameter block are recorded before the outcome is decided, so a failed attach still
// shows what was sent. The handle is set only on success.
FAKE_EXPORT ISC_STATUS isc_attach_database(ISC_STATUS* status, short nameLength, const char* name,
                                           isc_db_handle* handle, short dpbLength,
                                           const char* dpb) {
    S().databaseName.assign(name, static_cast<size_t>(nameLength));
    S().dpb.assign(dpb, static_cast<size_t>(dpbLength));
    const ISC_STATUS r = Outcome(status, "isc_attach_database");
    if (r == 0)
        *handle = 7;
    return r;
}
// The handle is cleared even when this call is scripted to fail.
FAKE_EXPORT ISC_STATUS isc_detach_database(ISC_STATUS* status, isc_db_handle* handle) {
    *handle = 0;
    return Outcome(status, "isc_detach_database");
}
FAKE_EXPORT ISC_STATUS isc_drop_database(ISC_STATUS* status, isc_db_handle* handle) {
    *handle = 0;
    return Outcome(status, "isc_drop_database");
}

// Transactions and statements: every call succeeds unless scripted to fail; no statement returns
// a row.
FAKE_EXPORT ISC_STATUS isc_start_transaction(ISC_STATUS* status, isc_tr_handle* handle, short,
                                             ...) {
    // The variadic arguments are ignored. The handle becomes non-zero only on success.
    const ISC_STATUS r = Outcome(status, "isc_start_transaction");
    if (r == 0)
        *handle = 11;
    return r;
}
FAKE_EXPORT ISC_STATUS isc_commit_transaction(ISC_STATUS* status, isc_tr_handle* handle) {
    *handle = 0;
    return Outcome(status, "isc_commit_transaction");
}
FAKE_EXPORT ISC_STATUS isc_rollback_transaction(ISC_STATUS* status, isc_tr_handle* handle) {
    *handle = 0;
    return Outcome(status, "isc_rollback_transaction");
}
FAKE_EXPORT ISC_STATUS isc_dsql_allocate_statement(ISC_STATUS* status, isc_db_handle*,
                                                   isc_stmt_handle* handle) {
    const ISC_STATUS r = Outcome(status, "isc_dsql_allocate_statement");
    if (r == 0)
        *handle = 13;
    return r;
}
FAKE_EXPORT ISC_STATUS isc_dsql_prepare(ISC_STATUS* status, isc_tr_handle*, isc_stmt_handle*,
                                        unsigned short, const char*, unsigned short, XSQLDA*) {
    return Outcome(status, "isc_dsql_prepare");
}
FAKE_EXPORT ISC_STATUS isc_dsql_describe(ISC_STATUS* status, isc_stmt_handle*, unsigned short,
                                         XSQLDA* descriptor) {
    // Zero output columns, so the caller finds nothing to fetch.
    if (descriptor != nullptr)
        descriptor->sqld = 0;
    return Outcome(status, "isc_dsql_describe");
}
FAKE_EXPORT ISC_STATUS isc_dsql_execute(ISC_STATUS* status, isc_tr_handle*, isc_stmt_handle*,
                                        unsigned short, const XSQLDA*) {
    return Outcome(status, "isc_dsql_execute");
}
FAKE_EXPORT ISC_STATUS isc_dsql_fetch(ISC_STATUS* status, isc_stmt_handle*, unsigned short,
                                      const XSQLDA*) {
    const ISC_STATUS r = Outcome(status, "isc_dsql_fetch");
    // On success, 100 is returned: the client API's end-of-data code.
    return r == 0 ? 100 : r;
}
FAKE_EXPORT ISC_STATUS isc_dsql_free_statement(ISC_STATUS* status, isc_stmt_handle* handle,
                                               unsigned short) {
    *handle = 0;
    return Outcome(status, "isc_dsql_free_statement");
}

FAKE_EXPORT ISC_STATUS isc_service_attach(ISC_STATUS* status, unsigned short nameLength,
                                          const char* name, isc_svc_handle* handle,
                                          unsigned short blockLength, const char* block) {
    // Attaches are counted only on success, whereas detach below counts every call.
    S().serviceName.assign(name, nameLength);
    S().attachBlock.assign(block, blockLength);
    const ISC_STATUS r = Outcome(status, "isc_service_attach");
    if (r == 0) {
        *handle = 42;
        ++S().attaches;
    }
    return r;
}
FAKE_EXPORT ISC_STATUS isc_service_detach(ISC_STATUS* status, isc_svc_handle* handle) {
    *handle = 0;
    ++S().detaches;
    return Outcome(status, "isc_service_detach");
}
FAKE_EXPORT ISC_STATUS isc_service_start(ISC_STATUS* status, isc_svc_handle*, isc_resv_handle*,
                                         unsigned short length, const char* block) {
    S().startBlock.assign(block, length);
    return Outcome(status, "isc_service_start");
}
FAKE_EXPORT ISC_STATUS isc_service_query(ISC_STATUS* status, isc_svc_handle*, isc_resv_handle*,
                                         unsigned short sendLength, const char* send,
                                         unsigned short, const char*, unsigned short bufferLength,
                                         char* buffer) {
    State& s = S();
    // Every call is counted and its send items recorded, even when it fails; a null send is stored
    // as empty.
    ++s.queries;
    s.sends.emplace_back(send == nullptr ? "" : std::string(send, sendLength));
    s.queryBufferSize = bufferLength;
    const ISC_STATUS r = Outcome(status, "isc_service_query");
    if (r != 0)
        return r;
    std::string reply;
    if (s.replies.empty()) {
        // With no queued reply, this fixed four-byte default is answered.
        reply = std::string("\x3e\x00\x00\x01", 4);
    } else {
        reply = s.replies.front();
        s.replies.pop_front();
    }
    // The copy is cut at the caller's buffer length, and bytes past the reply are left untouched.
    std::memcpy(buffer, reply.data(), reply.size() < bufferLength ? reply.size() : bufferLength);
    return 0;
}

FAKE_EXPORT int fb_shutdown(unsigned int, const int) {
    // Counts each call and always reports success.
    ++S().shutdowns;
    return 0;
}
