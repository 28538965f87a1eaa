// The lock of a backup file: one for every spelling of the file, never held by a user who may not
// write the backup, never a wait, never anything but an empty regular file taken as a lock, no
// lock file left behind; and the temporary files of runs cut short removed by a later run while
// no run uses them.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "jobs/BackupLock.h"
#include "jobs/SafeBackup.h"
#include "support/FakeClientControl.h"
#include "support/Fifo.h"
#include "support/Files.h"
#include "support/Printers.h"

namespace {

constexpr uid_t FirebirdUid = 102;  // Debian's firebird user, the owner of backup folders
constexpr gid_t FirebirdGid = 105;

// Gives the local 8-bit file name encoding for the POSIX calls below, so names like "Cópia.gbk"
// reach the system as the same bytes Qt uses.
QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

// Lists every entry, hidden ones, FIFOs and links included, without "." and "..", sorted by name.
// The tests compare it with the exact set of files that must remain.
QStringList Names(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString MakeFolder(const QString& path, mode_t mode) {
    // mkdir's mode is reduced by the umask, so chmod on the next line sets it exactly, including
    // the sticky bit of 01777.
    EXPECT_EQ(mkdir(Native(path).constData(), mode), 0) << path.toStdString();
    chmod(Native(path).constData(), mode);
    return path;
}

// The refusal of taking `file`'s lock; nothing when it was taken.
std::optional<EFileLockRefused> Refusal(const QString& file) {
    // The lock is released as soon as it is taken, when lock leaves the try block; only a refusal
    // is kept.
    try {
        const BackupLock lock = BackupLock::Take(file);
    } catch (const EFileLockRefused& e) {
        return e;
    }
    return std::nullopt;
}

// What a run killed while it held the lock of `file` leaves behind: its lock file as it made it.
QString LeaveLockOfAKilledRun(const QString& file) {
    const QString kept = file + QStringLiteral(".kept");
    QString lockFile;
    {
        const BackupLock lock = BackupLock::Take(file);
        lockFile = lock.LockFilePath();
        // A second hard link keeps the lock file's inode, owner and mode alive while the lock's
        // release removes its name at the end of this block.
        EXPECT_EQ(link(Native(lockFile).constData(), Native(kept).constData()), 0);
    }
    // Renaming the link back puts the lock file under its name with nobody holding it, as a killed
    // run would leave it.
    EXPECT_EQ(rename(Native(kept).constData(), Native(lockFile).constData()), 0);
    return lockFile;
}

// Runs a shell script as another user of this computer; its exit status.
int RunAs(uid_t uid, gid_t gid, const QString& script, QString* output = nullptr) {
    QProcess shell;
    shell.setProcessChannelMode(QProcess::MergedChannels);
    // setpriv sets the real and effective ids and drops supplementary groups, so the script has
    // only that user's rights.
    shell.start(QStringLiteral("/usr/bin/setpriv"),
                {QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid),
                 QStringLiteral("--clear-groups"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                 script});
    EXPECT_TRUE(shell.waitForFinished(30000));
    if (output != nullptr) {
        *output = QString::fromLocal8Bit(shell.readAll());
    }
    // A crash or kill gives -1, so it can't pass for any exit code the tests check.
    return shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1;
}

// Sets XDG_RUNTIME_DIR for as long as it lives.
class RuntimeFolder {
public:
    // The old value is kept for the destructor to put back.
    explicit RuntimeFolder(const QString& path) : previous_(qgetenv("XDG_RUNTIME_DIR")) {
        Set(path);
    }
    ~RuntimeFolder() {
        // A null value is taken as the variable having been unset, so it is removed again rather
        // than left empty.
        if (previous_.isNull()) {
            qunsetenv("XDG_RUNTIME_DIR");
        } else {
            qputenv("XDG_RUNTIME_DIR", previous_);
        }
    }
    // A null path sets the variable to an empty value; a later test uses this to leave the user
    // with no runtime folder.
    void Set(const QString& path) { qputenv("XDG_RUNTIME_DIR", QFile::encodeName(path)); }
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;

private:
    QByteArray previous_;
};

constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;

class BackupLockFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Other users may pass through, as through any folder above a backup folder.
        chmod(Native(dir_.path()).constData(), 0755);
    }
    QString Path(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
};

}  // namespace

TEST_F(BackupLockFolder, EverySpellingOfAFileAndItsPassingNamesIsOneLock) {
    // The file lives in real but is also reached through link, so every spelling below must lead
    // to one lock file.
    const QString real = MakeFolder(Path(QStringLiteral("real")), 0755);
    ASSERT_EQ(symlink(Native(real).constData(), Native(Path(QStringLiteral("link"))).constData()),
              0);
    const QString file = real + QStringLiteral("/Cópia.gbk");
    const BackupLock lock = BackupLock::Take(file);
    // The lock file is the resolved path of the file with ".trava" appended.
    EXPECT_EQ(lock.LockFilePath(), real + QStringLiteral("/Cópia.gbk.trava"));

    const QString spellings[] = {
        file,
        Path(QStringLiteral("link/Cópia.gbk")),
        Path(QStringLiteral("real/../link/./Cópia.gbk")),
        UnprovenBackupName(Path(QStringLiteral("link/Cópia.gbk"))),
        IncompleteBackupName(file),
        IncompleteBackupName(UnprovenBackupName(file)),
    };
    for (const QString& spelling : spellings) {
        SCOPED_TRACE(spelling.toStdString());
        // Covers and an actual second take must agree for each spelling. Each is covered, and each
        // take is refused as Busy, with a message that repeats the spelling as given, not the
        // resolved path.
        EXPECT_TRUE(lock.Covers(spelling));
        const std::optional<EFileLockRefused> refused = Refusal(spelling);
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->WhyRefused(), EFileLockRefused::Reason::Busy);
        EXPECT_EQ(refused->Message(), QStringLiteral("Outro backup está gravando o arquivo %1 "
                                                     "neste momento; este backup não foi feito.")
                                          .arg(spelling));
    }
    // Other files of the folder are other locks.
    for (const QString& other :
         {real + QStringLiteral("/Cópia.gbk.counts"), real + QStringLiteral("/Cópia2.gbk"),
          real + QStringLiteral("/Cópia.gbk.incompleto-ABC"),
          real + QStringLiteral("/x.a-provar")}) {
        // The counts file, a neighbour, a temporary-looking name other than the one
        // IncompleteBackupName gives, and a foreign ".a-provar" name each take their own lock.
        EXPECT_FALSE(lock.Covers(other)) << other.toStdString();
        EXPECT_FALSE(Refusal(other).has_value()) << other.toStdString();
    }
    // A restore's target is locked the same way, in its own words.
    const BackupLock target =
        BackupLock::Take(real + QStringLiteral("/q.fdb"), BackupLock::Use::RestoreTarget);
    try {
        // target is still held, so this take through the link is a duplicate. Its refusal speaks
        // of a restore replacing the database.
        BackupLock::Take(Path(QStringLiteral("link/q.fdb")), BackupLock::Use::RestoreTarget);
        ADD_FAILURE() << "two restores onto one database";
    } catch (const EFileLockRefused& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Outra restauração está substituindo o banco de "
                                              "dados %1 neste momento; esta restauração não foi "
                                              "feita.")
                                   .arg(Path(QStringLiteral("link/q.fdb"))));
    }
}

TEST_F(BackupLockFolder, NoLockFileOutlivesItsLockAndOneLeftByAKilledRunIsTakenAndRemoved) {
    const QString folder = MakeFolder(Path(QStringLiteral("b")), 0755);
    const QString file = folder + QStringLiteral("/x.gbk");
    {
        const BackupLock lock = BackupLock::Take(file);
        // The lock file exists only while the lock is held.
        EXPECT_EQ(Names(folder), QStringList{QStringLiteral("x.gbk.trava")});
    }
    EXPECT_EQ(Names(folder), QStringList());

    LeaveLockOfAKilledRun(file);
    EXPECT_EQ(Names(folder), QStringList{QStringLiteral("x.gbk.trava")});
    { const BackupLock lock = BackupLock::Take(file); }
    EXPECT_EQ(Names(folder), QStringList());

    const QString missing = Path(QStringLiteral("no/such/x.gbk"));
    const std::optional<EFileLockRefused> refused = Refusal(missing);
    ASSERT_TRUE(refused.has_value());
    // The refusal names the folder the file would be in, not the first folder that is missing.
    EXPECT_EQ(refused->Message(), QStringLiteral("A pasta %1 não existe; o backup não foi feito.")
                                      .arg(Path(QStringLiteral("no/such"))));
}

TEST_F(BackupLockFolder, NeverTwoHoldersWhileLocksComeAndGo) {
    // Every holder removes its lock file; a run that opened it meanwhile must not hold a lock on
    // a file that is gone while another holds the new one.
    const QString folder = MakeFolder(Path(QStringLiteral("b")), 0755);
    const QString file = folder + QStringLiteral("/x.gbk");
    // holders counts the threads inside the lock at one time. overlaps counts a second holder, and
    // also any refusal other than Busy, since a lock file vanishing under a taker must not surface
    // as another error.
    std::atomic<int> holders{0};
    std::atomic<int> taken{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> runs;
    // Six threads make 3000 tries each. The 20 µs hold keeps holders inside the lock long enough
    // for an overlap to show.
    for (int t = 0; t < 6; ++t) {
        runs.emplace_back([&] {
            for (int i = 0; i < 3000; ++i) {
                try {
                    const BackupLock lock = BackupLock::Take(file);
                    if (holders.fetch_add(1) != 0) {
                        ++overlaps;
                    }
                    ++taken;
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                    holders.fetch_sub(1);
                } catch (const EFileLockRefused& e) {
                    if (e.WhyRefused() != EFileLockRefused::Reason::Busy) {
                        ++overlaps;
                    }
                }
            }
        });
    }
    for (std::thread& run : runs) {
        run.join();
    }
    EXPECT_EQ(overlaps.load(), 0);
    // More than 100 takes shows the lock wasn't simply refused every time.
    EXPECT_GT(taken.load(), 100);
    // Each holder's release removed the lock file, even with others trying at that moment.
    EXPECT_EQ(Names(folder), QStringList());
}

TEST_F(BackupLockFolder, AUserWhoMayNotWriteTheBackupCanNeitherMakeNorHoldItsLock) {
    // A backup folder of the server's user; root runs the backup.
    const QString folder = MakeFolder(Path(QStringLiteral("backups")), 0755);
    // The folder belongs to the server's user with mode 0755, so Nobody can't create anything in
    // it.
    ASSERT_EQ(chown(Native(folder).constData(), FirebirdUid, FirebirdGid), 0);
    const QString file = folder + QStringLiteral("/x.gbk");
    const QString lockFile = folder + QStringLiteral("/x.gbk.trava");

    // Before any run: nothing to hold, and nothing can be made under the lock's name.
    QString said;
    // flock creates a missing file it is given. As Nobody it must fail and leave nothing under the
    // lock's name.
    EXPECT_NE(RunAs(Nobody, NoGroup, QStringLiteral("flock -n '%1' true").arg(lockFile), &said), 0);
    EXPECT_FALSE(QFileInfo::exists(lockFile)) << said.toStdString();

    // A killed run left its lock file; the user waits on it for the next run.
    LeaveLockOfAKilledRun(file);
    QProcess holder;
    holder.start(
        QStringLiteral("/usr/bin/setpriv"),
        {QStringLiteral("--reuid=%1").arg(Nobody), QStringLiteral("--regid=%1").arg(NoGroup),
         QStringLiteral("--clear-groups"), QStringLiteral("flock"), QStringLiteral("-n"), lockFile,
         QStringLiteral("sleep"), QStringLiteral("30")});
    ASSERT_TRUE(holder.waitForStarted());
    // Had Nobody opened the lock file, flock would hold it through sleep 30 and outlast the
    // 10-second wait. Finishing early with a non-zero code shows it couldn't.
    EXPECT_TRUE(holder.waitForFinished(10000)) << "another user holds the lock";
    EXPECT_NE(holder.exitCode(), 0);
    {
        const BackupLock lock = BackupLock::Take(file);
        // Root's lock is the folder owner's file, for the owner's own runs to meet.
        struct stat info {};
        ASSERT_EQ(lstat(Native(lockFile).constData(), &info), 0);
        // The lock file belongs to the folder's owner with mode 0600, so only that user and root
        // can open it.
        EXPECT_EQ(info.st_uid, FirebirdUid);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        // -E 99 makes flock exit with 99 when the lock is busy. The owner sees it busy, while
        // Nobody fails for another reason: it can't open the file.
        EXPECT_EQ(RunAs(FirebirdUid, FirebirdGid,
                        QStringLiteral("flock -n -E 99 '%1' true").arg(lockFile)),
                  99)
            << "the folder's owner finds the lock busy";
        EXPECT_NE(RunAs(Nobody, NoGroup, QStringLiteral("flock -n -E 99 '%1' true").arg(lockFile)),
                  99);
    }
    // Only needed if the holder outlived the wait above.
    if (holder.state() != QProcess::NotRunning) {
        holder.kill();
        holder.waitForFinished();
    }
    // Releasing root's lock removed the file the killed run left.
    EXPECT_EQ(Names(folder), QStringList());
}

TEST_F(BackupLockFolder, WhatAnotherUserPlantsUnderTheLocksNameIsRefusedAtOnceAndLeftAlone) {
    // A folder where every user may write (as /tmp): another user can plant anything there.
    const QString folder = MakeFolder(Path(QStringLiteral("shared")), 01777);
    const QString precious = Path(QStringLiteral("precious"));
    WriteFile(precious, "root's own");
    struct Case {
        const char* name;
        QString plant;   // the other user's script, in the folder
        QString reason;  // a part of the refusal
    };
    const Case cases[] = {
        {"FIFO", QStringLiteral("mkfifo x.gbk.trava"),
         QStringLiteral("não é um arquivo comum, não é uma trava deste programa; remova-o")},
        {"link", QStringLiteral("ln -s '%1' x.gbk.trava").arg(precious),
         QStringLiteral("é um link simbólico, não uma trava deste programa; remova-o")},
        {"folder", QStringLiteral("mkdir x.gbk.trava"),
         QStringLiteral("não é um arquivo comum, não é uma trava deste programa; remova-o")},
        {"data", QStringLiteral("echo data > x.gbk.trava"),
         QStringLiteral("não está vazio, não é uma trava deste programa")},
    };
    const QString file = folder + QStringLiteral("/x.gbk");
    const QString lockFile = folder + QStringLiteral("/x.gbk.trava");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(RunAs(Nobody, NoGroup, QStringLiteral("cd '%1' && %2").arg(folder, c.plant)), 0);
        struct stat before {};
        // lstat records the plant itself, never a link's target.
        ASSERT_EQ(lstat(Native(lockFile).constData(), &before), 0);
        std::optional<EFileLockRefused> refused;
        // ExpectNoWait covers the FIFO case, where opening the plant for reading would block.
        ExpectNoWait(lockFile, [&] { refused = Refusal(file); });
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->WhyRefused(), EFileLockRefused::Reason::NoLock);
        // %2 is the lock file's path and %3 the reason for this kind of plant.
        EXPECT_EQ(refused->Message(),
                  QStringLiteral("Não foi possível reservar o arquivo de backup %1 (%2: %3); o "
                                 "backup não foi feito.")
                      .arg(file, lockFile, c.reason));
        struct stat after {};
        ASSERT_EQ(lstat(Native(lockFile).constData(), &after), 0);
        // The same inode and size show the program neither removed, replaced nor wrote into the
        // plant.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        // Nobody removes its plant before the next case, so each case meets a single kind.
        ASSERT_EQ(RunAs(Nobody, NoGroup, QStringLiteral("rm -rf '%1'").arg(lockFile)), 0);
    }
    // The planted symlink's target was never written through.
    EXPECT_EQ(ReadFile(precious), QByteArray("root's own"));
}

TEST_F(BackupLockFolder, LaterRunsRemoveWhatRunsCutShortLeftWhileNobodyUsesIt) {
    // goesWithoutUnproven and goesWithUnproven say whether the name must be gone after
    // RemoveStaleTemporaries(false) and RemoveStaleTemporaries(true). Per the table, an
    // ".a-provar" name goes only with true and only without a counts file, while incomplete names
    // with the right suffix go either way.
    struct Planted {
        const char* name;
        enum { Empty, Data, Fifo, Link, Counts } kind;
        bool goesWithoutUnproven;
        bool goesWithUnproven;
    };
    const Planted planted[] = {
        {"Q_2026_12_02.gbk", Planted::Data, false, false},  // an earlier backup of the series
        {"Q_2026_12_05.gbk.incompleto-a1b2c3", Planted::Data, true, true},
        {"Q_2026_12_05.gbk.a-provar.incompleto-0", Planted::Data, true, true},
        {"Q_2026_12_05.gbk.a-provar", Planted::Data, false, true},
        {"Q_2026_12_05.gbk.incompleto-ABC", Planted::Data, false, false},
        {"Q_2026_12_05.gbk.incompleto-1234567", Planted::Data, false, false},
        {"Q_2026_12_05.gbk.incompleto-", Planted::Data, false, false},
        {"Q_2026_12_05.gbk.incompleto-fifo", Planted::Fifo, false, false},
        {"Q_2026_12_05.gbk.incompleto-link", Planted::Link, false, false},
        // Another name of the series, left by a run that was killed.
        {"Q_2026_12_03.gbk.trava", Planted::Empty, true, true},
        {"Q_2026_12_03.gbk.a-provar.incompleto-zz9", Planted::Data, true, true},
        {"Q_2026_12_03.gbk.a-provar", Planted::Data, false, true},
        // Somebody's backup that happens to be named so: it has its counts file.
        {"Q_2026_12_04.gbk.a-provar", Planted::Data, false, false},
        {"Q_2026_12_04.gbk.a-provar.counts", Planted::Counts, false, false},
        // A name whose run is going on (its lock is held below).
        {"Q_2026_12_01.gbk.incompleto-b2", Planted::Data, false, false},
        // Another series and other files.
        {"Other_2026_12_05.gbk.incompleto-a1", Planted::Data, false, false},
        {"Other_2026_12_05.gbk.trava", Planted::Empty, false, false},
        {"notes.txt", Planted::Data, false, false},
    };
    const QString precious = Path(QStringLiteral("precious"));
    WriteFile(precious, "keep");
    // Each setting runs in a fresh folder, b0 or b1, planted anew.
    for (const bool includeUnproven : {false, true}) {
        SCOPED_TRACE(includeUnproven ? "with unproven" : "without unproven");
        const QString folder =
            MakeFolder(Path(QStringLiteral("b%1").arg(static_cast<int>(includeUnproven))), 0755);
        QStringList expected;
        for (const Planted& p : planted) {
            const QString path = folder + QLatin1Char('/') + QLatin1String(p.name);
            switch (p.kind) {
                case Planted::Empty:
                    WriteFile(path, {});
                    break;
                case Planted::Data:
                case Planted::Counts:
                    WriteFile(path, "data");
                    break;
                case Planted::Fifo:
                    MakeFifo(path);
                    break;
                case Planted::Link:
                    ASSERT_EQ(symlink(Native(precious).constData(), Native(path).constData()), 0);
                    break;
            }
            // expected collects the names that must survive under the current setting.
            if (!(includeUnproven ? p.goesWithUnproven : p.goesWithoutUnproven)) {
                expected << QLatin1String(p.name);
            }
        }
        expected.sort();
        // running holds the lock of the name whose incomplete file the table keeps, so that file
        // stays though it looks left over.
        const BackupLock running = BackupLock::Take(folder + QStringLiteral("/Q_2026_12_01.gbk"));
        StaleRemoval removal;
        {
            const BackupLock lock = BackupLock::Take(folder + QStringLiteral("/Q_2026_12_05.gbk"));
            // Removal runs under the lock of the name being backed up. It also takes temporaries
            // of other names in the same series, but not those of the Other series.
            removal = lock.RemoveStaleTemporaries(includeUnproven);
        }
        EXPECT_TRUE(removal.failures.isEmpty())
            << removal.failures.join(QLatin1Char('\n')).toStdString();
        QStringList left = Names(folder);
        // The held lock's own file isn't in the table, so it is dropped before comparing.
        left.removeAll(QStringLiteral("Q_2026_12_01.gbk.trava"));
        EXPECT_EQ(left, expected);
        // left equals expected, so 18 minus expected names went. The sum being 17 means exactly
        // one name that went is not listed in removed.
        EXPECT_EQ(removal.removed.size() + expected.size(), std::size(planted) - 1)
            << removal.removed.join(QLatin1Char(' ')).toStdString();
    }
    EXPECT_EQ(ReadFile(precious), QByteArray("keep"));
}

TEST_F(BackupLockFolder, AFileOnAnotherComputerIsLockedInAFolderOfThisUsersOwn) {
    // Mode 0700 makes the runtime folder count as this user's own.
    const QString runtime = MakeFolder(Path(QStringLiteral("runtime")), 0700);
    const RuntimeFolder runtimeFolder(runtime);
    {
        const BackupLock lock =
            BackupLock::TakeRemote(QStringLiteral("srv"), QStringLiteral("C:\\Dados\\q.gbk"));
        // The lock of a file on another computer lives under the runtime folder, not beside the
        // file.
        EXPECT_TRUE(lock.LockFilePath().startsWith(runtime + QStringLiteral("/quorvex-backup/")))
            << lock.LockFilePath().toStdString();
        EXPECT_TRUE(lock.Covers(QStringLiteral("C:\\Dados\\q.gbk.a-provar")));
        EXPECT_FALSE(lock.Covers(QStringLiteral("C:\\Dados\\r.gbk")));
        // Server names match regardless of case, and the file's ".a-provar" name shares its lock.
        // Another server, or another file on the same server, is free.
        for (const auto& [server, file, busy] :
             {std::tuple{"SRV", "C:\\Dados\\q.gbk", true},
              std::tuple{"srv", "C:\\Dados\\q.gbk.a-provar", true},
              std::tuple{"other", "C:\\Dados\\q.gbk", false},
              std::tuple{"srv", "C:\\Dados\\r.gbk", false}}) {
            try {
                BackupLock::TakeRemote(QLatin1String(server), QLatin1String(file));
                EXPECT_FALSE(busy) << server << " " << file;
            } catch (const EFileLockRefused& e) {
                EXPECT_TRUE(busy) << e.what();
                EXPECT_EQ(e.WhyRefused(), EFileLockRefused::Reason::Busy);
            }
        }
        struct stat info {};
        ASSERT_EQ(stat(Native(runtime + QStringLiteral("/quorvex-backup")).constData(), &info), 0);
        // The program's folder under the runtime folder is made owner-only.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    EXPECT_EQ(Names(runtime + QStringLiteral("/quorvex-backup")), QStringList());

    // A runtime folder that others may write in is not this user's own: not used.
    chmod(Native(runtime).constData(), 0777);
    {
        const BackupLock lock =
            BackupLock::TakeRemote(QStringLiteral("srv"), QStringLiteral("/b/q.gbk"));
        // With a runtime folder that all users can write, the lock file is put somewhere other
        // than that folder.
        EXPECT_FALSE(lock.LockFilePath().startsWith(runtime)) << lock.LockFilePath().toStdString();
    }
}

// Acts as another user of this computer until it goes out of scope.
class ActingAs {
public:
    ActingAs(uid_t uid, gid_t gid) {
        // The gid changes first: once the effective uid isn't root, setegid would be refused.
        EXPECT_EQ(setegid(gid), 0);
        EXPECT_EQ(seteuid(uid), 0);
    }
    ~ActingAs() {
        // Root's uid comes back first, for the same reason, so that the gid can then be restored.
        EXPECT_EQ(seteuid(0), 0);
        EXPECT_EQ(setegid(0), 0);
    }
    ActingAs(const ActingAs&) = delete;
    ActingAs& operator=(const ActingAs&) = delete;
};

TEST_F(BackupLockFolder, WhereThisProgramMayNotWriteItsLockIsInAFolderOfTheUsersOwn) {
    // A backup folder the server writes in and this user may not.
    const QString folder = MakeFolder(Path(QStringLiteral("backups")), 0755);
    const QString runtime = MakeFolder(Path(QStringLiteral("runtime")), 0700);
    // The runtime folder belongs to Nobody, as a user's own runtime folder would.
    ASSERT_EQ(chown(Native(runtime).constData(), Nobody, NoGroup), 0);
    RuntimeFolder runtimeFolder(runtime);
    {
        const ActingAs user(Nobody, NoGroup);
        {
            // The backup folder can't be written, so the lock goes under the user's runtime
            // folder.
            const BackupLock lock = BackupLock::Take(folder + QStringLiteral("/x.gbk"));
            EXPECT_TRUE(
                lock.LockFilePath().startsWith(runtime + QStringLiteral("/quorvex-backup/")))
                << lock.LockFilePath().toStdString();
            // The unproven name meets the same lock there.
            const std::optional<EFileLockRefused> second =
                Refusal(folder + QStringLiteral("/x.gbk.a-provar"));
            ASSERT_TRUE(second.has_value());
            EXPECT_EQ(second->WhyRefused(), EFileLockRefused::Reason::Busy);
            // Nothing is removed from a folder this user can't write.
            EXPECT_TRUE(lock.RemoveStaleTemporaries(true).removed.isEmpty());
        }
        EXPECT_EQ(Names(runtime + QStringLiteral("/quorvex-backup")), QStringList());

        // Without a folder of its own (nobody has no home), a clear refusal.
        runtimeFolder.Set(QString());
        const std::optional<EFileLockRefused> refused = Refusal(folder + QStringLiteral("/x.gbk"));
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->WhyRefused(), EFileLockRefused::Reason::NoLock);
        EXPECT_TRUE(refused->Message().startsWith(
            QStringLiteral("Não foi possível reservar o arquivo de backup %1/x.gbk (/nonexistent")
                .arg(folder)))
            << refused->what();
    }
    // Nothing was ever written into the backup folder.
    EXPECT_EQ(Names(folder), QStringList());
}

// A job that proves its backup holds one lock from the start to the end; the backup under it
// writes the unproven name.
TEST_F(BackupLockFolder, ABackupRunsUnderTheLockItsCallerHolds) {
    FakeClientControl fake(FAKE_CLIENT_FULL);
    const QString folder = MakeFolder(Path(QStringLiteral("b")), 0755);
    const QString target = folder + QStringLiteral("/x.gbk");
    const QString unproven = UnprovenBackupName(target);
    // run backs up to file with a fake server's output. With held it runs under that lock;
    // otherwise it takes its own.
    auto run = [&](const QString& file, const BackupLock* held) {
        fake.Reset();
        for (const char* line :
             {"gbak:creating file x ", "gbak:writing tables ",
              "gbak:closing file, committing, and finishing. 4 bytes written "}) {
            fake.PushLine(QLatin1String(line));
        }
        TIBBackupService backup(fake.Client());
        backup.DatabaseName = QStringLiteral("db.fdb");
        backup.BackupFile = QStringList{file};
        SafeBackupPolicy policy;
        policy.fileOnThisComputer = true;
        policy.replaceExisting = true;
        auto onLine = [&](const QString& line) {
            if (line.startsWith(QLatin1String("gbak:creating"))) {
                const QByteArray start = fake.Recorded("start");
                // When the fake server reports creating the file, the test writes the file named
                // in the recorded start request, from the folder's path on, as the server would.
                WriteFile(QString::fromUtf8(start.mid(start.indexOf(Native(folder)))), "gbak");
            }
        };
        return held != nullptr ? RunSafeBackup(backup, policy, onLine, *held)
                               : RunSafeBackup(backup, policy, onLine);
    };

    // What a run that was killed left: its temporary file, and its lock file.
    WriteFile(target + QStringLiteral(".incompleto-old1"), "cut");
    LeaveLockOfAKilledRun(target);
    // The plain run takes its own lock, removes the leftover temporary and the killed run's lock
    // file, and reports only the temporary.
    const SafeBackupResult plain = run(target, nullptr);
    EXPECT_EQ(plain.staleRemoved, QStringList{QStringLiteral("x.gbk.incompleto-old1")});
    EXPECT_EQ(Names(folder), (QStringList{QStringLiteral("x.gbk")}));

    {
        const BackupLock lock = BackupLock::Take(target);
        // Under target's held lock, the run writes the unproven name and returns it.
        EXPECT_EQ(run(unproven, &lock).file, unproven);
        // Meanwhile, no other backup of the file, under any of its names.
        for (const QString& other : {target, unproven}) {
            try {
                // Without the held lock, either name meets it as Busy.
                run(other, nullptr);
                ADD_FAILURE() << "a second backup ran under a held lock";
            } catch (const EBackupRefused& e) {
                EXPECT_EQ(e.WhyRefused(), EBackupRefused::Reason::Busy);
            }
        }
        // A lock is no leave to write another file.
        try {
            // Holding x.gbk's lock gives no leave to write y.gbk, so this run is refused as
            // NoLock.
            run(folder + QStringLiteral("/y.gbk"), &lock);
            ADD_FAILURE() << "a backup ran under another file's lock";
        } catch (const EBackupRefused& e) {
            EXPECT_EQ(e.WhyRefused(), EBackupRefused::Reason::NoLock);
            EXPECT_EQ(e.Message(), QStringLiteral("O arquivo %1/y.gbk não é o que a trava de %2 "
                                                  "protege; o backup não foi feito.")
                                       .arg(folder, target));
        }
    }
    // Only the two backups remain: the unproven one kept its name, and no lock file or y.gbk is
    // left.
    EXPECT_EQ(Names(folder),
              (QStringList{QStringLiteral("x.gbk"), QStringLiteral("x.gbk.a-provar")}));
}
