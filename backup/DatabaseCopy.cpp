/*
 * Copies the database file with CopyInChunks under an application-modal progress dialog; each
 * chunk's callback moves the bar, processes pending events and reports whether the user pressed
 * Cancelar.
 */
#include "backup/DatabaseCopy.h"

#include <QCoreApplication>
#include <QProgressDialog>

CopyResult ProgressFileCopier::Copy(const QString& source, const QString& target) {
    QProgressDialog dialog(QStringLiteral("Copiando o banco de dados para\n") + target,
                           QStringLiteral("Cancelar"), 0, 1000, parent_);
    dialog.setWindowTitle(QStringLiteral("Cópia do banco de dados"));
    dialog.setWindowModality(Qt::ApplicationModal);
    // The dialog appears only when the copy lasts longer than half a second.
    dialog.setMinimumDuration(500);
    dialog.setAutoClose(false);
    // At 1000 the dialog stays open and unreset instead of closing.
    dialog.setAutoReset(false);
    dialog.setValue(0);
    return CopyInChunks(source, target, chunkSize_, [&dialog](int64_t done, int64_t total) {
        // Scaled to thousandths: the dialog counts in int, files may pass 2 GB.
        dialog.setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 1000);
        QCoreApplication::processEvents();
        return !dialog.wasCanceled();
    });
}
