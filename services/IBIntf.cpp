#include "IBIntf.h"

#include <QFile>

#include <dlfcn.h>

#include <atomic>

#include "IB.h"
#include "platform/FixedPaths.h"

namespace {

// Windows' "procedure not found" number, so the message keeps its familiar shape.
constexpr int EntryPointMissingCode = 127;

// fb_shutdown's reason for a stop the program asked for on a signal.
constexpr int ShutdownReasonSignal = -5;

ISC_STATUS NoServiceAttach(ISC_STATUS*, unsigned short, const char*, isc_svc_handle*,
                           unsigned short, const char*) {
    RaiseClientError(ClientErrorKind::NeedsVersion6Client, {QStringLiteral("isc_service_attach")});
}

ISC_STATUS NoServiceDetach(ISC_STATUS*, isc_svc_handle*) {
    RaiseClientError(ClientErrorKind::NeedsVersion6Client, {QStringLiteral("isc_service_detach")});
}

ISC_STATUS NoServiceQuery(ISC_STATUS*, isc_svc_handle*, isc_resv_handle*, unsigned short,
                          const char*, unsigned short, const char*, unsigned short, char*) {
    RaiseClientError(ClientErrorKind::NeedsVersion6Client, {QStringLiteral("isc_service_query")});
}

ISC_STATUS NoServiceStart(ISC_STATUS*, isc_svc_handle*, isc_resv_handle*, unsigned short,
                          const char*) {
    RaiseClientError(ClientErrorKind::NeedsVersion6Client, {QStringLiteral("isc_service_start")});
}

template <typename Fn>
Fn Lookup(void* library, const char* name) {
    return reinterpret_cast<Fn>(dlsym(library, name));
}

template <typename Fn>
void Resolve(void* library, const QString& fileName, const char* name, Fn& target) {
    target = Lookup<Fn>(library, name);
    if (target == nullptr) {
        // The loader's own text varies (and is lost under some tools): name the entry point.
        throw EOSError(EntryPointMissingCode,
                       QStringLiteral("The procedure entry point %1 could not be located in %2.")
                           .arg(QLatin1String(name), fileName));
    }
}

}  // namespace

ClientBinding::ClientBinding(QString fileName) : fileName_(std::move(fileName)) {}

ClientBinding::~ClientBinding() {
    Release();
}

// Loads the library and fills a private table; the binding's own table is set only when every
// entry point was found, so a failed binding leaves nothing half-bound. Each binding holds its own
// reference with the loader, so that releasing one leaves the library to the others.
void ClientBinding::Ensure() {
    // When the library is already bound there is nothing to do, so repeated calls cost one check.
    if (Bound()) {
        return;
    }
    const QByteArray file = QFile::encodeName(fileName_);
    // An empty encoded name goes straight to the missing-library error, because dlopen with a null
    // name would hand back the main program. RTLD_LOCAL keeps the library's symbols out of the
    // global namespace.
    void* library = file.isEmpty() ? nullptr : dlopen(file.constData(), RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) {
        RaiseClientError(ClientErrorKind::ClientLibraryMissing);
    }
    ClientEntryPoints entries;
    // The level stays 5 unless the library turns out to have the service calls.
    int apiLevel = 5;
    try {
        Resolve(library, fileName_, "isc_sqlcode", entries.isc_sqlcode);
        Resolve(library, fileName_, "isc_interprete", entries.isc_interprete);
        Resolve(library, fileName_, "isc_vax_integer", entries.isc_vax_integer);
        Resolve(library, fileName_, "isc_attach_database", entries.isc_attach_database);
        Resolve(library, fileName_, "isc_detach_database", entries.isc_detach_database);
        Resolve(library, fileName_, "isc_drop_database", entries.isc_drop_database);
        Resolve(library, fileName_, "isc_start_transaction", entries.isc_start_transaction);
        Resolve(library, fileName_, "isc_commit_transaction", entries.isc_commit_transaction);
        Resolve(library, fileName_, "isc_rollback_transaction", entries.isc_rollback_transaction);
        Resolve(library, fileName_, "isc_dsql_allocate_statement",
                entries.isc_dsql_allocate_statement);
        Resolve(library, fileName_, "isc_dsql_prepare", entries.isc_dsql_prepare);
        Resolve(library, fileName_, "isc_dsql_describe", entries.isc_dsql_describe);
        Resolve(library, fileName_, "isc_dsql_execute", entries.isc_dsql_execute);
        Resolve(library, fileName_, "isc_dsql_fetch", entries.isc_dsql_fetch);
        Resolve(library, fileName_, "isc_dsql_free_statement", entries.isc_dsql_free_statement);
        // The presence of isc_rollback_retaining is the test for a library with service calls.
        // Once it is found, all four service entry points become required.
        if (dlsym(library, "isc_rollback_retaining") != nullptr) {
            apiLevel = 6;
            Resolve(library, fileName_, "isc_service_attach", entries.isc_service_attach);
            Resolve(library, fileName_, "isc_service_detach", entries.isc_service_detach);
            Resolve(library, fileName_, "isc_service_query", entries.isc_service_query);
            Resolve(library, fileName_, "isc_service_start", entries.isc_service_start);
        } else {
            entries.isc_service_attach = NoServiceAttach;
            entries.isc_service_detach = NoServiceDetach;
            entries.isc_service_query = NoServiceQuery;
            entries.isc_service_start = NoServiceStart;
        }
    } catch (...) {
        // The handle is closed before rethrowing, so a failed attempt holds no reference and the
        // next Ensure starts clean.
        dlclose(library);
        throw;
    }
    // fb_shutdown is looked up without Resolve, so its absence leaves null instead of failing the
    // bind.
    entries.fb_shutdown = Lookup<fb_shutdown_fn>(library, "fb_shutdown");
    library_ = library;
    entries_ = entries;
    apiLevel_ = apiLevel;
    // The pointer is published last, through the atomic, for the thread that may call
    // ShutdownConnections.
    shutdown_.store(entries.fb_shutdown);
}

const ClientEntryPoints& ClientBinding::Entries() const {
    if (!Bound()) {
        RaiseClientError(ClientErrorKind::ClientLibraryMissing);
    }
    return entries_;
}

void ClientBinding::Release() {
    // The pointer is cleared first, so a ShutdownConnections that starts now finds nothing to
    // call. The cut mark is also reset for the next binding.
    shutdown_.store(nullptr);
    cut_.store(false);
    if (library_ != nullptr) {
        dlclose(library_);
        library_ = nullptr;
    }
    entries_ = ClientEntryPoints{};
    apiLevel_ = 0;
}

bool ClientBinding::ShutdownConnections() const {
    const std::lock_guard<std::mutex> running(shutdownRunning_);
    const fb_shutdown_fn shutdown = shutdown_.load();
    if (shutdown == nullptr) {
        return false;
    }
    // The mark is set before the call, so ConnectionsCut reports true even when fb_shutdown fails
    // or times out.
    cut_.store(true);
    // The library closes its connections at once; the bound only keeps a stuck close from
    // holding the caller.
    constexpr unsigned TimeoutMs = 3000;
    return shutdown(TimeoutMs, ShutdownReasonSignal) == 0;
}

void ClientBinding::BindAgain() {
    {
        std::unique_lock<std::mutex> users(otherUsersGuard_);
        // The wait blocks until no OtherThreadUse remains; each one's destructor sends the
        // notification.
        otherUsersLeft_.wait(users, [this] { return otherUsers_ == 0; });
    }
    {
        const std::lock_guard<std::mutex> running(shutdownRunning_);
        // The library's shut-down state lives in the library itself: only a fresh load clears it.
        Release();
    }
    // Ensure runs outside the lock. If it throws, the binding stays released and a later Ensure
    // tries again.
    Ensure();
}

ClientBinding::OtherThreadUse::OtherThreadUse(ClientBinding& binding) : binding_(binding) {
    // The count only changes under otherUsersGuard_, so BindAgain's wait sees it consistently.
    const std::lock_guard<std::mutex> users(binding_.otherUsersGuard_);
    ++binding_.otherUsers_;
}

ClientBinding::OtherThreadUse::~OtherThreadUse() {
    {
        const std::lock_guard<std::mutex> users(binding_.otherUsersGuard_);
        --binding_.otherUsers_;
    }
    // The notification comes after the lock is released, so the woken BindAgain need not wait on
    // the lock again.
    binding_.otherUsersLeft_.notify_all();
}

ClientBinding& ProcessClientBinding() {
    // As a function-local static, the binding is built on the first call, initialised once even
    // under concurrent first calls, and destroyed at exit, which releases the library.
    static ClientBinding binding(FixedPaths::ClientLibrary());
    return binding;
}
