#pragma once
// Shared by the tests that open the Backup window.

#include <QApplication>
#include <QCheckBox>
#include <QDate>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMdiArea>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

#include "backup/BackupWindow.h"
#include "backup/DatabaseCopy.h"
#include "platform/FileSystemProbe.h"
#include "platform/Machine.h"
#include "settings/Database.h"
#include "support/Fakes.h"
#include "support/Firebird.h"

// The window tests' one fixture: the window's parts (fakes for the seams that need a person, the
// real file system probe and copier where a test asks for them), the area the window opens in,
// its controls by name, and closing it without leaving a busy cursor to the next test. Tests reach
// the window they opened through Window(); the program's own global is for the tests of it.
class WindowTest : public ::testing::Test {
protected:
    // What the main window's button gives the window.
    BackupWindowDeps Deps() {
        return {messages,          dialogs,           processes, *files,       clock,
                *copier,           *client,           database,  computerName, programDir.path(),
                currentDir.path(), productDir.path(), false};
    }

    // Opens the one Backup window, or brings it forward, as the main window's button does.
    TFBackup* Open() {
        SpBackupClick(&area, frame, Deps());
        QApplication::processEvents();
        opened = FBackup;
        return opened;
    }

    // The window the last Open() gave. Reaching for it when none is open is the test's fault,
    // reported as a failure rather than a crash.
    TFBackup& Window() {
        if (opened.isNull()) {
            throw std::logic_error("no Backup window is open");
        }
        return *opened;
    }

    static void ShowArea(QMdiArea& area) {
        area.resize(1024, 700);
        area.show();
        area.activateWindow();
        QApplication::processEvents();
    }

    void CloseWindow() {
        delete opened.data();
        // Also one a test made without Open(): the next test starts with no window at all.
        delete FBackup;
        FBackup = nullptr;
        while (QGuiApplication::overrideCursor() != nullptr) {
            QGuiApplication::restoreOverrideCursor();
        }
    }

    template <typename T>
    T* Control(const char* name) {
        T* control = Window().findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    void Tick(const char* name, bool ticked = true) {
        Control<QCheckBox>(name)->setChecked(ticked);
    }
    void Type(const char* name, const QString& text) { Control<QLineEdit>(name)->setText(text); }

    // The window's three folders, each test's own: nothing of an earlier run or of another test
    // running in parallel is read or overwritten.
    QTemporaryDir programDir;
    QTemporaryDir currentDir;
    QTemporaryDir productDir;

    FakeMessageService messages;
    FakeFileDialogService dialogs;
    FakeProcessRunner processes;
    FakeFileSystemProbe fakeFiles;
    PosixFileSystemProbe posixFiles;
    FileSystemProbe* files = &fakeFiles;
    ProgressFileCopier progressCopier;
    FileCopier* copier = &progressCopier;
    FixedClock clock{QDate(2024, 3, 5)};
    QString computerName = ComputerName();
    // The client library the window's services go through: the real one unless a test gives
    // another.
    fbtest::RealClient realClient;
    ClientBinding* client = &realClient;
    // The main connection; its settings files (Aliases.ini) live in the program folder.
    TDatabase database{realClient, programDir.path()};
    QMdiArea area;
    FrameGeometry frame{1024, 700, 1024, 57, 30};
    // Cleared when the window goes, by Escape or by a test's delete.
    QPointer<TFBackup> opened;
};
