/*
 * Builds the server tools' command lines as argument lists, named by FixedPaths, and the step
 * lists that wrap them. The backup steps write a temporary file and then rename it through the
 * shell. A replacing restore is first proven in a scratch database. Two joiners turn a list into
 * one line: every argument quoted for the shell, or only the arguments that need it for display.
 */
#include "ToolCommands.h"

#include "jobs/SafeRestore.h"
#include "platform/FixedPaths.h"

namespace {

// "SRV" and "C:\x.gdb" give "SRV:C:\x.gdb"; an empty server gives ":C:\x.gdb".
QString Location(const QString& serverName, const QString& databaseName) {
    return serverName + QLatin1Char(':') + databaseName;
}

QStringList Credentials(const QString& user, const QString& password) {
    return {QStringLiteral("-user"), user, QStringLiteral("-password"), password};
}

// An empty argument is quoted so it still shows, as ''. Any character outside ASCII letters,
// digits and -_./:,@%+= forces quotes (a backslash in "C:\DADOS" does), while characters above 127
// pass as plain.
bool NeedsQuotes(const QString& argument) {
    if (argument.isEmpty()) {
        return true;
    }
    for (const QChar c : argument) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                           QStringLiteral("-_./:,@%+=").contains(c) || c.unicode() > 127;
        if (!plain) {
            return true;
        }
    }
    return false;
}

}  // namespace

QStringList BackupCommand(const QString& serverName, const QString& databaseName,
                          const QString& user, const QString& password, const QString& backupFile,
                          bool ignoreChecksum) {
    QStringList command{FixedPaths::Gbak(), Location(serverName, databaseName)};
    command << Credentials(user, password);
    command << QStringLiteral("-backup") << backupFile;
    command << QStringLiteral("-garbage_collect") << QStringLiteral("-transportable")
            << QStringLiteral("-verify");
    // -ignore goes last, after the fixed -garbage_collect, -transportable and -verify.
    if (ignoreChecksum) {
        command << QStringLiteral("-ignore");
    }
    return command;
}

std::vector<ToolStep> BackupSteps(const QString& serverName, const QString& databaseName,
                                  const QString& user, const QString& password,
                                  const QString& backupFile, const QString& temporary,
                                  bool ignoreChecksum) {
    // -f keeps a temporary file that is already gone from failing the removal, and "--" stops a
    // name that starts with "-" from being read as an option.
    const ToolStep removeTemporary{
        {QStringLiteral("rm"), QStringLiteral("-f"), QStringLiteral("--"), temporary},
        std::nullopt};
    // mv -n renames only where nothing has the name, and succeeds silently where something has
    // it: the file still under its temporary name tells. -T keeps a folder under the final name
    // from taking the file in.
    const QString publish = QStringLiteral(
        "mv -n -T -- \"$1\" \"$2\" 2>/dev/null && [ ! -e \"$1\" ] || { printf 'O backup completo "
        "não pôde receber o nome final %s; ele será apagado.\\n' \"$2\"; exit 1; }");
    // The first step writes the backup under the temporary name, and the second renames it. The
    // script text is fixed; with "sh" as $0, the temporary and the final names arrive as $1 and $2
    // and are never pasted into it.
    return {
        {BackupCommand(serverName, databaseName, user, password, temporary, ignoreChecksum),
         std::nullopt,
         {removeTemporary}},
        {{FixedPaths::Shell(), QStringLiteral("-c"), publish, QStringLiteral("sh"), temporary,
          backupFile},
         std::nullopt,
         {removeTemporary}},
    };
}

QStringList RestoreCommand(const QString& backupFile, const QString& user, const QString& password,
                           bool replace, const QString& target, bool inactive, bool noValidity,
                           bool oneAtATime) {
    QStringList command{FixedPaths::Gbak(), backupFile};
    command << Credentials(user, password);
    // `replace` picks -replace_database, else -create; the page size is always 4096 and output
    // always verbose.
    command << (replace ? QStringLiteral("-replace_database") : QStringLiteral("-create"))
            << target;
    if (inactive) {
        command << QStringLiteral("-inactive");
    }
    if (noValidity) {
        command << QStringLiteral("-no_validity");
    }
    if (oneAtATime) {
        command << QStringLiteral("-one_at_a_time");
    }
    command << QStringLiteral("-page_size") << QStringLiteral("4096") << QStringLiteral("-verbose");
    return command;
}

QStringList ValidateCommand(const QString& serverName, const QString& databaseName,
                            const QString& user, const QString& password, bool ignoreChecksum,
                            bool full, bool noUpdate) {
    QStringList command{FixedPaths::Gfix(), QStringLiteral("-validate"),
                        Location(serverName, databaseName)};
    command << Credentials(user, password);
    if (ignoreChecksum) {
        command << QStringLiteral("-ignore");
    }
    if (full) {
        command << QStringLiteral("-full");
    }
    // Operations passes its checkOnly box in this place.
    if (noUpdate) {
        command << QStringLiteral("-no_update");
    }
    return command;
}

QStringList SweepCommand(const QString& serverName, const QString& databaseName,
                         const QString& user, const QString& password, bool ignoreChecksum) {
    QStringList command{FixedPaths::Gfix(), QStringLiteral("-sweep"),
                        Location(serverName, databaseName)};
    command << Credentials(user, password);
    if (ignoreChecksum) {
        command << QStringLiteral("-ignore");
    }
    return command;
}

QStringList DropDatabaseCommand(const QString& location, const QString& user,
                                const QString& password) {
    QStringList command{FixedPaths::Isql()};
    // The location comes after the credentials; the SQL reaches isql on its input
    // (DropDatabaseInput).
    command << Credentials(user, password) << location;
    return command;
}

QString DropDatabaseInput() {
    return QStringLiteral("DROP DATABASE;\n");
}

QStringList CreateDatabaseCommand(const QString& user, const QString& password) {
    QStringList command{FixedPaths::Isql(), QStringLiteral("-q")};
    command << Credentials(user, password);
    return command;
}

QString CreateDatabaseInput(const QString& location) {
    QString literal = location;
    // Each single quote is doubled so the location stays one SQL literal: O'Neil becomes
    // 'O''Neil'.
    literal.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QStringLiteral("CREATE DATABASE '%1';\n").arg(literal);
}

ToolStep SayStep(const QString& text) {
    // printf, unlike the shell's echo, prints backslashes in paths as they are.
    return {{QStringLiteral("printf"), QStringLiteral("%s\\n"), text}, std::nullopt};
}

std::vector<ToolStep> GuardedRestoreSteps(const QString& backupFile, const QString& user,
                                          const QString& password, bool replace,
                                          const QString& target, bool inactive, bool noValidity,
                                          bool oneAtATime) {
    const QStringList restore = RestoreCommand(backupFile, user, password, replace, target,
                                               inactive, noValidity, oneAtATime);
    // Without replace the script is the single restore step, with no cleanup.
    if (!replace) {
        return {{restore, std::nullopt}};
    }
    // The scratch database is created empty first, so the restore into it must replace, which is
    // why it passes true. The create step comes before anything else touches the scratch name.
    const QString scratch = ScratchDatabaseName(target);
    const ToolStep dropScratch{DropDatabaseCommand(scratch, user, password), DropDatabaseInput()};
    return {
        SayStep(QStringLiteral("Verificando o backup numa cópia em %1. Se algo já existir "
                               "nesse nome, nada é tocado e o procedimento para.")
                    .arg(scratch)),
        {CreateDatabaseCommand(user, password), CreateDatabaseInput(scratch)},
        {RestoreCommand(backupFile, user, password, true, scratch, inactive, noValidity,
                        oneAtATime),
         std::nullopt,
         {dropScratch}},
        SayStep(QStringLiteral("Backup verificado: a cópia completa está em %1. Substituindo %2; "
                               "se a substituição não terminar, use essa cópia.")
                    .arg(scratch, target)),
        {restore, std::nullopt},
        SayStep(QStringLiteral("Substituição concluída. Removendo a cópia %1.").arg(scratch)),
        dropScratch,
    };
}

QString ShellQuote(const QString& argument) {
    QString quoted = argument;
    // Each ' becomes '\'' (close the quote, an escaped quote, reopen), so "it's" becomes
    // 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString ShellCommandLine(const QStringList& command) {
    QStringList quoted;
    for (const QString& argument : command) {
        quoted << ShellQuote(argument);
    }
    // Every argument is quoted, plain ones too: ["a", "b c"] gives 'a' 'b c'.
    return quoted.join(QLatin1Char(' '));
}

QString DisplayCommand(const QStringList& command) {
    QStringList shown;
    for (const QString& argument : command) {
        // Only arguments that NeedsQuotes flags are quoted, so ["gbak", "C:\x"] shows as gbak
        // 'C:\x'.
        shown << (NeedsQuotes(argument) ? ShellQuote(argument) : argument);
    }
    return shown.join(QLatin1Char(' '));
}
