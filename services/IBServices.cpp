/*
 * Builds the byte blocks that the client library's service calls take, and drives one service
 * attachment through them. BuildAttachBlock turns "name=value" parameter lines into the attach
 * block, which TIBCustomService rebuilds only while the parameter list has marked it stale.
 * TIBControlService subclasses fill a start block in BuildStartBlock, and StartAction sends it.
 * TIBControlAndQueryService sends info requests into a reply buffer and reads an action's output
 * one line at a time. The expected order is attach, then start, then read lines; a refused start
 * or query drops the handle, and each successful call is passed to the process-wide trace hook.
 */
#include "IBServices.h"

#include <QDebug>

#include <cstring>
#include <limits>
#include <mutex>

#include "ClientNames.h"
#include "IB.h"
#include "IBIntf.h"
#include "platform/Text.h"

namespace {

// The attach block carries each parameter value's length in a single byte.
constexpr int MaxParamValueBytes = 255;
// 65535 bounds every length or size that is carried as an unsigned 16-bit number: start-block
// texts, the service name, the start block and the buffer size.
constexpr int MaxBlockBytes = std::numeric_limits<uint16_t>::max();

QByteArray Bytes(const QString& text) {
    return text.toUtf8();
}

// Raises ValueTooLong with three arguments in this order: the item's name, its actual byte count
// and the limit.
[[noreturn]] void RaiseTooLong(const QString& what, qsizetype bytes, int limit) {
    RaiseClientError(ClientErrorKind::ValueTooLong,
                     {what, QString::number(bytes), QString::number(limit)});
}

// A name whose written flag is false is still recognised, but BuildAttachBlock refuses it with
// ParamNotSupported; in this table only user_name and password are written into the block.
struct KnownParam {
    const char* name;
    uint8_t code;
    bool written;
};

constexpr KnownParam KnownParams[] = {
    {"user_name", spb::user_name, true},
    {"sys_user_name", spb::sys_user_name, false},
    {"sys_user_name_enc", spb::sys_user_name_enc, false},
    {"password", spb::password, true},
    {"password_enc", spb::password_enc, false},
    {"command_line", spb::command_line, false},
    {"db_name", spb::dbname, false},
    {"verbose", spb::verbose, false},
    {"options", spb::options, false},
    {"connect_timeout", spb::connect_timeout, false},
    {"dummy_packet_interval", spb::dummy_packet_interval, false},
    {"sql_role_name", spb::sql_role_name, false},
};

// Only A-Z are lowered and every other character is left as it is, so "User_Name" becomes
// "user_name" but an accented capital keeps its case.
QString LowerAsciiLetters(const QString& text) {
    QString result = text;
    for (QChar& c : result) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) {
            c = QChar(c.unicode() + ('a' - 'A'));
        }
    }
    return result;
}

// Writes the four bytes least significant first: 0x01020304 appends 04 03 02 01, and -1 appends
// four 0xFF bytes.
void PutInt32(QByteArray& block, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    block.append(static_cast<char>(v & 0xFF));
    block.append(static_cast<char>((v >> 8) & 0xFF));
    block.append(static_cast<char>((v >> 16) & 0xFF));
    block.append(static_cast<char>((v >> 24) & 0xFF));
}

// Base 10 only; empty text, "12x" or a number outside the int range makes toInt fail, and that
// throws EConvertError.
int32_t ToInt32(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok) {
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    }
    return value;
}

}  // namespace

// The block starts with the version byte twice, then the utf8_filename item. Each accepted line
// then adds its code, one length byte and the UTF-8 value, so "Password=ab" appends 29, 2, 'a',
// 'b'.
QByteArray BuildAttachBlock(const QStringList& lines) {
    QByteArray block;
    block.append(static_cast<char>(spb::version));
    block.append(static_cast<char>(spb::current_version));
    block.append(static_cast<char>(spb::utf8_filename));
    // In the code/length/value form the loop writes, this zero gives the utf8_filename item an
    // empty value.
    block.append('\0');
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // A line with no '=' gets an empty name and is skipped, and so is a line such as "=x".
        QString name = eq < 0 ? QString() : line.left(eq);
        if (IsBlank(name)) {
            continue;
        }
        name = LowerAsciiLetters(name);
        // The prefix is stripped only after lowering, so "ISC_SPB_USER_NAME" matches user_name; 8
        // is the length of "isc_spb_".
        if (name.startsWith(QLatin1String("isc_spb_"))) {
            name = name.mid(8);
        }
        const KnownParam* known = nullptr;
        for (const KnownParam& p : KnownParams) {
            if (name == QLatin1String(p.name)) {
                known = &p;
                break;
            }
        }
        // An unknown or refused name raises and abandons the whole block, including the entries
        // already built.
        if (known == nullptr) {
            RaiseClientError(ClientErrorKind::ParamUnknown);
        }
        if (!known->written) {
            RaiseClientError(ClientErrorKind::ParamNotSupported);
        }
        // The value is everything after the first '=', untrimmed, so "password=a=b" sends "a=b"
        // and "password=" sends a zero length.
        const QByteArray value = Bytes(line.mid(eq + 1));
        // One length byte carries the value: a longer one is refused, never cut.
        if (value.size() > MaxParamValueBytes) {
            RaiseTooLong(QLatin1String(known->name), value.size(), MaxParamValueBytes);
        }
        block.append(static_cast<char>(known->code));
        block.append(static_cast<char>(value.size()));
        block.append(value);
        // The running size is checked after each entry, so the raise comes as soon as the block
        // passes 32767 bytes.
        if (block.size() > std::numeric_limits<int16_t>::max()) {
            RaiseTooLong(QStringLiteral("attach block"), block.size(),
                         std::numeric_limits<int16_t>::max());
        }
    }
    return block;
}

// For example, TCP with "db1" gives "db1:service_mgr", and NamedPipe gives "\\db1\service_mgr";
// Local ignores the server name.
QString ServiceManagerName(TProtocol protocol, const QString& serverName) {
    switch (protocol) {
        case TProtocol::TCP:
            return serverName + QStringLiteral(":service_mgr");
        case TProtocol::SPX:
            return serverName + QStringLiteral("@service_mgr");
        case TProtocol::NamedPipe:
            return QStringLiteral("\\\\") + serverName + QStringLiteral("\\service_mgr");
        case TProtocol::Local:
            break;
    }
    return QStringLiteral("service_mgr");
}

// ---- trace hook ----

TIBSQLMonitorHook& TIBSQLMonitorHook::Instance() {
    // Made on first use; the initialisation of a local static holds a process-wide lock.
    static TIBSQLMonitorHook hook;
    return hook;
}

void TIBSQLMonitorHook::ServiceNotification(const TIBCustomService& service,
                                            const char* event) const {
    // tfService is member 8 of TTraceFlag, so its bit is 256.
    const uint32_t serviceFlag = 1u << static_cast<unsigned>(TTraceFlag::tfService);
    // All three checks must pass: the hook is enabled, and both the hook's flags and the
    // component's own flags include tfService.
    if (!enabled_ || (flags_ & serviceFlag) == 0 || (service.TraceFlags() & serviceFlag) == 0) {
        return;
    }
    // A component named "Backup1" attaching gives "Backup1: [Attach]".
    const QString text =
        service.Name() + QStringLiteral(": [") + QLatin1String(event) + QLatin1Char(']');
    if (channel_) {
        channel_(text);
    } else {
        qInfo().noquote() << text;
    }
}

// ---- TIBCustomService ----

TIBCustomService::TIBCustomService(ClientBinding& client, TComponent* owner)
    : TComponent(owner), client_(client) {
    client_.Ensure();
    // Set only after Ensure has returned without raising; the destructor detaches only when it is
    // true.
    libraryBound_ = true;
    // The first hook raises ServiceAttached while a handle is held; the second makes the next
    // AttachService rebuild the attach block.
    params_.SetHooks([this] { RequireDetached(); }, [this] { attachBlockStale_ = true; });
}

TIBCustomService::~TIBCustomService() {
    // Detaches only when a handle is held, so destroying an inactive component makes no library
    // call.
    if (libraryBound_ && Active()) {
        try {
            DetachService();
        } catch (...) {
            // A destructor cannot report; the handle is dropped either way.
        }
    }
}

void TIBCustomService::SetActive(bool value) {
    // Asking for the current state does nothing, so setting true twice does not raise
    // ServiceAttached.
    if (value == Active()) {
        return;
    }
    if (value) {
        AttachService();
    } else {
        DetachService();
    }
}

void TIBCustomService::SetServerName(const QString& value) {
    if (value == serverName_) {
        return;
    }
    // Only a real change needs a detached service; setting the same name again while attached is
    // allowed.
    RequireDetached();
    serverName_ = value;
}

void TIBCustomService::SetProtocol(TProtocol value) {
    if (value == protocol_) {
        return;
    }
    RequireDetached();
    protocol_ = value;
    // Local uses no server name, so the name is cleared; switching back to TCP afterwards needs a
    // new name before RequireServerName lets an attach through.
    if (value == TProtocol::Local) {
        serverName_.clear();
    }
}

void TIBCustomService::RequireAttached() const {
    if (serviceHandle_ == 0) {
        RaiseClientError(ClientErrorKind::ServiceNotAttached);
    }
}

void TIBCustomService::RequireDetached() const {
    if (serviceHandle_ != 0) {
        RaiseClientError(ClientErrorKind::ServiceAttached);
    }
}

void TIBCustomService::RequireServerName() const {
    if (serverName_.isEmpty() && protocol_ != TProtocol::Local) {
        RaiseClientError(ClientErrorKind::ServerNameMissing);
    }
}

void TIBCustomService::AttachService() {
    // The checks and the block rebuild all come before the library call, so a failure in any of
    // them leaves no handle behind.
    RequireDetached();
    RequireServerName();
    if (attachBlockStale_) {
        // Stays stale until a build succeeds, so a failed build is retried on the next attach.
        attachBlock_ = BuildAttachBlock(params_.Lines());
        attachBlockStale_ = false;
    }
    // The length check is made on the UTF-8 bytes of ClientServiceName's result, not on the
    // characters of ServiceName.
    const QByteArray serviceName = Bytes(ClientServiceName(ServiceName()));
    if (serviceName.size() > MaxBlockBytes) {
        RaiseTooLong(QStringLiteral("service name"), serviceName.size(), MaxBlockBytes);
    }
    const ClientEntryPoints& client = client_.Entries();
    const ISC_STATUS result = client.isc_service_attach(
        StatusVector(), static_cast<unsigned short>(serviceName.size()), serviceName.constData(),
        &serviceHandle_, static_cast<unsigned short>(attachBlock_.size()),
        attachBlock_.constData());
    // A positive status is treated as failure here; the handle is reset so that Active stays false
    // before the error is raised.
    if (result > 0) {
        serviceHandle_ = 0;
        RaiseStatusError(client);
    }
    Trace("Attach");
}

void TIBCustomService::DetachService() {
    RequireAttached();
    const ClientEntryPoints& client = client_.Entries();
    const ISC_STATUS result = client.isc_service_detach(StatusVector(), &serviceHandle_);
    // The handle is cleared before the status is checked, so even a failed detach leaves the
    // component inactive, and the error is still raised.
    serviceHandle_ = 0;
    if (result > 0) {
        RaiseStatusError(client);
    }
    Trace("Detach");
}

void TIBCustomService::Trace(const char* event) const {
    TIBSQLMonitorHook::Instance().ServiceNotification(*this, event);
}

// ---- TIBControlService ----

void TIBControlService::StartAction() {
    // The subclass's BuildStartBlock fills the block and SendStartBlock sends it; a
    // BuildStartBlock that writes nothing, like the base one, ends in StartParamsMissing.
    RequireAttached();
    BuildStartBlock();
    SendStartBlock();
}

void TIBControlService::ResetStartBlock(uint8_t action) {
    // The action code becomes the block's first byte, and anything from an earlier, unfinished
    // build is discarded.
    startBlock_.clear();
    startBlock_.append(static_cast<char>(action));
}

// Empty text writes no item at all. "emp.fdb" appends the code, then 7, 0 (the length, low byte
// first), then the seven bytes.
void TIBControlService::AppendStringArgument(const QString& text, uint8_t code) {
    const QByteArray bytes = Bytes(text);
    if (bytes.isEmpty()) {
        return;
    }
    // Two length bytes carry the text: a longer one is refused, never cut.
    if (bytes.size() > MaxBlockBytes) {
        RaiseTooLong(QStringLiteral("service argument %1").arg(code), bytes.size(), MaxBlockBytes);
    }
    startBlock_.append(static_cast<char>(code));
    startBlock_.append(static_cast<char>(bytes.size() & 0xFF));
    startBlock_.append(static_cast<char>((bytes.size() >> 8) & 0xFF));
    startBlock_.append(bytes);
}

void TIBControlService::AppendIntegerArgument(int32_t value, uint8_t code) {
    // The code is followed by four little-endian bytes, so 5 is written as the code, then 05 00 00
    // 00.
    startBlock_.append(static_cast<char>(code));
    PutInt32(startBlock_, value);
}

void TIBControlService::AppendSwitch(uint8_t code) {
    startBlock_.append(static_cast<char>(code));
}

void TIBControlService::SendStartBlock() {
    // The block is taken and cleared before any check, so a refused or failed send leaves nothing
    // behind for the next start.
    const QByteArray block = startBlock_;
    startBlock_.clear();
    if (block.isEmpty()) {
        RaiseClientError(ClientErrorKind::StartParamsMissing);
    }
    if (block.size() > MaxBlockBytes) {
        RaiseTooLong(QStringLiteral("start block"), block.size(), MaxBlockBytes);
    }
    const ClientEntryPoints& client = Client().Entries();
    const ISC_STATUS result =
        client.isc_service_start(StatusVector(), HandleAddress(), nullptr,
                                 static_cast<unsigned short>(block.size()), block.constData());
    if (result > 0) {
        // The handle is forgotten without a detach call; the component reads as inactive and must
        // be attached again.
        DropHandle();
        RaiseStatusError(client);
    }
    Trace("Start");
}

// ---- TIBControlAndQueryService ----

void TIBControlAndQueryService::SetBufferSize(int32_t value) {
    if (value == bufferSize_) {
        return;
    }
    // The smallest reply, an empty line and its end, takes 4 bytes.
    if (value < 4) {
        throw EIBClientError(
            static_cast<int32_t>(ClientErrorKind::ValueTooLong),
            QStringLiteral("BufferSize %1 is too small: a reply needs at least 4 bytes")
                .arg(value));
    }
    // The size travels as an unsigned 16-bit number.
    if (value > MaxBlockBytes) {
        RaiseTooLong(QStringLiteral("BufferSize"), value, MaxBlockBytes);
    }
    bufferSize_ = value;
    // A buffer that already exists is reallocated and zero-filled at the new size, which discards
    // the last reply. Otherwise QueryService allocates it at first use from bufferSize_.
    if (!replyBuffer_.empty()) {
        replyBuffer_.assign(static_cast<size_t>(value), 0);
    }
}

void TIBControlAndQueryService::QueryService() {
    if (queryRequest_.isEmpty()) {
        RaiseClientError(ClientErrorKind::QueryParamsMissing);
    }
    // The request and send items are taken and cleared before the call, so each query uses them
    // only once, even when the call fails. Empty send items are passed as a null pointer.
    const QByteArray request = queryRequest_;
    queryRequest_.clear();
    const QByteArray send = querySend_;
    querySend_.clear();
    if (replyBuffer_.empty()) {
        replyBuffer_.assign(static_cast<size_t>(bufferSize_), 0);
    }
    const ClientEntryPoints& client = Client().Entries();
    const ISC_STATUS result = client.isc_service_query(
        StatusVector(), HandleAddress(), nullptr, static_cast<unsigned short>(send.size()),
        send.isEmpty() ? nullptr : send.constData(), static_cast<unsigned short>(request.size()),
        request.constData(), static_cast<unsigned short>(replyBuffer_.size()), replyBuffer_.data());
    if (result > 0) {
        DropHandle();
        RaiseStatusError(client);
    }
    Trace("Query");
}

QString TIBControlAndQueryService::ReadOutputLine() {
    // Once the server has sent an empty line, later calls return empty without querying again.
    if (outputEnded_) {
        return {};
    }
    // A zero currentAction_ means no action has been begun, so there is nothing to read.
    if (currentAction_ == 0) {
        RaiseClientError(ClientErrorKind::QueryParamsMissing);
    }
    if (input_ != nullptr) {
        return ExchangeInputForLine();
    }
    // Asks for one output line. A reply of "ok" looks like 62, 2, 0, 'o', 'k', 1: the tag, a
    // two-byte length, the text, then info_end at offset 3 + length.
    queryRequest_ = QByteArray(1, static_cast<char>(spb::info_svc_line));
    QueryService();

    const char* reply = replyBuffer_.data();
    const auto size = static_cast<qsizetype>(replyBuffer_.size());
    if (static_cast<uint8_t>(reply[0]) != spb::info_svc_line) {
        RaiseClientError(ClientErrorKind::UnexpectedOutput);
    }
    // isc_vax_integer reads the two bytes least significant first, and the mask keeps the length
    // within 0 to 65535.
    const qsizetype length = Client().Entries().isc_vax_integer(reply + 1, 2) & 0xFFFF;
    // The end byte must lie inside the buffer; a length past it is not read.
    if (3 + length >= size || static_cast<uint8_t>(reply[3 + length]) != spb::info_end) {
        RaiseClientError(ClientErrorKind::UnexpectedOutput);
    }
    // A zero-length line is the server's sign that the output is over.
    if (length == 0) {
        outputEnded_ = true;
        return {};
    }
    outputEnded_ = false;
    // Writing 0 over the end byte terminates the text, and strnlen also stops at any zero byte
    // inside it, so the line is cut there.
    replyBuffer_[static_cast<size_t>(3 + length)] = 0;
    return QString::fromUtf8(reply + 3, static_cast<qsizetype>(strnlen(reply + 3, length)));
}

// ---- action classes ----

void TIBBackupRestoreService::AppendFileList(const QStringList& lines, uint8_t nameCode,
                                             uint8_t lengthCode) {
    // "backup.fbk=2000000" appends the name item and then a 32-bit length item. A length that is
    // not a number throws EConvertError, leaving the block half built.
    for (const QString& line : lines) {
        if (IsBlank(line)) {
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) {
            AppendStringArgument(line, nameCode);
        } else {
            AppendStringArgument(line.left(eq), nameCode);
            AppendIntegerArgument(ToInt32(line.mid(eq + 1)), lengthCode);
        }
    }
}

void TIBBackupService::BuildStartBlock() {
    // The name is checked before BeginAction, so a missing name leaves the current action
    // unchanged.
    if (DatabaseName.isEmpty()) {
        RaiseClientError(ClientErrorKind::StartParamsMissing);
    }
    BeginAction(spb::action_backup);
    ResetStartBlock(spb::action_backup);
    AppendStringArgument(DatabaseName, spb::dbname);
    // The options item is always written, even when it is 0, with bit i standing for TBackupOption
    // member i.
    AppendIntegerArgument(static_cast<int32_t>(Options), spb::options);
    if (Verbose()) {
        AppendSwitch(spb::verbose);
    }
    if (BlockingFactor > 0) {
        AppendIntegerArgument(BlockingFactor, spb::bkp_factor);
    }
    AppendFileList(BackupFile, spb::bkp_file, spb::bkp_length);
}

void TIBRestoreService::BuildStartBlock() {
    BeginAction(spb::action_restore);
    ResetStartBlock(spb::action_restore);
    // The shift sends TRestoreOption member i as bit i + 8, so the default CreateNewDB (member 5,
    // value 32) goes out as 8192.
    AppendIntegerArgument(static_cast<int32_t>(Options << 8), spb::options);
    if (Verbose()) {
        AppendSwitch(spb::verbose);
    }
    // The default PageSize of 4096 is written; a value of 0 or less leaves the item out.
    if (PageSize > 0) {
        AppendIntegerArgument(PageSize, spb::res_page_size);
    }
    if (PageBuffers > 0) {
        AppendIntegerArgument(PageBuffers, spb::res_buffers);
    }
    AppendFileList(BackupFile, spb::bkp_file, spb::bkp_length);
    AppendFileList(DatabaseName, spb::dbname, spb::res_length);
}

void TIBValidationService::BuildStartBlock() {
    BeginAction(spb::action_repair);
    if (DatabaseName.isEmpty()) {
        RaiseClientError(ClientErrorKind::StartParamsMissing);
    }
    ResetStartBlock(spb::action_repair);
    AppendStringArgument(DatabaseName, spb::dbname);

    // The first options item carries SweepDB as 2 and ValidateDB as 1, so both together give 3; it
    // is written only when it is not zero.
    int32_t first = 0;
    if (Has(Options, TValidateOption::SweepDB)) {
        first += 2;
    }
    if (Has(Options, TValidateOption::ValidateDB)) {
        first += 1;
    }
    if (first > 0) {
        AppendIntegerArgument(first, spb::options);
    }

    // The second options item is separate: CheckDB with ValidateFull and without MendDB gives 16 |
    // 128 | 1 = 145.
    int32_t second = 0;
    if (Has(Options, TValidateOption::LimboTransactions)) {
        second |= 8;
    }
    if (Has(Options, TValidateOption::CheckDB)) {
        second |= 16;
    }
    if (Has(Options, TValidateOption::IgnoreChecksum)) {
        second |= 32;
    }
    if (Has(Options, TValidateOption::KillShadows)) {
        second |= 64;
    }
    if (Has(Options, TValidateOption::MendDB)) {
        second |= 4;
    }
    if (Has(Options, TValidateOption::ValidateFull)) {
        second |= 128;
        if (!Has(Options, TValidateOption::MendDB)) {
            second |= 1;
        }
    }
    if (second > 0) {
        AppendIntegerArgument(second, spb::options);
    }
}

void TIBShutdownService::BuildStartBlock() {
    constexpr uint8_t actionProperties = 8;  // isc_action_svc_properties
    constexpr uint8_t shutdownMode = 44;     // isc_spb_prp_shutdown_mode
    constexpr uint8_t modeFull = 3;          // isc_spb_prp_sm_full
    constexpr uint8_t forceShutdown = 41;    // isc_spb_prp_force_shutdown: seconds to wait
    // The block holds the name item, the two switch bytes 44 and 3, and then item 41 with a 32-bit
    // zero.
    if (DatabaseName.isEmpty()) {
        RaiseClientError(ClientErrorKind::StartParamsMissing);
    }
    BeginAction(actionProperties);
    ResetStartBlock(actionProperties);
    AppendStringArgument(DatabaseName, spb::dbname);
    AppendSwitch(shutdownMode);
    AppendSwitch(modeFull);
    AppendIntegerArgument(0, forceShutdown);
}

void TIBOnlineService::BuildStartBlock() {
    constexpr uint8_t actionProperties = 8;  // isc_action_svc_properties
    constexpr uint8_t onlineMode = 45;       // isc_spb_prp_online_mode
    constexpr uint8_t modeNormal = 0;        // isc_spb_prp_sm_normal
    // After the name item, the block ends with the two switch bytes 45 and 0.
    if (DatabaseName.isEmpty()) {
        RaiseClientError(ClientErrorKind::StartParamsMissing);
    }
    BeginAction(actionProperties);
    ResetStartBlock(actionProperties);
    AppendStringArgument(DatabaseName, spb::dbname);
    AppendSwitch(onlineMode);
    AppendSwitch(modeNormal);
}
