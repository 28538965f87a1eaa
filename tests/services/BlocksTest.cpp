// Attach blocks, start blocks and service names, byte for byte.
#include <gtest/gtest.h>

#include "services/ByteHelpers.h"
#include "services/DatabaseFile.h"
#include "services/IB.h"
#include "services/IBServices.h"
#include "services/ParamList.h"
#include "support/FakeClientControl.h"

namespace {

// Builds one text argument as the start blocks carry it: the code byte, the length in two bytes
// with the low byte first, then the bytes themselves. For example, Text(5, "F") gives 5, 1, 0,
// 'F'.
QByteArray Text(int code, const QByteArray& text) {
    return B({code, int(text.size() & 0xFF), int(text.size() >> 8)}) + text;
}

// Returns the SqlErrorCode of the EIBClientError that the action throws, and checks that such a
// client-side refusal carries server code 0. It returns -1 when nothing is thrown, so a refusal
// that never comes fails the caller's comparison. Other exception types pass through.
int ClientErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EIBClientError& e) {
        EXPECT_EQ(e.ServerErrorCode, 0);
        return e.SqlErrorCode;
    }
    return -1;
}

}  // namespace

// The name is the text before the first "=" and the value is everything after it, so "A=1=2" has
// the value "1=2". An empty name or value comes back as an empty string.
TEST(ParamList, NameAndValueOfALine) {
    const struct {
        QString line, name, value;
    } cases[] = {
        {QStringLiteral("USER NAME=SYSDBA"), QStringLiteral("USER NAME"), QStringLiteral("SYSDBA")},
        {QStringLiteral("A=1=2"), QStringLiteral("A"), QStringLiteral("1=2")},
        {QStringLiteral("A="), QStringLiteral("A"), QString()},
        {QStringLiteral("=v"), QString(), QStringLiteral("v")},
        // A line without "=" has neither a name nor a value.
        {QStringLiteral("PASSWORD"), QString(), QString()},
        {QString(), QString(), QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParamList::NameOf(c.line), c.name) << c.line.toStdString();
        EXPECT_EQ(ParamList::ValueOf(c.line), c.value) << c.line.toStdString();
    }
}

// Reading matches names without regard to case and takes the first matching line as stored, with
// no trimming. Setting replaces the matching line under the spelling asked for. An empty value
// removes the line, or changes nothing when no line matches.
TEST(ParamList, ReadAndSetByNameWithoutRegardToCase) {
    const struct {
        const char* name;
        QStringList lines;
        QString setName, setValue;  // nothing set when setName is empty
        QString readName, read;
        QStringList after;
    } cases[] = {
        {"first match, as stored",
         {QStringLiteral("a= 1 "), QStringLiteral("A=2")},
         {},
         {},
         QStringLiteral("A"),
         QStringLiteral(" 1 "),
         {QStringLiteral("a= 1 "), QStringLiteral("A=2")}},
        {"names are not trimmed",
         {QStringLiteral(" A=1")},
         {},
         {},
         QStringLiteral("A"),
         QString(),
         {QStringLiteral(" A=1")}},
        {"replaced, spelled as asked",
         {QStringLiteral("USER NAME=a"), QStringLiteral("PASSWORD=b")},
         QStringLiteral("password"),
         QStringLiteral("c"),
         QStringLiteral("PASSWORD"),
         QStringLiteral("c"),
         {QStringLiteral("USER NAME=a"), QStringLiteral("password=c")}},
        {"empty removes",
         {QStringLiteral("USER NAME=a"), QStringLiteral("PASSWORD=b")},
         QStringLiteral("Password"),
         QString(),
         QStringLiteral("PASSWORD"),
         QString(),
         {QStringLiteral("USER NAME=a")}},
        {"empty for a missing name changes nothing",
         {QStringLiteral("USER NAME=a")},
         QStringLiteral("PASSWORD"),
         QString(),
         QStringLiteral("USER NAME"),
         QStringLiteral("a"),
         {QStringLiteral("USER NAME=a")}},
        // The line "PASSWORD" is not the name PASSWORD: a value is appended, not put in its place.
        {"a line without \"=\" is no name",
         {QStringLiteral("PASSWORD")},
         QStringLiteral("PASSWORD"),
         QStringLiteral("x"),
         QStringLiteral("PASSWORD"),
         QStringLiteral("x"),
         {QStringLiteral("PASSWORD"), QStringLiteral("PASSWORD=x")}},
    };
    // Each case starts from a fresh list, so nothing set in one case shows up in the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParamList list;
        list.SetLines(c.lines);
        if (!c.setName.isEmpty()) {
            list.SetValue(c.setName, c.setValue);
        }
        EXPECT_EQ(list.Value(c.readName), c.read);
        EXPECT_EQ(list.Lines(), c.after);
    }
}

// After the four head bytes, user name goes out as tag 28 and password as tag 29, each with a
// one-byte length. Names are accepted in any case and with or without the isc_spb_ prefix. Lines
// without "=" are dropped, as are lines whose name is empty or blank, while "password=" still
// writes a zero length.
TEST(AttachBlock, FromParameterLines) {
    struct Case {
        QStringList lines;
        QByteArray expected;
    };
    // The versions, then the mark that the texts are UTF-8.
    const QByteArray head = B({2, 2, 118, 0});
    const Case cases[] = {
        {{QStringLiteral("user_name=SYSDBA")}, head + B({28, 6}) + "SYSDBA"},
        {{QStringLiteral("user_name=SYSDBA"), QStringLiteral("password=abc")},
         head + B({28, 6}) + "SYSDBA" + B({29, 3}) + "abc"},
        {{QStringLiteral("USER_NAME=a")}, head + B({28, 1}) + "a"},
        {{QStringLiteral("isc_spb_user_name=a")}, head + B({28, 1}) + "a"},
        {{QStringLiteral("ISC_SPB_PASSWORD=x=y")}, head + B({29, 3}) + "x=y"},
        {{QStringLiteral("no equals sign"), QStringLiteral("password=")}, head + B({29, 0})},
        {{QStringLiteral("=value"), QStringLiteral(" \t=v")}, head},
        {{}, head},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BuildAttachBlock(c.lines), c.expected)
            << c.lines.join(QLatin1Char('|')).toStdString();
    }
}

// Names the block does not know are told apart from known names it does not support. A leading
// space makes " user_name" unknown rather than trimming it.
TEST(AttachBlock, RefusedNames) {
    struct Case {
        QString line;
        ClientErrorKind kind;
    };
    const Case cases[] = {
        {QStringLiteral(" user_name=a"), ClientErrorKind::ParamUnknown},
        {QStringLiteral("role=x"), ClientErrorKind::ParamUnknown},
        {QStringLiteral("sql_role_name=x"), ClientErrorKind::ParamNotSupported},
        {QStringLiteral("db_name=x"), ClientErrorKind::ParamNotSupported},
        {QStringLiteral("isc_spb_verbose=1"), ClientErrorKind::ParamNotSupported},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClientErrorOf([&] { BuildAttachBlock({c.line}); }), int(c.kind))
            << c.line.toStdString();
    }
    // An unknown name is refused with its own fixed message.
    try {
        BuildAttachBlock({QStringLiteral("role=x")});
    } catch (const EIBClientError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("SPB Constant Unknown"));
    }
}

// A value has one length byte, so 255 bytes is the most that fits. That gives 4 head bytes + tag +
// length + 255 = 261. One byte more is refused rather than cut, and the message names the
// parameter and the length it had.
TEST(AttachBlock, ValueOf255BytesFitsAndLongerIsRefusedNotCut) {
    const QString fits = QString(255, QLatin1Char('p'));
    EXPECT_EQ(BuildAttachBlock({QStringLiteral("password=") + fits}).size(), 4 + 2 + 255);
    try {
        BuildAttachBlock({QStringLiteral("password=") + fits + QLatin1Char('p')});
        FAIL() << "a 256-byte value was accepted";
    } catch (const EIBClientError& e) {
        EXPECT_EQ(e.SqlErrorCode, int(ClientErrorKind::ValueTooLong));
        EXPECT_TRUE(e.Message().contains(QStringLiteral("password"))) << e.what();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("256"))) << e.what();
    }
}

// "sé" is three bytes in UTF-8, hence the length 3 before it. With an empty user and password,
// only the version and the UTF-8 mark remain.
TEST(DatabaseParams, SayTheirTextsAreUtf8) {
    // The version, the mark that the name and the texts are UTF-8, then the credentials.
    EXPECT_EQ(BuildDatabaseParams(QStringLiteral("SYSDBA"), QStringLiteral("sé")),
              B({1, 77, 0, 28, 6}) + "SYSDBA" + B({29, 3}) + "s\xc3\xa9");
    EXPECT_EQ(BuildDatabaseParams(QString(), QString()), B({1, 77, 0}));
}

// Each protocol puts the server name into the service manager name its own way; Local leaves the
// server out.
TEST(ServiceNames, PerProtocol) {
    EXPECT_EQ(ServiceManagerName(TProtocol::TCP, QStringLiteral("SERVER")),
              QStringLiteral("SERVER:service_mgr"));
    EXPECT_EQ(ServiceManagerName(TProtocol::SPX, QStringLiteral("SERVER")),
              QStringLiteral("SERVER@service_mgr"));
    EXPECT_EQ(ServiceManagerName(TProtocol::NamedPipe, QStringLiteral("SERVER")),
              QStringLiteral("\\\\SERVER\\service_mgr"));
    EXPECT_EQ(ServiceManagerName(TProtocol::Local, QStringLiteral("SERVER")),
              QStringLiteral("service_mgr"));
}

// Every test here records against a full fake library, so each start block can be compared byte
// for byte.
class StartBlocks : public ::testing::Test {
protected:
    FakeClientControl fake{FAKE_CLIENT_FULL};

    // Attaches, starts the action, then hands back the block the fake recorded for the start call.
    template <typename Service>
    QByteArray Start(Service& service) {
        service.SetActive(true);
        service.StartAction();
        return fake.Recorded("start");
    }
};

// Backup is action 1. The database name goes under tag 106, and the options go under tag 108 as
// four bytes with the low byte first, so the two options chosen give 66. The file name goes under
// tag 5.
TEST_F(StartBlocks, BackupExamples) {
    TIBBackupService backup(fake.Client());
    backup.DatabaseName = QStringLiteral("/d/base.fdb");
    backup.BackupFile = QStringList{QStringLiteral("/b/x.gbk")};
    backup.Options = Opt(TBackupOption::IgnoreLimbo) | Opt(TBackupOption::ConvertExtTables);
    EXPECT_EQ(Start(backup),
              B({1}) + Text(106, "/d/base.fdb") + B({108, 66, 0, 0, 0}) + Text(5, "/b/x.gbk"));
    EXPECT_EQ(backup.CurrentAction(), 1);

    // Adding IgnoreChecksums raises the options value to 67. Verbose adds tag 107 with no value,
    // and the blocking factor adds tag 6 with four bytes. A blank file entry is skipped, and
    // "/b/p1=100" splits into the file under tag 5 and its length under tag 7.
    backup.Options |= Opt(TBackupOption::IgnoreChecksums);
    backup.SetVerbose(true);
    backup.BlockingFactor = 3;
    backup.BackupFile =
        QStringList{QStringLiteral("  "), QStringLiteral("/b/p1=100"), QStringLiteral("/b/p2")};
    backup.StartAction();
    EXPECT_EQ(fake.Recorded("start"),
              B({1}) + Text(106, "/d/base.fdb") + B({108, 67, 0, 0, 0, 107, 6, 3, 0, 0, 0}) +
                  Text(5, "/b/p1") + B({7, 100, 0, 0, 0}) + Text(5, "/b/p2"));
}

// Tag 108 is written even when the options value is 0.
TEST_F(StartBlocks, BackupWithEmptyOptionsStillWritesThem) {
    TIBBackupService backup(fake.Client());
    backup.DatabaseName = QStringLiteral("D");
    EXPECT_EQ(Start(backup), B({1, 106, 1, 0, 'D', 108, 0, 0, 0, 0}));
}

// Restore is action 2, and it sends the backup file under tag 5 before the database under tag 106.
// A new restore already holds CreateNewDB.
TEST_F(StartBlocks, RestoreExample) {
    TIBRestoreService restore(fake.Client());
    EXPECT_EQ(restore.Options, Opt(TRestoreOption::CreateNewDB));
    restore.Options = Opt(TRestoreOption::NoShadow) | Opt(TRestoreOption::CreateNewDB);
    restore.SetVerbose(true);
    restore.BackupFile = QStringList{QStringLiteral("F")};
    restore.DatabaseName = QStringList{QStringLiteral("D")};
    EXPECT_EQ(Start(restore),
              B({2, 108, 0, 34, 0, 0, 107, 10, 0, 16, 0, 0}) + Text(5, "F") + Text(106, "D"));

    // PageSize 0 leaves tag 10 out, PageBuffers 75 goes under tag 9, and turning verbose off drops
    // tag 107. "D=2000" splits into the name and a tag 11 length, with 2000 as the bytes 0xD0,
    // 0x07, 0, 0.
    restore.PageSize = 0;
    restore.PageBuffers = 75;
    restore.SetVerbose(false);
    restore.DatabaseName = QStringList{QStringLiteral("D=2000")};
    restore.StartAction();
    EXPECT_EQ(fake.Recorded("start"), B({2, 108, 0, 34, 0, 0, 9, 75, 0, 0, 0}) + Text(5, "F") +
                                          Text(106, "D") + B({11, 0xD0, 0x07, 0, 0}));
}

// The length after "=" must be a decimal integer. The conversion fails before the start call, so
// nothing reaches the fake.
TEST_F(StartBlocks, RestoreLengthThatIsNotANumberSendsNothing) {
    TIBRestoreService restore(fake.Client());
    restore.SetActive(true);
    restore.BackupFile = QStringList{QStringLiteral("F=12x")};
    try {
        restore.StartAction();
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("'12x' is not a valid integer value"));
    }
    EXPECT_TRUE(fake.Recorded("start").isEmpty());
}

// Validation is action 3. Depending on the options chosen, they are written as one or two tag 108
// arguments, each four bytes long. With no options, nothing follows the database name. The same
// attached component is started once per case, and each start replaces the recorded block.
TEST_F(StartBlocks, RepairOptionGroups) {
    struct Case {
        TValidateOptions options;
        QByteArray tail;
    };
    using V = TValidateOption;
    const Case cases[] = {
        {Opt(V::KillShadows) | Opt(V::ValidateDB), B({108, 1, 0, 0, 0, 108, 64, 0, 0, 0})},
        {Opt(V::KillShadows) | Opt(V::ValidateDB) | Opt(V::ValidateFull),
         B({108, 1, 0, 0, 0, 108, 193, 0, 0, 0})},
        {Opt(V::KillShadows) | Opt(V::ValidateDB) | Opt(V::ValidateFull) | Opt(V::CheckDB) |
             Opt(V::IgnoreChecksum),
         B({108, 1, 0, 0, 0, 108, 193 + 16 + 32, 0, 0, 0})},
        {Opt(V::ValidateFull) | Opt(V::MendDB), B({108, 132, 0, 0, 0})},
        {Opt(V::SweepDB), B({108, 2, 0, 0, 0})},
        {0, B({})},
    };
    TIBValidationService validation(fake.Client());
    validation.DatabaseName = QStringLiteral("D");
    validation.SetActive(true);
    for (const Case& c : cases) {
        validation.Options = c.options;
        validation.StartAction();
        EXPECT_EQ(fake.Recorded("start"), B({3, 106, 1, 0, 'D'}) + c.tail) << c.options;
    }
}

// Starting without an attach is refused as ServiceNotAttached. Once attached, a missing database
// name is StartParamsMissing, and the component stays active after that refusal. Backup still
// reports action 0 afterwards, while validation already reports 3.
TEST_F(StartBlocks, MissingDatabaseNameAndDetachedStart) {
    TIBBackupService backup(fake.Client());
    EXPECT_EQ(ClientErrorOf([&] { backup.StartAction(); }),
              int(ClientErrorKind::ServiceNotAttached));
    backup.SetActive(true);
    EXPECT_EQ(ClientErrorOf([&] { backup.StartAction(); }),
              int(ClientErrorKind::StartParamsMissing));
    EXPECT_EQ(backup.CurrentAction(), 0);
    EXPECT_TRUE(backup.Active());

    TIBValidationService validation(fake.Client());
    validation.SetActive(true);
    EXPECT_EQ(ClientErrorOf([&] { validation.StartAction(); }),
              int(ClientErrorKind::StartParamsMissing));
    EXPECT_EQ(validation.CurrentAction(), 3);

    TIBControlService bare(fake.Client());
    bare.SetActive(true);
    EXPECT_EQ(ClientErrorOf([&] { bare.StartAction(); }), int(ClientErrorKind::StartParamsMissing));
}

// BufferSize must lie between 4 and 65535. A refused value leaves the size at its default of
// 32000, and each message names the property and the value given.
TEST_F(StartBlocks, ABufferSizeOutsideWhatAReplyNeedsIsRefusedInItsOwnWords) {
    TIBValidationService validation(fake.Client());
    const struct {
        int32_t size;
        QString message;
    } refused[] = {
        {3, QStringLiteral("BufferSize 3 is too small: a reply needs at least 4 bytes")},
        {-1, QStringLiteral("BufferSize -1 is too small: a reply needs at least 4 bytes")},
        {65536, QStringLiteral("Value too long: BufferSize holds 65536 bytes, at most 65535 fit")},
    };
    for (const auto& c : refused) {
        try {
            validation.SetBufferSize(c.size);
            ADD_FAILURE() << c.size << " was taken";
        } catch (const EIBClientError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        EXPECT_EQ(validation.BufferSize(), 32000);
    }
    // Both ends of the range are taken as they are.
    for (const int32_t size : {4, 65535}) {
        validation.SetBufferSize(size);
        EXPECT_EQ(validation.BufferSize(), size);
    }
}

// A 65536-byte name overflows the two length bytes. A 65535-byte name fits its own length, but the
// action byte, tag and length push the whole block past 65535, so it is refused too and no start
// is recorded.
TEST_F(StartBlocks, TextArgumentOver65535BytesIsRefused) {
    TIBBackupService backup(fake.Client());
    backup.SetActive(true);
    backup.DatabaseName = QString(65536, QLatin1Char('d'));
    EXPECT_EQ(ClientErrorOf([&] { backup.StartAction(); }), int(ClientErrorKind::ValueTooLong));
    backup.DatabaseName = QString(65535, QLatin1Char('d'));
    // The argument fits, the whole block does not.
    EXPECT_EQ(ClientErrorOf([&] { backup.StartAction(); }), int(ClientErrorKind::ValueTooLong));
    EXPECT_TRUE(fake.Recorded("start").isEmpty());
}
