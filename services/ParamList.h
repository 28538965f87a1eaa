#pragma once
// An ordered list of NAME=VALUE lines whose names match without regard to letter case; setting
// an empty value removes the line. Used for the main connection and for the service components.

#include <QString>
#include <QStringList>

#include <functional>

class ParamList {
public:
    using Hook = std::function<void()>;

    // `before` runs before any change and may throw to refuse it (the list then stays as it
    // was); `after` runs after every change.
    void SetHooks(Hook before, Hook after);

    const QStringList& Lines() const { return lines_; }
    void SetLines(const QStringList& lines);
    void SetText(const QString& text);  // lines separated by LF or CR LF
    void Append(const QString& line);
    void Clear();
    int Count() const { return lines_.size(); }
    bool IsEmpty() const { return lines_.isEmpty(); }

    // Name of a line: its text before the first "=" (empty without one).
    static QString NameOf(const QString& line);
    // Value of a line: its text after the first "=" (empty without one).
    static QString ValueOf(const QString& line);

    int IndexOfName(const QString& name) const;
    QString Value(const QString& name) const;
    void SetValue(const QString& name, const QString& value);

private:
    void BeforeChange();
    void AfterChange();

    QStringList lines_;
    Hook before_;
    Hook after_;
};
