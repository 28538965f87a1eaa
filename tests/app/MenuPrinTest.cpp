// The main window, headless, with scripted messages and a real connection to the server.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMdiArea>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/MenuPrin.h"
#include "backup/BackupWindow.h"
#include "backup/DatabaseCopy.h"
#include "support/Fakes.h"
#include "support/Firebird.h"
#include "support/ScriptedCopier.h"

#include "MainWindowSuite.h"

namespace {

class MainWindow : public MainWindowSuite {
protected:
    void SetUp() override {
        MainWindowSuite::SetUp();
        // Without the server there is no database to name: the failure is said, nothing more.
        if (HasFatalFailure()) {
            return;
        }
        WriteAliases(program_.path(), Database());
    }

    void CaminhoIni(const QString& location, const QString& password) {
        WriteCaminhoIni(current_.path(), location, password);
    }

    // Clicks the Backup button; the window it opened in the menu's area, which the program also
    // keeps as its one Backup window.
    static TFBackup* ClickBackup(TMenuPrin& menu) {
        menu.findChild<QToolButton*>(QStringLiteral("SpBackup"))->click();
        auto* window = menu.MdiArea()->findChild<TFBackup*>();
        EXPECT_NE(window, nullptr);
        EXPECT_EQ(FBackup, window);
        return window;
    }

    // Each window gets the fixture's fakes and real client binding, which live longer than the
    // window the test holds.
    std::unique_ptr<TMenuPrin> Create() { return std::make_unique<TMenuPrin>(Deps(client_)); }

    fbtest::RealClient client_;
};

}  // namespace

TEST_F(MainWindow, CaptionToolbarAndStatusPanels) {
    CaminhoIni(Database(), fbtest::Password());
    auto menu = Create();
    EXPECT_FALSE(menu->TerminateRequested());
    EXPECT_TRUE(menu->DbQuorvex().Connected());
    EXPECT_TRUE(messages_.Messages().empty());
    EXPECT_EQ(
        menu->windowTitle(),
        QStringLiteral("Quorvex For Windows - Sistema de Backup / Client Server - V.  16.09ca"));
    EXPECT_TRUE(qobject_cast<QMdiArea*>(menu->centralWidget()) != nullptr);

    auto* toolBar = menu->findChild<QToolBar*>(QStringLiteral("ToolBar1"));
    ASSERT_NE(toolBar, nullptr);
    EXPECT_EQ(toolBar->height(), 57);
    auto* backup = menu->findChild<QToolButton*>(QStringLiteral("SpBackup"));
    auto* sair = menu->findChild<QToolButton*>(QStringLiteral("SpSair"));
    ASSERT_TRUE(backup && sair);
    EXPECT_EQ(backup->text(), QStringLiteral("Backup"));
    EXPECT_EQ(sair->text(), QStringLiteral("Sair"));
    EXPECT_EQ(sair->toolTip(), QStringLiteral("Sair"));
    EXPECT_EQ(backup->size(), QSize(64, 55));
    EXPECT_EQ(backup->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);

    // Panel widths are checked only after the window has been given a size and shown, once its
    // layout has been done.
    menu->resize(1024, 700);
    menu->show();
    EXPECT_EQ(menu->findChild<QStatusBar*>(QStringLiteral("Panel1"))->height(), 30);
    // Only the first four panels have fixed widths; the fifth takes what is left, hence the lower
    // bound alone.
    const int widths[] = {300, 85, 78, 169};
    for (int i = 0; i < 4; ++i) {
        auto* panel = menu->findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(i + 1));
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->width(), widths[i]);
        EXPECT_TRUE(panel->text().isEmpty());
    }
    auto* last = menu->findChild<QLabel*>(QStringLiteral("StatusPanel5"));
    EXPECT_EQ(last->text(), QStringLiteral("Velkor Informática"));
    EXPECT_EQ(last->alignment(), Qt::AlignCenter);
    EXPECT_GE(last->width(), 35);
}

TEST_F(MainWindow, WrongPasswordIsReportedAndEndsTheProgram) {
    CaminhoIni(Database(), fbtest::Password() + QStringLiteral("-wrong"));
    auto menu = Create();
    EXPECT_TRUE(menu->TerminateRequested());
    ASSERT_EQ(messages_.Messages().size(), 1u);
    const ShownMessage& shown = messages_.Last();
    EXPECT_EQ(shown.kind, ShownMessage::Kind::Dialog);
    EXPECT_EQ(shown.type, MsgDlgType::Error);
    EXPECT_EQ(shown.caption, QStringLiteral("Erro"));
    EXPECT_EQ(shown.buttons, int(mbOK));
    // The reason is the server's own text, joined to the heading by a carriage return (13).
    EXPECT_EQ(shown.text, QStringLiteral("Erro ao conectar com o banco de dados") + QChar(13) +
                              QStringLiteral("Motivo: Your user name and password are not "
                                             "defined. Ask your database administrator to set "
                                             "up a Firebird login"));
}

TEST_F(MainWindow, WithoutALocationTheAliasIsUsed) {
    CaminhoIni(QString(), fbtest::Password());
    auto menu = Create();
    EXPECT_FALSE(menu->TerminateRequested());
    EXPECT_TRUE(menu->DbQuorvex().Connected());
    // With no location in Caminho.Ini the connection still succeeds through the alias in
    // Aliases.ini, and no server name is put into the parameters.
    EXPECT_TRUE(menu->DbQuorvex().Params().Value(QStringLiteral("SERVER NAME")).isEmpty());
}

TEST_F(MainWindow, UnreadableSettingsFileIsShownAndTheWindowStillOpens) {
    // A pipe where the file should be cannot be read, even by root.
    ASSERT_EQ(
        mkfifo(QFile::encodeName(current_.filePath(QStringLiteral("Caminho.Dir"))).constData(),
               0600),
        0);
    CaminhoIni(Database(), fbtest::Password());
    auto menu = Create();
    EXPECT_FALSE(menu->TerminateRequested());
    EXPECT_FALSE(menu->DbQuorvex().Connected());
    ASSERT_EQ(messages_.Messages().size(), 1u);
    // The read failure arrives as one exception message naming the file; the window stays open
    // without a connection, and the program is not ended.
    EXPECT_EQ(messages_.Last().kind, ShownMessage::Kind::Exception);
    EXPECT_TRUE(messages_.Last().text.contains(QStringLiteral("Caminho.Dir")))
        << messages_.Last().text.toStdString();
}

TEST_F(MainWindow, SairClosesTheWindowAndTheBackupWindowWithIt) {
    CaminhoIni(Database(), fbtest::Password());
    auto menu = Create();
    menu->resize(1024, 700);
    menu->show();
    const QPointer<TFBackup> window = ClickBackup(*menu);
    ASSERT_FALSE(window.isNull());
    // A second click brings back the same window rather than opening another.
    EXPECT_EQ(ClickBackup(*menu), window.data());
    EXPECT_EQ(menu->MdiArea()->subWindowList().size(), 1);
    menu->findChild<QToolButton*>(QStringLiteral("SpSair"))->click();
    EXPECT_FALSE(menu->isVisible());
    // The Backup window goes away through a deferred delete, so posted deletions are run before
    // checking that the pointers have cleared.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(FBackup, nullptr);
    EXPECT_TRUE(window.isNull());
}

TEST_F(MainWindow, SairDuringAnOperationIsRefusedAndWorksAfterIt) {
    CaminhoIni(Database(), fbtest::Password());
    auto menu = Create();
    menu->resize(1024, 700);
    menu->show();
    auto* sair = menu->findChild<QToolButton*>(QStringLiteral("SpSair"));
    const QPointer<TFBackup> window = ClickBackup(*menu);
    ASSERT_FALSE(window.isNull());
    bool busyWhenClicked = false;
    // Clicked from the operation's own message processing, while the sweep runs.
    QTimer::singleShot(0, menu.get(), [&] {
        busyWhenClicked = !window.isNull() && window->EmProcessamento();
        sair->click();
    });
    window->BtSweepClick();
    EXPECT_TRUE(busyWhenClicked);
    EXPECT_TRUE(menu->isVisible());
    ASSERT_FALSE(window.isNull());
    EXPECT_EQ(FBackup, window.data());
    // After the sweep the window's last status line reads "Pronto.", and only then does Sair close
    // the window.
    EXPECT_EQ(window->Status().Line(window->Status().Count() - 1), QStringLiteral("Pronto."));
    sair->click();
    EXPECT_FALSE(menu->isVisible());
}

TEST(SpeedButtonLayout, ImageAboveCaptionSixPixelsApartThePairCentred) {
    const struct {
        QSize button;
        QSize image;
        QSize caption;
        QRect expectedImage;
        QRect expectedCaption;
    } cases[] = {
        {{64, 55}, {32, 32}, {40, 13}, {16, 2, 32, 32}, {12, 40, 40, 13}},
        // Odd room: the spare pixel goes below and to the right.
        {{64, 55}, {32, 32}, {21, 14}, {16, 1, 32, 32}, {21, 39, 21, 14}},
    };
    for (const auto& c : cases) {
        const SpeedButtonGlyphs glyphs = SpeedButtonLayout(c.button, c.image, c.caption, 6);
        EXPECT_EQ(glyphs.image, c.expectedImage);
        EXPECT_EQ(glyphs.caption, c.expectedCaption);
        // QRect::bottom is top + height - 1, so the gap between image and caption is bottom-to-top
        // minus one.
        EXPECT_EQ(glyphs.caption.top() - glyphs.image.bottom() - 1, 6);
    }
}

TEST_F(MainWindow, ToolbarButtonsDrawTheirImageSixPixelsAboveTheCaption) {
    CaminhoIni(Database(), fbtest::Password());
    auto menu = Create();
    menu->show();
    auto* backup = menu->findChild<QToolButton*>(QStringLiteral("SpBackup"));
    ASSERT_NE(backup, nullptr);
    // A solid image shows where the image ends; the caption's first inked row where it begins.
    QPixmap solid(32, 32);
    solid.fill(Qt::red);
    backup->setIcon(QIcon(solid));
    const QImage drawn = backup->grab().toImage();
    // A pixel one in from the bottom-left corner is taken as the button's background.
    const QColor background = drawn.pixelColor(1, drawn.height() - 2);
    int imageBottom = -1;
    int inkTop = -1;
    for (int y = 0; y < drawn.height(); ++y) {
        bool red = false;
        bool ink = false;
        for (int x = 0; x < drawn.width(); ++x) {
            const QColor c = drawn.pixelColor(x, y);
            red = red || c == QColor(Qt::red);
            // Ink is any pixel that is neither the red image nor the background; only rows below
            // the last red row count.
            ink = ink || (c != QColor(Qt::red) && c != background);
        }
        if (red) {
            imageBottom = y;
        } else if (imageBottom >= 0 && ink && inkTop < 0) {
            inkTop = y;
        }
    }
    ASSERT_GE(imageBottom, 0);
    ASSERT_GT(inkTop, imageBottom);
    // The caption's box starts 6 pixels below the image; its ink a little lower, by the room the
    // font leaves above capital letters.
    const QFontMetrics metrics = backup->fontMetrics();
    // ascent plus the tight box's top (negative, measured from the baseline) gives the blank rows
    // above the first inked row; for example, an ascent of 13 and a top of -10 leave 3.
    const int aboveInk = metrics.ascent() + metrics.tightBoundingRect(backup->text()).top();
    // The tolerance allows the measured gap to be one pixel off.
    EXPECT_NEAR(inkTop - imageBottom - 1, 6 + aboveInk, 1);
}

TEST_F(MainWindow, AtItsRestoredSizeTheBackupWindowStaysReachable) {
    CaminhoIni(Database(), fbtest::Password());
    auto menu = Create();
    menu->show();
    ASSERT_EQ(menu->size(), QSize(796, 375));
    TFBackup* window = ClickBackup(*menu);
    ASSERT_NE(window, nullptr);
    // Lets the new window's placement and the area's scroll bars take effect before they are
    // measured.
    QCoreApplication::processEvents();
    // The middle would put its title bar above the area; it stays at the area's top instead.
    const FrameGeometry frame{menu->width(), menu->height(), 796, 57, 30};
    const QPoint middle = TFBackup::Placement(frame, window->width(), window->height());
    ASSERT_LT(middle.y(), 0);
    EXPECT_EQ(window->pos(), QPoint(middle.x(), 0));
    // The rest of it can be scrolled to.
    QScrollBar* vertical = menu->MdiArea()->verticalScrollBar();
    EXPECT_TRUE(vertical->isVisible());
    // The scroll range covers at least the part of the window that does not fit in the viewport.
    EXPECT_GE(vertical->maximum(), window->height() - menu->MdiArea()->viewport()->height());
    vertical->setValue(vertical->maximum());
    QCoreApplication::processEvents();
    // At the end of the range the window's bottom edge is inside the viewport.
    EXPECT_LE(window->geometry().bottom(), menu->MdiArea()->viewport()->height());
}
