#include "StatusLog.h"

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

namespace ProgressLine {
QString P0() {
    return QStringLiteral("Processando dados");
}
QString P1() {
    return QStringLiteral("Processando dados...");
}
QString P2() {
    return QStringLiteral("Processando dados......");
}
QString P3() {
    return QStringLiteral("Processando dados.........");
}
}  // namespace ProgressLine

void OpenLog(LogPane& pane, const QString& header, const std::function<void()>& pumpEvents) {
    pane.Clear();
    pane.SetFocus();
    pane.Append(header);
    pane.Append(QString());
    if (pumpEvents) {
        pumpEvents();
    }
}

void AvancaProgresso(LogPane& pane) {
    using namespace ProgressLine;
    if (pane.Count() == Index) {
        pane.Append(P0());
    }
    if (pane.Count() <= Index) {
        return;
    }
    const QString current = pane.Line(Index);
    if (current == P0()) {
        pane.SetLine(Index, P1());
    } else if (current == P1()) {
        pane.SetLine(Index, P2());
    } else if (current == P2()) {
        pane.SetLine(Index, P3());
    } else if (current == P3()) {
        pane.SetLine(Index, P1());
    }
}

void ShowOutputLine(LogPane& pane, const QString& line, bool verbose, bool backupForm) {
    if (verbose) {
        pane.Append(line);
    }
    if (!verbose || backupForm) {
        AvancaProgresso(pane);
    }
}

void CopyServiceOutput(LogPane& pane, const std::function<QString()>& readLine,
                       const std::function<bool()>& ended, const std::function<bool()>& verbose,
                       const std::function<void()>& pumpEvents, bool backupForm) {
    while (!ended()) {
        const bool shown = verbose();
        ShowOutputLine(pane, readLine(), shown, backupForm);
        if (pumpEvents) {
            pumpEvents();
        }
    }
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
