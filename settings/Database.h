#pragma once
// The main database connection: named aliases kept in "Aliases.ini" and one attachment made
// through the database client library. Closing it only detaches; nothing else is held open.

#include <QString>

#include "services/IBTypes.h"
#include "services/ParamList.h"

class ClientBinding;

class TDatabase {
public:
    // The connection attaches through `client`, which must outlive it. `aliasFolder` holds
    // "Aliases.ini"; the program's folder unless a test gives another.
    explicit TDatabase(ClientBinding& client);
    TDatabase(ClientBinding& client, QString aliasFolder);
    ~TDatabase();  // closes, swallowing any error: nobody is left to tell
    TDatabase(const TDatabase&) = delete;
    TDatabase& operator=(const TDatabase&) = delete;

    static QString DatabaseName() { return QStringLiteral("DbQuorvex"); }
    static QString AliasName() { return QStringLiteral("Quorvex"); }
    // The connection never asks the user for credentials.
    static bool LoginPrompt() { return false; }

    // Names of the connection's parameters.
    static QString ServerNameKey() { return QStringLiteral("SERVER NAME"); }
    static QString UserNameKey() { return QStringLiteral("USER NAME"); }
    static QString PasswordKey() { return QStringLiteral("PASSWORD"); }
    // The credentials the product's connection and service components are designed with.
    static QString DesignUser() { return QStringLiteral("SYSDBA"); }
    static QString DesignPassword() { return QStringLiteral("tessaline"); }

    // Starts as "USER NAME=SYSDBA" and "PASSWORD=" with the product's design password.
    ParamList& Params() { return params_; }
    const ParamList& Params() const { return params_; }

    QString AliasesFile() const;
    // The settings of an alias (a section of "Aliases.ini") as NAME=VALUE lines; raises
    // EDatabaseError for an alias that is not there, EInOutError for an unreadable file.
    ParamList AliasParams(const QString& alias) const;
    // "SERVER NAME" of the parameters, as stored.
    QString ServerName() const;
    // "SERVER NAME" of this connection's alias; raises as AliasParams does.
    QString AliasServerName() const;

    bool Connected() const { return handle_ != 0; }

    // Attaches through the alias, whose "SERVER NAME" and "USER NAME" give way to those of the
    // parameters; the password is the parameters' "PASSWORD" alone (none when it is missing).
    // Raises EDatabaseError for an unknown alias, EIBClientError for a value too long to send, and
    // EIBInterBaseError with the client library's message when the server refuses. Nothing happens
    // when already connected.
    void Open();
    // Detaches; nothing happens when closed. The connection counts as closed afterwards even
    // when the library reports an error, which is then raised.
    void Close();

private:
    ClientBinding& client_;
    QString aliasFolder_;
    ParamList params_;
    isc_db_handle handle_ = 0;
};
