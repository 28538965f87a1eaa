#include "ConnectionSettings.h"

#include <QDir>
#include <QFileInfo>

#include "Credentials.h"
#include "Database.h"
#include "IniFile.h"
#include "services/IB.h"

namespace {

QString InFolder(const QString& folder, const QString& name) {
    return QDir(folder).filePath(name);
}

// The settings' INI files read as the system's INI reader reads them: a file that cannot be read
// (no rights, not a regular file, too large to be a settings file) as an empty one.
IniFile ReadIni(const QString& path) {
    try {
        return IniFile::Load(path);
    } catch (const EInOutError&) {
        return {};
    }
}

// A folder of that name is not the file.
bool IsThere(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

}  // namespace

void CarregaCredenciais(TDatabase& db, const QString& programFolder) {
    db.Close();
    const IniFile ini = ReadIni(InFolder(programFolder, QStringLiteral("Quorvex.ini")));
    const QString section = QStringLiteral("Conexao");
    const QString user = ini.Value(section, QStringLiteral("Usuario"));
    const QString password = ini.Value(section, QStringLiteral("Senha"));
    if (!IsBlank(user)) {
        db.Params().SetValue(TDatabase::UserNameKey(), DecodificaCredencial(user));
    }
    if (!IsBlank(password)) {
        db.Params().SetValue(TDatabase::PasswordKey(), DecodificaCredencial(password));
    }
}

void PrepareConnection(TDatabase& db, const QString& programFolder, const QString& currentDir) {
    CarregaCredenciais(db, programFolder);

    // Of the three files, only this one stops the preparation when it is there but cannot be
    // read.
    const QString caminhoDir = InFolder(currentDir, QStringLiteral("Caminho.Dir"));
    if (IsThere(caminhoDir)) {
        if (const std::optional<QString> firstLine = ReadFirstLine(caminhoDir)) {
            db.Params().SetValue(TDatabase::ServerNameKey(), *firstLine);
        }
    }

    const QString caminhoIni = InFolder(currentDir, QStringLiteral("Caminho.Ini"));
    // Only a file that is there counts: then all three are set, and an empty value removes one.
    if (IsThere(caminhoIni)) {
        const IniFile ini = ReadIni(caminhoIni);
        const QString section = QStringLiteral("DATABASEESTOQUE");
        const QString server = ini.Value(section, QStringLiteral("CAMINHO"));
        const QString user = ini.Value(section, QStringLiteral("USUARIO"));
        const QString password = ini.Value(section, QStringLiteral("SENHA"));
        db.Params().SetValue(TDatabase::ServerNameKey(), server);
        db.Params().SetValue(TDatabase::UserNameKey(), user);
        db.Params().SetValue(TDatabase::PasswordKey(), password);
    }
}

QString LeLocalDoBanco(const TDatabase& db) {
    const QString server = db.ServerName();
    if (!IsBlank(server)) {
        return server;
    }
    return db.AliasServerName();
}

QString ConnectionFailureMessage(const QString& motivo) {
    return QStringLiteral("Erro ao conectar com o banco de dados") + QChar(13) +
           QStringLiteral("Motivo: ") + motivo;
}
