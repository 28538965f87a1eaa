// The Backup window itself: placement, controls, credentials, activation, keyboard and closing.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "backup/BackupTestHelpers.h"
#include "backup/BackupWindow.h"
#include "backup/DatabaseCopy.h"
#include "backup/WindowTestSupport.h"
#include "platform/FixedPaths.h"
#include "services/IB.h"
#include "services/IBIntf.h"
#include "settings/Database.h"
#include "support/Fakes.h"

namespace {

const QDate Today(2024, 3, 5);

// Formats a rectangle as "(left,top widthxheight)" for failure messages.
std::string Text(const QRect& r) {
    return QStringLiteral("(%1,%2 %3x%4)")
        .arg(r.left())
        .arg(r.top())
        .arg(r.width())
        .arg(r.height())
        .toStdString();
}

// Only a press is sent, with no release. sendEvent delivers it synchronously, so the window's key
// handling has run when this returns.
void Press(QWidget* target, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

// Every test starts from a database with host and path joined by a colon, a user and a password,
// and an MDI area that is already shown. TearDown closes any backup window still open.
class BackupWindowTest : public WindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        computerName = QStringLiteral("ESTACAO");
        database.Params().SetValue(QStringLiteral("SERVER NAME"),
                                   QStringLiteral("SRVDADOS:C:\\DADOS\\BASE.GDB"));
        database.Params().SetValue(QStringLiteral("USER NAME"), QStringLiteral("ANA"));
        database.Params().SetValue(QStringLiteral("PASSWORD"), QStringLiteral("segredo"));
        ShowArea(area);
    }
    void TearDown() override { CloseWindow(); }

    // Deletes what a close left for later, as the event loop would on its next turn.
    static void DeleteClosed() {
        // A window with WA_DeleteOnClose is deleted later through a posted DeferredDelete event.
        // Flushing those events here lets a test see the deletion without running the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QTemporaryDir folder;
};

struct PlacementCase {
    FrameGeometry frame;
    int width;
    int height;
    QPoint expected;
};

// Calls the static placement formula directly, with no window or frame, so odd and negative
// differences can be pinned exactly.
TEST(BackupWindowPlacement, EachHalvingIsTruncatedOnItsOwn) {
    const PlacementCase cases[] = {
        {{1024, 700, 1024, 57, 30}, 544, 448, {240, 83}},
        {{801, 601, 799, 57, 31}, 545, 447, {128, 33}},
        // Negative odd differences: truncated toward zero, not rounded down.
        {{800, 100, 799, 57, 30}, 546, 448, {126, -217}},
    };
    for (const PlacementCase& c : cases) {
        EXPECT_EQ(TFBackup::Placement(c.frame, c.width, c.height), c.expected)
            << c.width << "x" << c.height;
    }
}

// Equal minimum and maximum sizes keep the window at one fixed size. With no maximize hint, it can
// be minimized but not maximized.
TEST_F(BackupWindowTest, OpensFixedInTheMiddleOfTheFrame) {
    TFBackup* window = Open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Backup"));
    EXPECT_EQ(window->widget()->size(), QSize(536, 417));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(window->pos(), TFBackup::Placement(frame, window->width(), window->height()));
    EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(window->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_FALSE(window->EmProcessamento());
    // Open leaves one override cursor on the stack, set back to an arrow. The second-click test
    // shows that another Open does not push a second one.
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::ArrowCursor);
}

// The binding points at a file that does not exist, so loading the client library fails. The
// failure is reported as an exception, no subwindow is left, and the cursor is restored. Because
// nothing is left behind, the retry at the end succeeds.
TEST_F(BackupWindowTest, WithoutTheClientLibraryNoWindowOpensAndTheCursorIsBack) {
    ClientBinding missing(folder.filePath(QStringLiteral("nenhum.so")));
    client = &missing;
    // The real binding must be restored before the next Open, since later calls and TearDown use
    // the fixture's client.
    EXPECT_EQ(Open(), nullptr);
    client = &realClient;
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(messages.Last().kind, ShownMessage::Kind::Exception);
    EXPECT_EQ(messages.Last().text,
              QStringLiteral("InterBase library gds32.dll not found in the path. Please install "
                             "InterBase to use this functionality"));
    EXPECT_TRUE(area.subWindowList().isEmpty());
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::ArrowCursor);
    // The next click, with the library there, opens the window.
    EXPECT_NE(Open(), nullptr);
}

// Another child window is made active first, so the second Open must bring the existing window
// forward instead of creating one. The count of two is that window plus the extra widget.
TEST_F(BackupWindowTest, ASecondClickKeepsTheOneWindowInFront) {
    TFBackup* first = Open();
    auto* other = area.addSubWindow(new QWidget);
    other->show();
    area.setActiveSubWindow(other);
    TFBackup* second = Open();
    EXPECT_EQ(first, second);
    EXPECT_EQ(area.subWindowList().size(), 2);
    EXPECT_EQ(area.activeSubWindow(), first);
    // One application-wide cursor, changed rather than stacked.
    QGuiApplication::restoreOverrideCursor();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// One control of the window: its object name, exact class name, caption (empty for controls
// without one), and geometry in its parent's coordinates.
struct ControlCase {
    const char* name;
    const char* className;
    QString caption;
    QRect geometry;
};

TEST_F(BackupWindowTest, ControlsHaveTheirNamesCaptionsAndPlaces) {
    Open();
    const ControlCase cases[] = {
        {"GbBackup", "QGroupBox", QStringLiteral("Backup"), {0, 0, 387, 81}},
        {"Label1", "QLabel", QStringLiteral("Arquivo backup"), {16, 20, 75, 13}},
        {"ArquivoBackup", "QLineEdit", {}, {96, 16, 257, 21}},
        {"BitBtn1", "QPushButton", QStringLiteral("..."), {360, 16, 19, 21}},
        {"IgnoraChecksumBackup", "QCheckBox", QStringLiteral("Ignora checksum"), {96, 40, 105, 17}},
        {"BtBackup", "QPushButton", QStringLiteral("Fazer &Backup"), {256, 48, 123, 25}},
        {"chk_CopiaBanco", "QCheckBox", QStringLiteral("Copiar o banco "), {96, 58, 105, 17}},
        {"GbRestore", "QGroupBox", QStringLiteral("Restauração"), {0, 80, 387, 104}},
        {"Label2", "QLabel", QStringLiteral("Arquivo backup"), {8, 20, 75, 13}},
        {"ArquivoRestaura", "QLineEdit", {}, {96, 16, 257, 21}},
        {"BitBtn2", "QPushButton", QStringLiteral("..."), {358, 16, 21, 21}},
        {"Label3", "QLabel", QStringLiteral("Banco de dados"), {8, 44, 78, 13}},
        {"BancodeDados", "QLineEdit", {}, {96, 40, 257, 21}},
        {"BitBtn3", "QPushButton", QStringLiteral("..."), {358, 40, 21, 21}},
        {"DesativaIndices", "QCheckBox", QStringLiteral("Desativa índices"), {8, 64, 97, 17}},
        {"NaoValida", "QCheckBox", QStringLiteral("Ignora validação"), {8, 80, 105, 17}},
        {"UmaRelacaoPorVez", "QCheckBox", QStringLiteral("Uma tabela por vez"), {120, 64, 121, 17}},
        {"Sobrescreve", "QCheckBox", QStringLiteral("Sobrescreve"), {120, 80, 121, 17}},
        {"BtRestore", "QPushButton", QStringLiteral("&Restaurar Backup"), {256, 72, 123, 25}},
        {"GbValidation", "QGroupBox", QStringLiteral("Validação"), {392, 0, 144, 184}},
        {"IgnoraCheckSum", "QCheckBox", QStringLiteral("Ignora checksum"), {11, 16, 105, 17}},
        {"ValidacaoCompleta", "QCheckBox", QStringLiteral("Validação completa"), {11, 40, 113, 17}},
        {"ApenasVerificar", "QCheckBox", QStringLiteral("Apenas verificar"), {11, 64, 113, 17}},
        {"BtVerify", "QPushButton", QStringLiteral("&Verificar Integridade"), {11, 120, 123, 25}},
        {"Bevel1", "QFrame", {}, {3, 147, 138, 2}},
        {"BtSweep", "QPushButton", QStringLiteral("&Compactação"), {11, 152, 123, 25}},
        {"GbStatus", "QGroupBox", QStringLiteral("Status"), {0, 184, 536, 233}},
        {"ckStatus", "QCheckBox", QStringLiteral("Verificar status"), {5, 16, 113, 13}},
        {"RichStatus", "QPlainTextEdit", {}, {2, 30, 532, 201}},
    };
    for (const ControlCase& c : cases) {
        // Control looks the widget up by object name. A missing name stops this case before it is
        // used.
        auto* widget = Control<QWidget>(c.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_STREQ(widget->metaObject()->className(), c.className) << c.name;
        // A captioned control may grow to show its whole caption in a wider font: to the right,
        // and a label also to the left; it never moves up or down, nor grows taller.
        if (qobject_cast<QLabel*>(widget) != nullptr) {
            EXPECT_EQ(widget->y(), c.geometry.y()) << c.name;
            EXPECT_EQ(widget->height(), c.geometry.height()) << c.name;
            EXPECT_LE(widget->geometry().left(), c.geometry.left()) << c.name;
            EXPECT_GE(widget->geometry().right(), c.geometry.right()) << c.name;
        } else if (qobject_cast<QAbstractButton*>(widget) != nullptr) {
            EXPECT_EQ(widget->pos(), c.geometry.topLeft()) << c.name;
            EXPECT_EQ(widget->height(), c.geometry.height()) << c.name;
            EXPECT_GE(widget->width(), c.geometry.width()) << c.name;
        } else {
            EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
        }
        // QGroupBox is checked first, since its title is the caption and it is neither a label nor
        // a button. Other controls keep an empty caption, which matches the table's {} entries.
        QString caption;
        if (auto* box = qobject_cast<QGroupBox*>(widget)) {
            caption = box->title();
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            caption = label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            caption = button->text();
        }
        EXPECT_EQ(caption, c.caption) << c.name;
    }
    EXPECT_EQ(Control<QCheckBox>("chk_CopiaBanco")->toolTip(),
              QStringLiteral("Copia o banco para o mesmo lugar do Backup"));
    EXPECT_TRUE(Control<QPlainTextEdit>("RichStatus")->isReadOnly());
    // The three action groups sit directly on the window's content widget. The status pane sits
    // inside the status group instead.
    for (const char* name : {"GbBackup", "GbRestore", "GbValidation"}) {
        EXPECT_EQ(Control<QWidget>(name)->parentWidget(), Window().widget()) << name;
    }
    EXPECT_EQ(Control<QWidget>("RichStatus")->parentWidget(), Control<QWidget>("GbStatus"));
}

// Every label or button with text must be at least its size hint and lie entirely inside its
// parent group box's contents. A caption cut off by a larger font fails here.
TEST_F(BackupWindowTest, EveryCaptionShowsWholeInsideItsGroup) {
    Open();
    const QList<QWidget*> widgets = Window().widget()->findChildren<QWidget*>();
    int captioned = 0;
    for (QWidget* widget : widgets) {
        QString caption;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            caption = label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            caption = button->text();
        }
        if (caption.isEmpty()) {
            continue;
        }
        ++captioned;
        const std::string name = widget->objectName().toStdString();
        const QSize wanted = widget->sizeHint();
        EXPECT_GE(widget->width(), wanted.width()) << name << " " << Text(widget->geometry());
        EXPECT_GE(widget->height(), wanted.height())
            << name << " " << Text(widget->geometry()) << " wants " << wanted.height();
        auto* group = qobject_cast<QGroupBox*>(widget->parentWidget());
        ASSERT_NE(group, nullptr) << name;
        EXPECT_TRUE(group->contentsRect().contains(widget->geometry()))
            << name << " at " << Text(widget->geometry()) << " outside "
            << Text(group->contentsRect());
    }
    // There are 20 captioned labels and buttons in the control table, so adding or losing a
    // caption changes this count.
    EXPECT_EQ(captioned, 20);
}

// The window is built directly instead of through Open, so only construction has configured the
// services. With the password empty at that point, each service gets a lone lower-case user_name
// line.
TEST_F(BackupWindowTest, ServicesGetTheCredentialsAtCreationAndActivation) {
    database.Params().SetValue(QStringLiteral("PASSWORD"), QString());
    auto* window = new TFBackup(&area, frame, Deps());  // created, not yet shown nor activated
    FBackup = window;  // the program's one window: the button brings this one forward
    const QStringList created{QStringLiteral("user_name=ANA")};
    EXPECT_EQ(window->IBBackup().Params().Lines(), created);
    EXPECT_EQ(window->IBRestore().Params().Lines(), created);
    EXPECT_EQ(window->IBValidation().Params().Lines(), created);
    EXPECT_EQ(window->UsuarioBanco(), QStringLiteral("ANA"));
    EXPECT_EQ(window->SenhaBanco(), QString());

    EXPECT_EQ(window->IBBackup().Protocol(), TProtocol::TCP);
    EXPECT_FALSE(window->IBBackup().Verbose());
    EXPECT_EQ(window->IBRestore().Protocol(), TProtocol::Local);
    EXPECT_TRUE(window->IBRestore().Verbose());
    EXPECT_EQ(window->IBRestore().PageSize, 4096);
    EXPECT_EQ(window->IBRestore().PageBuffers, 0);
    EXPECT_EQ(window->IBValidation().Protocol(), TProtocol::Local);
    EXPECT_EQ(window->IBValidation().GlobalAction, TTransactionGlobalAction::CommitGlobal);
    // The three services are cast to their shared base so one loop can check login prompting and
    // trace flags on all of them.
    for (TIBCustomService* service : {static_cast<TIBCustomService*>(&window->IBBackup()),
                                      static_cast<TIBCustomService*>(&window->IBRestore()),
                                      static_cast<TIBCustomService*>(&window->IBValidation())}) {
        EXPECT_FALSE(service->LoginPrompt());
        EXPECT_EQ(service->TraceFlags(), 0u);
    }

    // The password given later reaches the two services configured at activation only.
    database.Params().SetValue(QStringLiteral("PASSWORD"), QStringLiteral("outra"));
    // Open on an existing window activates it, and that activation rewrites the credentials.
    // Backup and validation get upper-case keys with the current password, and the host and path
    // are split at the first colon. The restore service keeps its construction-time params.
    ASSERT_EQ(Open(), window);
    const QStringList activated{QStringLiteral("USER_NAME=ANA"), QStringLiteral("PASSWORD=outra")};
    EXPECT_EQ(window->IBBackup().Params().Lines(), activated);
    EXPECT_EQ(window->IBValidation().Params().Lines(), activated);
    EXPECT_EQ(window->IBRestore().Params().Lines(), created);
    EXPECT_EQ(window->IBBackup().ServerName(), QStringLiteral("SRVDADOS"));
    EXPECT_EQ(window->IBBackup().DatabaseName, QStringLiteral("C:\\DADOS\\BASE.GDB"));
    EXPECT_EQ(window->IBValidation().ServerName(), QStringLiteral("SRVDADOS"));
    EXPECT_EQ(window->IBValidation().DatabaseName, QStringLiteral("C:\\DADOS\\BASE.GDB"));
}

// Activation fills three boxes. The backup box gets a name proposed in the product folder, the
// restore box is cleared, and the target gets the full host-and-path text. NomeServidor and
// CaminhoBanco hold that text split at the first colon.
TEST_F(BackupWindowTest, ActivationFillsTheBoxesAndADialogKeepsThem) {
    Open();
    auto* backup = Control<QLineEdit>("ArquivoBackup");
    auto* restore = Control<QLineEdit>("ArquivoRestaura");
    auto* target = Control<QLineEdit>("BancodeDados");
    EXPECT_EQ(backup->text(), productDir.filePath(QStringLiteral("Quorvex_2024_03_05.gbk")));
    EXPECT_EQ(restore->text(), QString());
    EXPECT_EQ(target->text(), QStringLiteral("SRVDADOS:C:\\DADOS\\BASE.GDB"));
    EXPECT_EQ(Window().NomeServidor(), QStringLiteral("SRVDADOS"));
    EXPECT_EQ(Window().CaminhoBanco(), QStringLiteral("C:\\DADOS\\BASE.GDB"));

    backup->setText(QStringLiteral("/dados/x.gbk"));
    restore->setText(QStringLiteral("/dados/y.gbk"));
    target->setText(QStringLiteral("/dados/novo.fdb"));

    // A dialog takes the focus away from the frame and gives it back: no activation.
    QDialog dialog;
    dialog.show();
    dialog.activateWindow();
    // Processing events lets the platform's activation changes be delivered before the active
    // window is checked.
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), &dialog);
    dialog.close();
    area.activateWindow();
    QApplication::processEvents();
    // The area regaining focus from a top-level dialog is not an activation, so the edited texts
    // survive.
    EXPECT_EQ(backup->text(), QStringLiteral("/dados/x.gbk"));
    EXPECT_EQ(restore->text(), QStringLiteral("/dados/y.gbk"));
    EXPECT_EQ(target->text(), QStringLiteral("/dados/novo.fdb"));

    // Coming back from another child window is one.
    auto* other = area.addSubWindow(new QWidget);
    other->show();
    area.setActiveSubWindow(other);
    // Switching the area's active subwindow back does count as activation, and it overwrites all
    // three edits with fresh values.
    area.setActiveSubWindow(&Window());
    EXPECT_EQ(backup->text(), productDir.filePath(QStringLiteral("Quorvex_2024_03_05.gbk")));
    EXPECT_EQ(restore->text(), QString());
    EXPECT_EQ(target->text(), QStringLiteral("SRVDADOS:C:\\DADOS\\BASE.GDB"));
}

// An empty "SERVER NAME" sends activation to the alias lookup. That lookup fails and is reported
// as an exception.
TEST_F(BackupWindowTest, AnAliasErrorIsShownAndChangesNothing) {
    // No "SERVER NAME": the location comes from the alias, and there is no Aliases.ini.
    database.Params().SetValue(QStringLiteral("SERVER NAME"), QString());
    Open();
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(messages.Last().kind, ShownMessage::Kind::Exception);
    EXPECT_TRUE(messages.Last().text.contains(QStringLiteral("Quorvex")))
        << messages.Last().text.toStdString();
    // The boxes keep their initial texts, which equal their object names, so activation stopped
    // before filling any of them.
    EXPECT_EQ(Control<QLineEdit>("ArquivoBackup")->text(), QStringLiteral("ArquivoBackup"));
    EXPECT_EQ(Control<QLineEdit>("ArquivoRestaura")->text(), QStringLiteral("ArquivoRestaura"));
    EXPECT_EQ(Control<QLineEdit>("BancodeDados")->text(), QStringLiteral("BancodeDados"));
    EXPECT_EQ(Window().IBBackup().ServerName(), QString());
    // The backup service still has no server and holds the lower-case params from construction,
    // with the password given then. Activation therefore never reached the service setup.
    EXPECT_EQ(Window().IBBackup().Params().Lines(),
              (QStringList{QStringLiteral("user_name=ANA"), QStringLiteral("password=segredo")}));
}

// Enter moves forward and Up moves back through this order, wrapping at both ends. The status pane
// comes before the status checkbox.
TEST_F(BackupWindowTest, EnterAndUpCycleThroughTheTabOrder) {
    Open();
    const char* order[] = {"ArquivoBackup",     "BitBtn1",         "IgnoraChecksumBackup",
                           "BtBackup",          "chk_CopiaBanco",  "ArquivoRestaura",
                           "BitBtn2",           "BancodeDados",    "BitBtn3",
                           "DesativaIndices",   "NaoValida",       "UmaRelacaoPorVez",
                           "Sobrescreve",       "BtRestore",       "IgnoraCheckSum",
                           "ValidacaoCompleta", "ApenasVerificar", "BtVerify",
                           "BtSweep",           "RichStatus",      "ckStatus"};
    const int count = static_cast<int>(std::size(order));
    Control<QWidget>(order[0])->setFocus();
    // With count 21, Enter on the last entry (ckStatus) returns focus to order[0]. That wrap
    // leaves focus where the backward loop expects to start.
    for (int i = 0; i < count; ++i) {
        QWidget* from = Control<QWidget>(order[i]);
        ASSERT_TRUE(from->hasFocus()) << order[i];
        Press(from, Qt::Key_Return);
        EXPECT_TRUE(Control<QWidget>(order[(i + 1) % count])->hasFocus()) << "after " << order[i];
    }
    for (int i = 0; i < count; ++i) {
        // (count - i) % count starts at order[0] when i is 0. Up must then wrap to order[20] via
        // (2*count - 1) % count, then step down by one each turn.
        QWidget* from = Control<QWidget>(order[(count - i) % count]);
        ASSERT_TRUE(from->hasFocus()) << order[(count - i) % count];
        Press(from, Qt::Key_Up);
        EXPECT_TRUE(Control<QWidget>(order[(2 * count - i - 1) % count])->hasFocus());
    }
}

// In the status pane, Up is taken as navigation rather than caret movement. Focus goes to BtSweep,
// the control before the pane, and the caret stays at the end.
TEST_F(BackupWindowTest, UpInTheStatusPaneMovesTheFocusNotTheCaret) {
    Open();
    auto* pane = Control<QPlainTextEdit>("RichStatus");
    Window().Status().Append(QStringLiteral("um"));
    Window().Status().Append(QStringLiteral("dois"));
    pane->setFocus();
    QTextCursor cursor = pane->textCursor();
    cursor.movePosition(QTextCursor::End);
    pane->setTextCursor(cursor);
    const int position = pane->textCursor().position();
    Press(pane, Qt::Key_Up);
    EXPECT_TRUE(Control<QWidget>("BtSweep")->hasFocus());
    EXPECT_EQ(pane->textCursor().position(), position);
}

// While the groups are disabled, their controls cannot take focus, so Enter and Up just swap
// between the pane and its checkbox. After HabilitaGrupos, Enter from the checkbox wraps to the
// first backup control again.
TEST_F(BackupWindowTest, DisabledGroupsLeaveOnlyThePaneAndItsBoxInTheCycle) {
    Open();
    Window().DesabilitaGrupos();
    for (const char* name : {"GbBackup", "GbRestore", "GbValidation"}) {
        EXPECT_FALSE(Control<QWidget>(name)->isEnabled()) << name;
    }
    auto* pane = Control<QWidget>("RichStatus");
    auto* box = Control<QWidget>("ckStatus");
    pane->setFocus();
    Press(pane, Qt::Key_Return);
    EXPECT_TRUE(box->hasFocus());
    Press(box, Qt::Key_Return);
    EXPECT_TRUE(pane->hasFocus());
    Press(pane, Qt::Key_Up);
    EXPECT_TRUE(box->hasFocus());
    Press(box, Qt::Key_Up);
    EXPECT_TRUE(pane->hasFocus());
    Window().HabilitaGrupos();
    Press(box, Qt::Key_Return);
    EXPECT_TRUE(Control<QWidget>("ArquivoBackup")->hasFocus());
}

TEST_F(BackupWindowTest, EscapeIsRefusedWhileBusyAndClosesWhenIdle) {
    // A server name with "@" runs the sweep through the tool, whose run stands in for any
    // operation in progress.
    database.Params().SetValue(QStringLiteral("SERVER NAME"), QStringLiteral("SRV@X:/dados/b.fdb"));
    Open();
    QPointer<TFBackup> window = &Window();
    bool busy = false;
    bool closeAccepted = true;
    // This callback runs inside BtSweepClick, while the window is mid-operation, so Escape and
    // close are tried at exactly that moment.
    processes.onRun = [&](const QString&, const QStringList& arguments) {
        busy = window->EmProcessamento();
        Press(Control<QWidget>("RichStatus"), Qt::Key_Escape);
        // QWidget::close returns false when the close event is ignored. Here that means the busy
        // window refused to close.
        closeAccepted = window->close();
        // Marking the script as succeeded lets the sweep finish normally, which the final
        // "Pronto." line confirms.
        MarkScriptSucceeded(arguments);
        return true;
    };
    window->BtSweepClick();
    EXPECT_TRUE(busy);
    EXPECT_FALSE(closeAccepted);
    ASSERT_FALSE(window.isNull());
    // FBackup still points at this window, so a later click reuses it.
    EXPECT_EQ(FBackup, window.data());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(Lines(window->Status()).last(), QStringLiteral("Pronto."));
    EXPECT_FALSE(window->EmProcessamento());

    Press(Control<QWidget>("RichStatus"), Qt::Key_Escape);
    // When idle, Escape closes the window. FBackup is cleared at once, while the deletion waits
    // for the deferred-delete flush.
    EXPECT_EQ(FBackup, nullptr);
    DeleteClosed();
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(area.subWindowList().isEmpty());

    // The next click makes a new window, idle and filled afresh.
    TFBackup* again = Open();
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->EmProcessamento());
    EXPECT_TRUE(again->findChild<QGroupBox*>(QStringLiteral("GbBackup"))->isEnabled());
    EXPECT_EQ(again->Status().Count(), 0);
}

// With no result queued, the fake dialogs cancel, and the three boxes stay as activation left
// them. Queued results are then taken in order, one per button.
TEST_F(BackupWindowTest, TheThreeButtonsUseTheirDialogs) {
    Open();
    auto* backup = Control<QLineEdit>("ArquivoBackup");
    auto* restore = Control<QLineEdit>("ArquivoRestaura");
    auto* target = Control<QLineEdit>("BancodeDados");
    const QString proposed = backup->text();

    // Cancelled: nothing changes.
    Window().BitBtn1Click();
    Window().BitBtn2Click();
    Window().BitBtn3Click();
    EXPECT_EQ(backup->text(), proposed);
    EXPECT_EQ(restore->text(), QString());
    EXPECT_EQ(target->text(), QStringLiteral("SRVDADOS:C:\\DADOS\\BASE.GDB"));

    dialogs.Result(folder.filePath(QStringLiteral("copias/semana.gbk")));
    dialogs.Result(QStringLiteral("/dados/ontem.gbk"));
    dialogs.Result(QStringLiteral("\\\\SRV2\\D\\BASES\\NOVA.GDB"));
    Window().BitBtn1Click();
    Window().BitBtn2Click();
    Window().BitBtn3Click();
    EXPECT_EQ(backup->text(), folder.filePath(QStringLiteral("copias/semana.gbk")));
    EXPECT_EQ(restore->text(), QStringLiteral("/dados/ontem.gbk"));
    // The target dialog's network answer "\\\\SRV2\\D\\BASES\\NOVA.GDB" comes back as
    // "SRV2:D:\\BASES\\NOVA.GDB", and the server name follows the new host.
    EXPECT_EQ(target->text(), QStringLiteral("SRV2:D:\\BASES\\NOVA.GDB"));
    EXPECT_EQ(Window().NomeServidor(), QStringLiteral("SRV2"));

    QFile file(programDir.filePath(QStringLiteral("CaminhoBckp.ini")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Choosing a backup file stores its folder, with a trailing separator, followed by CRLF.
    EXPECT_EQ(file.readAll(), (folder.path() + QStringLiteral("/copias/\r\n")).toUtf8());

    // The dialogs as each button showed them, cancelled and answered alike.
    const struct {
        QString name;
        FileDialogSpec::Kind kind;
        QString filter;
        QString suffix;
        bool overwritePrompt;
        bool fileMustExist;
        QString initial;
    } expected[] = {
        {QStringLiteral("SaveDialog1"), FileDialogSpec::Kind::Save,
         QStringLiteral("Backup do Interbase (*.gbk)"), QStringLiteral("gbk"), true, false,
         proposed},
        {QStringLiteral("OpenDialog1"), FileDialogSpec::Kind::Open,
         QStringLiteral("Backup do Interbase (*.gbk)"), QStringLiteral("gbk"), false, true,
         QString()},
        {QStringLiteral("SaveDialog2"), FileDialogSpec::Kind::Save,
         QStringLiteral("Banco de Dados do Interbase (*.gdb)"), QStringLiteral("gdb"), true, false,
         QStringLiteral("\\\\SRVDADOS\\C\\DADOS\\BASE.GDB")},
    };
    const std::vector<FileDialogCall>& calls = dialogs.Calls();
    // Six calls: three cancelled ones, then three answered ones. i % 3 maps each call back to its
    // button.
    ASSERT_EQ(calls.size(), 6u);
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        const FileDialogSpec& shown = calls[i].dialogSpec;
        const auto& e = expected[i % 3];
        EXPECT_EQ(shown.name, e.name);
        EXPECT_EQ(shown.kind, e.kind);
        EXPECT_EQ(shown.filter, e.filter);
        EXPECT_EQ(shown.defaultSuffix, e.suffix);
        EXPECT_EQ(shown.overwritePrompt, e.overwritePrompt);
        EXPECT_EQ(shown.fileMustExist, e.fileMustExist);
        // Initial names are pinned only for the cancelled round. The target dialog's initial name
        // is the current "host:path" text rewritten into network form.
        if (i < 3) {
            EXPECT_EQ(calls[i].initialName, e.initial);
        }
    }
}

TEST_F(BackupWindowTest, LeavingTheBackupBoxRemembersItsFolderAndClosingDoesNot) {
    const QString remembered = programDir.filePath(QStringLiteral("CaminhoBckp.ini"));
    const struct {
        const char* name;
        int key;
        bool written;
    } cases[] = {{"Enter moves on", Qt::Key_Return, true},
                 {"Escape closes", Qt::Key_Escape, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the file first keeps a file written by the previous case from satisfying the
        // Escape case.
        QFile::remove(remembered);
        Open();
        auto* backup = Control<QLineEdit>("ArquivoBackup");
        backup->setFocus();
        backup->setText(QStringLiteral("D:\\BACKUPS\\X.GBK"));
        Press(backup, c.key);
        // Enter keeps the window open, while Escape closes it, so whether FBackup is still set
        // matches whether the folder was written.
        EXPECT_EQ(FBackup != nullptr, c.written);
        QFile file(remembered);
        EXPECT_EQ(file.exists(), c.written);
        if (c.written) {
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            // The folder is kept as typed, backslashes included, up to and including the last
            // separator.
            EXPECT_EQ(file.readLine().trimmed(), QByteArray("D:\\BACKUPS\\"));
        }
        // The deferred deletion is flushed and the window closed, so the next case's Open creates
        // a fresh window.
        DeleteClosed();
        CloseWindow();
    }
}

TEST_F(BackupWindowTest, TheStatusPaneShowsThatItHasTheFocus) {
    Open();
    auto* pane = Control<QPlainTextEdit>("RichStatus");
    Control<QWidget>("ckStatus")->setFocus();
    ASSERT_FALSE(pane->hasFocus());
    // The pane is grabbed before and after it takes focus. Different pixels show that it draws
    // some sign of having the focus.
    const QImage without = pane->grab().toImage();
    pane->setFocus();
    ASSERT_TRUE(pane->hasFocus());
    EXPECT_NE(pane->grab().toImage(), without);
}

}  // namespace
