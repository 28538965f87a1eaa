/*
 * Tests the two pre-backup questions, VerificaEspacoLivre and VerificaMesmaUnidade, against a fake
 * file-system probe and a fake message service, then once against the real POSIX probe, and pins
 * DriveOfPath. Each table case runs twice, once answering yes and once no. When a question is
 * expected, the result must follow the answer. When none is expected, the call must return true
 * with no message shown. The fake probe records every root it is asked to measure and returns the
 * preset free-byte count or same-file-system answer. The fake message service returns the preset
 * answer and keeps each box shown.
 */
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "backup/core/BackupChecks.h"
#include "support/Fakes.h"

namespace {

// Asked when the measured free space is at or below the limit, or when the query fails (nullopt),
// as the table's cases show.
const QString LowSpace = QStringLiteral(
    "A unidade de destino está com o espaço inferior a 500 megas.\rNão é recomendável continuar "
    "com o backup, pois pode corromper o backup ou a cópia do banco de dados.\rA Velkor "
    "Informática não se responsabilidade por isso!\rDeseja continuar ?");
// Asked when no drive pair is found in the backup path, so nothing is measured. Both network paths
// and bare file names reach this question.
const QString NoDrive = QStringLiteral(
    "A unidade de destino tem que ter um espaço livre superior a 500 megas, \rpois caso não tenha "
    "poderá corromper o backup ou a cópia do banco de dados.\rVerifique e clique em \"Sim \" para "
    "continuar.\rA Velkor Informática não se responsabilidade por isso!\rDeseja continuar ?");
// Asked when the database and the backup are judged to be on one drive or file system.
const QString SameDrive = QStringLiteral(
    "ATENÇÃO:\rNão é recomendável fazer o backup na mesma unidade onde se encontra o banco de "
    "dados.\rO backup deve ser feito em unidades diferentes!\rDeseja continuar mesmo assim?");

// One free-space case: the backup path, the probe's answer (nullopt stands for a failed query),
// the exact roots the probe must be asked for, and the question expected.
struct SpaceCase {
    const char* name;
    QString path;
    std::optional<int64_t> free;
    QStringList queried;  // roots measured
    QString question;     // empty: none
};

// The boundary is strict. At 500000000 free bytes the question is asked, and at 500000001 it is
// not. The root is the three characters around the first ":\\" pair, wherever it sits:
// "xyD:\\Copias" still gives "D:\\", and ":\\x.gbk" gives ":\\x". POSIX paths are measured at the
// whole path.
TEST(BackupChecksTest, FreeSpaceQuestionByPathKind) {
    const SpaceCase cases[] = {
        {"exactly the threshold",
         QStringLiteral("D:\\Copias\\x.gbk"),
         500000000,
         {QStringLiteral("D:\\")},
         LowSpace},
        {"one byte more",
         QStringLiteral("D:\\Copias\\x.gbk"),
         500000001,
         {QStringLiteral("D:\\")},
         QString()},
        {"failed query",
         QStringLiteral("D:\\Copias\\x.gbk"),
         std::nullopt,
         {QStringLiteral("D:\\")},
         LowSpace},
        {"drive later in the text",
         QStringLiteral("xyD:\\Copias\\x.gbk"),
         10,
         {QStringLiteral("D:\\")},
         LowSpace},
        {"pair at the start",
         QStringLiteral(":\\x.gbk"),
         900000000,
         {QStringLiteral(":\\x")},
         QString()},
        {"network path", QStringLiteral("\\\\SRV\\C\\x.gbk"), 900000000, {}, NoDrive},
        {"relative name", QStringLiteral("x.gbk"), 900000000, {}, NoDrive},
        {"posix, plenty",
         QStringLiteral("/srv/copias/x.gbk"),
         900000000,
         {QStringLiteral("/srv/copias/x.gbk")},
         QString()},
        {"posix, low",
         QStringLiteral("/srv/copias/x.gbk"),
         500000000,
         {QStringLiteral("/srv/copias/x.gbk")},
         LowSpace},
    };
    for (const SpaceCase& c : cases) {
        // Running both answers shows that an asked case returns the user's choice and an unasked
        // case ignores it.
        for (const int answer : {IDYES, IDNO}) {
            FakeFileSystemProbe files;
            files.freeBytes = c.free;
            FakeMessageService messages;
            messages.Answer(answer);
            const bool goOn = VerificaEspacoLivre(c.path, files, messages);
            // Checked before the branch, so silent cases also prove which root was measured, and
            // that nothing was measured for network or relative paths.
            EXPECT_EQ(files.freeBytesQueries, c.queried) << c.name;
            if (c.question.isEmpty()) {
                EXPECT_TRUE(goOn) << c.name;
                EXPECT_TRUE(messages.Messages().empty()) << c.name;
                continue;
            }
            ASSERT_EQ(messages.Messages().size(), 1u) << c.name;
            // The question is a message box with a caption and flags, not an exception report.
            EXPECT_EQ(messages.Last().kind, ShownMessage::Kind::Box);
            EXPECT_EQ(messages.Last().caption, QStringLiteral("ATENÇÃO"));
            EXPECT_EQ(messages.Last().flags, 308);
            EXPECT_EQ(messages.Last().text, c.question) << c.name;
            EXPECT_EQ(goOn, answer == IDYES) << c.name;
        }
    }
}

// Drives are compared as text, so "c:" and "C:" count as different. A network backup starts with
// "\\\\S", which never matches "C:\\". Two names without a pair fall back to their first three
// characters: "abc" equals "abc", so the question is asked. When both paths are POSIX, the probe
// decides, and an unknown answer counts as different. A POSIX database with a drive backup is
// never asked, even if the probe says they share a file system.
TEST(BackupChecksTest, SameDriveQuestionByPathKind) {
    const struct {
        const char* name;
        QString database, backup;
        std::optional<bool> sameFileSystem;
        bool asked;
    } cases[] = {
        {"same drive", QStringLiteral("C:\\DADOS\\BASE.GDB"), QStringLiteral("C:\\COPIAS\\x.gbk"),
         std::nullopt, true},
        {"other drive", QStringLiteral("C:\\DADOS\\BASE.GDB"), QStringLiteral("D:\\COPIAS\\x.gbk"),
         std::nullopt, false},
        {"lower-case drive", QStringLiteral("C:\\DADOS\\BASE.GDB"),
         QStringLiteral("c:\\copias\\x.gbk"), std::nullopt, false},
        {"network backup", QStringLiteral("C:\\DADOS\\BASE.GDB"),
         QStringLiteral("\\\\SRV\\C\\x.gbk"), std::nullopt, false},
        {"both without drive, same start", QStringLiteral("abc.gdb"), QStringLiteral("abcd.gbk"),
         std::nullopt, true},
        {"posix, one file system", QStringLiteral("/dados/base.fdb"),
         QStringLiteral("/dados/copias/x.gbk"), true, true},
        {"posix, two file systems", QStringLiteral("/dados/base.fdb"),
         QStringLiteral("/dados/copias/x.gbk"), false, false},
        {"posix, unknown", QStringLiteral("/dados/base.fdb"), QStringLiteral("/dados/x.gbk"),
         std::nullopt, false},
        {"posix database, drive backup", QStringLiteral("/dados/base.fdb"),
         QStringLiteral("C:\\x.gbk"), true, false},
    };
    for (const auto& c : cases) {
        for (const int answer : {IDYES, IDNO}) {
            FakeFileSystemProbe files;
            files.sameFileSystem = c.sameFileSystem;
            FakeMessageService messages;
            messages.Answer(answer);
            const bool goOn = VerificaMesmaUnidade(c.database, c.backup, files, messages);
            if (!c.asked) {
                EXPECT_TRUE(goOn) << c.name;
                EXPECT_TRUE(messages.Messages().empty()) << c.name;
                continue;
            }
            ASSERT_EQ(messages.Messages().size(), 1u) << c.name;
            EXPECT_EQ(messages.Last().caption, QStringLiteral("ATENÇÃO"));
            EXPECT_EQ(messages.Last().flags, 308);
            EXPECT_EQ(messages.Last().text, SameDrive);
            EXPECT_EQ(goOn, answer == IDYES) << c.name;
        }
    }
}

// The backup's subfolder "novas" is never created, yet the real probe still finds that it shares
// the temporary folder's file system.
TEST(BackupChecksTest, PosixPathsAreMeasuredOnThisWorkstation) {
    QTemporaryDir dir;
    PosixFileSystemProbe files;
    FakeMessageService messages;
    // Answering no makes an asked question return false, which is what the first call checks.
    messages.Answer(IDNO);
    // A database and a backup in one folder share its file system.
    EXPECT_FALSE(VerificaMesmaUnidade(dir.filePath(QStringLiteral("base.fdb")),
                                      dir.filePath(QStringLiteral("novas/x.gbk")), files,
                                      messages));
    // Texts() holds exactly one entry, so only the first call asked.
    EXPECT_EQ(messages.Texts(), QStringList{SameDrive});
    // /proc is another file system.
    EXPECT_TRUE(VerificaMesmaUnidade(QStringLiteral("/proc/base.fdb"),
                                     dir.filePath(QStringLiteral("x.gbk")), files, messages));
    // /proc and the temporary folder are on different file systems: the call returns true and the
    // message count stays at one.
    EXPECT_EQ(messages.Messages().size(), 1u);
}

// The first ':' followed by '\\' sets the result: "SRV:C:\\" skips the lone colon and gives
// "C:\\". When the pair starts the text, the three characters begin at the colon (":\\D"). With no
// pair, the first three characters are taken, or the whole text if it is shorter ("ab").
TEST(BackupChecksTest, DriveTextIsTheThreeCharactersAroundTheFirstDrivePair) {
    EXPECT_EQ(DriveOfPath(QStringLiteral("C:\\DADOS")), QStringLiteral("C:\\"));
    EXPECT_EQ(DriveOfPath(QStringLiteral("SRV:C:\\DADOS")), QStringLiteral("C:\\"));
    EXPECT_EQ(DriveOfPath(QStringLiteral(":\\DADOS")), QStringLiteral(":\\D"));
    EXPECT_EQ(DriveOfPath(QStringLiteral("\\\\SRV\\x")), QStringLiteral("\\\\S"));
    EXPECT_EQ(DriveOfPath(QStringLiteral("ab")), QStringLiteral("ab"));
}

}  // namespace
