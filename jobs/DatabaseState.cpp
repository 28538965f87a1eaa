/*
 * Reads a database's state and per-table record counts through the client entry points, using
 * small wrappers that own each handle. Attachment holds the database handle, Transaction opens a
 * read-only transaction on it, and Statement holds one statement handle. Query prepares and
 * describes a statement, binds a buffer for each column, and executes it; Next then fetches rows
 * into those buffers for Text and Integer to read. Each query sits in its own block or loop pass,
 * so its statement is freed before the transaction commits. The transaction is declared after the
 * attachment, so it is destroyed first.
 */
#include "DatabaseState.h"

#include <cstring>
#include <vector>

#include "services/DatabaseFile.h"
#include "services/IB.h"
#include "services/IBIntf.h"

namespace {

constexpr unsigned short SqlDialect = 3;
constexpr ISC_STATUS EndOfCursor = 100;
constexpr unsigned short FreeDrop = 2;  // DSQL_drop

// Column types are compared with the low bit of sqltype masked off, because that bit marks a
// nullable column (IsNull reads it).
constexpr ISC_SHORT SqlVarying = 448;
constexpr ISC_SHORT SqlText = 452;
constexpr ISC_SHORT SqlLong = 496;
constexpr ISC_SHORT SqlShort = 500;
constexpr ISC_SHORT SqlInt64 = 580;

// Some refusals leave a zero result with the error only in the vector.
bool Failed(ISC_STATUS result, const ISC_STATUS* status) {
    // A nonzero return counts as failure, and so does a status vector whose first word is 1 and
    // whose second word is nonzero.
    return result != 0 || (status[0] == 1 && status[1] != 0);
}

// This must follow the client call straight away, because it reads the same StatusVector() that
// the call filled.
void Check(const ClientEntryPoints& client, ISC_STATUS result) {
    if (Failed(result, StatusVector())) {
        RaiseStatusError(client);
    }
}

class Attachment {
public:
    // If AttachDatabase raises, the constructor never finishes and the destructor does not run, so
    // no unset handle is ever detached.
    Attachment(ClientBinding& client, const QString& location, const QString& user,
               const QString& password)
        : client_(client), handle_(AttachDatabase(client, location, user, password)) {}
    ~Attachment() {
        // The Exception is swallowed because a destructor that throws while another error unwinds
        // would end the program.
        try {
            DetachDatabase(client_, handle_);
        } catch (const Exception&) {
            // Nothing was changed; a server that went away has let go already.
        }
    }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;
    // The address is returned because the client calls take the handle by pointer and set it.
    isc_db_handle* Handle() { return &handle_; }
    // Bound for as long as the attachment lasts.
    const ClientEntryPoints& Client() const { return client_.Entries(); }

private:
    ClientBinding& client_;
    isc_db_handle handle_;
};

// Read-only, read-committed, never waiting: a look that locks nothing.
class Transaction {
public:
    explicit Transaction(Attachment& database) : client_(database.Client()) {
        static const char tpb[] = {3 /* version3 */, 8 /* read */, 15 /* read_committed */,
                                   17 /* rec_version */, 7 /* nowait */};
        // One database (the count 1) joins this transaction, and the parameter block's size goes
        // with it.
        Check(client_, client_.isc_start_transaction(StatusVector(), &handle_, 1, database.Handle(),
                                                     static_cast<int>(sizeof tpb), tpb));
    }
    ~Transaction() {
        // A successful commit clears the handle, so only a transaction that was never committed is
        // rolled back here; a rollback error is ignored.
        if (handle_ != 0) {
            client_.isc_rollback_transaction(StatusVector(), &handle_);
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    isc_tr_handle* Handle() { return &handle_; }
    void Commit() { Check(client_, client_.isc_commit_transaction(StatusVector(), &handle_)); }

private:
    const ClientEntryPoints& client_;
    isc_tr_handle handle_ = 0;
};

class Statement {
public:
    explicit Statement(Attachment& database) : client_(database.Client()) {
        Check(client_,
              client_.isc_dsql_allocate_statement(StatusVector(), database.Handle(), &handle_));
    }
    ~Statement() {
        if (handle_ != 0) {
            client_.isc_dsql_free_statement(StatusVector(), &handle_, FreeDrop);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    isc_stmt_handle* Handle() { return &handle_; }
    const ClientEntryPoints& Client() const { return client_; }

private:
    const ClientEntryPoints& client_;
    isc_stmt_handle handle_ = 0;
};

// An executed query whose columns are texts or integers.
class Query {
public:
    Query(Attachment& database, Transaction& transaction, const QString& sql)
        : statement_(database) {
        const ClientEntryPoints& client = statement_.Client();
        const QByteArray text = sql.toUtf8();
        Check(client,
              client.isc_dsql_prepare(StatusVector(), transaction.Handle(), statement_.Handle(),
                                      static_cast<unsigned short>(text.size()), text.constData(),
                                      SqlDialect, nullptr));
        // A first describe with room for one column learns the real count in sqld. For example, a
        // three-column select reports sqld 3 against sqln 1, so the statement is described again
        // with room for three.
        Describe(1);
        if (Columns() > descriptor()->sqln) {
            Describe(Columns());
        }
        for (int i = 0; i < Columns(); ++i) {
            XSQLVAR& column = descriptor()->sqlvar[i];
            // Room for the value, a varying text's length word, and int64 alignment.
            buffers_.emplace_back((static_cast<size_t>(column.sqllen) + 2 + 7) / 8 + 1);
            indicators_.push_back(0);
        }
        // The pointers are bound in a second pass, once indicators_ has stopped growing; a
        // push_back in the first pass could move it and leave sqlind pointing at freed memory.
        for (int i = 0; i < Columns(); ++i) {
            XSQLVAR& column = descriptor()->sqlvar[i];
            column.sqldata = reinterpret_cast<char*>(buffers_[static_cast<size_t>(i)].data());
            column.sqlind = &indicators_[static_cast<size_t>(i)];
        }
        // No output descriptor is given here; the rows arrive through the descriptor passed to
        // each fetch in Next.
        Check(client, client.isc_dsql_execute(StatusVector(), transaction.Handle(),
                                              statement_.Handle(), SQLDA_VERSION1, nullptr));
    }

    // The next row; false at the end.
    bool Next() {
        const ClientEntryPoints& client = statement_.Client();
        const ISC_STATUS result = client.isc_dsql_fetch(StatusVector(), statement_.Handle(),
                                                        SQLDA_VERSION1, descriptor());
        // End of cursor is a nonzero return that is not an error, so it is tested before Check
        // would raise on it.
        if (result == EndOfCursor) {
            return false;
        }
        Check(client, result);
        return true;
    }

    QString Text(int i) const {
        const XSQLVAR& column = Column(i);
        if (IsNull(i)) {
            return {};
        }
        const ISC_SHORT type = column.sqltype & ~1;
        if (type == SqlVarying) {
            ISC_SHORT length = 0;
            std::memcpy(&length, column.sqldata, sizeof length);
            // A varying text holds a 2-byte length and then that many bytes.
            return QString::fromUtf8(column.sqldata + 2, length).trimmed();
        }
        if (type == SqlText) {
            // A fixed text fills sqllen with trailing padding, and trimmed() removes it.
            return QString::fromUtf8(column.sqldata, column.sqllen).trimmed();
        }
        return QString::number(Integer(i));
    }

    qint64 Integer(int i) const {
        const XSQLVAR& column = Column(i);
        if (IsNull(i)) {
            // A NULL reads as 0 here and as an empty string from Text.
            return 0;
        }
        switch (column.sqltype & ~1) {
            case SqlShort: {
                qint16 value = 0;
                std::memcpy(&value, column.sqldata, sizeof value);
                return value;
            }
            case SqlLong: {
                qint32 value = 0;
                std::memcpy(&value, column.sqldata, sizeof value);
                return value;
            }
            case SqlInt64: {
                qint64 value = 0;
                std::memcpy(&value, column.sqldata, sizeof value);
                return value;
            }
            default:
                return Text(i).toLongLong();
        }
    }

private:
    XSQLDA* descriptor() { return reinterpret_cast<XSQLDA*>(descriptor_.data()); }
    const XSQLDA* descriptor() const { return reinterpret_cast<const XSQLDA*>(descriptor_.data()); }
    int Columns() const { return descriptor()->sqld; }
    const XSQLVAR& Column(int i) const { return descriptor()->sqlvar[i]; }
    bool IsNull(int i) const {
        // A column counts as NULL only when it is nullable and the server set its indicator
        // negative.
        return (Column(i).sqltype & 1) != 0 && indicators_[static_cast<size_t>(i)] < 0;
    }

    void Describe(int columns) {
        // XSQLDA already holds one XSQLVAR, so only columns - 1 more are added. For example, three
        // columns take sizeof(XSQLDA) + 2 * sizeof(XSQLVAR) bytes.
        const size_t bytes = sizeof(XSQLDA) + static_cast<size_t>(columns - 1) * sizeof(XSQLVAR);
        // The size is rounded up to whole qint64 words and zero-filled before sqln and version are
        // set.
        descriptor_.assign(bytes / sizeof(qint64) + 1, 0);
        descriptor()->version = SQLDA_VERSION1;
        descriptor()->sqln = static_cast<ISC_SHORT>(columns);
        const ClientEntryPoints& client = statement_.Client();
        Check(client, client.isc_dsql_describe(StatusVector(), statement_.Handle(), SQLDA_VERSION1,
                                               descriptor()));
    }

    Statement statement_;
    std::vector<qint64> descriptor_;  // qint64 keeps the descriptor's pointers aligned
    std::vector<std::vector<qint64>> buffers_;
    std::vector<ISC_SHORT> indicators_;
};

// Mode 0, online, is handled by the caller and never arrives here; any mode not listed is shown by
// its number.
QString ShutdownModeName(qint64 mode) {
    switch (mode) {
        case 1:
            return QStringLiteral("manutenção com várias conexões");
        case 2:
            return QStringLiteral("manutenção exclusiva");
        case 3:
            return QStringLiteral("desligamento completo");
        default:
            return QStringLiteral("modo de desligamento %1").arg(mode);
    }
}

// A table name as a statement names it: bare when it is a plain upper-case identifier (so it
// also reads in a dialect 1 database), otherwise quoted.
QString TableReference(const QString& name) {
    // The first character must be A–Z, so a name that starts with a digit, _ or $ is quoted. The
    // loop then checks every character, so a name such as "My Table" is quoted too.
    bool plain = !name.isEmpty() && name[0] >= QLatin1Char('A') && name[0] <= QLatin1Char('Z');
    for (const QChar c : name) {
        plain = plain && ((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                          (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                          c == QLatin1Char('_') || c == QLatin1Char('$'));
    }
    if (plain) {
        return name;
    }
    QString quoted = name;
    // Inner quotes are doubled, so the name A"B becomes "A""B".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

}  // namespace

DatabaseState ReadDatabaseState(ClientBinding& client, const QString& location, const QString& user,
                                const QString& password) {
    DatabaseState state;
    try {
        Attachment database(client, location, user, password);
        Transaction transaction(database);
        // The mode stays -1 when MON$DATABASE returns no row, and the database then reads as
        // offline with a mode of -1.
        qint64 mode = -1;
        {
            Query query(database, transaction,
                        QStringLiteral("SELECT MON$SHUTDOWN_MODE FROM MON$DATABASE"));
            if (query.Next()) {
                mode = query.Integer(0);
            }
        }
        {
            Query query(database, transaction,
                        QStringLiteral("SELECT TRIM(RDB$INDEX_NAME) FROM RDB$INDICES "
                                       "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
                                       "AND COALESCE(RDB$INDEX_INACTIVE, 0) <> 0 "
                                       "ORDER BY RDB$INDEX_NAME"));
            while (query.Next()) {
                state.inactiveIndexes << query.Text(0);
            }
        }
        {
            Query query(database, transaction,
                        QStringLiteral("SELECT TRIM(RDB$FILE_NAME), COALESCE(RDB$SHADOW_NUMBER, 0) "
                                       "FROM RDB$FILES "
                                       "ORDER BY RDB$SHADOW_NUMBER, RDB$FILE_SEQUENCE"));
            while (query.Next()) {
                (query.Integer(1) == 0 ? state.secondaryFiles : state.shadowFiles) << query.Text(0);
            }
        }
        // The commit comes before read and online are set, so a failing commit leaves read false
        // and the message in offlineReason.
        transaction.Commit();
        state.read = true;
        state.online = mode == 0;
        if (!state.online) {
            state.offlineReason = ShutdownModeName(mode);
        }
    } catch (const Exception& e) {
        // This also catches a failed attach, so the caller always gets a state rather than an
        // exception.
        state.online = false;
        state.offlineReason = e.Message();
    }
    return state;
}

QList<QPair<QString, qint64>> CountTableRecords(ClientBinding& client, const QString& location,
                                                const QString& user, const QString& password) {
    // Nothing is caught here: a failed attach, query or commit raises to the caller.
    Attachment database(client, location, user, password);
    Transaction transaction(database);
    QStringList tables;
    {
        // Stored tables only: views, external files and temporary tables hold no records of
        // their own. Every relation but the engine's own (flag 1), as a backup writes them: an
        // old database may hold data in relations that carry another system flag.
        Query query(database, transaction,
                    QStringLiteral("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS "
                                   "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) <> 1 "
                                   "AND RDB$VIEW_BLR IS NULL "
                                   "AND COALESCE(RDB$RELATION_TYPE, 0) = 0 "
                                   "AND RDB$EXTERNAL_FILE IS NULL "
                                   "ORDER BY RDB$RELATION_NAME"));
        while (query.Next()) {
            tables << query.Text(0);
        }
    }
    QList<QPair<QString, qint64>> counts;
    // All names are collected and that query is closed before counting starts. Each count then
    // runs as its own statement in the same transaction.
    for (const QString& table : tables) {
        Query query(database, transaction,
                    QStringLiteral("SELECT COUNT(*) FROM ") + TableReference(table));
        // A count query that returns no row is recorded as 0.
        counts.append({table, query.Next() ? query.Integer(0) : 0});
    }
    transaction.Commit();
    return counts;
}
