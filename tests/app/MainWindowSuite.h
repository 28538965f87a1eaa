#pragma once
// Shared by the tests of the window program: the files its main window reads at start-up, and a
// fixture with a database on the server and the main window's parts.

#include <QDate>
#include <QLatin1Char>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/MenuPrin.h"
#include "support/Fakes.h"
#include "support/Files.h"
#include "support/Firebird.h"
#include "support/ScriptedCopier.h"

// Aliases.ini beside the program: the alias Quorvex names `location`.
inline void WriteAliases(const QString& programFolder, const QString& location) {
    WriteFile(programFolder + QStringLiteral("/Aliases.ini"),
              QStringLiteral("[Quorvex]\nSERVER NAME=%1\n").arg(location).toUtf8());
}

// Caminho.Ini in the current directory: the database at `location`, the administrator and
// `password`, with the CR LF line ends the product writes.
inline void WriteCaminhoIni(const QString& currentFolder, const QString& location,
                            const QString& password) {
    WriteFile(currentFolder + QStringLiteral("/Caminho.Ini"),
              QStringLiteral("[DATABASEESTOQUE]\r\nCAMINHO=%1\r\nUSUARIO=%2\r\nSENHA=%3\r\n")
                  .arg(location, fbtest::User(), password)
                  .toUtf8());
}

// A database of 10 rows on the server for the suite; for each test, the program's and the current
// folders and the stand-ins for the seams that need a person.
class MainWindowSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!fbtest::ServerReachable()) {
            return;
        }
        server_ = new fbtest::ServerFolder();
        fbtest::CreateDatabase(Database(), 10);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { REQUIRE_FIREBIRD(); }

    static QString Database() { return server_->File(QStringLiteral("quorvex.fdb")); }

    // What main gives the main window, with these parts and the given binding.
    MenuPrinDeps Deps(ClientBinding& client) {
        return {messages_,
                dialogs_,
                processes_,
                files_,
                clock_,
                copier_,
                client,
                program_.path() + QLatin1Char('/'),
                current_.path(),
                program_.path(),
                QStringLiteral("QUORVEXTEST"),
                false};
    }

    QTemporaryDir program_;
    QTemporaryDir current_;
    FakeMessageService messages_;
    FakeFileDialogService dialogs_;
    FakeProcessRunner processes_;
    FakeFileSystemProbe files_;
    FixedClock clock_{QDate(2026, 12, 12)};
    ScriptedCopier copier_{{false, QString()}};
    static inline fbtest::ServerFolder* server_ = nullptr;
};
