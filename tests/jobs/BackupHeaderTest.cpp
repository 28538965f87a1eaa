// The database a backup names in its own head, read from heads as the server writes them; and a
// counts file of another database told apart from the backup's own.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include "jobs/BackupHeader.h"
#include "support/Fifo.h"
#include "support/Files.h"
#include "support/Printers.h"

namespace {

// The first 150 bytes of a backup that the server made through its service manager of the
// database /tmp/hdrprobe/probe.fdb: the backup's record (naming the database), the database
// file's record (naming it again) and the beginning of the next one.
const QByteArray RealHead = QByteArray::fromHex(
    "0002040a0000000404010000000504010000000604000004000804010000"
    "0007172f746d702f68647270726f62652f70726f62652e66646201185375"
    "6e204465632031332030343a31313a34352032303236000e0e0403000000"
    "0504002000000804204e00000c040100000001172f746d702f6864727072"
    "6f62652f70726f62652e6664620001070753514c243336340b044e4f4e45");
const QByteArray RealName = "/tmp/hdrprobe/probe.fdb";

// The same head for another name, as the server writes it (seen in a real backup of a database
// with a 278-byte path): in full in the backup's record, after the low byte of its length, and cut
// at 255 bytes in the database file's record.
QByteArray HeadFor(const QByteArray& name, bool withFullName = true) {
    // full is where the backup's record starts: its tag byte, then the length byte 0x17 for
    // RealName's 23 bytes. afterFull skips those two bytes and the name, so a new name of any
    // length can be spliced in.
    const qsizetype full = RealHead.indexOf("\x07\x17");
    const qsizetype afterFull = full + 2 + RealName.size();
    // The search starts past the first name, so the pair found is the database file's record and
    // not the backup's record again.
    const qsizetype cut = RealHead.indexOf("\x01\x17", afterFull);
    QByteArray head = RealHead.left(full);
    if (withFullName) {
        head += '\x07';
        // Only the low byte of the length is written, as the server does: 278 bytes gives 22, 256
        // gives 0 and 4000 gives 160. The cases below still expect the whole name back, so the
        // parser can't take this byte as the name's length.
        head += static_cast<char>(name.size() & 0xff);
        head += name;
    }
    // The bytes between the two records are kept unchanged.
    head += RealHead.mid(afterFull, cut - afterFull);
    head += '\x01';
    // The second record's length byte is capped at 255 and the name is cut to match: a 300-byte
    // name gives 255 and its first 255 bytes.
    head += static_cast<char>(std::min<qsizetype>(name.size(), 255));
    head += name.left(255);
    // The tail after the second record of RealHead follows unchanged, so a head built for RealName
    // comes out equal to RealHead.
    head += RealHead.mid(cut + 2 + RealName.size());
    return head;
}

// Builds a path of exactly length bytes: "/dados/" plus repeated "pasta-", truncated to length -
// 4, then ".fdb". For 255 the stem is 251 bytes. A length under 11 would cut into the "/dados/"
// prefix.
QByteArray Path(int length) {
    QByteArray path = "/dados/";
    while (path.size() < length - 4) {
        path += "pasta-";
    }
    path.truncate(length - 4);
    return path + ".fdb";
}

}  // namespace

TEST(BackupHeader, HeadsAreMadeAsTheServerMakesThem) {
    // Checks the offsets in HeadFor: rebuilding with the real name must give back the real head
    // byte for byte, so the other heads differ from a server's only in the name.
    EXPECT_EQ(HeadFor(RealName), RealHead);
}

TEST(BackupHeader, NamesTheDatabaseTheBackupWasMadeFrom) {
    struct Case {
        const char* name;
        QByteArray head;
        QByteArray database;
        bool cut;
        QString text;
    };
    // These bytes aren't valid UTF-8, so Database() is expected to show them as Latin-1 text.
    const QByteArray latin1 = "/dados/C\xf3pia.fdb";
    // database holds the raw bytes expected, cut says the parser could see only a 255-byte name,
    // and text is what Database() shows. Only the head holding just a 255-byte cut record expects
    // cut; a shorter name in that record fits whole.
    const Case cases[] = {
        {"real", RealHead, RealName, false, QString::fromLatin1(RealName)},
        {"with its server", HeadFor("localhost:/d/q.fdb"), "localhost:/d/q.fdb", false,
         QStringLiteral("localhost:/d/q.fdb")},
        {"an alias", HeadFor("quorvex"), "quorvex", false, QStringLiteral("quorvex")},
        {"255 bytes", HeadFor(Path(255)), Path(255), false, QString::fromLatin1(Path(255))},
        {"256 bytes: its length byte says 0", HeadFor(Path(256)), Path(256), false,
         QString::fromLatin1(Path(256))},
        {"278 bytes", HeadFor(Path(278)), Path(278), false, QString::fromLatin1(Path(278))},
        {"4000 bytes", HeadFor(Path(4000)), Path(4000), false, QString::fromLatin1(Path(4000))},
        {"UTF-8", HeadFor("/dados/Cópias de segurança/Cópia.fdb"),
         "/dados/Cópias de segurança/Cópia.fdb", false,
         QStringLiteral("/dados/Cópias de segurança/Cópia.fdb")},
        {"Latin-1", HeadFor(latin1), latin1, false, QStringLiteral("/dados/Cópia.fdb")},
        {"only the cut name", HeadFor(Path(300), false), Path(300).left(255), true,
         QString::fromLatin1(Path(300).left(255))},
        {"only the cut name, short", HeadFor("/d/q.fdb", false), "/d/q.fdb", false,
         QStringLiteral("/d/q.fdb")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BackupHeader header = ParseBackupHeader(c.head);
        EXPECT_EQ(header.database, c.database);
        EXPECT_EQ(header.databaseCut, c.cut);
        EXPECT_EQ(header.Database(), c.text);
    }
}

TEST(BackupHeader, AHeadCutShortNeverNamesAnotherDatabase) {
    for (const QByteArray& name : {RealName, Path(278)}) {
        const QByteArray head = HeadFor(name);
        // Every prefix of a head, from empty to whole, must either throw EBackupHeaderError or
        // name the full database. A prefix ending inside a name must never be read as a shorter
        // name. Any other exception escapes and fails the test.
        for (qsizetype length = 0; length <= head.size(); ++length) {
            try {
                EXPECT_EQ(ParseBackupHeader(head.left(length)).database, name) << length;
            } catch (const EBackupHeaderError&) {
            }
        }
    }
}

TEST(BackupHeader, WhatIsNotABackupIsRefused) {
    // Each case must be refused with the same message. "the records swapped" starts at the first
    // 0x0e byte after the head's first byte, so the head no longer begins with the backup's
    // record.
    const std::pair<const char*, QByteArray> cases[] = {
        {"empty", QByteArray()},
        {"a counts file", QByteArray("quorvex-backup-counts 1\nbackup b.gbk\n")},
        {"zeros", QByteArray(4096, '\0')},
        {"no format", QByteArray::fromHex("0007032f712e00")},
        {"the records swapped", RealHead.mid(RealHead.indexOf('\x0e', 1))},
    };
    for (const auto& [name, head] : cases) {
        SCOPED_TRACE(name);
        try {
            const BackupHeader header = ParseBackupHeader(head);
            // Reaching this line means the input was taken as a backup; the name it yielded goes
            // into the failure.
            ADD_FAILURE() << "read as naming " << header.database.constData();
        } catch (const EBackupHeaderError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("não começa como um backup do Firebird"));
        }
    }
}

TEST(BackupHeader, ACountsFileOfAnotherDatabaseIsToldApart) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString backup = dir.filePath(QStringLiteral("q.gbk"));
    // Filler follows the head, as a backup's data would; only the head decides the outcome.
    WriteFile(backup, RealHead + QByteArray(1000, 'd'));
    const QString longBackup = dir.filePath(QStringLiteral("long.gbk"));
    // This file holds only the 255-byte cut of a 300-byte name and no full record.
    WriteFile(longBackup, HeadFor(Path(300), false));
    const QString notBackup = dir.filePath(QStringLiteral("text.gbk"));
    WriteFile(notBackup, "some text");
    const QString fifo = dir.filePath(QStringLiteral("fifo.gbk"));
    MakeFifo(fifo);

    using Outcome = CountsDatabaseCheck::Outcome;
    struct Case {
        const char* name;
        QString file;
        QString database;  // as the counts file says
        Outcome outcome;
        QString text;
    };
    // A server prefix makes a name differ: the comparison doesn't strip it. A 300-byte name agrees
    // while its first 255 bytes match the cut one, and "/outra" changes those bytes. A missing
    // file is Unknown, with some text.
    const Case cases[] = {
        {"its own", backup, QString::fromLatin1(RealName), Outcome::Agrees, {}},
        {"another", backup, QStringLiteral("/var/lib/firebird/3.0/data/outro.fdb"),
         Outcome::Differs,
         QStringLiteral("O arquivo de contagens %1.counts é de um backup do banco de dados "
                        "/var/lib/firebird/3.0/data/outro.fdb, mas o backup %1 é do banco de "
                        "dados /tmp/hdrprobe/probe.fdb.")
             .arg(backup)},
        {"the same name with its server",
         backup,
         QStringLiteral("localhost:") + QString::fromLatin1(RealName),
         Outcome::Differs,
         {}},
        {"a long name, as far as the head goes",
         longBackup,
         QString::fromLatin1(Path(300)),
         Outcome::Agrees,
         {}},
        {"a long name that differs within the head",
         longBackup,
         QStringLiteral("/outra") + QString::fromLatin1(Path(300)),
         Outcome::Differs,
         {}},
        {"not a backup", notBackup, QStringLiteral("/d/q.fdb"), Outcome::Unknown,
         notBackup + QStringLiteral(": não começa como um backup do Firebird")},
        {"a FIFO", fifo, QStringLiteral("/d/q.fdb"), Outcome::Unknown,
         fifo + QStringLiteral(": não é um arquivo comum")},
        {"missing",
         dir.filePath(QStringLiteral("none.gbk")),
         QStringLiteral("/d/q.fdb"),
         Outcome::Unknown,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackupCounts counts;
        counts.database = c.database;
        CountsDatabaseCheck check;
        // Every check runs under ExpectNoWait on the FIFO. Opening a FIFO for reading blocks until
        // a writer comes, so the FIFO case must be refused as not a regular file.
        ExpectNoWait(fifo, [&] { check = CheckCountsDatabase(c.file, counts); });
        EXPECT_EQ(check.outcome, c.outcome);
        if (!c.text.isEmpty()) {
            EXPECT_EQ(check.text, c.text);
        } else {
            // With no text given, text must be empty exactly when the outcome is Agrees, so
            // Differs and Unknown always carry an explanation.
            EXPECT_EQ(check.text.isEmpty(), c.outcome == Outcome::Agrees)
                << check.text.toStdString();
        }
    }
}
