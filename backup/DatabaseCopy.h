#pragma once
// The window's file copier: the copy of the core under a progress dialog.

#include <cstdint>

#include "backup/core/DatabaseCopy.h"

class QWidget;

// The copier the window uses: CopyInChunks under a QProgressDialog with a "Cancelar" button.
class ProgressFileCopier : public FileCopier {
public:
    explicit ProgressFileCopier(QWidget* parent = nullptr, int64_t chunkSize = 4 * 1024 * 1024)
        : parent_(parent), chunkSize_(chunkSize) {}
    CopyResult Copy(const QString& source, const QString& target) override;

private:
    QWidget* parent_;
    int64_t chunkSize_;
};
