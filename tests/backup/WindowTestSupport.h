#pragma once
// Shared by the tests that open the Backup window.

#include <QApplication>
#include <QByteArray>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMdiArea>
#include <QString>

#include <gtest/gtest.h>

#include "backup/BackupWindow.h"

// Makes a folder both the current one and the product folder (VARDENIX_DIR) for one test, so no
// file of an earlier run or of the machine is read, and puts both back afterwards.
class ProductFolderSwitch {
public:
    void Enter(const QString& path) {
        previousDir_ = QDir::currentPath();
        QDir::setCurrent(path);
        previousProduct_ = qgetenv("VARDENIX_DIR");
        qputenv("VARDENIX_DIR", QFile::encodeName(path));
    }
    void Leave() const {
        QDir::setCurrent(previousDir_);
        if (previousProduct_.isNull()) {
            qunsetenv("VARDENIX_DIR");
        } else {
            qputenv("VARDENIX_DIR", previousProduct_);
        }
    }

private:
    QString previousDir_;
    QByteArray previousProduct_;
};

// The fixtures' common ground: the area the window opens in, its controls by name, and closing it
// without leaving a busy cursor to the next test.
class WindowTest : public ::testing::Test {
protected:
    static void ShowArea(QMdiArea& area) {
        area.resize(1024, 700);
        area.show();
        area.activateWindow();
        QApplication::processEvents();
    }

    static void CloseWindow() {
        delete FBackup;
        FBackup = nullptr;
        while (QGuiApplication::overrideCursor() != nullptr) {
            QGuiApplication::restoreOverrideCursor();
        }
    }

    template <typename T>
    T* Control(const char* name) {
        T* control = FBackup->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    void Tick(const char* name, bool ticked = true) {
        Control<QCheckBox>(name)->setChecked(ticked);
    }
    void Type(const char* name, const QString& text) { Control<QLineEdit>(name)->setText(text); }

    ProductFolderSwitch productFolder;
};
