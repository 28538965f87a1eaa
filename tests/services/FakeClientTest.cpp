// The binding, attaching, the output query and error reporting against the fake client library.
#include <gtest/gtest.h>

#include "services/ByteHelpers.h"
#include "services/IB.h"
#include "services/IBIntf.h"
#include "services/IBServices.h"
#include "support/FakeClientControl.h"

// A library path that does not load makes the component's construction throw with code 1. The
// binding stays unbound, with API level 0.
TEST(Binding, NoLibraryMeansNoComponent) {
    ClientBinding missing(QStringLiteral("/nonexistent/libnothing.so"));
    try {
        TIBBackupService backup(missing);
        FAIL() << "a component was created without a client library";
    } catch (const EIBClientError& e) {
        EXPECT_EQ(e.SqlErrorCode, 1);
        EXPECT_EQ(e.Message(),
                  QStringLiteral("InterBase library gds32.dll not found in the path. Please "
                                 "install InterBase to use this functionality"));
    }
    EXPECT_FALSE(missing.Bound());
    EXPECT_EQ(missing.ApiLevel(), 0);
}

// A library without the isc_vax_integer entry point is refused with an EOSError of code 127 that
// names the entry. Each construction tries the binding again and fails the same way. Entries()
// throws while nothing is bound. A full library afterwards binds at level 6.
TEST(Binding, MissingEntryPointFailsAndTheNextConstructionTriesAgain) {
    {
        FakeClientControl fake(FAKE_CLIENT_MISSING);
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                TIBValidationService validation(fake.Client());
                FAIL() << "bound a library without isc_vax_integer";
            } catch (const EOSError& e) {
                EXPECT_TRUE(e.Message().startsWith(QStringLiteral("System Error.  Code: 127.\r\n")))
                    << e.what();
                EXPECT_TRUE(e.Message().contains(QStringLiteral("isc_vax_integer"))) << e.what();
            }
            // Nothing half-bound stays reachable.
            EXPECT_FALSE(fake.Client().Bound());
            // Entries() throws rather than returning a partly filled table.
            EXPECT_THROW(fake.Client().Entries(), EIBClientError);
        }
    }
    FakeClientControl full(FAKE_CLIENT_FULL);
    TIBValidationService validation(full.Client());
    EXPECT_EQ(full.Client().ApiLevel(), 6);
}

// A level-5 library binds, but the first attach is refused with code 3 and the component stays
// inactive.
TEST(Binding, OldClientRaisesAtTheFirstAttach) {
    FakeClientControl fake(FAKE_CLIENT_V5);
    TIBBackupService backup(fake.Client());
    backup.SetServerName(QStringLiteral("srv"));
    backup.SetProtocol(TProtocol::TCP);
    EXPECT_EQ(fake.Client().ApiLevel(), 5);
    try {
        backup.SetActive(true);
        FAIL();
    } catch (const EIBClientError& e) {
        EXPECT_EQ(e.SqlErrorCode, 3);
        EXPECT_EQ(e.Message(),
                  QStringLiteral("isc_service_attach is an InterBase 6 function. Please upgrade "
                                 "to InterBase 6 to use this functonality"));
    }
    EXPECT_FALSE(backup.Active());
}

// Components built on one binding share it and its single entry table, which keeps the same
// address as more components are built.
TEST(Binding, ComponentsShareTheBindingTheyAreGiven) {
    FakeClientControl fake(FAKE_CLIENT_FULL);
    TIBBackupService backup(fake.Client());
    const ClientEntryPoints* first = &fake.Client().Entries();
    auto sqlcode = first->isc_sqlcode;
    TIBRestoreService restore(fake.Client());
    TIBValidationService validation(fake.Client());
    EXPECT_EQ(&fake.Client().Entries(), first);
    EXPECT_EQ(fake.Client().Entries().isc_sqlcode, sqlcode);
    EXPECT_EQ(&validation.Client(), &fake.Client());
}

// A second binding of the same file binds only once a component uses it. Destroying that binding
// leaves the first one bound and able to attach.
TEST(Binding, AnotherBindingOfTheSameFileComesAndGoesOnItsOwn) {
    FakeClientControl fake(FAKE_CLIENT_FULL);
    TIBBackupService backup(fake.Client());
    {
        ClientBinding other(fake.Client().FileName());
        EXPECT_FALSE(other.Bound());
        TIBValidationService elsewhere(other);
        EXPECT_TRUE(other.Bound());
    }
    // The library stays loaded for the binding that still holds it.
    ASSERT_TRUE(fake.Client().Bound());
    backup.SetActive(true);
    EXPECT_EQ(fake.Counter("attach"), 1);
}

class Fake : public ::testing::Test {
protected:
    FakeClientControl fake{FAKE_CLIENT_FULL};
};

// A second SetActive(true) does not attach again. The TCP service name joins the server name and
// service_mgr with ":". Until the first attach, the attach block is stale.
TEST_F(Fake, AttachSendsServiceNameAndBlockAndChangesAreRefusedWhileAttached) {
    TIBBackupService backup(fake.Client());
    backup.SetName(QStringLiteral("IBBackup"));
    backup.SetProtocol(TProtocol::TCP);
    backup.SetServerName(QStringLiteral("dbhost"));
    backup.Params().SetLines({QStringLiteral("user_name=SYSDBA"), QStringLiteral("password=pw")});
    EXPECT_TRUE(backup.AttachBlockStale());
    backup.SetActive(true);
    backup.SetActive(true);
    EXPECT_EQ(fake.Counter("attach"), 1);
    EXPECT_EQ(fake.Recorded("service"), QByteArray("dbhost:service_mgr"));
    EXPECT_EQ(fake.Recorded("attach"), B({2, 2, 118, 0, 28, 6}) + "SYSDBA" + B({29, 2}) + "pw");

    // Like ClientErrorOf, but without the check on the server code.
    auto kindOf = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const EIBClientError& e) {
            return e.SqlErrorCode;
        }
        return -1;
    };
    // While attached, a parameter change is refused with code 91 and the list stays as it was.
    EXPECT_EQ(
        kindOf([&] { backup.Params().SetValue(QStringLiteral("password"), QStringLiteral("x")); }),
        91);
    EXPECT_EQ(backup.Params().Lines().size(), 2);
    EXPECT_EQ(backup.Params().Value(QStringLiteral("PASSWORD")), QStringLiteral("pw"));
    EXPECT_EQ(kindOf([&] { backup.SetServerName(QStringLiteral("other")); }), 91);
    EXPECT_EQ(kindOf([&] { backup.SetProtocol(TProtocol::Local); }), 91);
    // Setting the server name to the same text is not a change, so it is not refused.
    backup.SetServerName(QStringLiteral("dbhost"));  // unchanged text: no refusal

    // Detaching twice detaches once. Switching to Local clears the server name, and the service
    // name becomes localhost:service_mgr.
    backup.SetActive(false);
    backup.SetActive(false);
    EXPECT_EQ(fake.Counter("detach"), 1);
    backup.SetProtocol(TProtocol::Local);
    EXPECT_TRUE(backup.ServerName().isEmpty());
    backup.SetActive(true);
    EXPECT_EQ(fake.Recorded("service"), QByteArray("localhost:service_mgr"));
    // The block is rebuilt only after a change of the list.
    EXPECT_FALSE(backup.AttachBlockStale());
}

// TCP without a server name is refused with code 92. An unknown parameter then fails the block's
// build, so no attach happens and the block stays stale. Once the lines are fixed, the block is
// rebuilt and attached.
TEST_F(Fake, ServerNameMissingAndFailedBuildIsRetried) {
    TIBBackupService backup(fake.Client());
    backup.SetProtocol(TProtocol::TCP);
    try {
        backup.SetActive(true);
        FAIL();
    } catch (const EIBClientError& e) {
        EXPECT_EQ(e.SqlErrorCode, 92);
        EXPECT_EQ(e.Message(), QStringLiteral("Server Name Missing"));
    }
    backup.SetServerName(QStringLiteral("h"));
    backup.Params().SetLines({QStringLiteral("bogus=1")});
    EXPECT_THROW(backup.SetActive(true), EIBClientError);
    EXPECT_TRUE(backup.AttachBlockStale());
    EXPECT_EQ(fake.Counter("attach"), 0);
    backup.Params().SetLines({QStringLiteral("user_name=u")});
    backup.SetActive(true);
    EXPECT_EQ(fake.Recorded("attach"), B({2, 2, 118, 0, 28, 1, 'u'}));
}

// Reading before an attach is refused with code 93. The last line read is empty and marks the end.
// After the end, reading returns an empty line without querying the fake again. The buffer counter
// shows the default size of 32000.
TEST_F(Fake, OutputLinesUntilTheEnd) {
    TIBValidationService validation(fake.Client());
    validation.DatabaseName = QStringLiteral("D");
    try {
        validation.ReadOutputLine();
        FAIL();
    } catch (const EIBClientError& e) {
        EXPECT_EQ(e.SqlErrorCode, 93);
    }
    validation.SetActive(true);
    validation.StartAction();
    fake.PushLine(QStringLiteral("first line"));
    fake.PushLine(QStringLiteral("second"));
    QStringList lines;
    while (!validation.OutputEnded()) {
        lines << validation.ReadOutputLine();
    }
    EXPECT_EQ(lines,
              (QStringList{QStringLiteral("first line"), QStringLiteral("second"), QString()}));
    const int queries = fake.Counter("query");
    EXPECT_EQ(validation.ReadOutputLine(), QString());
    EXPECT_EQ(fake.Counter("query"), queries);
    EXPECT_EQ(fake.Counter("buffer"), 32000);
    // Ended output stays ended across detach and attach, until the next start.
    validation.SetActive(false);
    validation.SetActive(true);
    EXPECT_TRUE(validation.OutputEnded());
    validation.StartAction();
    EXPECT_FALSE(validation.OutputEnded());
}

// Each malformed reply gets a fresh component with a 64-byte buffer. A refusal gives code 95 but
// keeps the component attached and its output not ended.
TEST_F(Fake, MalformedRepliesAreRefused) {
    struct Case {
        const char* what;
        QByteArray reply;
    };
    // With a 64-byte buffer the longest line is 60 bytes (tag, two length bytes, end byte).
    const Case cases[] = {
        {"wrong tag", B({63, 1, 0, 'a', 1})},
        {"missing end byte", B({62, 1, 0, 'a', 0})},
        {"length far past the buffer", B({62, 0xFF, 0xFF}) + QByteArray(61, 1)},
        {"end byte one past the buffer", B({62, 61, 0}) + QByteArray(61, 1)},
    };
    for (const Case& c : cases) {
        TIBValidationService validation(fake.Client());
        validation.DatabaseName = QStringLiteral("D");
        validation.SetBufferSize(64);
        validation.SetActive(true);
        validation.StartAction();
        fake.PushReply(c.reply);
        try {
            validation.ReadOutputLine();
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const EIBClientError& e) {
            EXPECT_EQ(e.SqlErrorCode, 95) << c.what;
            EXPECT_EQ(e.Message(), QStringLiteral("Unexpected Output buffer value"));
            EXPECT_TRUE(validation.Active()) << c.what;
            EXPECT_FALSE(validation.OutputEnded()) << c.what;
        }
    }
    // Tag 62, length 60, 60 bytes and the end byte 1 fill the 64 bytes exactly and are accepted.
    // Compare the case with length 61, which needs 65 bytes.
    TIBValidationService validation(fake.Client());
    validation.DatabaseName = QStringLiteral("D");
    validation.SetBufferSize(64);
    validation.SetActive(true);
    validation.StartAction();
    fake.PushReply(B({62, 60, 0}) + QByteArray(60, 'z') + B({1}));
    EXPECT_EQ(validation.ReadOutputLine(), QString(60, QLatin1Char('z')));
}

// The status lines are joined with CRLF, and only the last line loses its final period. SQL code
// -551 raises the role error. An empty vector gives an empty message. A refused attach leaves the
// component inactive.
TEST_F(Fake, StatusVectorMessages) {
    struct Case {
        ISC_LONG sqlCode;
        std::vector<std::string> lines;
        QString message;
        bool role;
    };
    const Case cases[] = {
        {-902,
         {"Error occurred.", "second line."},
         QStringLiteral("Error occurred.\r\nsecond line"),
         false},
        {-551,
         {"no permission for read/select access"},
         QStringLiteral("no permission for read/select access"),
         true},
        {-902, {}, QString(), false},
    };
    for (const Case& c : cases) {
        fake.Fail("isc_service_attach", c.sqlCode, c.lines);
        TIBRestoreService restore(fake.Client());
        try {
            restore.SetActive(true);
            FAIL();
        } catch (const EIBInterBaseRoleError& e) {
            EXPECT_TRUE(c.role);
            EXPECT_EQ(e.Message(), c.message);
            EXPECT_EQ(e.SqlErrorCode, -551);
            EXPECT_EQ(e.ServerErrorCode, 335544472);
        } catch (const EIBInterBaseError& e) {
            EXPECT_FALSE(c.role);
            EXPECT_EQ(e.Message(), c.message);
            EXPECT_EQ(e.SqlErrorCode, c.sqlCode);
            EXPECT_EQ(e.ServerErrorCode, 335544472);
        }
        EXPECT_FALSE(restore.Active());
    }
    // The error parts are a global setting: with the SQL code included, it comes first on its own
    // line. The setting is put back afterwards for the tests that follow.
    SetStatusErrorParts(int(StatusErrorPart::IncludeSqlCode) |
                        int(StatusErrorPart::IncludeServerText));
    fake.Fail("isc_service_attach", -902, {"x."});
    TIBRestoreService restore(fake.Client());
    try {
        restore.SetActive(true);
    } catch (const EIBError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("SQLCODE: -902\r\nx"));
    }
    SetStatusErrorParts(int(StatusErrorPart::IncludeServerText));
}

// A refused start drops the handle, so the component is inactive and a later SetActive(false) has
// nothing to detach. Reset clears the forced failure. A refused query likewise leaves the
// component inactive.
TEST_F(Fake, RefusedStartOrQueryDropsTheHandle) {
    TIBValidationService validation(fake.Client());
    validation.DatabaseName = QStringLiteral("D");
    validation.SetActive(true);
    fake.Fail("isc_service_start", -902, {"bad"});
    EXPECT_THROW(validation.StartAction(), EIBInterBaseError);
    EXPECT_FALSE(validation.Active());
    validation.SetActive(false);  // nothing to do
    EXPECT_EQ(fake.Counter("detach"), 0);

    fake.Reset();
    validation.SetActive(true);
    validation.StartAction();
    fake.Fail("isc_service_query", -902, {"lost"});
    EXPECT_THROW(validation.ReadOutputLine(), EIBInterBaseError);
    EXPECT_FALSE(validation.Active());
}

// Destroying an attached component detaches it exactly once.
TEST_F(Fake, DestructionDetaches) {
    {
        TIBRestoreService restore(fake.Client());
        restore.SetActive(true);
    }
    EXPECT_EQ(fake.Counter("detach"), 1);
}

// The trace hook writes an attach and a detach only when both the component and the hook trace
// service calls and the hook is enabled.
TEST_F(Fake, TraceHookWritesServiceCallsOnlyWhenAllAgree) {
    // service holds only the service flag's bit, and all holds the ten lowest bits.
    constexpr TTraceFlags service = 1u << static_cast<unsigned>(TTraceFlag::tfService);
    constexpr TTraceFlags all = (1u << 10) - 1;
    const struct {
        const char* name;
        TTraceFlags component;
        bool enabled;
        TTraceFlags hook;
        bool written;
    } cases[] = {
        {"all agree", service, true, all, true},
        {"component traces nothing", 0, true, all, false},
        {"hook disabled", service, false, all, false},
        {"hook without service flag", service, true, all & ~service, false},
    };
    // The hook is one shared instance. The expectations below assume the defaults of enabled with
    // all flags.
    TIBSQLMonitorHook& hook = TIBSQLMonitorHook::Instance();
    EXPECT_TRUE(hook.Enabled());
    EXPECT_EQ(hook.Flags(), all);
    QStringList written;
    // The channel collects each written line so that it can be compared.
    hook.SetChannel([&written](const QString& line) { written << line; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        written.clear();
        hook.SetEnabled(c.enabled);
        hook.SetFlags(c.hook);
        {
            TIBBackupService backup(fake.Client());
            backup.SetName(QStringLiteral("IBBackup"));
            backup.SetServerName(QStringLiteral("dbhost"));
            backup.SetTraceFlags(c.component);
            backup.SetActive(true);
            backup.SetActive(false);
        }
        const QStringList expected = c.written ? QStringList{QStringLiteral("IBBackup: [Attach]"),
                                                             QStringLiteral("IBBackup: [Detach]")}
                                               : QStringList();
        EXPECT_EQ(written, expected);
    }
    // The shared hook is set back to enabled, all flags and no channel, so later tests see the
    // defaults.
    hook.SetEnabled(true);
    hook.SetFlags(all);
    hook.SetChannel(nullptr);
}
