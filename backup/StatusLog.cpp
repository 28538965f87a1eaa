#include "backup/StatusLog.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

PlainTextLogPane::PlainTextLogPane(QPlainTextEdit* edit) : edit_(edit) {
    // A log has no use for undo, and keeping it would cost memory on every line.
    edit_->document()->setUndoRedoEnabled(false);
    count_ = edit_->document()->isEmpty() ? 0 : edit_->document()->blockCount();
}

void PlainTextLogPane::Clear() {
    edit_->clear();
    count_ = 0;
}

void PlainTextLogPane::SetFocus() {
    edit_->setFocus(Qt::OtherFocusReason);
}

void PlainTextLogPane::Append(const QString& line) {
    QTextDocument* document = edit_->document();
    const int blocksBefore = document->blockCount();
    if (count_ == 0) {
        // The cleared document's one empty block becomes the first line.
        QTextCursor cursor(document);
        cursor.insertText(line);
        count_ = document->blockCount();
        return;
    }
    if (document->isEmpty()) {
        // The only line so far is empty, and appendPlainText would write into it instead of
        // adding a line after it.
        QTextCursor cursor(document);
        cursor.movePosition(QTextCursor::End);
        cursor.insertBlock();
        cursor.insertText(line);
    } else {
        // Lays out the new block alone and keeps the view at the bottom when it was there.
        edit_->appendPlainText(line);
    }
    count_ += document->blockCount() - blocksBefore;
}

int PlainTextLogPane::Count() const {
    return count_;
}

QString PlainTextLogPane::Line(int index) const {
    if (index < 0 || index >= count_) {
        return {};
    }
    return edit_->document()->findBlockByNumber(index).text();
}

void PlainTextLogPane::SetLine(int index, const QString& text) {
    if (index < 0 || index >= count_) {
        return;
    }
    QTextCursor cursor(edit_->document()->findBlockByNumber(index));
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(text);
}

EventPump::EventPump(QWidget* pane, int repaintMs) : repaintMs_(repaintMs) {
    // The whole pane, scroll bars included: they move with every line too.
    viewport_ = pane;
    sinceRepaint_.start();
}

EventPump::~EventPump() {
    if (viewport_) {
        viewport_->setUpdatesEnabled(true);
    }
}

void EventPump::operator()() {
    if (!viewport_) {
        QCoreApplication::processEvents();
        return;
    }
    if (sinceRepaint_.hasExpired(repaintMs_)) {
        viewport_->setUpdatesEnabled(true);
        QCoreApplication::processEvents();
        sinceRepaint_.restart();
    } else {
        viewport_->setUpdatesEnabled(false);
        QCoreApplication::processEvents();
    }
}
