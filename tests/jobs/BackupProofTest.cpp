// Where a proof's scratch database goes: beside the backup or in the folder given, written the
// way the server's paths are, and a new name every time.
#include <gtest/gtest.h>

#include "jobs/BackupProof.h"
#include "support/Printers.h"

TEST(ProofScratchName, BesideTheBackupOrInTheFolderGiven) {
    struct Case {
        const char* backup;
        const char* folder;
        const char* startsWith;
    };
    const Case cases[] = {
        {"/var/backups/Q_2026_12_01.gbk", "", "/var/backups/Q_2026_12_01.gbk.verificacao-"},
        {"/var/backups/Q.gbk", "/srv/scratch", "/srv/scratch/Q.gbk.verificacao-"},
        {"/var/backups/Q.gbk", "/srv/scratch/", "/srv/scratch/Q.gbk.verificacao-"},
        {"C:\\BACKUP\\Q.GBK", "", "C:\\BACKUP\\Q.GBK.verificacao-"},
        {"C:\\BACKUP\\Q.GBK", "D:\\TEMP", "D:\\TEMP\\Q.GBK.verificacao-"},
        {"Q.gbk", "", "Q.gbk.verificacao-"},
    };
    for (const Case& c : cases) {
        const QString name = ProofScratchName(QLatin1String(c.backup), QLatin1String(c.folder));
        EXPECT_TRUE(name.startsWith(QLatin1String(c.startsWith))) << name.toStdString();
        EXPECT_GT(name.size(), qstrlen(c.startsWith));
    }
    EXPECT_NE(ProofScratchName(QStringLiteral("/b/Q.gbk"), {}),
              ProofScratchName(QStringLiteral("/b/Q.gbk"), {}));
}
