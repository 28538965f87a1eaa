/*
 * Tests the pure rules for database locations and backup file names: substring search and repeated
 * replacement, splitting "server:path" texts against this computer's name, and turning network
 * paths chosen in a dialog into locations and back. They also cover deriving folders, copy targets
 * and the proposed backup name. Most tests loop over a case array and stream the offending input
 * when a check fails. The BackupNameTest fixture gives each test its own temporary folder with a
 * current folder, where the remembered-folder file "CaminhoBckp.ini" is written or read, and a
 * product folder used as the default prefix. GravaPastaBackup writes that file and
 * ProposedBackupName reads it, so the two are also checked as a round trip.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "backup/core/LocationRules.h"

namespace {

// Stands for this computer's name: a split or conversion that finds no other server reports it,
// and a network path naming it, in any case, comes back in local form.
const QString Here = QStringLiteral("ESTACAO");
// U+0000 is built as a QChar so it can sit inside a QString; a C string literal would end at it.
const QChar Nul(0);

// The cases show that the empty part is found in any non-empty text but not in an empty one, that
// a part longer than the text is not found, that case matters ("srv" is not in "SRV"), and that
// U+0000 is compared like any other character.
TEST(LocationRulesTest, ContemLooksForThePartCaseSensitively) {
    const struct {
        QString part;
        QString text;
        bool expected;
    } cases[] = {
        {QStringLiteral("@"), QStringLiteral("SRV@VOL:BASE"), true},
        {QStringLiteral("@"), QStringLiteral("SRV@"), true},
        {QStringLiteral("srv"), QStringLiteral("SRV"), false},
        {QStringLiteral("ab"), QStringLiteral("a"), false},
        {QString(), QStringLiteral("x"), true},
        {QString(), QString(), false},
        {QStringLiteral("x"), QString(), false},
        {QString(Nul), QStringLiteral("ab"), false},
        {QString(Nul), QStringLiteral("a") + Nul, true},
    };
    for (const auto& c : cases) {
        // Streaming both strings names the failing case, since otherwise every failure points at
        // this same line.
        EXPECT_EQ(Contem(c.part, c.text), c.expected)
            << c.part.toStdString() << " in " << c.text.toStdString();
    }
}

// Replacement repeats until the old text no longer occurs, so occurrences created by a replacement
// go too: "aab" with "ab" to "ba" becomes "aba", then "baa", where no "ab" is left. When the new
// text contains the old one, repeating would never end. In that case each original occurrence is
// replaced once, so "a:b:" gives "a::b::". An empty old text leaves the text unchanged.
TEST(LocationRulesTest, SubstituiTodosReplacesUntilNoneIsLeft) {
    const struct {
        QString text, oldText, newText, expected;
    } cases[] = {
        // Overlapping occurrences and ones that the replacement makes go too.
        {QStringLiteral("aaaa"), QStringLiteral("aa"), QStringLiteral("a"), QStringLiteral("a")},
        {QStringLiteral("C:\\A:B"), QStringLiteral(":"), QString(), QStringLiteral("C\\AB")},
        {QStringLiteral("aab"), QStringLiteral("ab"), QStringLiteral("ba"), QStringLiteral("baa")},
        {QStringLiteral("abc"), QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("abc")},
        {QString(), QStringLiteral(":"), QString(), QString()},
        // Would never end: left as they are, or each occurrence replaced once.
        {QStringLiteral("abc"), QString(), QStringLiteral("x"), QStringLiteral("abc")},
        {QStringLiteral("a:b:"), QStringLiteral(":"), QStringLiteral("::"),
         QStringLiteral("a::b::")},
        {QStringLiteral("aa"), QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("aa")},
        // U+0000 is a character like any other.
        {QStringLiteral("a") + Nul + QStringLiteral("b") + Nul, QString(Nul), QString(),
         QStringLiteral("ab")},
        {QStringLiteral("ab"), QString(Nul), QString(), QStringLiteral("ab")},
        {QString(Nul) + Nul, QString(Nul), QString(Nul) + Nul, QString(Nul) + Nul + Nul + Nul},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SubstituiTodos(c.text, c.oldText, c.newText), c.expected)
            << c.text.toStdString() << " / " << c.oldText.toStdString();
    }
}

// A name before the first colon is taken as a server only when it has at least two characters.
// "AB:" is a server, but "X:C:\\BASE.GDB" is read as a drive letter and stays a path on Here, as
// does ":x" with nothing before the colon. Texts without a colon fall back to Here, including the
// empty text and Unix paths. Blanks around a server name are kept, so " srv :x" gives " srv ".
TEST(LocationRulesTest, SeparaLocalBancoSplitsServerAndPath) {
    const struct {
        QString location, server, path;
    } cases[] = {
        {QStringLiteral("SRV:C:\\DADOS\\BASE.GDB"), QStringLiteral("SRV"),
         QStringLiteral("C:\\DADOS\\BASE.GDB")},
        {QStringLiteral("C:\\DADOS\\BASE.GDB"), Here, QStringLiteral("C:\\DADOS\\BASE.GDB")},
        {QStringLiteral("AB:/dados/base.gdb"), QStringLiteral("AB"),
         QStringLiteral("/dados/base.gdb")},
        {QStringLiteral("BASE.GDB"), Here, QStringLiteral("BASE.GDB")},
        {QString(), Here, QString()},
        {QStringLiteral("X:C:\\BASE.GDB"), Here, QStringLiteral("X:C:\\BASE.GDB")},
        {QStringLiteral(":x"), Here, QStringLiteral(":x")},
        {QStringLiteral("/var/lib/base.fdb"), Here, QStringLiteral("/var/lib/base.fdb")},
        {QStringLiteral(" srv :x"), QStringLiteral(" srv "), QStringLiteral("x")},
    };
    for (const auto& c : cases) {
        // Both fields are compared separately so a failure shows which half of the split was
        // wrong.
        const DatabaseLocation split = SeparaLocalBanco(c.location, Here);
        EXPECT_EQ(split.NomeServidor, c.server) << c.location.toStdString();
        EXPECT_EQ(split.CaminhoBanco, c.path) << c.location.toStdString();
    }
}

// A path "\\\\host\\share\\rest" becomes "host:" followed by the rest. A one-letter share becomes
// a drive ("\\\\SRV\\C\\..." gives "SRV:C:\\..."), while a longer share stays as the first folder
// ("SRV:\\DADOS\\..."). A one-letter host is not taken as a server: the leading backslashes go and
// the text stays on Here. When the host matches Here without regard to case, the local form comes
// back but the server keeps the host as written. A bare "\\\\SRV" gives "SRV" on Here, and
// non-network paths pass through unchanged.
TEST(LocationRulesTest, CaminhoParaLocalTurnsNetworkPathsIntoLocations) {
    const struct {
        QString chosen, text, server;
    } cases[] = {
        {QStringLiteral("D:\\DADOS\\BASE.GDB"), QStringLiteral("D:\\DADOS\\BASE.GDB"), Here},
        {QStringLiteral("\\\\SRV\\C\\DADOS\\BASE.GDB"), QStringLiteral("SRV:C:\\DADOS\\BASE.GDB"),
         QStringLiteral("SRV")},
        {QStringLiteral("\\\\SRV\\DADOS\\BASE.GDB"), QStringLiteral("SRV:\\DADOS\\BASE.GDB"),
         QStringLiteral("SRV")},
        {QStringLiteral("\\\\X\\C\\BASE.GDB"), QStringLiteral("X\\C\\BASE.GDB"), Here},
        // The host is this computer (in any case): the local form.
        {QStringLiteral("\\\\ESTACAO\\C\\DADOS\\BASE.GDB"), QStringLiteral("C:\\DADOS\\BASE.GDB"),
         QStringLiteral("ESTACAO")},
        {QStringLiteral("\\\\estacao\\C\\DADOS\\BASE.GDB"), QStringLiteral("C:\\DADOS\\BASE.GDB"),
         QStringLiteral("estacao")},
        {QStringLiteral("\\\\SRV"), QStringLiteral("SRV"), Here},
        {QStringLiteral("/home/ana/base.fdb"), QStringLiteral("/home/ana/base.fdb"), Here},
    };
    for (const auto& c : cases) {
        const ChosenDatabase result = CaminhoParaLocal(c.chosen, Here);
        EXPECT_EQ(result.Text, c.text) << c.chosen.toStdString();
        EXPECT_EQ(result.NomeServidor, c.server) << c.chosen.toStdString();
    }
}

// The box text gets a "server:" prefix only when the server differs from this computer, compared
// without case, so "srv" against "SRV" gives the bare path. The dialog name turns a remote
// location into a network path, with drive "C:" becoming share "C".
TEST(LocationRulesTest, DatabaseFieldAndDialogNameDependOnWhetherTheServerIsThisComputer) {
    const QString path = QStringLiteral("C:\\DADOS\\BASE.GDB");
    EXPECT_EQ(DatabaseBoxText(QStringLiteral("SRV"), path, Here),
              QStringLiteral("SRV:C:\\DADOS\\BASE.GDB"));
    EXPECT_EQ(DatabaseBoxText(QStringLiteral("SRV"), path, QStringLiteral("SRV")), path);
    EXPECT_EQ(DatabaseBoxText(QStringLiteral("srv"), path, QStringLiteral("SRV")), path);

    const QString initial = InitialDatabaseDialogName(QStringLiteral("SRV"), path, Here);
    EXPECT_EQ(initial, QStringLiteral("\\\\SRV\\C\\DADOS\\BASE.GDB"));
    EXPECT_EQ(InitialDatabaseDialogName(Here, path, Here), path);
    // What the dialog starts with comes back as the same location.
    EXPECT_EQ(CaminhoParaLocal(initial, Here).Text, QStringLiteral("SRV:C:\\DADOS\\BASE.GDB"));
}

// The folder keeps its trailing separator. Both "\\" and "/" end it, and so does a drive colon
// ("C:x.gbk" gives "C:"). A bare name or an empty text gives the empty folder.
TEST(LocationRulesTest, FolderOfEndsAtTheLastSeparator) {
    const struct {
        QString file, folder;
    } cases[] = {
        {QStringLiteral("D:\\BACKUPS\\X.GBK"), QStringLiteral("D:\\BACKUPS\\")},
        {QStringLiteral("/home/ana/backups/x.gbk"), QStringLiteral("/home/ana/backups/")},
        {QStringLiteral("C:x.gbk"), QStringLiteral("C:")},
        {QStringLiteral("x.gbk"), QString()},
        {QString(), QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FolderOf(c.file), c.folder) << c.file.toStdString();
    }
}

// The target is the backup's folder and stem joined to the database's extension, keeping the
// database's case. The stem ends at the first dot of the backup's file name ("x.y.gbk" gives "x"),
// and a name without a dot is the whole stem. The extension is cut to three characters ("FDBX"
// gives "FDB"). When the database's file name has no dot, its first three characters serve instead
// ("quorvex" gives "quo").
TEST(LocationRulesTest, DatabaseCopyTargetTakesStemAndExtensionFromTheFileNames) {
    const struct {
        QString database, backup, target;
    } cases[] = {
        // Windows names without dots in their folders keep the result they always had.
        {QStringLiteral("C:\\DADOS\\BASE.GDB"), QStringLiteral("D:\\COPIAS\\BASE_2012_09_11.gbk"),
         QStringLiteral("D:\\COPIAS\\BASE_2012_09_11.GDB")},
        {QStringLiteral("C:\\DADOS\\BASE.FDBX"), QStringLiteral("D:\\x.gbk"),
         QStringLiteral("D:\\x.FDB")},
        {QStringLiteral("C:\\DADOS\\BASE.G"), QStringLiteral("D:\\x.gbk"),
         QStringLiteral("D:\\x.G")},
        {QStringLiteral("\\\\SRV\\C\\BASE.GDB"), QStringLiteral("x.y.gbk"),
         QStringLiteral("x.GDB")},
        // Dots in folder names count for neither part.
        {QStringLiteral("/var/lib/firebird/3.0/data/quorvex.fdb"),
         QStringLiteral("/backups/Quorvex_2024_03_05.gbk"),
         QStringLiteral("/backups/Quorvex_2024_03_05.fdb")},
        {QStringLiteral("/dados/quorvex.fdb"),
         QStringLiteral("/home/usuario/.copias/Quorvex_2024_03_05.gbk"),
         QStringLiteral("/home/usuario/.copias/Quorvex_2024_03_05.fdb")},
        {QStringLiteral("C:\\DADOS\\BASE.GDB"), QStringLiteral("D:\\COPIAS.2012\\x.gbk"),
         QStringLiteral("D:\\COPIAS.2012\\x.GDB")},
        {QStringLiteral("C:\\DADOS.V2\\BASE.GDB"), QStringLiteral("D:\\x.gbk"),
         QStringLiteral("D:\\x.GDB")},
        // No dot in a file name.
        {QStringLiteral("C:\\DADOS\\BASE.GDB"), QStringLiteral("D:\\COPIAS.1\\SEMPONTO"),
         QStringLiteral("D:\\COPIAS.1\\SEMPONTO.GDB")},
        {QStringLiteral("/var/lib/firebird/3.0/data/quorvex"), QStringLiteral("/b/x.gbk"),
         QStringLiteral("/b/x.quo")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DatabaseCopyTarget(c.database, c.backup), c.target)
            << c.database.toStdString() << " + " << c.backup.toStdString();
    }
}

// The product folder and the current folder of one test, in a temporary folder.
class BackupNameTest : public ::testing::Test {
protected:
    // ASSERT_TRUE stops the test before its body if the temporary folder or "atual" inside it
    // cannot be made.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        current = dir.filePath(QStringLiteral("atual"));
        ASSERT_TRUE(QDir().mkpath(current));
    }
    // Writes exact bytes into the current folder's remembered-folder file, so cases can try
    // different line endings, encodings and a byte-order mark.
    void WriteIni(const QByteArray& bytes) {
        QFile file(current + QStringLiteral("/CaminhoBckp.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir dir;
    QString current;
    // Initialised after dir because members follow declaration order, which this needs since it is
    // built from dir's path.
    const QString product = dir.filePath(QStringLiteral("vardenix"));
    // A fixed day, so every proposed name ends in "Quorvex_2006_09_14.gbk".
    const QDate day{2006, 9, 14};
};

// With no remembered-folder file in the current folder, the name goes into the product folder,
// joined with exactly one separator.
TEST_F(BackupNameTest, WithoutTheFileTheProductFolderPrefixIsProposed) {
    EXPECT_EQ(ProposedBackupName(current, product, day),
              dir.filePath(QStringLiteral("vardenix/Quorvex_2006_09_14.gbk")));
    // The folder given with its trailing slash is the same folder.
    EXPECT_EQ(ProposedBackupName(current, product + QLatin1Char('/'), day),
              dir.filePath(QStringLiteral("vardenix/Quorvex_2006_09_14.gbk")));
}

// Only the first line counts, whether it ends in "\\r\\n", "\\n" or nothing, and an empty first
// line gives a bare file name. Bytes that form valid UTF-8 are read as UTF-8. A byte that does not
// is taken as one character ("\\xd3" gives "Ó"), and a leading UTF-8 byte-order mark is dropped.
TEST_F(BackupNameTest, TheFirstLineOfTheFileIsThePrefixFolder) {
    const struct {
        QByteArray content;
        QString expected;
    } cases[] = {
        {"D:\\BACKUPS\\\r\n", QStringLiteral("D:\\BACKUPS\\Quorvex_2006_09_14.gbk")},
        {"/home/ana/backups/\nsecond line\n",
         QStringLiteral("/home/ana/backups/Quorvex_2006_09_14.gbk")},
        {"/sem/fim/de/linha/", QStringLiteral("/sem/fim/de/linha/Quorvex_2006_09_14.gbk")},
        {"\n", QStringLiteral("Quorvex_2006_09_14.gbk")},
        {"", QStringLiteral("Quorvex_2006_09_14.gbk")},
        {"/c\xc3\xb3pias/\n", QStringLiteral("/cópias/Quorvex_2006_09_14.gbk")},
        {"C:\\C\xd3PIAS\\\r\n", QStringLiteral("C:\\CÓPIAS\\Quorvex_2006_09_14.gbk")},
        {"\xef\xbb\xbf/bom/\r\n", QStringLiteral("/bom/Quorvex_2006_09_14.gbk")},
    };
    // WriteIni truncates the file on each pass, so every case starts from its own content only.
    for (const auto& c : cases) {
        WriteIni(c.content);
        EXPECT_EQ(ProposedBackupName(current, product, day), c.expected) << c.content.toStdString();
        // A folder given with blanks around it and with its trailing slash is the same folder.
        EXPECT_EQ(
            ProposedBackupName(QStringLiteral("  ") + current + QStringLiteral("/ "), product, day),
            c.expected);
    }
}

// Only the lower-case folder holds the file, so an upper-cased lookup would find nothing and fall
// back to the default prefix.
TEST_F(BackupNameTest, TheFolderIsNotUpperCasedOnThisSystem) {
    // Linux names are case-sensitive: an upper-cased folder would miss the file.
    const QString lower = dir.filePath(QStringLiteral("minusculas"));
    ASSERT_TRUE(QDir().mkpath(lower));
    QFile file(lower + QStringLiteral("/CaminhoBckp.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("/destino/\n");
    file.close();
    EXPECT_EQ(ProposedBackupName(lower, product, day),
              QStringLiteral("/destino/Quorvex_2006_09_14.gbk"));
}

// A folder bearing the file's name cannot be read as a file; the proposal must fall back to the
// product folder instead of failing.
TEST_F(BackupNameTest, AnUnreadableFileGivesTheDefaultPrefix) {
    ASSERT_TRUE(QDir(current).mkdir(QStringLiteral("CaminhoBckp.ini")));
    EXPECT_EQ(ProposedBackupName(current, product, day),
              dir.filePath(QStringLiteral("vardenix/Quorvex_2006_09_14.gbk")));
}

// What is written is the folder FolderOf gives, followed by "\\r\\n", and the next proposal uses
// that folder. An empty file name writes a blank line and then proposes a bare name. Each case
// overwrites the one before.
TEST_F(BackupNameTest, GravaPastaBackupRemembersTheFolderForTheNextProposal) {
    const struct {
        QString file;
        QByteArray written;
        QString proposed;
    } cases[] = {
        {QStringLiteral("D:\\BACKUPS\\X.GBK"), "D:\\BACKUPS\\\r\n",
         QStringLiteral("D:\\BACKUPS\\Quorvex_2006_09_14.gbk")},
        {QStringLiteral("/srv/copias/x.gbk"), "/srv/copias/\r\n",
         QStringLiteral("/srv/copias/Quorvex_2006_09_14.gbk")},
        {QString(), "\r\n", QStringLiteral("Quorvex_2006_09_14.gbk")},
    };
    for (const auto& c : cases) {
        GravaPastaBackup(c.file, current);
        QFile file(current + QStringLiteral("/CaminhoBckp.ini"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), c.written);
        EXPECT_EQ(ProposedBackupName(current, product, day), c.proposed);
    }
}

// Writing into a folder that does not exist must neither throw nor create the file.
TEST_F(BackupNameTest, GravaPastaBackupIgnoresAFolderThatCannotBeWritten) {
    const QString missing = dir.filePath(QStringLiteral("nao/existe"));
    EXPECT_NO_THROW(GravaPastaBackup(QStringLiteral("D:\\X.GBK"), missing));
    EXPECT_FALSE(QFile::exists(missing + QStringLiteral("/CaminhoBckp.ini")));
}

}  // namespace
