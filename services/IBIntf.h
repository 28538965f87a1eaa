#pragma once
// Run-time binding of the database client library: one table of entry points, resolved in one
// place, published only once every required entry point was found.

#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "IBTypes.h"

extern "C" {
using isc_sqlcode_fn = ISC_LONG (*)(const ISC_STATUS*);
using isc_interprete_fn = ISC_LONG (*)(char*, const ISC_STATUS**);
using isc_vax_integer_fn = ISC_LONG (*)(const char*, short);
using isc_service_attach_fn = ISC_STATUS (*)(ISC_STATUS*, unsigned short, const char*,
                                             isc_svc_handle*, unsigned short, const char*);
using isc_service_detach_fn = ISC_STATUS (*)(ISC_STATUS*, isc_svc_handle*);
using isc_service_query_fn = ISC_STATUS (*)(ISC_STATUS*, isc_svc_handle*, isc_resv_handle*,
                                            unsigned short, const char*, unsigned short,
                                            const char*, unsigned short, char*);
using isc_service_start_fn = ISC_STATUS (*)(ISC_STATUS*, isc_svc_handle*, isc_resv_handle*,
                                            unsigned short, const char*);
using isc_attach_database_fn = ISC_STATUS (*)(ISC_STATUS*, short, const char*, isc_db_handle*,
                                              short, const char*);
using isc_detach_database_fn = ISC_STATUS (*)(ISC_STATUS*, isc_db_handle*);
using isc_drop_database_fn = ISC_STATUS (*)(ISC_STATUS*, isc_db_handle*);
// Takes, per database: its handle's address, the parameter block's length (int) and the block.
using isc_start_transaction_fn = ISC_STATUS (*)(ISC_STATUS*, isc_tr_handle*, short, ...);
using isc_commit_transaction_fn = ISC_STATUS (*)(ISC_STATUS*, isc_tr_handle*);
using isc_rollback_transaction_fn = ISC_STATUS (*)(ISC_STATUS*, isc_tr_handle*);
using isc_dsql_allocate_statement_fn = ISC_STATUS (*)(ISC_STATUS*, isc_db_handle*,
                                                      isc_stmt_handle*);
using isc_dsql_prepare_fn = ISC_STATUS (*)(ISC_STATUS*, isc_tr_handle*, isc_stmt_handle*,
                                           unsigned short, const char*, unsigned short, XSQLDA*);
using isc_dsql_describe_fn = ISC_STATUS (*)(ISC_STATUS*, isc_stmt_handle*, unsigned short, XSQLDA*);
using isc_dsql_execute_fn = ISC_STATUS (*)(ISC_STATUS*, isc_tr_handle*, isc_stmt_handle*,
                                           unsigned short, const XSQLDA*);
using isc_dsql_fetch_fn = ISC_STATUS (*)(ISC_STATUS*, isc_stmt_handle*, unsigned short,
                                         const XSQLDA*);
using isc_dsql_free_statement_fn = ISC_STATUS (*)(ISC_STATUS*, isc_stmt_handle*, unsigned short);
using fb_shutdown_fn = int (*)(unsigned int, const int);
}

struct ClientEntryPoints {
    isc_sqlcode_fn isc_sqlcode = nullptr;
    isc_interprete_fn isc_interprete = nullptr;
    isc_vax_integer_fn isc_vax_integer = nullptr;
    isc_attach_database_fn isc_attach_database = nullptr;
    isc_detach_database_fn isc_detach_database = nullptr;
    isc_drop_database_fn isc_drop_database = nullptr;
    isc_start_transaction_fn isc_start_transaction = nullptr;
    isc_commit_transaction_fn isc_commit_transaction = nullptr;
    isc_rollback_transaction_fn isc_rollback_transaction = nullptr;
    isc_dsql_allocate_statement_fn isc_dsql_allocate_statement = nullptr;
    isc_dsql_prepare_fn isc_dsql_prepare = nullptr;
    isc_dsql_describe_fn isc_dsql_describe = nullptr;
    isc_dsql_execute_fn isc_dsql_execute = nullptr;
    isc_dsql_fetch_fn isc_dsql_fetch = nullptr;
    isc_dsql_free_statement_fn isc_dsql_free_statement = nullptr;
    // Bound to replacements that raise NeedsVersion6Client when the library is too old.
    isc_service_attach_fn isc_service_attach = nullptr;
    isc_service_detach_fn isc_service_detach = nullptr;
    isc_service_query_fn isc_service_query = nullptr;
    isc_service_start_fn isc_service_start = nullptr;
    // Optional: null when the library does not export it.
    fb_shutdown_fn fb_shutdown = nullptr;
};

// One binding of a client library file: loaded on the first Ensure, unloaded by Release or the
// destructor. Every service object and database call is handed the binding it works through.
class ClientBinding {
public:
    explicit ClientBinding(QString fileName);
    ~ClientBinding();
    ClientBinding(const ClientBinding&) = delete;
    ClientBinding& operator=(const ClientBinding&) = delete;

    // The file loaded, as the loader is given it.
    const QString& FileName() const { return fileName_; }

    // Binds the library when no handle is held yet; raises ClientLibraryMissing when there is
    // still none afterwards, or EOSError when an entry point is missing (the handle is then
    // released, so the next call tries again).
    void Ensure();

    // True when the library is bound.
    bool Bound() const { return library_ != nullptr; }

    // 6 when the library offers the service entry points, 5 when it does not, 0 before binding.
    int ApiLevel() const { return apiLevel_; }

    // The bound entry points; raises ClientLibraryMissing when nothing is bound.
    const ClientEntryPoints& Entries() const;

    // Lets go of the library (the loader unloads it once no binding holds it); the next Ensure
    // binds it anew.
    void Release();

    // Closes every connection the library holds (those of any other binding of the same file
    // too: the loader shares one copy), so that a call blocked on one returns at once with an
    // error ("connection shutdown"). Afterwards the library refuses new connections until every
    // binding of it is released and it is bound again. Safe from any thread, also while another
    // thread is inside a call, but not while Release runs. False when nothing is bound or the
    // library has no fb_shutdown.
    bool ShutdownConnections() const;

    // True once ShutdownConnections has cut this binding's connections, until it is bound anew.
    bool ConnectionsCut() const { return cut_.load(); }

    // After ShutdownConnections: waits for it to finish, and for every other thread that said it
    // uses the binding (OtherThreadUse) to be done with it, lets go of the library and binds it
    // anew, so that new connections can be made (the server goes on with what it was asked to do,
    // and what it leaves can still be cleaned up). Every handle made before is void afterwards.
    // Only where no other thread is inside the library unannounced, and no other binding of the
    // same file holds it (the library would stay shut down). Raises as Ensure does.
    void BindAgain();

    // Held by a thread other than the one that binds, for as long as it calls into the library
    // (once bound): BindAgain waits until it is let go. Cut connections make such a thread's
    // calls return at once, so the wait is short.
    class OtherThreadUse {
    public:
        explicit OtherThreadUse(ClientBinding& binding);
        ~OtherThreadUse();
        OtherThreadUse(const OtherThreadUse&) = delete;
        OtherThreadUse& operator=(const OtherThreadUse&) = delete;

    private:
        ClientBinding& binding_;
    };

private:
    QString fileName_;
    void* library_ = nullptr;  // the loader's handle
    ClientEntryPoints entries_;
    int apiLevel_ = 0;
    // fb_shutdown as a thread that stops the program reads it: published apart from the table,
    // which only the binding thread touches.
    std::atomic<fb_shutdown_fn> shutdown_{nullptr};
    mutable std::atomic<bool> cut_{false};
    // Held while fb_shutdown runs, so that BindAgain never unloads the library under it.
    mutable std::mutex shutdownRunning_;
    // The other threads inside the library (OtherThreadUse), and their leaving.
    std::mutex otherUsersGuard_;
    std::condition_variable otherUsersLeft_;
    int otherUsers_ = 0;
};

// The program's own binding, of FixedPaths::ClientLibrary(); only the programs' main functions
// reach for it, and hand it down.
ClientBinding& ProcessClientBinding();
