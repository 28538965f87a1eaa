/*
 * Checks SystemReason's Portuguese wording for errno values, and FileErrorReason's wording for
 * failures of QFile and QSaveFile. The first test compares a table of codes with their texts and
 * also requires each text to differ from strerror, so falling back to the system's own message
 * would fail; unknown numbers become "erro do sistema N". The second provokes real failures on a
 * temporary folder, a plain file and /dev/full, then checks the overload that takes a Qt error
 * kind and Qt's error text directly.
 */
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/SystemReason.h"
#include "support/Printers.h"

namespace {

TEST(SystemReasonTest, CommonErrorNumbersReadInPortuguese) {
    const struct {
        int error;
        const char* text;
    } cases[] = {
        {ENOENT, "arquivo ou pasta inexistente"},
        {EACCES, "permissão negada"},
        {EPERM, "operação não permitida"},
        {ENOSPC, "não há espaço livre no dispositivo"},
        {EEXIST, "o arquivo já existe"},
        {EISDIR, "é uma pasta"},
        {ENOTDIR, "uma parte do caminho não é uma pasta"},
        {EROFS, "o sistema de arquivos é somente leitura"},
        {EBUSY, "dispositivo ou recurso ocupado"},
        {ELOOP, "link simbólico recusado ou links simbólicos demais no caminho"},
        {ENAMETOOLONG, "nome de arquivo longo demais"},
        {EIO, "erro de entrada e saída no dispositivo"},
        {EXDEV, "origem e destino estão em sistemas de arquivos diferentes"},
        {EDQUOT, "a cota de disco foi excedida"},
        {EMFILE, "arquivos abertos demais neste programa"},
        {ENXIO, "dispositivo ou endereço inexistente"},
        {EAGAIN, "recurso temporariamente indisponível"},
        {EWOULDBLOCK, "recurso temporariamente indisponível"},
        {ESTALE, "o arquivo de rede não está mais disponível"},
        {ETXTBSY, "o arquivo de programa está em uso"},
        {EINVAL, "argumento inválido"},
        {EINTR, "operação interrompida por um sinal"},
    };
    // EAGAIN and EWOULDBLOCK can be the same number, which is why both rows expect the same text.
    for (const auto& c : cases) {
        const QString reason = SystemReason(c.error);
        EXPECT_EQ(reason, QString::fromUtf8(c.text)) << c.error;
        // This proves the text comes from the program's own table and not from the C library's
        // message.
        EXPECT_NE(reason, QString::fromLocal8Bit(std::strerror(c.error))) << c.error;
    }
    // A number the table does not know still says which one it was.
    EXPECT_EQ(SystemReason(4242), QStringLiteral("erro do sistema 4242"));
    // Negative numbers keep their sign in the fallback text.
    EXPECT_EQ(SystemReason(-1), QStringLiteral("erro do sistema -1"));
}

// Real failures of Qt's file classes, as the program meets them.
TEST(SystemReasonTest, FileErrorsReadInPortuguese) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("pasta"));
    const QString plain = dir.filePath(QStringLiteral("arquivo"));
    // A folder and an empty plain file that the failures below use as targets.
    ASSERT_TRUE(QDir().mkdir(folder));
    {
        QFile file(plain);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const struct {
        const char* name;
        std::function<QString()> fail;  // the reason of a failure it provokes
        const char* expected;
    } cases[] = {
        {"a missing file",
         [&] {
             QFile file(dir.filePath(QStringLiteral("nada")));
             EXPECT_FALSE(file.open(QIODevice::ReadOnly));
             return FileErrorReason(file);
         },
         "arquivo ou pasta inexistente"},
        {"a folder opened for writing",
         [&] {
             QFile file(folder);
             EXPECT_FALSE(file.open(QIODevice::WriteOnly));
             return FileErrorReason(file);
         },
         "é uma pasta"},
        {"a file taken for a folder",
         [&] {
             // Treating the plain file as a folder fails with ENOTDIR, which is "uma parte do
             // caminho não é uma pasta".
             QFile file(plain + QStringLiteral("/dentro"));
             EXPECT_FALSE(file.open(QIODevice::ReadOnly));
             return FileErrorReason(file);
         },
         "uma parte do caminho não é uma pasta"},
        {"a full device",
         [&] {
             QFile file(QStringLiteral("/dev/full"));
             // /dev/full accepts the open but fails every write for lack of space. Unbuffered
             // makes write() reach the device at once, so the failure shows on this call.
             EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
             EXPECT_EQ(file.write("x", 1), -1);
             return FileErrorReason(file);
         },
         "não há espaço livre no dispositivo"},
        {"a save over a folder",
         [&] {
             // A save over a folder has its own wording, different from the "é uma pasta" of a
             // plain QFile.
             QSaveFile file(folder);
             EXPECT_FALSE(file.open(QIODevice::WriteOnly));
             return FileErrorReason(file);
         },
         "o nome é de uma pasta"},
    };
    // Each lambda provokes its failure and returns the reason text, so the name in the message
    // tells which case failed.
    for (const auto& c : cases) {
        EXPECT_EQ(c.fail(), QString::fromUtf8(c.expected)) << c.name;
    }
    // Qt's own words for a file that is there and may not be written (the administrator, who
    // runs these tests, may write any file).
    EXPECT_EQ(FileErrorReason(QFileDevice::WriteError,
                              QStringLiteral("Existing file /c/x.gbk is not writable")),
              QStringLiteral("o arquivo existente não pode ser gravado"));
    // A text that is no system's: the kind of failure.
    EXPECT_EQ(FileErrorReason(QFileDevice::ReadError, QStringLiteral("something odd")),
              QStringLiteral("erro de leitura"));
    // With no Qt text at all, the error kind alone still yields a reason.
    EXPECT_EQ(FileErrorReason(QFileDevice::OpenError, QString()),
              QStringLiteral("o arquivo não pôde ser aberto"));
}

}  // namespace
