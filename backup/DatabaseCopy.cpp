#include "DatabaseCopy.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QSaveFile>

#include <algorithm>

#include "backup/LocationRules.h"
#include "platform/FileSystemProbe.h"
#include "platform/FixedPaths.h"
#include "platform/Messages.h"
#include "platform/ProcessRunner.h"

namespace {

const QString& Caption() {
    static const QString caption = QStringLiteral("ATENÇÃO");
    return caption;
}

CopyResult Failed(const QString& reason) {
    return {false, reason};
}

}  // namespace

CopyResult CopyInChunks(const QString& source, const QString& target, int64_t chunkSize,
                        const std::function<bool(int64_t done, int64_t total)>& progress) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        return Failed(QStringLiteral("Não foi possível abrir o arquivo \"%1\": %2.")
                          .arg(source, in.errorString()));
    }
    // QSaveFile writes a temporary file beside the target and renames it only on commit; a copy
    // that fails or is cancelled discards it.
    QSaveFile out(target);
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly)) {
        return Failed(QStringLiteral("Não foi possível criar o arquivo \"%1\": %2.")
                          .arg(target, out.errorString()));
    }
    const int64_t total = in.size();
    int64_t done = 0;
    QByteArray buffer;
    for (;;) {
        buffer = in.read(std::max<int64_t>(chunkSize, 1));
        if (buffer.isEmpty()) {
            if (in.error() != QFileDevice::NoError) {
                out.cancelWriting();
                return Failed(QStringLiteral("Não foi possível ler o arquivo \"%1\": %2.")
                                  .arg(source, in.errorString()));
            }
            break;
        }
        if (out.write(buffer) != buffer.size()) {
            const QString reason = out.errorString();
            out.cancelWriting();
            return Failed(QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2.")
                              .arg(target, reason));
        }
        done += buffer.size();
        if (progress && !progress(done, total)) {
            out.cancelWriting();
            return Failed(QStringLiteral("A cópia foi cancelada."));
        }
    }
    if (!out.commit()) {
        return Failed(QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2.")
                          .arg(target, out.errorString()));
    }
    return {true, QString()};
}

CopyResult ProgressFileCopier::Copy(const QString& source, const QString& target) {
    QProgressDialog dialog(QStringLiteral("Copiando o banco de dados para\n") + target,
                           QStringLiteral("Cancelar"), 0, 1000, parent_);
    dialog.setWindowTitle(QStringLiteral("Cópia do banco de dados"));
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setMinimumDuration(500);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setValue(0);
    return CopyInChunks(source, target, chunkSize_, [&dialog](int64_t done, int64_t total) {
        // Scaled to thousandths: the dialog counts in int, files may pass 2 GB.
        dialog.setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 1000);
        QCoreApplication::processEvents();
        return !dialog.wasCanceled();
    });
}

bool ParaServicoBanco(const DatabaseCopyDeps& deps) {
    if (deps.files.FileExists(FixedPaths::ServiceTool())) {
        // Launched and not waited for: the copy begins at once.
        deps.processes.StartDetached(FixedPaths::ServiceTool(), FixedPaths::ServiceStopArguments());
        return true;
    }
    return deps.messages.MessageBox(
               QStringLiteral("ATENÇÃO:\rO firebird não foi instalado na pasta padrão, \rvocê "
                              "terá que parar o serviço manualmente para continuar.\rPare o "
                              "serviço do firebird e clique em \"sim\" para continuar.\r"
                              "Continuar?"),
               Caption(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDNO;
}

void CopiaArquivoBanco(const QString& databasePath, const QString& backupPath,
                       const DatabaseCopyDeps& deps) {
    const QString target = DestinoCopiaBanco(databasePath, backupPath);
    CopyResult result;
    if (QFileInfo::exists(target) &&
        deps.messages.MessageDlg(QStringLiteral("O arquivo \"") + target +
                                     QStringLiteral("\" já existe.\rDeseja substituí-lo?"),
                                 MsgDlgType::Confirmation, mbYes | mbNo) != mrYes) {
        result = Failed(QStringLiteral("O arquivo \"") + target +
                        QStringLiteral("\" já existe e não foi substituído."));
    } else {
        result = deps.copier.Copy(databasePath, target);
    }
    if (result.ok) {
        deps.messages.MessageDlg(QStringLiteral("Cópia concluída!"), MsgDlgType::Information, mbOK);
    } else {
        deps.messages.MessageDlg(
            QStringLiteral("A cópia do banco de dados não foi feita.\r") + result.reason,
            MsgDlgType::Error, mbOK);
    }
}

void IniciaServicoBanco(const DatabaseCopyDeps& deps) {
    if (deps.files.FileExists(FixedPaths::ServiceTool())) {
        deps.processes.StartDetached(FixedPaths::ServiceTool(),
                                     FixedPaths::ServiceStartArguments());
        return;
    }
    deps.messages.MessageBox(
        QStringLiteral("ATENÇÃO:\rO firebird não foi instalado na pasta padrão, \rvocê terá que "
                       "carregar(Start) o serviço manualmente para continuar.\rCarregue(Start) o "
                       "serviço do firebird para utilizar o sistema."),
        Caption(), MB_OK | MB_ICONINFORMATION);
}
