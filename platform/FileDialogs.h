/*
 * Wraps Qt's file dialog; the widget given at construction, or later through SetParent, becomes
 * the parent of each dialog that Execute opens.
 */
#pragma once
// The file dialog service shown with Qt's file dialogs.

#include <QString>

#include <optional>

#include "platform/FileDialogService.h"

class QWidget;

class QtFileDialogService : public FileDialogService {
public:
    explicit QtFileDialogService(QWidget* parent = nullptr) : parent_(parent) {}
    void SetParent(QWidget* parent) { parent_ = parent; }
    std::optional<QString> Execute(const FileDialogSpec& dialogSpec,
                                   const QString& initialName) override;

private:
    QWidget* parent_;
};
