/*
 * Checks the Qt message service's boxes as a user would see them. Inspect starts a 10 ms timer
 * before calling show, so the timer's slot runs inside the box's modal loop. There it copies the
 * caption, text, icon, sorted button labels and default button into a SeenBox, then presses a
 * button or rejects the box, and show's return value lands in *result. The table tests compare
 * that snapshot and result for each case of MessageDlg and MessageBox; ShowException and
 * ScreenText are checked on their own.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "platform/Messages.h"

namespace {

// What the box on screen looked like.
struct SeenBox {
    // The box's window title, so it can be compared with the caption each dialog kind should have.
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString defaultButton;
};

// Runs `show`, looks at the message box it opens and presses the button labelled `press`
// (or Escape when `press` is empty).
template <typename Show>
SeenBox Inspect(Show show, const QString& press, int* result) {
    SeenBox seen;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // Until a QMessageBox is the active modal widget, each tick does nothing.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        // Stopping first means the box is read and answered only once.
        timer.stop();
        seen.caption = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        for (QAbstractButton* b : box->buttons()) {
            seen.buttons << b->text();
        }
        // Sorting makes screen order irrelevant, so the tables list labels alphabetically, for
        // example "&Não" before "&Sim".
        seen.buttons.sort();
        // A box with no default button records an empty string.
        seen.defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        // An empty press stands for Escape. reject() closes the box, and the result is whatever
        // the service maps it to: mrNo for Yes/No and mrCancel for OK/Cancel in the tables.
        if (press.isEmpty()) {
            box->reject();
            return;
        }
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == press) {
                b->click();
                return;
            }
        }
        // A label missing from the box fails the test, and the box is still rejected so that show
        // returns instead of hanging the run.
        ADD_FAILURE() << "no button " << press.toStdString();
        box->reject();
    });
    timer.start();
    *result = show();
    return seen;
}

TEST(MessagesTest, ScreenTextTurnsCarriageReturnsIntoLineBreaks) {
    // Each "\r" and each "\r\n" becomes a single "\n": "a\rb\r\nc\nd" gives four lines, not five.
    EXPECT_EQ(ScreenText(QStringLiteral("a\rb\r\nc\nd")), QStringLiteral("a\nb\nc\nd"));
    EXPECT_EQ(ScreenText(QStringLiteral("sem quebra")), QStringLiteral("sem quebra"));
}

TEST(MessagesTest, MessageDialogsHaveTheirKindsCaptionsButtonsAndDefaults) {
    // Each row gives the kind, the buttons, the caption, icon, sorted labels and default the box
    // must show, the button to press, and the result that press must return.
    const struct {
        MsgDlgType type;
        int buttons;
        QString caption;
        QMessageBox::Icon icon;
        QStringList labels;  // sorted
        QString defaultButton;
        QString press;  // empty: Escape
        int expected;
    } cases[] = {
        {MsgDlgType::Warning,
         mbOK,
         QStringLiteral("Alerta"),
         QMessageBox::Warning,
         {QStringLiteral("OK")},
         QStringLiteral("OK"),
         QStringLiteral("OK"),
         mrOk},
        {MsgDlgType::Confirmation,
         mbYes | mbNo,
         QStringLiteral("Confirmação"),
         QMessageBox::Question,
         {QStringLiteral("&Não"), QStringLiteral("&Sim")},
         QStringLiteral("&Sim"),
         QStringLiteral("&Sim"),
         mrYes},
        {MsgDlgType::Confirmation,
         mbYes | mbNo,
         QStringLiteral("Confirmação"),
         QMessageBox::Question,
         {QStringLiteral("&Não"), QStringLiteral("&Sim")},
         QStringLiteral("&Sim"),
         QString(),
         mrNo},
        {MsgDlgType::Error,
         mbOK,
         QStringLiteral("Erro"),
         QMessageBox::Critical,
         {QStringLiteral("OK")},
         QStringLiteral("OK"),
         QStringLiteral("OK"),
         mrOk},
        {MsgDlgType::Information,
         mbOK | mbCancel,
         QStringLiteral("Informação"),
         QMessageBox::Information,
         {QStringLiteral("Cancelar"), QStringLiteral("OK")},
         QStringLiteral("OK"),
         QString(),
         mrCancel},
    };
    for (const auto& c : cases) {
        QtMessageService service;
        int result = 0;
        const SeenBox seen = Inspect(
            [&] {
                // The "\r" in this text must reach the box as "\n", as the text check below
                // expects.
                return service.MessageDlg(QStringLiteral("linha 1\rlinha 2"), c.type, c.buttons);
            },
            c.press, &result);
        EXPECT_EQ(seen.caption, c.caption);
        EXPECT_EQ(seen.text, QStringLiteral("linha 1\nlinha 2"));
        EXPECT_EQ(seen.icon, c.icon);
        EXPECT_EQ(seen.buttons, c.labels);
        EXPECT_EQ(seen.defaultButton, c.defaultButton);
        EXPECT_EQ(result, c.expected) << c.caption.toStdString();
    }
}

TEST(MessagesTest, SystemMessageBoxesFollowTheirFlags) {
    // The flag values are passed through as they are, and each row fixes the icon, labels, default
    // and return value the service must produce for them. The first two rows share flags and
    // differ only in the answer: "&Sim" gives IDYES and Escape gives IDNO, while "&Não" stays the
    // default.
    const struct {
        int flags;
        QMessageBox::Icon icon;
        QStringList labels;
        QString defaultButton;
        QString press;
        int expected;
    } cases[] = {
        {308,
         QMessageBox::Warning,
         {QStringLiteral("&Não"), QStringLiteral("&Sim")},
         QStringLiteral("&Não"),
         QStringLiteral("&Sim"),
         IDYES},
        {308,
         QMessageBox::Warning,
         {QStringLiteral("&Não"), QStringLiteral("&Sim")},
         QStringLiteral("&Não"),
         QString(),
         IDNO},
        {292,
         QMessageBox::Question,
         {QStringLiteral("&Não"), QStringLiteral("&Sim")},
         QStringLiteral("&Não"),
         QStringLiteral("&Não"),
         IDNO},
        {64,
         QMessageBox::Information,
         {QStringLiteral("OK")},
         QStringLiteral("OK"),
         QStringLiteral("OK"),
         IDOK},
    };
    for (const auto& c : cases) {
        QtMessageService service;
        int result = 0;
        const SeenBox seen = Inspect(
            [&] {
                // The caption is passed in and must be shown unchanged.
                return service.MessageBox(QStringLiteral("Continuar?"), QStringLiteral("ATENÇÃO"),
                                          c.flags);
            },
            c.press, &result);
        EXPECT_EQ(seen.caption, QStringLiteral("ATENÇÃO"));
        EXPECT_EQ(seen.icon, c.icon);
        EXPECT_EQ(seen.buttons, c.labels);
        EXPECT_EQ(seen.defaultButton, c.defaultButton) << c.flags;
        EXPECT_EQ(result, c.expected) << c.flags;
    }
}

// ShowException returns nothing, so the lambda returns 0 and only the box itself is checked.
TEST(MessagesTest, ShowExceptionShowsTheMessageWithAnErrorIconAndOneOk) {
    QtMessageService service;
    int result = 0;
    const SeenBox seen = Inspect(
        [&] {
            service.ShowException(QStringLiteral("Falhou:\rmotivo"));
            return 0;
        },
        QStringLiteral("OK"), &result);
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.text, QStringLiteral("Falhou:\nmotivo"));
    EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("OK")});
}

}  // namespace
