#include <gtest/gtest.h>

#include "backup/core/Operations.h"
#include "support/Fakes.h"

namespace {

QStringList Split(const char* text) {
    return QString::fromUtf8(text).split(QLatin1Char('|'));
}

// What refuses a request before any question: blanks alone are a backup name but no restore
// source, and only a file this workstation sees, found after trimming, counts as existing.
TEST(OperationRequestsTest, RefusalsComeBeforeAnyQuestion) {
    FakeFileSystemProbe files;
    files.existingFiles = {QStringLiteral("/dados/velho.gbk"), QStringLiteral("/dados/base.fdb")};
    const struct {
        const char* backupFile;
        BackupRefusal expected;
    } backups[] = {
        {"", BackupRefusal::NoBackupFile},
        {"   ", BackupRefusal::None},
        {" /dados/velho.gbk ", BackupRefusal::BackupFileExists},
        {"/dados/novo.gbk", BackupRefusal::None},
    };
    for (const auto& c : backups) {
        BackupRequest request;
        request.backupFile = QString::fromUtf8(c.backupFile);
        EXPECT_EQ(CheckBackupRequest(request, files), c.expected) << c.backupFile;
    }
    const struct {
        const char* backupFile;
        const char* target;
        bool replace;
        RestoreRefusal expected;
    } restores[] = {
        {"", "/dados/novo.fdb", false, RestoreRefusal::NoBackupFile},
        {"  ", "/dados/novo.fdb", false, RestoreRefusal::NoBackupFile},
        {"/dados/velho.gbk", " /dados/base.fdb", false, RestoreRefusal::TargetExists},
        {"/dados/velho.gbk", "/dados/base.fdb", true, RestoreRefusal::TargetExists},
        {"/dados/velho.gbk", "/dados/novo.fdb", false, RestoreRefusal::None},
    };
    for (const auto& c : restores) {
        RestoreRequest request;
        request.backupFile = QString::fromUtf8(c.backupFile);
        request.target = QString::fromUtf8(c.target);
        request.replace = c.replace;
        EXPECT_EQ(CheckRestoreRequest(request, files), c.expected)
            << c.backupFile << " -> " << c.target;
    }
}

// Which location goes through the tools, and that each script takes the boxes of its own
// operation: a sweep reads only "Ignora checksum", whatever else the Validation group holds.
TEST(OperationRequestsTest, ScriptsFollowTheirOwnBoxes) {
    for (const auto& [location, tools] : {std::pair{"SRV@", true}, std::pair{"a@b:/x.fdb", true},
                                          std::pair{"servidor", false}, std::pair{"", false}}) {
        EXPECT_EQ(ThroughTools(QString::fromUtf8(location)), tools) << location;
    }
    ValidationRequest validation{QStringLiteral("SRV@"),
                                 QStringLiteral("/dados/base.fdb"),
                                 QStringLiteral("U"),
                                 QStringLiteral("P"),
                                 true,
                                 true,
                                 true};
    const BackupRequest backup{QStringLiteral("SRV@"),
                               QStringLiteral("/dados/base.fdb"),
                               QStringLiteral("/dados/base.fdb"),
                               QStringLiteral("U"),
                               QStringLiteral("P"),
                               QStringLiteral("/c/x.gbk"),
                               true,
                               true};
    const struct {
        const char* name;
        ToolScript script;
        const char* title;
        QStringList command;  // the tool's command line, as the operation asked for it
        QStringList run;      // the command line the first step runs
        size_t steps;
    } cases[] = {
        {"backup", BackupScript(backup, QStringLiteral("/c/x.gbk.incompleto-1")),
         "Iniciando Backup",
         Split("/usr/bin/gbak|SRV@:/dados/base.fdb|-user|U|-password|P|-backup|/c/x.gbk|"
               "-garbage_collect|-transportable|-verify|-ignore"),
         // gbak writes the temporary file; a second step gives it the final name.
         Split("/usr/bin/gbak|SRV@:/dados/base.fdb|-user|U|-password|P|-backup|"
               "/c/x.gbk.incompleto-1|-garbage_collect|-transportable|-verify|-ignore"),
         2},
        {"validation", ValidationScript(validation), "Iniciando validacao",
         Split("/usr/bin/gfix|-validate|SRV@:/dados/base.fdb|-user|U|-password|P|-ignore|-full|"
               "-no_update"),
         Split("/usr/bin/gfix|-validate|SRV@:/dados/base.fdb|-user|U|-password|P|-ignore|-full|"
               "-no_update"),
         1},
        {"sweep", SweepScript(validation), "Iniciando compactacao",
         Split("/usr/bin/gfix|-sweep|SRV@:/dados/base.fdb|-user|U|-password|P|-ignore"),
         Split("/usr/bin/gfix|-sweep|SRV@:/dados/base.fdb|-user|U|-password|P|-ignore"), 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.script.title, QString::fromUtf8(c.title)) << c.name;
        EXPECT_EQ(c.script.toolCommand, c.command) << c.name;
        ASSERT_EQ(c.script.steps.size(), c.steps) << c.name;
        EXPECT_EQ(c.script.steps[0].command, c.run) << c.name;
        EXPECT_FALSE(c.script.steps[0].input.has_value()) << c.name;
    }

    // A replacing restore runs several steps; the one it is for is the restore into the target.
    RestoreRequest restore{QStringLiteral("/c/x.gbk"), QStringLiteral("SRV@:/d/alvo.fdb"),
                           QStringLiteral("U"), QStringLiteral("P")};
    restore.replace = true;
    EXPECT_EQ(RestoreScript(restore).toolCommand,
              Split("/usr/bin/gbak|/c/x.gbk|-user|U|-password|P|-replace_database|"
                    "SRV@:/d/alvo.fdb|-page_size|4096|-verbose"));
}

}  // namespace
