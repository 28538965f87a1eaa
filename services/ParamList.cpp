/*
 * Keeps an ordered list of NAME=VALUE lines and sends every change through BeforeChange and
 * AfterChange, so the hooks installed with SetHooks see each change. SetText splits text into
 * lines and hands them to SetLines. SetValue finds the line with IndexOfName and then replaces,
 * appends or removes it.
 */
#include "ParamList.h"

void ParamList::SetHooks(Hook before, Hook after) {
    before_ = std::move(before);
    after_ = std::move(after);
}

void ParamList::BeforeChange() {
    if (before_) {
        before_();
    }
}

void ParamList::AfterChange() {
    if (after_) {
        after_();
    }
}

void ParamList::SetLines(const QStringList& lines) {
    BeforeChange();
    lines_ = lines;
    AfterChange();
}

void ParamList::SetText(const QString& text) {
    QString normalised = text;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = normalised.split(QLatin1Char('\n'));
    // A closing line feed would otherwise add an empty last line: "a=1\nb=2\n" splits into three
    // items, and only the two real lines are kept.
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    SetLines(lines);
}

void ParamList::Append(const QString& line) {
    BeforeChange();
    lines_.append(line);
    AfterChange();
}

void ParamList::Clear() {
    BeforeChange();
    lines_.clear();
    AfterChange();
}

QString ParamList::NameOf(const QString& line) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : line.left(eq);
}

QString ParamList::ValueOf(const QString& line) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : line.mid(eq + 1);
}

int ParamList::IndexOfName(const QString& name) const {
    for (int i = 0; i < lines_.size(); ++i) {
        // The first line whose name matches is the one used, so when names repeat, later lines are
        // never read or changed.
        if (NameOf(lines_[i]).compare(name, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

QString ParamList::Value(const QString& name) const {
    const int i = IndexOfName(name);
    return i < 0 ? QString() : ValueOf(lines_[i]);
}

void ParamList::SetValue(const QString& name, const QString& value) {
    const int i = IndexOfName(name);
    // An empty value with no matching line returns without calling either hook.
    if (value.isEmpty()) {
        if (i < 0) {
            return;
        }
        BeforeChange();
        lines_.removeAt(i);
        AfterChange();
        return;
    }
    BeforeChange();
    const QString line = name + QLatin1Char('=') + value;
    if (i < 0) {
        lines_.append(line);
    } else {
        lines_[i] = line;
    }
    AfterChange();
}
