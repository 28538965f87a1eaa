/*
 * Qt message service whose boxes open over the widget given at construction or later through
 * SetParent; with no parent, they open as top-level windows.
 */
#pragma once
// The message service shown with Qt's message boxes.

#include <QString>

#include "platform/MessageService.h"

class QWidget;

class QtMessageService : public MessageService {
public:
    explicit QtMessageService(QWidget* parent = nullptr) : parent_(parent) {}
    void SetParent(QWidget* parent) { parent_ = parent; }
    int MessageDlg(const QString& text, MsgDlgType type, int buttons) override;
    int MessageBox(const QString& text, const QString& caption, int flags) override;
    void ShowException(const QString& message) override;

private:
    QWidget* parent_;
};
