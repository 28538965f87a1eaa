// Reading the settings files: the forms they arrive in from Windows and from this system, and
// files that must be refused without harm.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "services/IB.h"
#include "settings/IniFile.h"
#include "support/Files.h"

namespace {

// This builds a file image with the byte-order mark first, then each UTF-16 unit in the chosen
// order. For example, '€' (U+20AC) becomes AC 20 in little-endian order and 20 AC in big-endian
// order.
QByteArray Utf16(const QString& text, bool bigEndian) {
    QByteArray bytes = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
    for (const QChar ch : text) {
        const char high = static_cast<char>(ch.unicode() >> 8);
        const char low = static_cast<char>(ch.unicode() & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

// An empty `expected` covers both a value that is missing and a value that is present but empty.
// The reader returns the same thing for both.
struct ValueCase {
    const char* name;
    QByteArray file;
    const char* section;
    const char* key;
    QString expected;
};

// In the Windows-1252 case, E3 reads as 'ã', 80 as '€', and 93/94 as curly quotes. A lone C3 at
// the end is not valid UTF-8, so that file falls back to Windows-1252, where C3 is 'Ã'. A "[Cone"
// header with no closing bracket opens no section.
TEST(IniFile, ValuesFromFilesInEveryForm) {
    const QString utf16 = QStringLiteral("[Conexao]\r\nSenha=Gestão€\r\n");
    const ValueCase cases[] = {
        {"plain", "[Conexao]\nUsuario=ana\n", "Conexao", "Usuario", QStringLiteral("ana")},
        {"names in other case", "[CONEXAO]\nUSUARIO=ana\n", "conexao", "usuario",
         QStringLiteral("ana")},
        {"blanks around names and values", "  [ Conexao ]  \n\t Usuario \t=  a n a \t\n", "Conexao",
         "Usuario", QStringLiteral("a n a")},
        {"CR LF", "[Conexao]\r\nUsuario=ana\r\nSenha=x\r\n", "Conexao", "Usuario",
         QStringLiteral("ana")},
        {"CR alone", "[Conexao]\rUsuario=ana\rSenha=x\r", "Conexao", "Senha", QStringLiteral("x")},
        {"UTF-8 mark", "\xEF\xBB\xBF[Conexao]\nSenha=Gest\xC3\xA3o\n", "Conexao", "Senha",
         QStringLiteral("Gestão")},
        {"UTF-8 without mark", "[Conexao]\nSenha=Gest\xC3\xA3o\n", "Conexao", "Senha",
         QStringLiteral("Gestão")},
        {"UTF-16 LE", Utf16(utf16, false), "Conexao", "Senha", QStringLiteral("Gestão€")},
        {"UTF-16 BE", Utf16(utf16, true), "Conexao", "Senha", QStringLiteral("Gestão€")},
        {"Windows-1252", "[Conexao]\r\nSenha=Gest\xE3o \x80\x93x\x94\r\n", "Conexao", "Senha",
         QStringLiteral("Gestão €“x”")},
        {"comments", "; Usuario=no\n[Conexao]\n  ; Usuario=no\n# Usuario=no\nUsuario=yes\n",
         "Conexao", "Usuario", QStringLiteral("yes")},
        {"equals sign in the value", "[Conexao]\nSenha=a=b=\n", "Conexao", "Senha",
         QStringLiteral("a=b=")},
        {"first section of a name counts", "[Conexao]\nUsuario=one\n[conexao]\nUsuario=two\n",
         "Conexao", "Usuario", QStringLiteral("one")},
        {"first key of a name counts", "[Conexao]\nUsuario=one\nusuario=two\n", "Conexao",
         "Usuario", QStringLiteral("one")},
        {"key of another section", "[Outra]\nUsuario=no\n[Conexao]\nSenha=x\n", "Conexao",
         "Usuario", QString()},
        {"key before any section", "Usuario=no\n[Conexao]\n", "Conexao", "Usuario", QString()},
        {"line without equals sign", "[Conexao]\nUsuario\n", "Conexao", "Usuario", QString()},
        {"empty value", "[Conexao]\nUsuario=\n", "Conexao", "Usuario", QString()},
        {"missing section", "[Outra]\nUsuario=x\n", "Conexao", "Usuario", QString()},
        {"empty file", "", "Conexao", "Usuario", QString()},
        {"truncated header", "[Conexao]\nUsuario=ana\n[Cone", "Cone", "Usuario", QString()},
        {"truncated in a character", "[Conexao]\nSenha=caf\xC3", "Conexao", "Senha",
         QStringLiteral("caf\u00C3")},
        {"no line end at the end", "[Conexao]\nUsuario=ana", "Conexao", "Usuario",
         QStringLiteral("ana")},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    for (const ValueCase& c : cases) {
        // The same path is rewritten for every case, so each Load sees only that case's bytes.
        WriteFile(path, c.file);
        const IniFile ini = IniFile::Load(path);
        // Section and key are passed in the case as written in the case list. The "other case"
        // entry shows that the lookup ignores letter case.
        EXPECT_EQ(ini.Value(QLatin1String(c.section), QLatin1String(c.key)), c.expected) << c.name;
    }
}

TEST(IniFile, SectionLinesKeepFileOrderAndSkipComments) {
    // Parse works on text that is already decoded, so this test does not depend on any file
    // encoding.
    const IniFile ini = IniFile::Parse(
        QStringLiteral("[Quorvex]\n; comment\nSERVER NAME = srv:/q.fdb \nUSER NAME=SYSDBA\n"
                       "noise\n[Outro]\nSERVER NAME=x\n"));
    // Lines are trimmed and kept in file order. The comment and the "noise" line without an equals
    // sign are left out. "QUORVEX" finds the "Quorvex" section regardless of case.
    EXPECT_EQ(ini.SectionLines(QStringLiteral("QUORVEX")),
              QStringList(
                  {QStringLiteral("SERVER NAME=srv:/q.fdb"), QStringLiteral("USER NAME=SYSDBA")}));
    // Section names keep their case from the file and appear in the order they were first met.
    EXPECT_EQ(ini.Sections(), QStringList({QStringLiteral("Quorvex"), QStringLiteral("Outro")}));
    EXPECT_TRUE(ini.SectionLines(QStringLiteral("Nenhum")).isEmpty());
}

TEST(IniFile, BinaryJunkYieldsNoSections) {
    QByteArray junk;
    uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed makes the same 64 KiB every run, well
    // under the 1048576-byte limit. Every '[' is replaced by a NUL, so no byte can open a section
    // header.
    for (int i = 0; i < 64 * 1024; ++i) {
        seed = seed * 1103515245 + 12345;
        char byte = static_cast<char>(seed >> 16);
        junk += byte == '[' ? '\0' : byte;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("junk.ini"));
    WriteFile(path, junk);
    EXPECT_TRUE(IniFile::Load(path).Sections().isEmpty());
    // Junk still has a first line, so ReadFirstLine returns a value rather than nothing.
    EXPECT_TRUE(ReadFirstLine(path).has_value());
}

TEST(IniFile, MissingFileReadsAsEmpty) {
    QTemporaryDir dir;
    // A missing file gives no sections for Load. It gives no value at all for ReadFirstLine,
    // unlike an empty file, which gives an empty string.
    EXPECT_TRUE(IniFile::Load(dir.filePath(QStringLiteral("none.ini"))).Sections().isEmpty());
    EXPECT_FALSE(ReadFirstLine(dir.filePath(QStringLiteral("none.dir"))).has_value());
}

TEST(IniFile, SizeLimitIsExact) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.ini"));
    // The trailing ';' makes the padding one comment line, so the padding adds size but no key.
    QByteArray atLimit = "[Conexao]\nUsuario=ana\n;";
    atLimit += QByteArray(SettingsFileLimit - atLimit.size(), 'x');
    WriteFile(path, atLimit);
    EXPECT_EQ(IniFile::Load(path).Value(QStringLiteral("Conexao"), QStringLiteral("Usuario")),
              QStringLiteral("ana"));

    // One byte past the limit must be refused outright, with a message naming both the file and
    // the limit.
    WriteFile(path, atLimit + 'x');
    try {
        IniFile::Load(path);
        FAIL() << "a file past the limit was read";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("O arquivo '%1' é grande demais para ser lido "
                                              "(limite de 1048576 bytes).")
                                   .arg(path));
    }
}

// Things at a settings file's name that cannot be read, for root as much as for anyone.
class Unreadable : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("Caminho.Dir"));
        // The POSIX calls below need the path in the file system's own encoding.
        const QByteArray native = QFile::encodeName(path_);
        const std::string kind = GetParam();
        if (kind == "folder") {
            ASSERT_TRUE(QDir().mkdir(path_));
        } else if (kind == "pipe") {
            // Opening a pipe without a writer would wait forever.
            ASSERT_EQ(mkfifo(native.constData(), 0600), 0);
        } else if (kind == "no permission") {
            // Root can read a file whatever its mode, so this kind cannot be tested as root.
            if (geteuid() == 0) {
                GTEST_SKIP() << "permissions do not stop root";
            }
            WriteFile(path_, "srv:/q.fdb\n");
            // Mode 0 takes away every permission, so opening the file for reading fails for any
            // user but root.
            ASSERT_EQ(chmod(native.constData(), 0), 0);
        }
    }

    QTemporaryDir dir_;
    QString path_;
};

TEST_P(Unreadable, RaisesNamingTheFile) {
    // Both readers are tried on the same path. Each must raise EInOutError with the path in quotes
    // rather than return something.
    for (int reader = 0; reader < 2; ++reader) {
        try {
            if (reader == 0) {
                ReadFirstLine(path_);
            } else {
                IniFile::Load(path_);
            }
            ADD_FAILURE() << "read something from a " << GetParam();
        } catch (const EInOutError& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("'") + path_ + QStringLiteral("'")))
                << e.Message().toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Unreadable, ::testing::Values("folder", "pipe", "no permission"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

struct FirstLineCase {
    const char* name;
    QByteArray file;
    QString expected;
};

// Unlike ini values, the first line keeps its leading and trailing blanks. An empty first line
// gives an empty string, not "no value".
TEST(FirstLine, AsStoredWithoutTheLineBreak) {
    // The UTF-16 cases hold U+0A0D and U+0D0A, whose bytes contain 0A 0D and 0D 0A. They only come
    // back whole if the line is found after decoding, not by searching the raw bytes. The last
    // case reads UTF-8 even though its second line is not valid UTF-8.
    const FirstLineCase cases[] = {
        {"LF", "srv:/a.fdb\nnext\n", QStringLiteral("srv:/a.fdb")},
        {"CR LF", "srv:/a.fdb\r\nnext\r\n", QStringLiteral("srv:/a.fdb")},
        {"CR", "srv:/a.fdb\rnext", QStringLiteral("srv:/a.fdb")},
        {"no line break", "srv:/a.fdb", QStringLiteral("srv:/a.fdb")},
        {"blanks kept", "  srv:/a.fdb \t\n", QStringLiteral("  srv:/a.fdb \t")},
        {"empty first line", "\nsrv:/a.fdb\n", QString()},
        {"empty file", "", QString()},
        {"UTF-8 mark", "\xEF\xBB\xBFsrv:C:\\Gest\xC3\xA3o.gdb\r\n",
         QStringLiteral("srv:C:\\Gestão.gdb")},
        {"Windows-1252", "srv:C:\\Gest\xE3o.gdb\r\n", QStringLiteral("srv:C:\\Gestão.gdb")},
        {"UTF-16 LE", Utf16(QStringLiteral("srv:/Gestão\u0A0D.fdb\r\nnext"), false),
         QStringLiteral("srv:/Gestão\u0A0D.fdb")},
        {"UTF-16 BE", Utf16(QStringLiteral("srv:/\u0D0A.fdb\nnext"), true),
         QStringLiteral("srv:/\u0D0A.fdb")},
        {"only the first line decides the encoding", "srv:/a\xC3\xA3\n\xE3\n",
         QStringLiteral("srv:/aã")},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Caminho.Dir"));
    for (const FirstLineCase& c : cases) {
        WriteFile(path, c.file);
        EXPECT_EQ(ReadFirstLine(path), std::optional<QString>(c.expected)) << c.name;
    }
}

TEST(FirstLine, LongFileIsReadOnlyToItsFirstLine) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Caminho.Dir"));
    // The file is three times the limit long, but its first line is short. It is still read, so
    // the whole-file limit does not apply here.
    WriteFile(path, "srv:/a.fdb\r\n" + QByteArray(3 * SettingsFileLimit, 'x'));
    EXPECT_EQ(ReadFirstLine(path), std::optional<QString>(QStringLiteral("srv:/a.fdb")));

    // A break just within the limit still ends the line; one past it does not.
    WriteFile(path, QByteArray(SettingsFileLimit, 'y') + "\n");
    // A line of exactly SettingsFileLimit bytes followed by its break is accepted.
    EXPECT_EQ(ReadFirstLine(path)->size(), SettingsFileLimit);
    WriteFile(path, QByteArray(SettingsFileLimit + 1, 'y') + "\n");
    // With one more byte, the line is refused whether or not a break follows it.
    EXPECT_THROW(ReadFirstLine(path), EInOutError);
    WriteFile(path, QByteArray(SettingsFileLimit + 1, 'y'));
    EXPECT_THROW(ReadFirstLine(path), EInOutError);
}

}  // namespace
