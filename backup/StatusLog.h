#pragma once
// The status pane of the Backup window: the log over a QPlainTextEdit, and the pump that lets the
// window react while output arrives.

#include <QElapsedTimer>
#include <QPointer>

#include "backup/core/StatusLog.h"

class QPlainTextEdit;
class QWidget;

// The log over a read-only QPlainTextEdit. Appending costs the same however long the log is, and
// replacing a line touches that line's block only. The pane must be written through this adapter
// alone (it keeps the line count: an empty document and a document of one empty line look alike).
class PlainTextLogPane : public LogPane {
public:
    explicit PlainTextLogPane(QPlainTextEdit* edit);
    void Clear() override;
    void SetFocus() override;
    void Append(const QString& line) override;
    int Count() const override;
    QString Line(int index) const override;
    void SetLine(int index, const QString& text) override;

private:
    QPlainTextEdit* edit_;
    int count_ = 0;
};

// Lets the window process its pending messages once per output line, while the status pane
// repaints at most every `repaintMs` milliseconds: painting the pane for every line cost several
// times more than the line itself, and a person cannot read faster than that anyway.
class EventPump {
public:
    explicit EventPump(QWidget* pane, int repaintMs = 40);
    ~EventPump();
    EventPump(const EventPump&) = delete;
    EventPump& operator=(const EventPump&) = delete;

    void operator()();

private:
    QPointer<QWidget> viewport_;
    int repaintMs_;
    QElapsedTimer sinceRepaint_;
};
