#include "IBIntf.h"

#include <QLibrary>

#include <atomic>
#include <memory>

#include "IB.h"
#include "platform/FixedPaths.h"

namespace {

// Windows' "procedure not found" number, so the message keeps its familiar shape.
constexpr int EntryPointMissingCode = 127;

struct Binding {
    std::unique_ptr<QLibrary> library;
    ClientEntryPoints entries;
    int apiLevel = 0;
};

Binding& TheBinding() {
    static Binding binding;
    return binding;
}

// fb_shutdown as a thread that stops the program reads it: published apart from the table,
// which only the binding thread touches.
std::atomic<fb_shutdown_fn> shutdownEntry{nullptr};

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
void Resolve(QLibrary& library, const char* name, Fn& target) {
    QFunctionPointer address = library.resolve(name);
    if (address == nullptr) {
        // The loader's own text varies (and is lost under some tools): name the entry point.
        throw EOSError(EntryPointMissingCode,
                       QStringLiteral("The procedure entry point %1 could not be located in %2.")
                           .arg(QLatin1String(name), library.fileName()));
    }
    target = reinterpret_cast<Fn>(address);
}

// Loads the library and fills a private table; the process-wide table is set only when every
// entry point was found, so a failed binding leaves nothing half-bound.
void BindClientLibrary() {
    Binding& binding = TheBinding();
    auto library = std::make_unique<QLibrary>(ClientLibraryFileName());
    if (!library->load()) {
        return;
    }
    ClientEntryPoints entries;
    int apiLevel = 5;
    try {
        Resolve(*library, "isc_sqlcode", entries.isc_sqlcode);
        Resolve(*library, "isc_interprete", entries.isc_interprete);
        Resolve(*library, "isc_vax_integer", entries.isc_vax_integer);
        Resolve(*library, "isc_attach_database", entries.isc_attach_database);
        Resolve(*library, "isc_detach_database", entries.isc_detach_database);
        Resolve(*library, "isc_drop_database", entries.isc_drop_database);
        Resolve(*library, "isc_start_transaction", entries.isc_start_transaction);
        Resolve(*library, "isc_commit_transaction", entries.isc_commit_transaction);
        Resolve(*library, "isc_rollback_transaction", entries.isc_rollback_transaction);
        Resolve(*library, "isc_dsql_allocate_statement", entries.isc_dsql_allocate_statement);
        Resolve(*library, "isc_dsql_prepare", entries.isc_dsql_prepare);
        Resolve(*library, "isc_dsql_describe", entries.isc_dsql_describe);
        Resolve(*library, "isc_dsql_execute", entries.isc_dsql_execute);
        Resolve(*library, "isc_dsql_fetch", entries.isc_dsql_fetch);
        Resolve(*library, "isc_dsql_free_statement", entries.isc_dsql_free_statement);
        if (library->resolve("isc_rollback_retaining") != nullptr) {
            apiLevel = 6;
            Resolve(*library, "isc_service_attach", entries.isc_service_attach);
            Resolve(*library, "isc_service_detach", entries.isc_service_detach);
            Resolve(*library, "isc_service_query", entries.isc_service_query);
            Resolve(*library, "isc_service_start", entries.isc_service_start);
        } else {
            entries.isc_service_attach = NoServiceAttach;
            entries.isc_service_detach = NoServiceDetach;
            entries.isc_service_query = NoServiceQuery;
            entries.isc_service_start = NoServiceStart;
        }
    } catch (...) {
        library->unload();
        throw;
    }
    entries.fb_shutdown = reinterpret_cast<fb_shutdown_fn>(library->resolve("fb_shutdown"));
    binding.library = std::move(library);
    binding.entries = entries;
    binding.apiLevel = apiLevel;
    shutdownEntry.store(entries.fb_shutdown);
}

}  // namespace

QString ClientLibraryFileName() {
    return FixedPaths::ClientLibrary();
}

int ClientApiLevel() {
    return TheBinding().apiLevel;
}

bool ClientLibraryBound() {
    return TheBinding().library != nullptr;
}

void EnsureClientLibrary() {
    if (!ClientLibraryBound()) {
        BindClientLibrary();
    }
    if (!ClientLibraryBound()) {
        RaiseClientError(ClientErrorKind::ClientLibraryMissing);
    }
}

const ClientEntryPoints& ClientLibrary() {
    if (!ClientLibraryBound()) {
        RaiseClientError(ClientErrorKind::ClientLibraryMissing);
    }
    return TheBinding().entries;
}

void ReleaseClientLibrary() {
    shutdownEntry.store(nullptr);
    Binding& binding = TheBinding();
    if (binding.library) {
        binding.library->unload();
        binding.library.reset();
    }
    binding.entries = ClientEntryPoints{};
    binding.apiLevel = 0;
}

bool ShutdownClientConnections() {
    const fb_shutdown_fn shutdown = shutdownEntry.load();
    if (shutdown == nullptr) {
        return false;
    }
    // The library closes its connections at once; the bound only keeps a stuck close from
    // holding the caller.
    constexpr unsigned TimeoutMs = 3000;
    return shutdown(TimeoutMs, ShutdownReasonSignal) == 0;
}
