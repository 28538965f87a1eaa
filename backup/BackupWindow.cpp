#include "BackupWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>

#include <algorithm>

#include "backup/CompactStyle.h"
#include "backup/core/LocationRules.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "services/IB.h"
#include "settings/ConnectionSettings.h"
#include "settings/Database.h"

TFBackup* FBackup = nullptr;

namespace {

// The credential lines every service component is designed with; the window overwrites them.
QStringList DesignParams() {
    return {QStringLiteral("user_name=") + TDatabase::DesignUser(),
            QStringLiteral("password=") + TDatabase::DesignPassword()};
}

template <typename Widget>
Widget* Place(Widget* widget, const QString& name, int left, int top, int width, int height) {
    widget->setObjectName(name);
    widget->setGeometry(left, top, width, height);
    return widget;
}

QGroupBox* Group(QWidget* parent, const QString& name, const QString& caption, int left, int top,
                 int width, int height) {
    auto* group = Place(new QGroupBox(caption, parent), name, left, top, width, height);
    group->setFocusPolicy(Qt::NoFocus);
    return group;
}

QLabel* Label(QWidget* parent, const QString& name, const QString& caption, int left, int top,
              int width, int height) {
    return Place(new QLabel(caption, parent), name, left, top, width, height);
}

QLineEdit* Edit(QWidget* parent, const QString& name, const QString& text, int left, int top,
                int width, int height) {
    return Place(new QLineEdit(text, parent), name, left, top, width, height);
}

QCheckBox* Check(QWidget* parent, const QString& name, const QString& caption, int left, int top,
                 int width, int height) {
    return Place(new QCheckBox(caption, parent), name, left, top, width, height);
}

// The layout was drawn for a narrower font than this platform's default, which cut captions
// short ("Arquivo backu"). A captioned control grows to show its whole caption, as far as the next
// control to its right, or its group's edge, leaves room; a label that still lacks room grows to
// its left, toward the group's edge. Nothing else moves.
void ShowWholeCaptions(QWidget* client) {
    const QList<QWidget*> widgets = client->findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        auto* label = qobject_cast<QLabel*>(widget);
        if (label == nullptr && qobject_cast<QAbstractButton*>(widget) == nullptr) {
            continue;
        }
        auto* group = qobject_cast<QGroupBox*>(widget->parentWidget());
        const int wanted = widget->sizeHint().width();
        QRect own = widget->geometry();
        if (group == nullptr || wanted <= own.width()) {
            continue;
        }
        const QRect area = group->contentsRect();
        int right = area.right();
        const QList<QWidget*> siblings = group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (const QWidget* sibling : siblings) {
            const QRect other = sibling->geometry();
            if (sibling != widget && other.left() > own.left() && other.top() <= own.bottom() &&
                other.bottom() >= own.top()) {
                right = std::min(right, other.left() - 2);
            }
        }
        own.setRight(std::max(own.right(), std::min(own.left() + wanted - 1, right)));
        if (label != nullptr && own.width() < wanted) {
            own.setLeft(std::max(area.left(), std::min(own.left(), own.right() - wanted + 1)));
        }
        widget->setGeometry(own);
    }
}

QPushButton* Button(QWidget* parent, const QString& name, const QString& caption, int left, int top,
                    int width, int height) {
    auto* button = Place(new QPushButton(caption, parent), name, left, top, width, height);
    button->setAutoDefault(false);
    return button;
}

QPushButton* ImageButton(QWidget* parent, const QString& name, const QString& caption,
                         QStyle::StandardPixmap image, int left, int top, int width, int height) {
    QPushButton* button = Button(parent, name, caption, left, top, width, height);
    button->setIcon(parent->style()->standardIcon(image));
    // Small enough for "Verificar Integridade" to fit beside it on the button.
    button->setIconSize(QSize(12, 12));
    return button;
}

void SetOverrideCursor(Qt::CursorShape shape) {
    // One application-wide cursor at a time: a second click changes it instead of stacking one.
    if (QGuiApplication::overrideCursor() != nullptr) {
        QGuiApplication::changeOverrideCursor(QCursor(shape));
    } else {
        QGuiApplication::setOverrideCursor(QCursor(shape));
    }
}

}  // namespace

TFBackup::TFBackup(QMdiArea* area, const FrameGeometry& frame, const BackupWindowDeps& deps)
    : QMdiSubWindow(nullptr, Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                 Qt::WindowCloseButtonHint),
      deps_(deps),
      // The first component binds the client library; a missing one fails the creation here.
      ibBackup_(std::make_unique<TIBBackupService>(deps.client)),
      ibRestore_(std::make_unique<TIBRestoreService>(deps.client)),
      ibValidation_(std::make_unique<TIBValidationService>(deps.client)) {
    setObjectName(QStringLiteral("FBackup"));
    setWindowTitle(QStringLiteral("Backup"));
    setAttribute(Qt::WA_DeleteOnClose);

    DesignServices();
    CreateControls();

    // FormCreate. The area places a new child window only where the window has not been put
    // already, so the position set after adding it is the one used.
    area->addSubWindow(this);
    resize(sizeHint());
    setFixedSize(size());
    // In a small frame (its restored size) the middle can lie above or left of the area; the
    // title bar must stay reachable there, and the area scrolls to the rest.
    const QPoint middle = Placement(frame, width(), height());
    move(std::max(middle.x(), 0), std::max(middle.y(), 0));

    usuarioBanco_ = deps_.database.Params().Value(TDatabase::UserNameKey());
    senhaBanco_ = deps_.database.Params().Value(TDatabase::PasswordKey());
    for (TIBCustomService* service : {static_cast<TIBCustomService*>(ibBackup_.get()),
                                      static_cast<TIBCustomService*>(ibRestore_.get()),
                                      static_cast<TIBCustomService*>(ibValidation_.get())}) {
        service->Params().SetValue(QStringLiteral("user_name"), usuarioBanco_);
        service->Params().SetValue(QStringLiteral("password"), senhaBanco_);
    }

    // Only a change of the active child window is an activation: a closing dialog gives the
    // focus back to this window without one, so what was typed before it survives.
    connect(area, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* window) {
        if (window == this) {
            FormActivate();
        }
    });
}

void TFBackup::DesignServices() {
    ibBackup_->SetName(QStringLiteral("IBBackup"));
    ibBackup_->SetProtocol(TProtocol::TCP);
    ibBackup_->SetLoginPrompt(false);
    ibBackup_->SetTraceFlags(0);
    ibBackup_->BlockingFactor = 0;
    ibBackup_->SetParams(DesignParams());

    ibRestore_->SetName(QStringLiteral("IBRestore"));
    ibRestore_->SetProtocol(TProtocol::Local);
    ibRestore_->SetLoginPrompt(false);
    ibRestore_->SetTraceFlags(0);
    ibRestore_->SetVerbose(true);
    ibRestore_->PageBuffers = 0;
    ibRestore_->PageSize = 4096;
    ibRestore_->SetParams(DesignParams());

    ibValidation_->SetName(QStringLiteral("IBValidation"));
    ibValidation_->SetProtocol(TProtocol::Local);
    ibValidation_->SetLoginPrompt(false);
    ibValidation_->SetTraceFlags(0);
    ibValidation_->GlobalAction = TTransactionGlobalAction::CommitGlobal;
    ibValidation_->SetParams(DesignParams());
}

TFBackup::~TFBackup() {
    if (FBackup == this) {
        FBackup = nullptr;
    }
}

QPoint TFBackup::Placement(const FrameGeometry& frame, int width, int height) {
    const int cw = frame.clientWidth;
    const int ch = frame.clientHeight;
    const int tw = frame.toolBarWidth;
    const int th = frame.toolBarHeight;
    const int ph = frame.panelHeight;
    // C++ integer division truncates toward zero, as each halving must.
    const int left = (cw - tw) / 2 - (width - tw) / 2;
    const int top = (ch - th) / 2 - (height - th) / 2 - (ph + th) / 2;
    return {left, top};
}

FileDialogSpec TFBackup::SaveDialog1() {
    FileDialogSpec dialogSpec;
    dialogSpec.name = QStringLiteral("SaveDialog1");
    dialogSpec.kind = FileDialogSpec::Kind::Save;
    dialogSpec.defaultSuffix = QStringLiteral("gbk");
    dialogSpec.filter = QStringLiteral("Backup do Interbase (*.gbk)");
    dialogSpec.overwritePrompt = true;
    return dialogSpec;
}

FileDialogSpec TFBackup::OpenDialog1() {
    FileDialogSpec dialogSpec;
    dialogSpec.name = QStringLiteral("OpenDialog1");
    dialogSpec.kind = FileDialogSpec::Kind::Open;
    dialogSpec.defaultSuffix = QStringLiteral("gbk");
    dialogSpec.filter = QStringLiteral("Backup do Interbase (*.gbk)");
    dialogSpec.fileMustExist = true;
    return dialogSpec;
}

FileDialogSpec TFBackup::SaveDialog2() {
    FileDialogSpec dialogSpec;
    dialogSpec.name = QStringLiteral("SaveDialog2");
    dialogSpec.kind = FileDialogSpec::Kind::Save;
    dialogSpec.defaultSuffix = QStringLiteral("gdb");
    dialogSpec.filter = QStringLiteral("Banco de Dados do Interbase (*.gdb)");
    dialogSpec.overwritePrompt = true;
    return dialogSpec;
}

void TFBackup::CreateControls() {
    client_ = new QWidget;
    client_->setObjectName(QStringLiteral("ClientArea"));
    client_->setFixedSize(ClientWidth, ClientHeight);
    QFont font = client_->font();
    font.setPointSize(8);
    client_->setFont(font);

    gbBackup_ = Group(client_, QStringLiteral("GbBackup"), QStringLiteral("Backup"), 0, 0, 387, 81);
    Label(gbBackup_, QStringLiteral("Label1"), QStringLiteral("Arquivo backup"), 16, 20, 75, 13);
    arquivoBackup_ = Edit(gbBackup_, QStringLiteral("ArquivoBackup"),
                          QStringLiteral("ArquivoBackup"), 96, 16, 257, 21);
    bitBtn1_ = Button(gbBackup_, QStringLiteral("BitBtn1"), QStringLiteral("..."), 360, 16, 19, 21);
    ignoraChecksumBackup_ = Check(gbBackup_, QStringLiteral("IgnoraChecksumBackup"),
                                  QStringLiteral("Ignora checksum"), 96, 40, 105, 17);
    btBackup_ = ImageButton(gbBackup_, QStringLiteral("BtBackup"), QStringLiteral("Fazer &Backup"),
                            QStyle::SP_DialogSaveButton, 256, 48, 123, 25);
    chkCopiaBanco_ = Check(gbBackup_, QStringLiteral("chk_CopiaBanco"),
                           QStringLiteral("Copiar o banco "), 96, 58, 105, 17);
    chkCopiaBanco_->setToolTip(QStringLiteral("Copia o banco para o mesmo lugar do Backup"));

    gbRestore_ =
        Group(client_, QStringLiteral("GbRestore"), QStringLiteral("Restauração"), 0, 80, 387, 104);
    Label(gbRestore_, QStringLiteral("Label2"), QStringLiteral("Arquivo backup"), 8, 20, 75, 13);
    arquivoRestaura_ = Edit(gbRestore_, QStringLiteral("ArquivoRestaura"),
                            QStringLiteral("ArquivoRestaura"), 96, 16, 257, 21);
    bitBtn2_ =
        Button(gbRestore_, QStringLiteral("BitBtn2"), QStringLiteral("..."), 358, 16, 21, 21);
    Label(gbRestore_, QStringLiteral("Label3"), QStringLiteral("Banco de dados"), 8, 44, 78, 13);
    bancodeDados_ = Edit(gbRestore_, QStringLiteral("BancodeDados"), QStringLiteral("BancodeDados"),
                         96, 40, 257, 21);
    bitBtn3_ =
        Button(gbRestore_, QStringLiteral("BitBtn3"), QStringLiteral("..."), 358, 40, 21, 21);
    desativaIndices_ = Check(gbRestore_, QStringLiteral("DesativaIndices"),
                             QStringLiteral("Desativa índices"), 8, 64, 97, 17);
    naoValida_ = Check(gbRestore_, QStringLiteral("NaoValida"), QStringLiteral("Ignora validação"),
                       8, 80, 105, 17);
    umaRelacaoPorVez_ = Check(gbRestore_, QStringLiteral("UmaRelacaoPorVez"),
                              QStringLiteral("Uma tabela por vez"), 120, 64, 121, 17);
    sobrescreve_ = Check(gbRestore_, QStringLiteral("Sobrescreve"), QStringLiteral("Sobrescreve"),
                         120, 80, 121, 17);
    btRestore_ =
        ImageButton(gbRestore_, QStringLiteral("BtRestore"), QStringLiteral("&Restaurar Backup"),
                    QStyle::SP_DialogOpenButton, 256, 72, 123, 25);

    CreateValidationGroup();
    CreateStatusPane();
    WireControls();
}

void TFBackup::CreateValidationGroup() {
    gbValidation_ = Group(client_, QStringLiteral("GbValidation"), QStringLiteral("Validação"), 392,
                          0, 144, 184);
    ignoraCheckSum_ = Check(gbValidation_, QStringLiteral("IgnoraCheckSum"),
                            QStringLiteral("Ignora checksum"), 11, 16, 105, 17);
    validacaoCompleta_ = Check(gbValidation_, QStringLiteral("ValidacaoCompleta"),
                               QStringLiteral("Validação completa"), 11, 40, 113, 17);
    apenasVerificar_ = Check(gbValidation_, QStringLiteral("ApenasVerificar"),
                             QStringLiteral("Apenas verificar"), 11, 64, 113, 17);
    btVerify_ = ImageButton(gbValidation_, QStringLiteral("BtVerify"),
                            QStringLiteral("&Verificar Integridade"), QStyle::SP_DialogApplyButton,
                            11, 120, 123, 25);
    auto* bevel = Place(new QFrame(gbValidation_), QStringLiteral("Bevel1"), 3, 147, 138, 2);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    btSweep_ = ImageButton(gbValidation_, QStringLiteral("BtSweep"), QStringLiteral("&Compactação"),
                           QStyle::SP_BrowserReload, 11, 152, 123, 25);
}

void TFBackup::CreateStatusPane() {
    gbStatus_ =
        Group(client_, QStringLiteral("GbStatus"), QStringLiteral("Status"), 0, 184, 536, 233);
    ckStatus_ = Check(gbStatus_, QStringLiteral("ckStatus"), QStringLiteral("Verificar status"), 5,
                      16, 113, 13);
    richStatus_ =
        Place(new QPlainTextEdit(gbStatus_), QStringLiteral("RichStatus"), 2, 30, 532, 201);
    richStatus_->setReadOnly(true);
    richStatus_->setTabChangesFocus(true);
    // Read-only, yet it takes the focus like any control: the operations give it to the pane.
    // Without a caret it would not show that it has it, so its frame does.
    richStatus_->setFocusPolicy(Qt::StrongFocus);
    richStatus_->setStyleSheet(
        QStringLiteral("QPlainTextEdit { border: 1px solid palette(mid); }"
                       "QPlainTextEdit:focus { border: 1px solid palette(highlight); }"));
    status_ = std::make_unique<PlainTextLogPane>(richStatus_);
}

void TFBackup::WireControls() {
    connect(btBackup_, &QPushButton::clicked, this, [this] { BtBackupClick(); });
    connect(btRestore_, &QPushButton::clicked, this, [this] { BtRestoreClick(); });
    connect(btVerify_, &QPushButton::clicked, this, [this] { BtVerifyClick(); });
    connect(btSweep_, &QPushButton::clicked, this, [this] { BtSweepClick(); });
    connect(bitBtn1_, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(bitBtn2_, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
    connect(bitBtn3_, &QPushButton::clicked, this, [this] { BitBtn3Click(); });

    const QList<QWidget*> order = TabOrder();
    for (qsizetype i = 1; i < order.size(); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }

    setWidget(client_);
    // Owned by the window and made after the client area, so it goes after the controls using it.
    auto* style = new CompactStyle;
    style->setParent(this);
    client_->setStyle(style);
    const QList<QWidget*> controls = client_->findChildren<QWidget*>();
    for (QWidget* control : controls) {
        control->setStyle(style);
    }
    ShowWholeCaptions(client_);

    // The window sees every key before the control that has the focus.
    installEventFilter(this);
    client_->installEventFilter(this);
    const QList<QWidget*> children = client_->findChildren<QWidget*>();
    for (QWidget* child : children) {
        child->installEventFilter(this);
    }
}

QList<QWidget*> TFBackup::TabOrder() const {
    return {arquivoBackup_,     bitBtn1_,         ignoraChecksumBackup_,
            btBackup_,          chkCopiaBanco_,   arquivoRestaura_,
            bitBtn2_,           bancodeDados_,    bitBtn3_,
            desativaIndices_,   naoValida_,       umaRelacaoPorVez_,
            sobrescreve_,       btRestore_,       ignoraCheckSum_,
            validacaoCompleta_, apenasVerificar_, btVerify_,
            btSweep_,           richStatus_,      ckStatus_};
}

void TFBackup::showEvent(QShowEvent* event) {
    // FormShow.
    emProcessamento_ = false;
    QMdiSubWindow::showEvent(event);
}

void TFBackup::closeEvent(QCloseEvent* event) {
    // FormCloseQuery: an operation running refuses the close, silently.
    if (emProcessamento_) {
        event->ignore();
        return;
    }
    // The focus leaves the controls as the window goes; that is not the user leaving the backup
    // file box.
    closing_ = true;
    QMdiSubWindow::closeEvent(event);
    if (!event->isAccepted()) {
        closing_ = false;
        return;
    }
    // FormClose.
    if (FBackup == this) {
        FBackup = nullptr;
    }
    if (runningOperations_ > 0) {
        // An operation is still on the stack (closed while it pumped messages before it set the
        // busy mark): the window goes when that operation has returned, not under it.
        setAttribute(Qt::WA_DeleteOnClose, false);
        deleteWhenDone_ = true;
    }
}

bool TFBackup::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (FormKeyDown(static_cast<QWidget*>(watched), key->key())) {
            return true;
        }
    } else if (event->type() == QEvent::FocusOut && watched == arquivoBackup_ && !closing_) {
        // Leaving the box for another control of the window, not the window for another one.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            ArquivoBackupExit();
        }
    }
    return QMdiSubWindow::eventFilter(watched, event);
}

bool TFBackup::FormKeyDown(QWidget* target, int key) {
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            MoveFocus(target, true);
            return true;
        case Qt::Key_Escape:
            close();
            return true;
        case Qt::Key_Up:
            // The focused control never sees the arrow.
            MoveFocus(target, false);
            return true;
        default:
            return false;
    }
}

void TFBackup::MoveFocus(QWidget* from, bool forward) {
    const QList<QWidget*> order = TabOrder();
    const auto count = static_cast<int>(order.size());
    int at = static_cast<int>(order.indexOf(from));
    if (at < 0) {
        // The key reached a group or the window itself: start from the control with the focus.
        at = static_cast<int>(order.indexOf(client_->focusWidget()));
    }
    if (at < 0) {
        at = forward ? count - 1 : 0;
    }
    for (int step = 1; step <= count; ++step) {
        QWidget* candidate = order[((at + (forward ? step : -step)) % count + count) % count];
        if (candidate->isEnabled() && candidate->isVisibleTo(client_) &&
            (candidate->focusPolicy() & Qt::TabFocus) != 0) {
            candidate->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
}

void TFBackup::DesabilitaGrupos() {
    gbBackup_->setEnabled(false);
    gbRestore_->setEnabled(false);
    gbValidation_->setEnabled(false);
}

void TFBackup::HabilitaGrupos() {
    gbBackup_->setEnabled(true);
    gbRestore_->setEnabled(true);
    gbValidation_->setEnabled(true);
}

void TFBackup::ConfiguraServicos() {
    // Everything that can fail comes first, so a failure leaves the services as they were.
    const QString location = LeLocalDoBanco(deps_.database);
    const DatabaseLocation split = SeparaLocalBanco(location, deps_.computerName);
    nomeServidor_ = split.NomeServidor;
    caminhoBanco_ = split.CaminhoBanco;
    const QString user = deps_.database.Params().Value(TDatabase::UserNameKey());
    const QString password = deps_.database.Params().Value(TDatabase::PasswordKey());

    ibBackup_->SetServerName(nomeServidor_);
    ibBackup_->DatabaseName = caminhoBanco_;
    ibBackup_->Params().SetValue(QStringLiteral("USER_NAME"), user);
    ibBackup_->Params().SetValue(QStringLiteral("PASSWORD"), password);

    ibValidation_->SetServerName(nomeServidor_);
    ibValidation_->DatabaseName = caminhoBanco_;
    ibValidation_->Params().SetValue(QStringLiteral("USER_NAME"), user);
    ibValidation_->Params().SetValue(QStringLiteral("PASSWORD"), password);
}

void TFBackup::FormActivate() {
    if (emProcessamento_) {
        // A worker is using the service components, and the operation the names it started with:
        // nothing of theirs changes under it.
        return;
    }
    try {
        ConfiguraServicos();
    } catch (const Exception& e) {
        deps_.messages.ShowException(e.Message());
        return;
    }
    arquivoBackup_->setText(
        ProposedBackupName(deps_.currentDir, deps_.productFolder, deps_.clock.Today()));
    arquivoRestaura_->clear();
    bancodeDados_->setText(DatabaseBoxText(nomeServidor_, caminhoBanco_, deps_.computerName));
}

void TFBackup::BitBtn1Click() {
    const std::optional<QString> chosen =
        deps_.dialogs.Execute(SaveDialog1(), arquivoBackup_->text());
    if (chosen) {
        arquivoBackup_->setText(*chosen);
        GravaPastaBackup(*chosen, deps_.programFolder);
    }
}

void TFBackup::BitBtn2Click() {
    const std::optional<QString> chosen =
        deps_.dialogs.Execute(OpenDialog1(), arquivoRestaura_->text());
    if (chosen) {
        arquivoRestaura_->setText(*chosen);
    }
}

void TFBackup::BitBtn3Click() {
    const DatabaseLocation split = SeparaLocalBanco(bancodeDados_->text(), deps_.computerName);
    nomeServidor_ = split.NomeServidor;
    caminhoBanco_ = split.CaminhoBanco;
    const std::optional<QString> chosen = deps_.dialogs.Execute(
        SaveDialog2(), InitialDatabaseDialogName(nomeServidor_, caminhoBanco_, deps_.computerName));
    if (chosen) {
        const ChosenDatabase local = CaminhoParaLocal(*chosen, deps_.computerName);
        nomeServidor_ = local.NomeServidor;
        bancodeDados_->setText(local.Text);
    }
}

void TFBackup::ArquivoBackupExit() {
    GravaPastaBackup(arquivoBackup_->text(), deps_.programFolder);
}

void SpBackupClick(QMdiArea* area, const FrameGeometry& frame, const BackupWindowDeps& deps) {
    SetOverrideCursor(Qt::WaitCursor);
    bool failed = false;
    QString failure;
    try {
        if (FBackup == nullptr) {
            FBackup = new TFBackup(area, frame, deps);
        }
        if (FBackup->isMinimized()) {
            FBackup->showNormal();
        } else {
            FBackup->show();
        }
        area->setActiveSubWindow(FBackup);
        FBackup->raise();
    } catch (const Exception& e) {
        failed = true;
        failure = e.Message();
    }
    // The arrow also after a failed creation: the hourglass would otherwise stay for good.
    SetOverrideCursor(Qt::ArrowCursor);
    if (failed) {
        deps.messages.ShowException(failure);
    }
}
