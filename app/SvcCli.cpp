#include "SvcCli.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QString>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "jobs/BackupCounts.h"
#include "jobs/BackupProof.h"
#include "jobs/BackupSeries.h"
#include "jobs/DatabaseState.h"
#include "jobs/SafeBackup.h"
#include "jobs/SafeRestore.h"
#include "jobs/TerminalProgress.h"
#include "platform/Clock.h"
#include "services/ClientNames.h"
#include "services/IB.h"
#include "services/IBServices.h"

namespace {

class UsageError : public std::exception {
public:
    explicit UsageError(QString message) : message(std::move(message)) {}
    QString message;
};

struct Globals {
    Globals(ClientBinding& binding, const Clock& time) : client(binding), clock(time) {}

    ClientBinding& client;  // what every service and database call goes through
    const Clock& clock;
    QString server;
    std::optional<TProtocol> protocol;
    QString user = qEnvironmentVariable("ISC_USER");
    QString password = qEnvironmentVariable("ISC_PASSWORD");
    bool passwordGiven = false;  // by --password or --password-file
    bool verbose = false;
};

const QString PasswordOption = QStringLiteral("--password");
const QString PasswordFileOption = QStringLiteral("--password-file");

// The first line of the password file, "-" being standard input. A file that other users can
// read is refused: a scheduled job would otherwise go on leaking the password unnoticed.
QString ReadPasswordFile(const QString& name) {
    const bool fromInput = name == QLatin1String("-");
    const int fd =
        fromInput ? STDIN_FILENO : open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw UsageError(QStringLiteral("cannot read the password file %1: %2")
                             .arg(name, QString::fromLocal8Bit(std::strerror(errno))));
    }
    struct Closer {
        int fd;
        bool own;
        ~Closer() {
            if (own) {
                close(fd);
            }
        }
    } closer{fd, !fromInput};
    if (fromInput && isatty(fd)) {
        // Typed on a terminal it would show on the screen.
        throw UsageError(QStringLiteral(
            "--password-file - reads the password from a pipe or a redirected file, not from a "
            "terminal"));
    }
    struct stat info {};
    if (!fromInput && fstat(fd, &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        throw UsageError(
            QStringLiteral("the password file %1 can be read by other users (mode %2); make it "
                           "private: chmod 600 %1")
                .arg(name, QString::number(info.st_mode & 07777, 8)));
    }
    constexpr qsizetype MaxLine = 4096;
    QByteArray line;
    char c = 0;
    for (;;) {
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || c == '\n') {
            break;
        }
        if (line.size() >= MaxLine) {
            throw UsageError(
                QStringLiteral("the first line of the password file %1 is too long").arg(name));
        }
        line.append(c);
    }
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    if (line.isEmpty()) {
        throw UsageError(
            QStringLiteral("the password file %1 holds no password on its first line").arg(name));
    }
    return QString::fromUtf8(line);
}

void Print(FILE* stream, const QString& text) {
    // Messages separate their lines with carriage returns; a terminal wants line feeds.
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QByteArray bytes = lines.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

int32_t PositiveNumber(const QString& option, const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok || value < 0) {
        throw UsageError(
            QStringLiteral("%1 takes a number of 0 or more, not '%2'").arg(option, text));
    }
    return value;
}

// Action arguments: positionals in order, the switches the action knows, and the values of its
// options that take one.
struct ActionArgs {
    QStringList positionals;
    QStringList switches;
    QHash<QString, QString> values;

    bool Has(const char* option) const { return switches.contains(QLatin1String(option)); }
    std::optional<QString> Value(const char* option) const {
        const auto it = values.constFind(QLatin1String(option));
        return it == values.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
};

ActionArgs ParseAction(const QStringList& args, int start, const QStringList& known,
                       const QStringList& withValue = {}) {
    ActionArgs result;
    for (int i = start; i < args.size(); ++i) {
        const QString& a = args[i];
        if (withValue.contains(a)) {
            if (i + 1 >= args.size()) {
                throw UsageError(QStringLiteral("%1 needs a value").arg(a));
            }
            if (result.values.contains(a)) {
                throw UsageError(QStringLiteral("%1 given twice").arg(a));
            }
            result.values.insert(a, args[++i]);
        } else if (a.startsWith(QLatin1String("--"))) {
            if (!known.contains(a)) {
                throw UsageError(QStringLiteral("unknown option for this action: %1").arg(a));
            }
            result.switches << a;
        } else {
            result.positionals << a;
        }
    }
    return result;
}

// An action's switches that each add one option of its service: the one list of them, from which
// both the parser's known switches and the options come.
template <typename Option>
struct OptionSwitch {
    const char* name;
    Option option;
};

constexpr OptionSwitch<TBackupOption> BackupSwitches[] = {
    {"--ignore-checksums", TBackupOption::IgnoreChecksums},
    {"--ignore-limbo", TBackupOption::IgnoreLimbo},
    {"--metadata-only", TBackupOption::MetadataOnly},
    {"--no-garbage-collection", TBackupOption::NoGarbageCollection},
    {"--non-transportable", TBackupOption::NonTransportable},
    {"--convert-ext-tables", TBackupOption::ConvertExtTables}};

constexpr OptionSwitch<TRestoreOption> RestoreSwitches[] = {
    {"--replace", TRestoreOption::Replace},
    {"--deactivate-indexes", TRestoreOption::DeactivateIndexes},
    {"--no-validity", TRestoreOption::NoValidityCheck},
    {"--one-at-a-time", TRestoreOption::OneRelationAtATime},
    {"--no-shadow", TRestoreOption::NoShadow}};

constexpr OptionSwitch<TValidateOption> ValidateSwitches[] = {
    {"--full", TValidateOption::ValidateFull},
    {"--check-only", TValidateOption::CheckDB},
    {"--ignore-checksum", TValidateOption::IgnoreChecksum},
    {"--kill-shadows", TValidateOption::KillShadows},
    {"--mend", TValidateOption::MendDB}};

// The switches of `table`, after the action's `others`.
template <typename Option, std::size_t N>
QStringList SwitchNames(const OptionSwitch<Option> (&table)[N], QStringList others = {}) {
    for (const OptionSwitch<Option>& s : table) {
        others << QLatin1String(s.name);
    }
    return others;
}

// The options whose switches were given.
template <typename Option, std::size_t N>
uint32_t SwitchedOptions(const ActionArgs& a, const OptionSwitch<Option> (&table)[N]) {
    uint32_t options = 0;
    for (const OptionSwitch<Option>& s : table) {
        if (a.Has(s.name)) {
            options |= Opt(s.option);
        }
    }
    return options;
}

void Configure(TIBCustomService& service, const Globals& g) {
    const TProtocol protocol =
        g.protocol.value_or(g.server.isEmpty() ? TProtocol::Local : TProtocol::TCP);
    service.SetProtocol(protocol);
    if (protocol != TProtocol::Local) {
        service.SetServerName(g.server);
    }
    service.SetLoginPrompt(false);
    service.Params().SetValue(QStringLiteral("user_name"), g.user);
    service.Params().SetValue(QStringLiteral("password"), g.password);
}

// Reads the action's output to the end, printing each line as it arrives.
void Drain(TIBControlAndQueryService& service, FILE* out) {
    while (!service.OutputEnded()) {
        const QString line = service.ReadOutputLine();
        if (!service.OutputEnded()) {
            Print(out, line);
        }
    }
}

void ExpectPositionals(const ActionArgs& a, int count, const char* what) {
    if (a.positionals.size() != count) {
        throw UsageError(QStringLiteral("expected %1").arg(QLatin1String(what)));
    }
}

// --- Proven, scheduled, rotated backups -------------------------------------------------------

const QChar CR(13);

QString FileNameOf(const QString& path) {
    const qsizetype cut =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

// The database at `path` as the client library reaches it through the service's server.
QString DatabaseLocation(const TIBCustomService& service, const QString& path) {
    if (service.Protocol() == TProtocol::Local) {
        return ClientDatabaseLocation(path);
    }
    return ClientDatabaseLocation(service.ServerName() + QLatin1Char(':') + path);
}

// The log line of a run: when, what, the outcome and how long it took, on one line.
void LogLine(const Globals& g, FILE* stream, const QString& what, const QElapsedTimer& timer) {
    const QDateTime now = g.clock.Now();
    Print(stream, QStringLiteral("%1 quorvex-svc %2; %3 s")
                      .arg(now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate), what,
                           QString::number(static_cast<double>(timer.elapsed()) / 1000.0, 'f', 1)));
}

// "1 tabela", "3 tabelas".
QString Count(qint64 n, const char* one, const char* many) {
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

qint64 TotalRecords(const TableCounts& tables) {
    qint64 total = 0;
    for (const auto& table : tables) {
        total += table.second;
    }
    return total;
}

// A restore reports only the tables that hold records.
int TablesWithRecords(const TableCounts& tables) {
    int count = 0;
    for (const auto& table : tables) {
        count += table.second > 0 ? 1 : 0;
    }
    return count;
}

// Tables a restore of the backup will report (from its counts file, when this computer reaches
// it).
std::optional<int> ExpectedTables(const TIBCustomService& service, const QString& backupFile) {
    if (!ServerIsThisComputer(service)) {
        return std::nullopt;
    }
    try {
        if (const auto counts = ReadBackupCounts(CountsFileFor(backupFile))) {
            return TablesWithRecords(counts->tables);
        }
    } catch (const EBackupCountsError&) {
        // Only the progress line would have used it.
    }
    return std::nullopt;
}

// The server's lines of a run: printed with --verbose, and followed on the terminal's progress
// line (unless the verbose lines go to that terminal themselves).
class ServerLines {
public:
    ServerLines(const Globals& g, FILE* out, FILE* err, std::optional<int> totalTables)
        : verbose_(g.verbose),
          out_(out),
          progress_(g.verbose && isatty(fileno(out)) == 1 ? nullptr : err, totalTables) {}
    void operator()(const QString& line) {
        progress_.Feed(line);
        if (verbose_ && !line.isEmpty()) {
            Print(out_, line);
        }
    }
    // Clears the progress line before the run's own messages.
    void Done() { progress_.Finish(); }
    const TableProgressReader& Reader() const { return progress_.Reader(); }

private:
    bool verbose_;
    FILE* out_;
    TerminalProgress progress_;
};

// A table of records per table: the backup's counts beside the restored ones when both are known.
void PrintCounts(FILE* stream, const std::optional<BackupCounts>& expected,
                 const ProofResult& result) {
    if (!result.counted) {
        return;
    }
    QHash<QString, qint64> restored;
    for (const auto& [table, records] : result.restored) {
        restored.insert(table, records);
    }
    QStringList names;
    if (expected) {
        for (const auto& table : expected->tables) {
            names << table.first;
        }
    }
    for (const auto& table : result.restored) {
        if (!names.contains(table.first)) {
            names << table.first;
        }
    }
    QHash<QString, qint64> backedUp;
    if (expected) {
        for (const auto& [table, records] : expected->tables) {
            backedUp.insert(table, records);
        }
    }
    auto cell = [](const QHash<QString, qint64>& counts, const QString& table) {
        const auto it = counts.constFind(table);
        return it == counts.constEnd() ? QStringLiteral("-") : QString::number(*it);
    };
    constexpr int Width = 12;
    QString text = expected
                       ? QStringLiteral("%1%2  tabela\n")
                             .arg(QStringLiteral("backup"), Width)
                             .arg(QStringLiteral("restaurados"), Width)
                       : QStringLiteral("%1  tabela\n").arg(QStringLiteral("registros"), Width);
    for (const QString& table : names) {
        if (expected) {
            text += QStringLiteral("%1%2  %3\n")
                        .arg(cell(backedUp, table), Width)
                        .arg(cell(restored, table), Width)
                        .arg(table);
        } else {
            text += QStringLiteral("%1  %2\n").arg(cell(restored, table), Width).arg(table);
        }
    }
    text.chop(1);
    Print(stream, text);
}

// What became of the scratch database, for the verdict; empty when the restore's own message
// already said.
QString ScratchFate(const ProofResult& result) {
    for (const QString& line : result.failures) {
        if (line.contains(result.scratch)) {
            return {};
        }
    }
    if (result.scratchLeft.isEmpty()) {
        return result.scratchDropped ? QStringLiteral("O banco de dados de prova %1 foi removido.")
                                           .arg(result.scratch)
                                     : QString();
    }
    return QStringLiteral("O banco de dados de prova %1 não pôde ser removido (%2): remova-o.")
        .arg(result.scratch, result.scratchLeft);
}

// Holds off a second proven backup into the same file while this one is written, proved and put
// in place (the backup's own lock covers only its writing, under another name).
class ProofLock {
public:
    explicit ProofLock(const QString& target) {
        const QString runLock = QStringLiteral("/run/lock");
        const QString folder = (QFileInfo(runLock).isDir() ? runLock : QDir::tempPath()) +
                               QStringLiteral("/quorvex-backup");
        const QByteArray nativeFolder = QFile::encodeName(folder);
        if (mkdir(nativeFolder.constData(), 01777) == 0) {
            // The umask narrowed it; every user's backups take their locks here.
            chmod(nativeFolder.constData(), 01777);
        }
        const QString key = QString::fromLatin1(
            QCryptographicHash::hash(QFile::encodeName(QFileInfo(target).absoluteFilePath()),
                                     QCryptographicHash::Sha1)
                .toHex());
        const QString path = folder + QLatin1Char('/') + key + QStringLiteral(".prova.lock");
        // Read-only is enough for a lock, and opens a lock file another user created.
        fd_ = open(QFile::encodeName(path).constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                   0644);
        if (fd_ < 0) {
            throw EBackupRefused(
                EBackupRefused::Reason::NoLock,
                QStringLiteral("Não foi possível reservar o arquivo de backup (%1: %2); o backup "
                               "não foi feito.")
                    .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        }
        if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            close(fd_);
            fd_ = -1;
            throw EBackupRefused(EBackupRefused::Reason::Busy,
                                 QStringLiteral("Outro backup está gravando e provando o arquivo "
                                                "%1; este backup não foi feito.")
                                     .arg(target));
        }
    }
    ~ProofLock() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    ProofLock(const ProofLock&) = delete;
    ProofLock& operator=(const ProofLock&) = delete;

private:
    int fd_ = -1;
};

// Gives the proven backup its name: over an existing file only when allowed, never over one that
// appeared meanwhile otherwise. Empty on success, else why not.
QString PutInPlace(const QString& from, const QString& to, bool replace) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (replace) {
        return rename(source.constData(), target.constData()) == 0
                   ? QString()
                   : QString::fromLocal8Bit(std::strerror(errno));
    }
    if (renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
        0) {
        return {};
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    // A file system without the exclusive rename: a link fails the same way on a taken name.
    if (link(source.constData(), target.constData()) != 0) {
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    unlink(source.constData());
    return {};
}

int Verify(const Globals& g, const QStringList& args, int start, FILE* out, FILE* err) {
    const ActionArgs a = ParseAction(args, start, {}, {QStringLiteral("--scratch-dir")});
    ExpectPositionals(a, 1, "verify BACKUP_FILE");
    QElapsedTimer timer;
    timer.start();
    TIBRestoreService restore(g.client);
    Configure(restore, g);
    const bool here = ServerIsThisComputer(restore);
    QString file = a.positionals[0];
    if (here && QFileInfo(file).isRelative()) {
        // The server does not share our working folder.
        file = QFileInfo(file).absoluteFilePath();
    }
    const QString what = QStringLiteral("verify %1").arg(file);
    auto refuse = [&](const QString& reason) {
        Print(err, QStringLiteral("Backup NÃO provado: %1").arg(file) + CR + reason);
        LogLine(g, err, what + QStringLiteral(": NÃO provado"), timer);
        return 1;
    };

    std::optional<BackupCounts> counts;
    QString countsNote;
    const QString countsFile = CountsFileFor(file);
    if (here) {
        if (!QFileInfo(file).isFile()) {
            return refuse(QStringLiteral("O arquivo não existe."));
        }
        try {
            counts = ReadBackupCounts(countsFile);
        } catch (const EBackupCountsError& e) {
            return refuse(
                QStringLiteral("O arquivo de contagens não pode ser usado: %1").arg(e.Message()));
        }
        if (counts) {
            // Faults the counts file shows without a restore.
            if (counts->backupName != FileNameOf(file)) {
                return refuse(QStringLiteral("O arquivo de contagens %1 é do backup %2.")
                                  .arg(countsFile, counts->backupName));
            }
            if (!counts->complete) {
                return refuse(QStringLiteral("Segundo o arquivo de contagens %1, o backup não "
                                             "foi concluído.")
                                  .arg(countsFile));
            }
            const qint64 size = QFileInfo(file).size();
            if (counts->size >= 0 && counts->size != size) {
                return refuse(QStringLiteral("O arquivo tem %1 bytes, mas o backup gravou %2: "
                                             "está cortado ou foi alterado.")
                                  .arg(size)
                                  .arg(counts->size));
            }
        } else {
            countsNote = QStringLiteral("Sem arquivo de contagens (%1)").arg(countsFile);
        }
    } else {
        countsNote = QStringLiteral(
            "O arquivo de contagens fica no servidor, fora do alcance "
            "deste computador");
    }

    ServerLines lines(g, out, err, ExpectedTables(restore, file));
    const ProofResult result = ProveBackup(
        restore, file, ProofScratchName(file, a.Value("--scratch-dir").value_or(QString())), counts,
        std::ref(lines));
    lines.Done();
    if (!result.proven) {
        Print(err,
              QStringLiteral("Backup NÃO provado: %1").arg(file) + CR + result.failures.join(CR));
        PrintCounts(err, counts, result);
        if (const QString fate = ScratchFate(result); !fate.isEmpty()) {
            Print(err, fate);
        }
        LogLine(g, err, what + QStringLiteral(": NÃO provado"), timer);
        return 1;
    }
    QString verdict = QStringLiteral("Backup provado: %1").arg(file) + CR +
                      QStringLiteral(
                          "Restaurado por inteiro num banco de dados de prova, que "
                          "ficou em uso, com os índices ativos.");
    if (counts) {
        verdict += CR + QStringLiteral("Cada tabela tem os registros que o backup de %1 gravou.")
                            .arg(counts->time.toString(Qt::ISODate));
    } else {
        verdict += CR + countsNote +
                   QStringLiteral(
                       ": as tabelas têm os registros que a restauração informou, mas "
                       "não foi possível compará-los com os que o backup gravou.");
    }
    Print(out, verdict);
    PrintCounts(out, counts, result);
    if (!result.notice.isEmpty()) {
        Print(err, result.notice);
    }
    Print(result.scratchLeft.isEmpty() ? out : err, ScratchFate(result));
    LogLine(g, out,
            what + QStringLiteral(": provado, %1, %2")
                       .arg(Count(result.restored.size(), "tabela", "tabelas"),
                            Count(TotalRecords(result.restored), "registro", "registros")),
            timer);
    return result.scratchLeft.isEmpty() ? 0 : 1;
}

int Backup(const Globals& g, const QStringList& args, int start, FILE* out, FILE* err) {
    const ActionArgs a = ParseAction(
        args, start,
        SwitchNames(BackupSwitches, {QStringLiteral("--overwrite"), QStringLiteral("--verify")}),
        {QStringLiteral("--keep"), QStringLiteral("--scratch-dir")});
    ExpectPositionals(a, 2, "backup DATABASE BACKUP_FILE");
    const bool verify = a.Has("--verify");
    const bool overwrite = a.Has("--overwrite");
    std::optional<int> keep;
    if (const auto text = a.Value("--keep")) {
        keep = PositiveNumber(QStringLiteral("--keep"), *text);
        if (*keep < 1) {
            throw UsageError(
                QStringLiteral("--keep takes a number of 1 or more: the new backup "
                               "is always kept"));
        }
    }
    if (a.Value("--scratch-dir") && !verify) {
        throw UsageError(QStringLiteral("--scratch-dir goes with --verify"));
    }
    const QString database = a.positionals[0];
    QString target;
    try {
        target = ExpandBackupName(a.positionals[1], g.clock.Now());
    } catch (const EBackupNameError& e) {
        throw UsageError(e.Message());
    }
    TIBBackupService backup(g.client);
    Configure(backup, g);
    backup.DatabaseName = database;
    backup.Options |= SwitchedOptions(a, BackupSwitches);
    const bool here = ServerIsThisComputer(backup);
    if ((verify || keep) && !here) {
        throw UsageError(
            QStringLiteral("--verify and --keep need the backup file on this "
                           "computer: run quorvex-svc on the database server"));
    }

    QElapsedTimer timer;
    timer.start();
    const QString what = QStringLiteral("backup %1 de %2").arg(target, database);
    auto failed = [&](const QString& message) {
        Print(err, message);
        LogLine(g, err,
                what + (keep ? QStringLiteral(": FALHOU; nenhum backup antigo foi removido")
                             : QStringLiteral(": FALHOU")),
                timer);
        return 1;
    };

    std::optional<ProofLock> lock;
    if (verify) {
        try {
            lock.emplace(target);
        } catch (const EBackupRefused& e) {
            return failed(e.Message());
        }
        if (!overwrite && QFileInfo::exists(target)) {
            return failed(QStringLiteral("Já existe um arquivo com o nome %1; o backup não foi "
                                         "feito.")
                              .arg(target) +
                          CR +
                          QStringLiteral("quorvex-svc: --overwrite replaces it, keeping it until "
                                         "the new backup is complete."));
        }
    }
    // The indexes inactive in the source stay so in any restore of its backup.
    const QStringList inactive =
        here ? ReadDatabaseState(g.client, DatabaseLocation(backup, database), g.user, g.password)
                   .inactiveIndexes
             : QStringList();

    // A backup to be proved takes its final name only once proved.
    const QString writeTo = verify ? target + QStringLiteral(".a-provar") : target;
    backup.BackupFile = QStringList{writeTo};
    SafeBackupPolicy policy;
    policy.replaceExisting = verify || overwrite;
    policy.fileOnThisComputer = here;
    ServerLines lines(g, out, err, std::nullopt);
    try {
        RunSafeBackup(backup, policy, std::ref(lines));
        lines.Done();
    } catch (const EBackupRefused& e) {
        lines.Done();
        QString message = e.Message();
        if (e.WhyRefused() == EBackupRefused::Reason::FileExists && !policy.replaceExisting) {
            message += CR + QStringLiteral(
                                "quorvex-svc: --overwrite replaces it, keeping it "
                                "until the new backup is complete.");
        }
        return failed(message);
    } catch (const Exception& e) {
        lines.Done();
        QString message = e.Message();
        if (verify) {
            // The message names the file that was being written; say what became of the name.
            message +=
                CR +
                (QFileInfo::exists(target)
                     ? QStringLiteral("O arquivo %1 não foi alterado.").arg(target)
                     : QStringLiteral("Nenhum arquivo foi gravado com o nome %1.").arg(target));
        }
        return failed(message);
    }
    if (backup.Active()) {
        backup.SetActive(false);
    }

    BackupCounts counts;
    counts.backupName = FileNameOf(target);
    counts.database = database;
    counts.time = g.clock.Now().toUTC();
    counts.size = here ? QFileInfo(writeTo).size() : -1;
    counts.tables = lines.Reader().Tables();
    counts.inactiveIndexes = inactive;
    counts.complete = true;
    QString outcome = QStringLiteral("completo");

    if (verify) {
        TIBRestoreService restore(g.client);
        Configure(restore, g);
        ServerLines proofLines(g, out, err, TablesWithRecords(counts.tables));
        const ProofResult proof =
            // Named after the backup it proves, whose final name waits for the proof.
            ProveBackup(restore, writeTo,
                        ProofScratchName(target, a.Value("--scratch-dir").value_or(QString())),
                        counts, std::ref(proofLines));
        proofLines.Done();
        if (!proof.proven) {
            QFile unproven(writeTo);
            const QString fileFate =
                unproven.remove()
                    ? (QFileInfo::exists(target)
                           ? QStringLiteral("O backup não provado foi removido; o arquivo %1 "
                                            "não foi alterado.")
                                 .arg(target)
                           : QStringLiteral("O backup não provado foi removido; nenhum arquivo "
                                            "foi gravado com o nome %1.")
                                 .arg(target))
                    : QStringLiteral(
                          "O backup não provado %1 não pôde ser removido (%2): não o "
                          "use.")
                          .arg(writeTo, unproven.errorString());
            Print(err, QStringLiteral("O backup não foi concluído: a prova falhou.") + CR +
                           proof.failures.join(CR));
            PrintCounts(err, counts, proof);
            const QString scratchFate = ScratchFate(proof);
            return failed(scratchFate.isEmpty() ? fileFate : scratchFate + CR + fileFate);
        }
        if (!proof.notice.isEmpty()) {
            Print(err, proof.notice);
        }
        if (!proof.scratchLeft.isEmpty()) {
            Print(err, ScratchFate(proof));
        }
        counts.proven = g.clock.Now().toUTC();
        outcome = QStringLiteral("completo e provado");
        // No counts file may describe the old backup as the new one, even for a moment.
        if (overwrite) {
            QFile::remove(CountsFileFor(target));
        }
        if (const QString why = PutInPlace(writeTo, target, overwrite); !why.isEmpty()) {
            return failed(QStringLiteral("O backup foi provado, mas não pôde receber o nome %1 "
                                         "(%2); ele está em %3.")
                              .arg(target, why, writeTo));
        }
    }

    QStringList problems;
    if (here) {
        // An old counts file must never stand for the new backup, not even when this one cannot
        // be written.
        QFile::remove(CountsFileFor(target));
        try {
            WriteBackupCounts(CountsFileFor(target), counts);
        } catch (const EBackupCountsError& e) {
            problems << QStringLiteral(
                            "O arquivo de contagens não foi gravado: %1; sem ele, "
                            "este backup não conta entre os mantidos por --keep.")
                            .arg(e.Message());
        }
    }
    QString rotation;
    if (keep) {
        const RotationResult rotated = RotateSeries(target, database, *keep);
        for (const QString& name : rotated.removed) {
            Print(out, QStringLiteral("Backup antigo removido: %1").arg(name));
        }
        problems << rotated.failures;
        // A backup that could not be deleted is still there.
        rotation =
            QStringLiteral("; mantidos %1, removidos %2")
                .arg(rotated.plan.keep.size() + rotated.plan.remove.size() - rotated.removed.size())
                .arg(rotated.removed.size());
        if (!rotated.plan.ignored.isEmpty() && g.verbose) {
            Print(out, QStringLiteral("Fora da contagem de --keep:") + CR +
                           rotated.plan.ignored.join(CR));
        }
    }
    const QString summary = what +
                            QStringLiteral(": %1, %2, %3, %4 bytes")
                                .arg(outcome, Count(counts.tables.size(), "tabela", "tabelas"),
                                     Count(TotalRecords(counts.tables), "registro", "registros"))
                                .arg(here ? QFileInfo(target).size() : counts.size) +
                            rotation;
    if (!problems.isEmpty()) {
        Print(err, QStringLiteral("O backup %1 está %2, mas:").arg(target, outcome) + CR +
                       problems.join(CR));
        LogLine(g, err, summary + QStringLiteral("; com falhas"), timer);
        return 1;
    }
    LogLine(g, out, summary, timer);
    return 0;
}

int Restore(const Globals& g, const QStringList& args, int start, FILE* out, FILE* err) {
    const ActionArgs a =
        ParseAction(args, start, SwitchNames(RestoreSwitches),
                    {QStringLiteral("--page-size"), QStringLiteral("--page-buffers")});
    ExpectPositionals(a, 2, "restore BACKUP_FILE DATABASE");
    TIBRestoreService restore(g.client);
    Configure(restore, g);
    restore.BackupFile = QStringList{a.positionals[0]};
    restore.DatabaseName = QStringList{a.positionals[1]};
    // Without --page-size the database keeps the page size it was backed up with, as the
    // server's own tools do.
    restore.PageSize = 0;
    if (const auto pageSize = a.Value("--page-size")) {
        restore.PageSize = PositiveNumber(QStringLiteral("--page-size"), *pageSize);
    }
    if (const auto pageBuffers = a.Value("--page-buffers")) {
        restore.PageBuffers = PositiveNumber(QStringLiteral("--page-buffers"), *pageBuffers);
    }
    restore.Options = Opt(TRestoreOption::CreateNewDB) | SwitchedOptions(a, RestoreSwitches);
    restore.SetActive(true);
    ServerLines lines(g, out, err, ExpectedTables(restore, a.positionals[0]));
    const QString notice = RunCheckedRestore(restore, std::ref(lines));
    lines.Done();
    if (restore.Active()) {
        restore.SetActive(false);
    }
    // The database is usable; what is left to say goes where messages go.
    if (!notice.isEmpty()) {
        Print(err, notice);
    }
    return 0;
}

int Repair(const Globals& g, const QStringList& args, int start, FILE* out, bool sweep) {
    const ActionArgs a = sweep ? ParseAction(args, start, {})
                               : ParseAction(args, start, SwitchNames(ValidateSwitches));
    ExpectPositionals(a, 1, sweep ? "sweep DATABASE" : "validate DATABASE");
    TIBValidationService validation(g.client);
    Configure(validation, g);
    validation.DatabaseName = a.positionals[0];
    using O = TValidateOption;
    if (sweep) {
        validation.Options = Opt(O::SweepDB);
    } else {
        validation.Options = Opt(O::ValidateDB) | SwitchedOptions(a, ValidateSwitches);
    }
    validation.SetActive(true);
    validation.StartAction();
    Drain(validation, out);
    validation.SetActive(false);
    return 0;
}

}  // namespace

QString SvcCliUsage() {
    return QStringLiteral(
        "Usage: quorvex-svc [--server HOST] [--protocol tcp|local] [--user NAME]\n"
        "                   [--password-file FILE | --password PASS] [--verbose] ACTION ARGS\n"
        "\n"
        "Runs one action of the Firebird service manager and prints its output as it comes.\n"
        "\n"
        "Actions:\n"
        "  backup   DATABASE BACKUP_FILE [--overwrite] [--verify [--scratch-dir DIR]] [--keep N]\n"
        "           [--ignore-checksums] [--ignore-limbo] [--metadata-only]\n"
        "           [--no-garbage-collection] [--non-transportable] [--convert-ext-tables]\n"
        "  restore  BACKUP_FILE DATABASE [--replace] [--page-size N] [--page-buffers N]\n"
        "           [--deactivate-indexes] [--no-validity] [--one-at-a-time] [--no-shadow]\n"
        "  validate DATABASE [--full] [--check-only] [--ignore-checksum] [--kill-shadows] "
        "[--mend]\n"
        "  sweep    DATABASE\n"
        "  verify   BACKUP_FILE [--scratch-dir DIR]\n"
        "\n"
        "Options:\n"
        "  --server HOST      the database server (default: this computer)\n"
        "  --protocol P       tcp or local; tcp when --server is given, else local\n"
        "  --user NAME        user name (default: ISC_USER)\n"
        "  --password-file F  the password is the first line of the file F, which only its\n"
        "                     owner may read; - reads it from standard input (a pipe)\n"
        "  --password PASS    the password itself (default: ISC_PASSWORD); blanked from the\n"
        "                     process list once the program runs, but seen there until then:\n"
        "                     prefer --password-file\n"
        "  --verbose          print the server's progress lines\n"
        "  --overwrite        replace an existing BACKUP_FILE, once the new backup is complete\n"
        "  --verify           prove the backup by a trial restore before it counts as complete\n"
        "  --scratch-dir DIR  the trial restore's scratch database goes in DIR, as the server\n"
        "                     sees it (default: beside the backup file)\n"
        "  --keep N           after a complete backup, keep the N newest of its series\n"
        "  --page-size N      restore with pages of N bytes (default: the backup's own)\n"
        "  --page-buffers N   the restored database's page buffers (default: the server's)\n"
        "  --help             this text\n"
        "\n"
        "DATABASE and BACKUP_FILE are paths as the server sees them. A restore counts as done\n"
        "only when the server ran it to the end without reporting a failure and the database is\n"
        "online with its indexes active. With --replace the backup file is first restored into\n"
        "a scratch database beside the target, under the same checks, so a backup that would\n"
        "not give a usable database never replaces a good one; the scratch is kept until the\n"
        "replace has passed the checks, and a failure names every database it leaves behind.\n"
        "\n"
        "A backup counts as done only when the server reports that it finished. When the server\n"
        "is this computer, the backup is written beside BACKUP_FILE under a temporary name that\n"
        "becomes BACKUP_FILE only then, so an interrupted backup leaves nothing that looks like\n"
        "one, and an existing BACKUP_FILE is refused unless --overwrite is given; on another\n"
        "computer's disk a failed backup is named as incomplete. A second backup into a file\n"
        "that one is writing is refused.\n"
        "\n"
        "In BACKUP_FILE, {date} stands for the date as yyyy_MM_dd and {time} for the time as\n"
        "HHmmss (no %, so the line goes into a crontab as it is). Beside each backup on this\n"
        "computer, BACKUP_FILE.counts keeps every table's record count as the backup wrote it\n"
        "and a mark that the backup completed. verify restores the backup into a scratch\n"
        "database, checks that the restore completed and left it online with its indexes\n"
        "active and that every table holds as many records as the backup wrote (without a\n"
        "counts file: as many as the restore reported), drops the scratch and prints the\n"
        "verdict. backup --verify does the same before the backup takes its name; a backup\n"
        "that fails the proof is a failed backup. --keep N deletes the backups of the same\n"
        "series (names that differ only in their digits, same folder and extension) beyond\n"
        "the N newest, with their counts files; only a file whose counts file says it is a\n"
        "complete backup of the same database counts, anything else is never deleted, and a\n"
        "failed backup deletes nothing. --verify and --keep need the backup file on this\n"
        "computer. backup and verify end with one log line: the time, what was done, the\n"
        "outcome and how long it took. On a terminal, a progress line shows the table in\n"
        "hand, the tables done, the records so far and the time elapsed.\n"
        "\n"
        "Exit status: 0 on success (for verify: the backup is proven), 1 when the action\n"
        "failed or was refused (also when a complete backup could not be given its counts\n"
        "file or old backups could not be deleted, as its message says), 2 for bad\n"
        "arguments, 128+N when stopped by signal N (SIGINT, SIGTERM, SIGHUP).\n");
}

QStringList TakeArguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const char* const option = "--password";
    const size_t length = std::strlen(option);
    for (int i = 1; i < argc; ++i) {
        char* secret = nullptr;
        if (std::strcmp(argv[i], option) == 0 && i + 1 < argc) {
            secret = argv[i + 1];
        } else if (std::strncmp(argv[i], option, length) == 0 && argv[i][length] == '=') {
            secret = argv[i] + length + 1;
        }
        if (secret != nullptr) {
            std::memset(secret, 0, std::strlen(secret));
        }
    }
    return arguments;
}

int RunSvcCli(ClientBinding& client, const Clock& clock, const QStringList& arguments, FILE* out,
              FILE* err) {
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
        Print(out, SvcCliUsage());
        return 0;
    }
    try {
        Globals g(client, clock);
        int i = 0;
        auto value = [&](const QString& option) {
            if (i + 1 >= arguments.size()) {
                throw UsageError(QStringLiteral("%1 needs a value").arg(option));
            }
            return arguments[++i];
        };
        for (; i < arguments.size(); ++i) {
            const QString& a = arguments[i];
            if (a == QLatin1String("--server")) {
                g.server = value(a);
            } else if (a == QLatin1String("--protocol")) {
                const QString p = value(a).toLower();
                if (p == QLatin1String("tcp")) {
                    g.protocol = TProtocol::TCP;
                } else if (p == QLatin1String("local")) {
                    g.protocol = TProtocol::Local;
                } else {
                    throw UsageError(
                        QStringLiteral("--protocol takes tcp or local, not '%1'").arg(p));
                }
            } else if (a == QLatin1String("--user")) {
                g.user = value(a);
            } else if (a == PasswordOption || a == PasswordFileOption ||
                       a.startsWith(PasswordOption + QLatin1Char('='))) {
                if (g.passwordGiven) {
                    throw UsageError(
                        QStringLiteral("give the password once: --password or "
                                       "--password-file"));
                }
                g.passwordGiven = true;
                if (a == PasswordFileOption) {
                    g.password = ReadPasswordFile(value(a));
                } else if (a == PasswordOption) {
                    g.password = value(a);
                } else {
                    g.password = a.mid(PasswordOption.size() + 1);
                }
            } else if (a == QLatin1String("--verbose")) {
                g.verbose = true;
            } else if (a.startsWith(QLatin1String("-"))) {
                throw UsageError(QStringLiteral("unknown option: %1").arg(a));
            } else {
                break;
            }
        }
        if (i >= arguments.size()) {
            throw UsageError(QStringLiteral("no action given"));
        }
        if (g.protocol == TProtocol::TCP && g.server.isEmpty()) {
            throw UsageError(QStringLiteral("--protocol tcp needs --server"));
        }
        const QString action = arguments[i];
        if (action == QLatin1String("backup")) {
            return Backup(g, arguments, i + 1, out, err);
        }
        if (action == QLatin1String("restore")) {
            return Restore(g, arguments, i + 1, out, err);
        }
        if (action == QLatin1String("verify")) {
            return Verify(g, arguments, i + 1, out, err);
        }
        if (action == QLatin1String("validate")) {
            return Repair(g, arguments, i + 1, out, false);
        }
        if (action == QLatin1String("sweep")) {
            return Repair(g, arguments, i + 1, out, true);
        }
        throw UsageError(QStringLiteral("unknown action: %1").arg(action));
    } catch (const UsageError& e) {
        Print(err, QStringLiteral("quorvex-svc: ") + e.message);
        Print(err, QStringLiteral("Try 'quorvex-svc --help'."));
        return 2;
    } catch (const Exception& e) {
        Print(err, e.Message());
        return 1;
    }
}
