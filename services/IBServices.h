#pragma once
// Service components: attach to a database server's service manager, start one action (backup,
// restore, repair) with its start block, and read the action's output one line at a time.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "IBTypes.h"
#include "ParamList.h"

class ClientBinding;
class ByteSink;
class ByteSource;

// The owner/name part of a component; owners do not delete what they own here (C++ owners hold
// their components by value or smart pointer).
class TComponent {
public:
    explicit TComponent(TComponent* owner = nullptr) : owner_(owner) {}
    virtual ~TComponent() = default;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    const QString& Name() const { return name_; }
    void SetName(const QString& name) { name_ = name; }
    TComponent* Owner() const { return owner_; }

private:
    TComponent* owner_;
    QString name_;
};

enum class TProtocol { TCP, SPX, NamedPipe, Local };

enum class TTraceFlag {
    tfQPrepare,
    tfQExecute,
    tfQFetch,
    tfError,
    tfStmt,
    tfConnect,
    tfTransact,
    tfBlob,
    tfService,
    tfMisc
};
using TTraceFlags = uint32_t;

enum class TBackupOption {
    IgnoreChecksums,
    IgnoreLimbo,
    MetadataOnly,
    NoGarbageCollection,
    OldMetadataDesc,
    NonTransportable,
    ConvertExtTables
};
enum class TRestoreOption {
    DeactivateIndexes,
    NoShadow,
    NoValidityCheck,
    OneRelationAtATime,
    Replace,
    CreateNewDB,
    UseAllSpace
};
enum class TValidateOption {
    LimboTransactions,
    CheckDB,
    IgnoreChecksum,
    KillShadows,
    MendDB,
    SweepDB,
    ValidateDB,
    ValidateFull
};
enum class TTransactionGlobalAction {
    CommitGlobal,
    RollbackGlobal,
    RecoverTwoPhaseGlobal,
    NoGlobalAction
};

// Option sets: member i is bit i.
using TBackupOptions = uint32_t;
using TRestoreOptions = uint32_t;
using TValidateOptions = uint32_t;

template <typename E>
constexpr uint32_t Opt(E member) {
    return 1u << static_cast<unsigned>(member);
}
template <typename E>
constexpr bool Has(uint32_t set, E member) {
    return (set & Opt(member)) != 0;
}

// Published codes written into the blocks.
namespace spb {
constexpr uint8_t version = 2;
constexpr uint8_t current_version = 2;
constexpr uint8_t user_name = 28;
constexpr uint8_t sys_user_name = 19;
constexpr uint8_t sys_user_name_enc = 31;
constexpr uint8_t password = 29;
constexpr uint8_t password_enc = 30;
constexpr uint8_t command_line = 105;
constexpr uint8_t dbname = 106;
constexpr uint8_t verbose = 107;
constexpr uint8_t options = 108;
constexpr uint8_t connect_timeout = 57;
constexpr uint8_t dummy_packet_interval = 58;
constexpr uint8_t sql_role_name = 60;
constexpr uint8_t utf8_filename = 118;
constexpr uint8_t bkp_file = 5;
constexpr uint8_t bkp_factor = 6;
constexpr uint8_t bkp_length = 7;
constexpr uint8_t res_buffers = 9;
constexpr uint8_t res_page_size = 10;
constexpr uint8_t res_length = 11;
constexpr uint8_t action_backup = 1;
constexpr uint8_t action_restore = 2;
constexpr uint8_t action_repair = 3;
constexpr uint8_t info_svc_line = 62;
constexpr uint8_t info_end = 1;
}  // namespace spb

// The attach parameter block for the lines of a service parameter list. It says that its texts, and
// the names in the attachment's start blocks, are UTF-8 (as this client writes every text), so the
// client library passes file names to the server as the file system spells them, whatever the
// process's locale.
QByteArray BuildAttachBlock(const QStringList& lines);

// The service manager name for a protocol and server, as the program keeps it.
QString ServiceManagerName(TProtocol protocol, const QString& serverName);

class TIBCustomService : public TComponent {
public:
    // Binds `client` when it is not bound yet (raising as ClientBinding::Ensure does); the
    // component works through it and must not outlive it.
    explicit TIBCustomService(ClientBinding& client, TComponent* owner = nullptr);
    ~TIBCustomService() override;

    ClientBinding& Client() const { return client_; }

    bool Active() const { return serviceHandle_ != 0; }
    void SetActive(bool value);

    const QString& ServerName() const { return serverName_; }
    void SetServerName(const QString& value);

    TProtocol Protocol() const { return protocol_; }
    void SetProtocol(TProtocol value);

    ParamList& Params() { return params_; }
    const ParamList& Params() const { return params_; }
    void SetParams(const QStringList& lines) { params_.SetLines(lines); }

    bool LoginPrompt() const { return loginPrompt_; }
    void SetLoginPrompt(bool value) { loginPrompt_ = value; }

    TTraceFlags TraceFlags() const { return traceFlags_; }
    void SetTraceFlags(TTraceFlags value) { traceFlags_ = value; }

    isc_svc_handle ServiceHandle() const { return serviceHandle_; }
    QString ServiceName() const { return ServiceManagerName(protocol_, serverName_); }
    const QByteArray& AttachBlock() const { return attachBlock_; }
    bool AttachBlockStale() const { return attachBlockStale_; }
    bool LibraryBound() const { return libraryBound_; }

protected:
    void AttachService();
    void DetachService();
    void RequireAttached() const;
    void RequireDetached() const;
    void RequireServerName() const;
    // Drops the handle without a detach call (the library refused a call on it).
    void DropHandle() { serviceHandle_ = 0; }
    isc_svc_handle* HandleAddress() { return &serviceHandle_; }
    void Trace(const char* event) const;

private:
    ClientBinding& client_;
    isc_svc_handle serviceHandle_ = 0;
    QString serverName_;
    TProtocol protocol_ = TProtocol::Local;
    ParamList params_;
    bool loginPrompt_ = true;
    TTraceFlags traceFlags_ = 0;
    QByteArray attachBlock_;
    bool attachBlockStale_ = true;
    bool libraryBound_ = false;
};

class TIBControlService : public TIBCustomService {
public:
    using TIBCustomService::TIBCustomService;
    virtual void BuildStartBlock() {}
    void StartAction();

    const QByteArray& StartBlock() const { return startBlock_; }

protected:
    void SendStartBlock();
    void AppendStringArgument(const QString& text, uint8_t code);
    void AppendIntegerArgument(int32_t value, uint8_t code);
    void AppendSwitch(uint8_t code);
    void ResetStartBlock(uint8_t action);

private:
    QByteArray startBlock_;
};

class TIBControlAndQueryService : public TIBControlService {
public:
    using TIBControlService::TIBControlService;

    int CurrentAction() const { return currentAction_; }
    bool OutputEnded() const { return outputEnded_; }
    QString ReadOutputLine();

    int32_t BufferSize() const { return bufferSize_; }
    void SetBufferSize(int32_t value);

    // Streams through the connection (ServiceStreams.cpp).
    //
    // The next piece of an action's raw output (a backup to "stdout"), handed to `sink`; its size,
    // at most BufferSize - 5 bytes. 0 once the server has said that the output is over (then
    // OutputEnded is true): the action has finished and every byte was read.
    qsizetype ReadOutputBytes(ByteSink& sink);
    // Asks the server whether the attachment's action still runs; an error the action left behind
    // comes back as a status error.
    bool ActionRunning();
    // Where the server's requests for input (a restore from "stdin") are answered from while
    // ReadOutputLine runs; null (the initial value) offers none. Not owned: it must outlive the
    // action. Each start forgets what the previous action asked for and was sent, and rewinds the
    // input (ByteSource::Rewind).
    void SetInput(ByteSource* input) { input_ = input; }
    ByteSource* Input() const { return input_; }
    // Bytes sent to the server as input since the last start, and whether the input's end was
    // reached and said.
    qint64 InputSent() const { return inputSent_; }
    bool InputEnded() const { return inputEnded_; }

protected:
    void BeginAction(int action);
    void QueryService();

private:
    // ReadOutputLine while input is offered (ServiceStreams.cpp).
    QString ExchangeInputForLine();
    // The send item that answers the server's last request for input; empty when it asked none.
    QByteArray InputPiece();

    int currentAction_ = 0;
    bool outputEnded_ = false;
    int32_t bufferSize_ = 32000;
    std::vector<char> replyBuffer_;
    QByteArray queryRequest_;
    QByteArray querySend_;  // send items of the next query; empty for all but input
    ByteSource* input_ = nullptr;
    uint32_t inputRequested_ = 0;  // what the server's last reply asked for
    qint64 inputSent_ = 0;
    bool inputEnded_ = false;
};

class TIBBackupRestoreService : public TIBControlAndQueryService {
public:
    using TIBControlAndQueryService::TIBControlAndQueryService;
    bool Verbose() const { return verbose_; }
    void SetVerbose(bool value) { verbose_ = value; }

protected:
    // Lines of a file list: "name" or "name=length"; blank lines skipped.
    void AppendFileList(const QStringList& lines, uint8_t nameCode, uint8_t lengthCode);

private:
    bool verbose_ = false;
};

class TIBBackupService : public TIBBackupRestoreService {
public:
    using TIBBackupRestoreService::TIBBackupRestoreService;
    void BuildStartBlock() override;

    QStringList BackupFile;
    int32_t BlockingFactor = 0;
    QString DatabaseName;
    TBackupOptions Options = 0;
};

class TIBRestoreService : public TIBBackupRestoreService {
public:
    using TIBBackupRestoreService::TIBBackupRestoreService;
    void BuildStartBlock() override;

    QStringList DatabaseName;
    QStringList BackupFile;
    int32_t PageSize = 4096;
    int32_t PageBuffers = 0;
    TRestoreOptions Options = Opt(TRestoreOption::CreateNewDB);
};

class TIBValidationService : public TIBControlAndQueryService {
public:
    using TIBControlAndQueryService::TIBControlAndQueryService;
    void BuildStartBlock() override;

    QString DatabaseName;
    TValidateOptions Options = 0;
    TTransactionGlobalAction GlobalAction = TTransactionGlobalAction::CommitGlobal;
};

// Shuts a database down completely: no attachment at all is allowed afterwards, not even the
// administrator's, and any it has is ended at once. The action ends when the output does.
class TIBShutdownService : public TIBControlAndQueryService {
public:
    using TIBControlAndQueryService::TIBControlAndQueryService;
    void BuildStartBlock() override;

    QString DatabaseName;
};

// Brings a database that was shut down back to normal use: every attachment is allowed again. The
// server refuses it for a database that is in normal use already.
class TIBOnlineService : public TIBControlAndQueryService {
public:
    using TIBControlAndQueryService::TIBControlAndQueryService;
    void BuildStartBlock() override;

    QString DatabaseName;
};

// The process-wide trace hook; writes only for components tracing tfService.
class TIBSQLMonitorHook {
public:
    static TIBSQLMonitorHook& Instance();

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled) { enabled_ = enabled; }
    TTraceFlags Flags() const { return flags_; }
    void SetFlags(TTraceFlags flags) { flags_ = flags; }
    // Where the lines go; the program's log (qInfo) when none is set.
    void SetChannel(std::function<void(const QString&)> channel) { channel_ = std::move(channel); }

    void ServiceNotification(const TIBCustomService& service, const char* event) const;

private:
    TIBSQLMonitorHook() = default;

    bool enabled_ = true;
    TTraceFlags flags_ = (1u << 10) - 1;  // all ten
    std::function<void(const QString&)> channel_;
};
