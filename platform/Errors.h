#pragma once
// The general error objects every layer raises: the base class and the file and system errors.

#include <QByteArray>
#include <QString>

#include <exception>
#include <utility>

// General exception carrying a message text; the base of every error this program raises.
class Exception : public std::exception {
public:
    explicit Exception(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
    const QString& Message() const { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// The file layer's errors (settings files, the tool script).
class EInOutError : public Exception {
public:
    using Exception::Exception;
};

// A text that should hold an integer does not.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// The platform's last-error exception.
class EOSError : public Exception {
public:
    EOSError(int code, const QString& description);
    int ErrorCode() const { return code_; }

private:
    int code_;
};
