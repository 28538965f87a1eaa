// The main connection's parameters as the settings files leave them, over real files in a
// program folder and a current directory of their own.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <optional>

#include "services/IB.h"
#include "settings/ConnectionSettings.h"
#include "settings/Database.h"
#include "settings/IniFile.h"
#include "support/Files.h"
#include "support/Firebird.h"

namespace settings_test {
// The cases below pass each value through this with choices 0 to 3 and expect every one of them to
// read back as the clear text, so the reader is expected to descramble any choice.
QByteArray Scramble(const QByteArray& clear, unsigned choice);  // CredentialsTest.cpp
}

namespace {

using settings_test::Scramble;

// Builds a Quorvex.ini with CRLF line ends, the user scrambled with choice 0 and the password with
// choice 1, matching the fixed layout the cases compare against.
QByteArray QuorvexIni(const QByteArray& user, const QByteArray& password) {
    return "[Conexao]\r\nUsuario=" + Scramble(user, 0) + "\r\nSenha=" + Scramble(password, 1) +
           "\r\n";
}

// Yields the same 4096 bytes on every run: an unsigned 32-bit linear congruential step, wrapping
// modulo 2^32, whose bits 16 to 23 become each byte through the char cast.
QByteArray BinaryJunk() {
    QByteArray junk;
    uint32_t seed = 99;
    for (int i = 0; i < 4096; ++i) {
        seed = seed * 1103515245 + 12345;
        junk += static_cast<char>(seed >> 16);
    }
    return junk;
}

// Decodes each literal as UTF-8, so expected values such as "pássaro€" compare as text against
// what the code decodes from the files' single-byte encoding.
QStringList Lines(std::initializer_list<QByteArray> lines) {
    QStringList list;
    for (const QByteArray& line : lines) {
        list.append(QString::fromUtf8(line));
    }
    return list;
}

// Each optional left empty means that file is not written at all, which differs from writing it
// empty (see "caminho_dir_empty").
struct SettingsCase {
    const char* name;
    std::optional<QByteArray> quorvexIni;  // in the program folder
    std::optional<QByteArray> caminhoDir;  // in the current directory
    std::optional<QByteArray> caminhoIni;  // in the current directory
    // The whole list of parameter lines after preparation, in order; an empty list means every
    // parameter was removed.
    QStringList expected;
};

// Lets gtest print a failing parameter by its name instead of dumping the raw file bytes.
void PrintTo(const SettingsCase& c, std::ostream* os) {
    *os << c.name;
}

// The parameters a new TDatabase holds when no settings file applies, as the "no_files" case
// shows; most cases expect these plus or minus what the files set.
const QStringList Design = Lines({"USER NAME=SYSDBA", "PASSWORD=tessaline"});

// The files are applied in the order Quorvex.ini, Caminho.Dir, Caminho.Ini, so a later file
// overrides or removes what an earlier one set, as "all_together_caminho_ini_wins" shows.
std::vector<SettingsCase> Cases() {
    const QByteArray estoque =
        "[DATABASEESTOQUE]\r\nCAMINHO=srv:/dados/estoque.fdb\r\n"
        "USUARIO=joao\r\nSENHA=s3nh@\r\n";
    const QStringList fromEstoque =
        Lines({"USER NAME=joao", "PASSWORD=s3nh@", "SERVER NAME=srv:/dados/estoque.fdb"});
    return {
        {"no_files", {}, {}, {}, Design},
        {"quorvex_ini",
         QuorvexIni("ana", "segredo"),
         {},
         {},
         Lines({"USER NAME=ana", "PASSWORD=segredo"})},
        {"quorvex_ini_bom_comments_odd_case",
         "\xEF\xBB\xBF; written by the installer\r\n[CONEXAO]\r\n# old: Usuario=X\r\n  usuario = " +
             Scramble("ana", 2) + "  \r\nSENHA=" + Scramble("segredo", 3) + "\r\n",
         {},
         {},
         Lines({"USER NAME=ana", "PASSWORD=segredo"})},
        {"quorvex_ini_blank_and_missing", "[Conexao]\nUsuario=  \t \n", {}, {}, Design},
        {"quorvex_ini_other_section",
         "[Outra]\nUsuario=" + Scramble("ana", 0) + "\n",
         {},
         {},
         Design},
        // One symbol descrambles to nothing, and setting nothing removes the line.
        {"quorvex_ini_one_symbol", "[Conexao]\nUsuario=7\n", {}, {}, Lines({"PASSWORD=tessaline"})},
        {"quorvex_ini_1252_password",
         "[Conexao]\r\nSenha=" + Scramble("p\xE1ssaro\x80", 0) + "\r\n",
         {},
         {},
         Lines({"USER NAME=SYSDBA", "PASSWORD=pássaro€"})},
        {"caminho_dir",
         {},
         "srv:/dados/q.fdb\r\nsecond line\r\n",
         {},
         Design + Lines({"SERVER NAME=srv:/dados/q.fdb"})},
        {"caminho_dir_blanks_kept",
         {},
         "  srv:/dados/q.fdb \n",
         {},
         Design + Lines({"SERVER NAME=  srv:/dados/q.fdb "})},
        {"caminho_dir_cr_only",
         {},
         "srv:/q.fdb\rnext",
         {},
         Design + Lines({"SERVER NAME=srv:/q.fdb"})},
        {"caminho_dir_without_line_break",
         {},
         "srv:/q.fdb",
         {},
         Design + Lines({"SERVER NAME=srv:/q.fdb"})},
        {"caminho_dir_empty_first_line", {}, "\r\nsrv:/q.fdb\r\n", {}, Design},
        {"caminho_dir_empty", {}, "", {}, Design},
        {"caminho_dir_1252",
         {},
         "SRV:C:\\Dados\\Gest\xE3o.gdb\r\n",
         {},
         Design + Lines({"SERVER NAME=SRV:C:\\Dados\\Gestão.gdb"})},
        {"caminho_dir_huge_after_first_line",
         {},
         "srv:/q.fdb\n" + QByteArray(2 * SettingsFileLimit, 'x'),
         {},
         Design + Lines({"SERVER NAME=srv:/q.fdb"})},
        {"caminho_ini", {}, {}, estoque, fromEstoque},
        {"caminho_ini_not_descrambled",
         {},
         {},
         "[DATABASEESTOQUE]\nUSUARIO=" + Scramble("ana", 0) + "\n",
         Lines({"USER NAME=" + Scramble("ana", 0)})},
        {"caminho_ini_without_senha",
         {},
         {},
         "[databaseestoque]\nCaminho=srv:/q.fdb\nUsuario=joao\n",
         Lines({"USER NAME=joao", "SERVER NAME=srv:/q.fdb"})},
        {"caminho_ini_blank_values",
         {},
         "srv:/from-dir.fdb\n",
         "[DATABASEESTOQUE]\nCAMINHO=   \nUSUARIO=\nSENHA=x\n",
         Lines({"PASSWORD=x"})},
        {"caminho_ini_other_section_removes_all", {}, {}, "[ESTOQUE]\nCAMINHO=srv:/q.fdb\n", {}},
        {"caminho_ini_1252",
         {},
         {},
         "[DATABASEESTOQUE]\r\nSENHA=caf\xE9\r\n",
         Lines({"PASSWORD=café"})},
        {"caminho_ini_binary", {}, {}, BinaryJunk(), {}},
        {"caminho_ini_truncated",
         {},
         {},
         "[DATABASEESTOQUE]\r\nCAMINHO=srv:/q.fdb\r\nUSUA",
         Lines({"SERVER NAME=srv:/q.fdb"})},
        {"quorvex_ini_and_caminho_dir",
         QuorvexIni("ana", "segredo"),
         "dir:/q.fdb\n",
         {},
         Lines({"USER NAME=ana", "PASSWORD=segredo", "SERVER NAME=dir:/q.fdb"})},
        {"all_together_caminho_ini_wins", QuorvexIni("ana", "segredo"), "dir:/q.fdb\n", estoque,
         Lines({"USER NAME=joao", "PASSWORD=s3nh@", "SERVER NAME=srv:/dados/estoque.fdb"})},
    };
}

// Two separate temporary folders stand for the program folder and the current directory, so a file
// found in the wrong one shows up as a failure.
class Folders : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(program_.isValid());
        ASSERT_TRUE(current_.isValid());
    }
    QString InProgram(const char* name) const { return program_.filePath(QLatin1String(name)); }
    QString InCurrent(const char* name) const { return current_.filePath(QLatin1String(name)); }

    fbtest::RealClient client_;
    QTemporaryDir program_;
    QTemporaryDir current_;
};

// The name generator at the instantiation uses each case's name, so those names keep to letters,
// digits and underscores.
class Settings : public Folders, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(Settings, ParametersAfterPreparation) {
    const SettingsCase& c = GetParam();
    if (c.quorvexIni) {
        WriteFile(InProgram("Quorvex.ini"), *c.quorvexIni);
    }
    if (c.caminhoDir) {
        WriteFile(InCurrent("Caminho.Dir"), *c.caminhoDir);
    }
    if (c.caminhoIni) {
        WriteFile(InCurrent("Caminho.Ini"), *c.caminhoIni);
    }
    // The database is built over the program folder, the same folder passed to the preparation
    // next.
    TDatabase db(client_, program_.path());
    PrepareConnection(db, program_.path(), current_.path());
    EXPECT_EQ(db.Params().Lines(), c.expected);
    // Preparation only fills in parameters; it must not connect.
    EXPECT_FALSE(db.Connected());
}

INSTANTIATE_TEST_SUITE_P(Files, Settings, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Each file is written into the other folder, so nothing applies and only the default parameters
// remain.
TEST_F(Folders, EachFileIsLookedForInItsOwnFolder) {
    WriteFile(InCurrent("Quorvex.ini"), QuorvexIni("ana", "segredo"));
    WriteFile(InProgram("Caminho.Dir"), "srv:/q.fdb\n");
    WriteFile(InProgram("Caminho.Ini"), "[DATABASEESTOQUE]\nCAMINHO=srv:/q.fdb\n");
    TDatabase db(client_, program_.path());
    PrepareConnection(db, program_.path(), current_.path());
    EXPECT_EQ(db.Params().Lines(), Design);
}

// What lies at a settings file's name when it is not a plain readable file.
struct Entry {
    // Absent writes nothing at all, which is how a case leaves one of the three files out.
    enum Kind { Absent, File, Folder, Pipe } kind = Absent;
    QByteArray bytes;
};

// An ASSERT here returns only from this helper, not from the calling test; the caller's
// expectations still run after a failed placement.
void Place(const QString& path, const Entry& entry) {
    switch (entry.kind) {
        case Entry::Absent:
            break;
        case Entry::File:
            WriteFile(path, entry.bytes);
            break;
        case Entry::Folder:
            ASSERT_TRUE(QDir().mkdir(path));
            break;
        case Entry::Pipe:
            // There, but it cannot be read: opening it without a writer would wait forever.
            ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            break;
    }
}

// Like SettingsCase, but each file can also be a folder or a pipe instead of plain bytes.
struct OddCase {
    const char* name;
    Entry quorvexIni;
    Entry caminhoDir;
    Entry caminhoIni;
    QStringList expected;
};

TEST_F(Folders, AnIniFileThatCannotBeReadReadsAsEmptyAndAFolderIsNoFile) {
    const Entry dir{Entry::File, "dir:/q.fdb\n"};
    const Entry estoque{Entry::File,
                        "[DATABASEESTOQUE]\nCAMINHO=srv:/q.fdb\nUSUARIO=joao\nSENHA=x\n"};
    const QStringList fromEstoque =
        Lines({"USER NAME=joao", "PASSWORD=x", "SERVER NAME=srv:/q.fdb"});
    const Entry ana{Entry::File, QuorvexIni("ana", "segredo")};
    // The padding alone already reaches SettingsFileLimit, so the header pushes the file past the
    // limit; the expected lines show its Usuario=X is then not applied.
    const Entry huge{Entry::File, "[Conexao]\nUsuario=X\n" + QByteArray(SettingsFileLimit, ';')};
    // A folder at an ini file's name counts as no file, so earlier settings stay; an unreadable or
    // oversized ini file counts as an empty one, which removes all three parameters.
    const OddCase cases[] = {
        // The files after it still apply.
        {"quorvex_ini_folder", {Entry::Folder, {}}, dir, estoque, fromEstoque},
        {"quorvex_ini_unreadable", {Entry::Pipe, {}}, dir, estoque, fromEstoque},
        {"quorvex_ini_too_large", huge, dir, {}, Design + Lines({"SERVER NAME=dir:/q.fdb"})},
        // Not there: what came before stays.
        {"caminho_ini_folder",
         ana,
         dir,
         {Entry::Folder, {}},
         Lines({"USER NAME=ana", "PASSWORD=segredo", "SERVER NAME=dir:/q.fdb"})},
        // There, read as empty: all three are removed.
        {"caminho_ini_unreadable", ana, dir, {Entry::Pipe, {}}, {}},
        {"caminho_ini_too_large", ana, dir, huge, {}},
        {"caminho_dir_folder", ana, {Entry::Folder, {}}, estoque, fromEstoque},
    };
    for (const OddCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh folders for each case, so a pipe or folder placed by one case cannot affect the
        // next; the fixture's own folders are not used here.
        QTemporaryDir program;
        QTemporaryDir current;
        Place(program.filePath(QStringLiteral("Quorvex.ini")), c.quorvexIni);
        Place(current.filePath(QStringLiteral("Caminho.Dir")), c.caminhoDir);
        Place(current.filePath(QStringLiteral("Caminho.Ini")), c.caminhoIni);
        TDatabase db(client_, program.path());
        // Unlike an unreadable Caminho.Dir, these ini files must never raise.
        EXPECT_NO_THROW(PrepareConnection(db, program.path(), current.path()));
        EXPECT_EQ(db.Params().Lines(), c.expected);
    }
}

// Only "Caminho.Dir" stops the preparation: "Caminho.Ini" after it is not read.
TEST_F(Folders, ACaminhoDirThatCannotBeReadStopsBeforeCaminhoIni) {
    // The too-long case has no line break within SettingsFileLimit + 1 bytes, unlike
    // "caminho_dir_huge_after_first_line", whose short first line is accepted.
    const struct {
        const char* name;
        Entry caminhoDir;
    } cases[] = {
        {"pipe", {Entry::Pipe, {}}},
        {"first line too long", {Entry::File, QByteArray(SettingsFileLimit + 1, 'x')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir program;
        QTemporaryDir current;
        WriteFile(program.filePath(QStringLiteral("Quorvex.ini")), QuorvexIni("ana", "segredo"));
        const QString caminhoDir = current.filePath(QStringLiteral("Caminho.Dir"));
        Place(caminhoDir, c.caminhoDir);
        WriteFile(current.filePath(QStringLiteral("Caminho.Ini")),
                  "[DATABASEESTOQUE]\nCAMINHO=srv:/q.fdb\nUSUARIO=joao\n");
        TDatabase db(client_, program.path());
        try {
            PrepareConnection(db, program.path(), current.path());
            ADD_FAILURE() << "an unreadable Caminho.Dir was passed over";
        } catch (const EInOutError& e) {
            // The error must name the Caminho.Dir path it failed on.
            EXPECT_TRUE(e.Message().contains(caminhoDir)) << e.Message().toStdString();
        }
        // Quorvex.ini was applied before the failure and stays; Caminho.Ini's user and server are
        // absent, which shows it was never read.
        EXPECT_EQ(db.Params().Lines(), Lines({"USER NAME=ana", "PASSWORD=segredo"}));
    }
}

// Aliases.ini lives in the program folder; each test writes it only when it needs one.
class Location : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(program_.isValid()); }
    void WriteAliases(const QByteArray& bytes) {
        WriteFile(program_.filePath(QStringLiteral("Aliases.ini")), bytes);
    }
    fbtest::RealClient client_;
    QTemporaryDir program_;
};

TEST_F(Location, ServerNameOfTheParametersAsStored) {
    TDatabase db(client_, program_.path());  // no Aliases.ini: it must not be needed
    db.Params().SetValue(QStringLiteral("SERVER NAME"), QStringLiteral("  srv:/q.fdb "));
    // The stored value is returned untouched, blanks included, and Aliases.ini is not consulted.
    EXPECT_EQ(LeLocalDoBanco(db), QStringLiteral("  srv:/q.fdb "));
}

TEST_F(Location, FallsBackToTheAlias) {
    // The section is found despite the different case, and the blanks around the "=" and the value
    // are dropped.
    WriteAliases("[Outro]\nSERVER NAME=other:/o.fdb\n[QUORVEX]\nSERVER NAME = alias:/q.fdb \n");
    TDatabase db(client_, program_.path());
    EXPECT_EQ(LeLocalDoBanco(db), QStringLiteral("alias:/q.fdb")) << "no SERVER NAME";
    // A SERVER NAME of only blanks and tabs counts as missing.
    db.Params().SetValue(QStringLiteral("SERVER NAME"), QStringLiteral(" \t "));
    EXPECT_EQ(LeLocalDoBanco(db), QStringLiteral("alias:/q.fdb")) << "blank SERVER NAME";
}

TEST_F(Location, EmptyFirstLineOfCaminhoDirFallsBackToTheAlias) {
    WriteAliases("[Quorvex]\nSERVER NAME=alias:/q.fdb\n");
    QTemporaryDir current;
    // The empty first line removes the SERVER NAME set earlier, so the lookup has to fall back to
    // the alias.
    WriteFile(current.filePath(QStringLiteral("Caminho.Dir")), "\nsrv:/q.fdb\n");
    TDatabase db(client_, program_.path());
    db.Params().SetValue(QStringLiteral("SERVER NAME"), QStringLiteral("earlier:/q.fdb"));
    PrepareConnection(db, program_.path(), current.path());
    EXPECT_EQ(LeLocalDoBanco(db), QStringLiteral("alias:/q.fdb"));
}

TEST_F(Location, AliasWithoutServerNameGivesEmpty) {
    WriteAliases("[Quorvex]\nUSER NAME=SYSDBA\n");
    TDatabase db(client_, program_.path());
    // A section without SERVER NAME yields an empty string rather than an error.
    EXPECT_EQ(LeLocalDoBanco(db), QString());
}

TEST_F(Location, UnknownAliasRaises) {
    const QString file = program_.filePath(QStringLiteral("Aliases.ini"));
    const QString expected = QStringLiteral("Alias 'Quorvex' não encontrado em ") + file;
    // A missing Aliases.ini and a file without the section give the same message, naming the
    // file's full path.
    for (const std::optional<QByteArray>& aliases :
         {std::optional<QByteArray>(), std::optional<QByteArray>("[Outro]\nSERVER NAME=x\n")}) {
        if (aliases) {
            WriteAliases(*aliases);
        }
        TDatabase db(client_, program_.path());
        try {
            LeLocalDoBanco(db);
            ADD_FAILURE() << "no error for a missing alias";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.Message(), expected);
        }
    }
}

// Both section names and keys are matched regardless of case; the leading comment line is skipped,
// and only the asked section's lines are returned.
TEST_F(Location, AliasParamsAreTheSectionsSettings) {
    WriteAliases(
        "; aliases\r\n[quorvex]\r\nSERVER NAME=srv:/q.fdb\r\nUSER NAME=SYSDBA\r\n"
        "[Outro]\r\nSERVER NAME=x\r\n");
    const TDatabase db(client_, program_.path());
    EXPECT_EQ(db.AliasParams(QStringLiteral("Quorvex")).Lines(),
              Lines({"SERVER NAME=srv:/q.fdb", "USER NAME=SYSDBA"}));
    EXPECT_EQ(db.AliasParams(QStringLiteral("OUTRO")).Value(QStringLiteral("server name")),
              QStringLiteral("x"));
}

// The reason follows a single carriage return, not a CRLF pair.
TEST(ConnectionMessage, ReasonOnItsOwnLine) {
    EXPECT_EQ(ConnectionFailureMessage(QStringLiteral("motivo")),
              QStringLiteral("Erro ao conectar com o banco de dados\rMotivo: motivo"));
}

}  // namespace
