#include "ConnectionSettings.h"

#include <QDir>
#include <QFileInfo>

#include "Credentials.h"
#include "Database.h"
#include "IniFile.h"
#include "platform/FixedPaths.h"

namespace {

const QString ServerNameKey = QStringLiteral("SERVER NAME");
const QString UserNameKey = QStringLiteral("USER NAME");
const QString PasswordKey = QStringLiteral("PASSWORD");

QString InFolder(const QString& folder, const QString& name) {
    return QDir(folder).filePath(name);
}

}  // namespace

void CarregaCredenciais(TDatabase& db, const QString& programFolder) {
    db.Close();
    const IniFile ini = IniFile::Load(InFolder(programFolder, QStringLiteral("Quorvex.ini")));
    const QString section = QStringLiteral("Conexao");
    const QString user = ini.Value(section, QStringLiteral("Usuario"));
    const QString password = ini.Value(section, QStringLiteral("Senha"));
    if (!IsBlank(user)) {
        db.Params().SetValue(UserNameKey, DecodificaCredencial(user));
    }
    if (!IsBlank(password)) {
        db.Params().SetValue(PasswordKey, DecodificaCredencial(password));
    }
}

void PreparaConexao(TDatabase& db, const QString& programFolder, const QString& currentDir) {
    CarregaCredenciais(db, programFolder);

    if (const std::optional<QString> firstLine =
            ReadFirstLine(InFolder(currentDir, QStringLiteral("Caminho.Dir")))) {
        db.Params().SetValue(ServerNameKey, *firstLine);
    }

    const QString caminhoIni = InFolder(currentDir, QStringLiteral("Caminho.Ini"));
    // Only a file that is there counts: then all three are set, and an empty value removes one.
    if (QFileInfo::exists(caminhoIni)) {
        const IniFile ini = IniFile::Load(caminhoIni);
        const QString section = QStringLiteral("DATABASEESTOQUE");
        const QString server = ini.Value(section, QStringLiteral("CAMINHO"));
        const QString user = ini.Value(section, QStringLiteral("USUARIO"));
        const QString password = ini.Value(section, QStringLiteral("SENHA"));
        db.Params().SetValue(ServerNameKey, server);
        db.Params().SetValue(UserNameKey, user);
        db.Params().SetValue(PasswordKey, password);
    }
}

void PreparaConexao(TDatabase& db) {
    PreparaConexao(db, FixedPaths::ProgramFolder(), FixedPaths::CurrentDirectory());
}

QString LeLocalDoBanco(const TDatabase& db) {
    const QString server = db.ServerName();
    if (!IsBlank(server)) {
        return server;
    }
    return db.AliasServerName();
}

QString MensagemFalhaConexao(const QString& motivo) {
    return QStringLiteral("Erro ao conectar com o banco de dados") + QChar(13) +
           QStringLiteral("Motivo: ") + motivo;
}
