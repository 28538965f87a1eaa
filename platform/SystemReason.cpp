/*
 * Turns an errno value or a Qt file error into a Portuguese reason, keeping no state between
 * calls. SystemReason looks the number up in a fixed table. FileErrorReason first tries to
 * recognise the file's error text as the system text for some error number, and passes that number
 * to SystemReason. Failing that, it tries the few English texts Qt writes itself, and at last
 * words the kind of error alone.
 */
#include "SystemReason.h"

#include <cerrno>

namespace {

// One row of the lookup table: an errno value and its Portuguese wording.
struct Reason {
    int error;
    const char* text;  // UTF-8
};

// Where two names share a number on this system (EAGAIN and EWOULDBLOCK, ENOTSUP and
// EOPNOTSUPP), the first entry is the one found.
constexpr Reason Reasons[] = {
    {EPERM, "operação não permitida"},
    {ENOENT, "arquivo ou pasta inexistente"},
    {ESRCH, "processo inexistente"},
    {EINTR, "operação interrompida por um sinal"},
    {EIO, "erro de entrada e saída no dispositivo"},
    {ENXIO, "dispositivo ou endereço inexistente"},
    {E2BIG, "lista de argumentos longa demais"},
    {ENOEXEC, "formato de programa inválido"},
    {EBADF, "descritor de arquivo inválido"},
    {ECHILD, "nenhum processo filho"},
    {EAGAIN, "recurso temporariamente indisponível"},
    {EWOULDBLOCK, "recurso temporariamente indisponível"},
    {ENOMEM, "memória insuficiente"},
    {EACCES, "permissão negada"},
    {EBUSY, "dispositivo ou recurso ocupado"},
    {EEXIST, "o arquivo já existe"},
    {EXDEV, "origem e destino estão em sistemas de arquivos diferentes"},
    {ENODEV, "dispositivo inexistente"},
    {ENOTDIR, "uma parte do caminho não é uma pasta"},
    {EISDIR, "é uma pasta"},
    {EINVAL, "argumento inválido"},
    {ENFILE, "arquivos abertos demais no sistema"},
    {EMFILE, "arquivos abertos demais neste programa"},
    {ENOTTY, "não é um terminal"},
    {ETXTBSY, "o arquivo de programa está em uso"},
    {EFBIG, "arquivo grande demais"},
    {ENOSPC, "não há espaço livre no dispositivo"},
    {ESPIPE, "o arquivo não permite posicionamento"},
    {EROFS, "o sistema de arquivos é somente leitura"},
    {EMLINK, "links demais para o arquivo"},
    {EPIPE, "a outra ponta do canal foi fechada"},
    {EDEADLK, "a trava levaria a um impasse"},
    {ENAMETOOLONG, "nome de arquivo longo demais"},
    {ENOLCK, "não há travas disponíveis"},
    {ENOSYS, "função não implementada"},
    {ENOTEMPTY, "a pasta não está vazia"},
    {ELOOP, "link simbólico recusado ou links simbólicos demais no caminho"},
    {ENOTSUP, "operação não suportada"},
    {EOPNOTSUPP, "operação não suportada"},
    {ETIMEDOUT, "o tempo de espera se esgotou"},
    {ECONNREFUSED, "conexão recusada"},
    {ECONNRESET, "a conexão foi encerrada pelo outro lado"},
    {EHOSTUNREACH, "o computador não pode ser alcançado"},
    {ENETUNREACH, "a rede não pode ser alcançada"},
    {ESTALE, "o arquivo de rede não está mais disponível"},
    {EDQUOT, "a cota de disco foi excedida"},
    {ECANCELED, "operação cancelada"},
};

// Error numbers of this system are small; Qt's texts are looked for among these.
constexpr int LargestErrorNumber = 255;

// Qt's own texts for the file failures that carry no error number, always English: a text that
// begins with `head` and ends with `tail` (a file name may stand between them).
struct QtText {
    const char* head;
    const char* tail;
    const char* reason;  // UTF-8
};

// Tried in order; the first row whose head and tail both fit the text gives the reason.
constexpr QtText QtTexts[] = {
    {"Filename refers to a directory", "", "o nome é de uma pasta"},
    {"Existing file ", " is not writable", "o arquivo existente não pode ser gravado"},
};

// The last resort, chosen from the kind of failure alone. NoError leaves the switch, like any
// value outside the listed kinds, and gets the unspecified-error text, so the result is never
// empty.
QString KindReason(QFileDevice::FileError kind) {
    switch (kind) {
        case QFileDevice::NoError:
            break;
        case QFileDevice::ReadError:
            return QStringLiteral("erro de leitura");
        case QFileDevice::WriteError:
            return QStringLiteral("erro de gravação");
        case QFileDevice::FatalError:
            return QStringLiteral("erro fatal");
        case QFileDevice::ResourceError:
            return QStringLiteral("faltaram recursos do sistema (espaço em disco, memória)");
        case QFileDevice::OpenError:
            return QStringLiteral("o arquivo não pôde ser aberto");
        case QFileDevice::AbortError:
            return QStringLiteral("a operação foi interrompida");
        case QFileDevice::TimeOutError:
            return QStringLiteral("o tempo de espera se esgotou");
        case QFileDevice::UnspecifiedError:
            return QStringLiteral("erro não especificado");
        case QFileDevice::RemoveError:
            return QStringLiteral("o arquivo não pôde ser removido");
        case QFileDevice::RenameError:
            return QStringLiteral("o arquivo não pôde ser renomeado");
        case QFileDevice::PositionError:
            return QStringLiteral("erro de posicionamento no arquivo");
        case QFileDevice::ResizeError:
            return QStringLiteral("o tamanho do arquivo não pôde ser alterado");
        case QFileDevice::PermissionsError:
            return QStringLiteral("as permissões do arquivo não puderam ser alteradas");
        case QFileDevice::CopyError:
            return QStringLiteral("o arquivo não pôde ser copiado");
    }
    return QStringLiteral("erro não especificado");
}

}  // namespace

// A linear search from the top, so a number listed twice takes its first row. A number absent from
// the table is shown as itself: 9999 gives "erro do sistema 9999".
QString SystemReason(int error) {
    for (const Reason& reason : Reasons) {
        if (reason.error == error) {
            return QString::fromUtf8(reason.text);
        }
    }
    return QStringLiteral("erro do sistema %1").arg(error);
}

// Reads the file's last error kind and text and hands both to the two-argument form.
QString FileErrorReason(const QFileDevice& file) {
    return FileErrorReason(file.error(), file.errorString());
}

QString FileErrorReason(QFileDevice::FileError kind, const QString& text) {
    // Qt words an error number with qt_error_string, so the same call finds the number again.
    const QString trimmed = text.trimmed();
    // The text is trimmed before every comparison, so white space around Qt's text does not stop a
    // match. An empty text carries nothing to recognise, so only the kind is worded.
    if (trimmed.isEmpty()) {
        return KindReason(kind);
    }
    // Tries every number from 1 to LargestErrorNumber and takes the first whose system text equals
    // the trimmed text. A number above that bound is never recognised here and falls through to
    // the checks below.
    for (int error = 1; error <= LargestErrorNumber; ++error) {
        if (qt_error_string(error) == trimmed) {
            return SystemReason(error);
        }
    }
    for (const QtText& qt : QtTexts) {
        const QLatin1String head(qt.head);
        const QLatin1String tail(qt.tail);
        // The length check keeps head and tail from overlapping. "Existing file " and " is not
        // writable" together need at least 30 characters, so "Existing file /tmp/a is not
        // writable" matches, while a shorter text cannot.
        if (trimmed.size() >= head.size() + tail.size() && trimmed.startsWith(head) &&
            trimmed.endsWith(tail)) {
            return QString::fromUtf8(qt.reason);
        }
    }
    // Neither an error number nor a known Qt text was found: only the kind is left to word.
    return KindReason(kind);
}
