#pragma once
// Fills the main connection's parameters from the product's settings files, and tells where
// the product's database lives.
//
// The files, each optional and each overriding the one before:
//   "Quorvex.ini" in the program's folder: section "Conexao", scrambled "Usuario" and "Senha";
//   "Caminho.Dir" in the current directory: its first line is the database location;
//   "Caminho.Ini" in the current directory: section "DATABASEESTOQUE", keys "CAMINHO",
//   "USUARIO" and "SENHA" in clear; a missing or empty key removes that parameter (without
//   "SENHA" the connection is opened without a password).

#include <QString>

class TDatabase;

// Closes the connection, then sets "USER NAME" and "PASSWORD" from the descrambled "Usuario"
// and "Senha" of "Quorvex.ini", each only when the value read is not blank.
void CarregaCredenciais(TDatabase& db, const QString& programFolder);

// The main window's preparation of its connection, in order: the credentials of "Quorvex.ini",
// then "Caminho.Dir", then "Caminho.Ini". A folder of one of these names is not the file. An INI
// file that cannot be read reads as an empty one; a "Caminho.Dir" that cannot be read raises
// EInOutError, which stops the preparation there and reaches the caller. The connection is not
// opened here.
void PrepareConnection(TDatabase& db, const QString& programFolder, const QString& currentDir);

// The database location: the parameters' "SERVER NAME" as stored when it is not blank, else
// the "SERVER NAME" of the alias (empty when the alias has none). An unknown alias raises.
QString LeLocalDoBanco(const TDatabase& db);

// What the main window shows when the connection cannot be opened; the carriage return starts
// the second line.
QString ConnectionFailureMessage(const QString& motivo);
