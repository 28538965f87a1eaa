#include "MenuPrin.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMdiArea>
#include <QPainter>
#include <QStatusBar>
#include <QStyleOptionToolButton>
#include <QToolBar>
#include <QToolButton>

#include "backup/BackupWindow.h"
#include "platform/Messages.h"
#include "services/IB.h"
#include "settings/ConnectionSettings.h"

namespace {

// Small images of our own for the two toolbar buttons.
QIcon BackupIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x2e, 0x6d, 0xb4));
    p.setPen(QPen(QColor(0x1b, 0x3f, 0x6b), 1.5));
    for (int i = 0; i < 3; ++i) {
        p.drawEllipse(QRectF(5, 18 - i * 7, 22, 8));
    }
    p.setBrush(QColor(0x3c, 0xa0, 0x3c));
    p.setPen(Qt::NoPen);
    p.drawPolygon(QPolygonF({QPointF(22, 20), QPointF(31, 20), QPointF(26.5, 28)}));
    return QIcon(pixmap);
}

QIcon ExitIcon() {
    QIcon icon;
    for (const bool enabled : {true, false}) {
        QPixmap pixmap(32, 32);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor door = enabled ? QColor(0x8b, 0x5a, 0x2b) : QColor(0x9a, 0x9a, 0x9a);
        const QColor arrow = enabled ? QColor(0xc0, 0x30, 0x30) : QColor(0xb0, 0xb0, 0xb0);
        p.setPen(QPen(door.darker(), 1.5));
        p.setBrush(door);
        p.drawRect(QRectF(4, 3, 16, 26));
        p.setPen(QPen(arrow, 3));
        p.drawLine(QPointF(14, 16), QPointF(29, 16));
        p.drawLine(QPointF(24, 11), QPointF(29, 16));
        p.drawLine(QPointF(24, 21), QPointF(29, 16));
        icon.addPixmap(pixmap, enabled ? QIcon::Normal : QIcon::Disabled);
    }
    return icon;
}

// A flat toolbar button that keeps its image and its caption 6 pixels apart, the pair centred;
// the platform style's own spacing is narrower.
class SpeedButton : public QToolButton {
public:
    static constexpr int Spacing = 6;

    SpeedButton(const QString& name, const QString& caption, const QIcon& icon) {
        setObjectName(name);
        setText(caption);
        setIcon(icon);
        setIconSize(QSize(32, 32));
        setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        setAutoRaise(true);
        setFixedSize(64, 55);
        setCursor(Qt::PointingHandCursor);
        QFont font = this->font();
        font.setPointSize(8);
        setFont(font);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        // The style draws the flat panel (raised under the mouse, sunken when pressed) alone.
        option.text.clear();
        option.icon = QIcon();
        style()->drawComplexControl(QStyle::CC_ToolButton, &option, &painter, this);
        const QSize caption(fontMetrics().horizontalAdvance(text()), fontMetrics().height());
        const SpeedButtonGlyphs glyphs = SpeedButtonLayout(size(), iconSize(), caption, Spacing);
        const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
        painter.drawPixmap(glyphs.image.topLeft(), icon().pixmap(iconSize(), mode));
        style()->drawItemText(&painter, glyphs.caption, Qt::AlignCenter | Qt::TextShowMnemonic,
                              palette(), isEnabled(), text(), QPalette::ButtonText);
    }
};

}  // namespace

QString TMenuPrin::Caption() {
    return QStringLiteral("Quorvex For Windows - Sistema de Backup / Client Server - V.  16.09ca");
}

TMenuPrin::TMenuPrin(const MenuPrinDeps& deps, QWidget* parent)
    : QMainWindow(parent), deps_(deps), dbQuorvex_(deps.client, deps.programFolder) {
    setObjectName(QStringLiteral("MenuPrin"));
    setWindowTitle(Caption());
    setGeometry(275, 341, 796, 375);
    QFont font = this->font();
    font.setPointSize(8);
    setFont(font);

    mdiArea_ = new QMdiArea(this);
    mdiArea_->setObjectName(QStringLiteral("MdiArea"));
    // A child window larger than the area (the frame at its restored size) can be scrolled to.
    mdiArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mdiArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(mdiArea_);
    BuildToolBar();
    BuildStatusPanel();
    FormCreate();
}

TMenuPrin::~TMenuPrin() {
    if (FBackup != nullptr) {
        // The Backup window is not ours to keep; it must not outlive the frame it sits in.
        delete FBackup;
        FBackup = nullptr;
    }
}

void TMenuPrin::BuildToolBar() {
    toolBar1_ = new QToolBar(this);
    toolBar1_->setObjectName(QStringLiteral("ToolBar1"));
    toolBar1_->setMovable(false);
    toolBar1_->setFloatable(false);
    toolBar1_->setFixedHeight(57);
    toolBar1_->setCursor(Qt::PointingHandCursor);
    toolBar1_->setContentsMargins(0, 0, 0, 0);
    toolBar1_->setStyleSheet(QStringLiteral("QToolBar { border: none; spacing: 0px; }"));
    addToolBar(Qt::TopToolBarArea, toolBar1_);

    auto* backup =
        new SpeedButton(QStringLiteral("SpBackup"), QStringLiteral("Backup"), BackupIcon());
    auto* sair = new SpeedButton(QStringLiteral("SpSair"), QStringLiteral("Sair"), ExitIcon());
    sair->setToolTip(QStringLiteral("Sair"));
    toolBar1_->addWidget(backup);
    toolBar1_->addWidget(sair);
    connect(backup, &QToolButton::clicked, this, &TMenuPrin::SpBackupClick);
    connect(sair, &QToolButton::clicked, this, &TMenuPrin::SpSairClick);
}

void TMenuPrin::BuildStatusPanel() {
    // The bottom panel, raised by one pixel, holding the five-panel status bar.
    panel1_ = new QStatusBar(this);
    panel1_->setObjectName(QStringLiteral("Panel1"));
    panel1_->setSizeGripEnabled(false);
    panel1_->setFixedHeight(30);
    panel1_->setStyleSheet(QStringLiteral("QStatusBar::item { border: none; }"));
    setStatusBar(panel1_);

    auto* bar = new QStatusBar;
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setSizeGripEnabled(false);
    bar->setFixedHeight(28);
    const int widths[] = {300, 85, 78, 169, 35};
    for (int i = 0; i < 5; ++i) {
        auto* label = new QLabel;
        label->setObjectName(QStringLiteral("StatusPanel%1").arg(i + 1));
        label->setAlignment(Qt::AlignCenter);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setMinimumWidth(widths[i]);
        if (i < 4) {
            label->setFixedWidth(widths[i]);
        }
        bar->addPermanentWidget(label, i == 4 ? 1 : 0);
    }
    bar->findChild<QLabel*>(QStringLiteral("StatusPanel5"))
        ->setText(QStringLiteral("Velkor Informática"));
    auto* frame = new QFrame;
    frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    frame->setLineWidth(1);
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar);
    panel1_->addPermanentWidget(frame, 1);
}

void TMenuPrin::FormCreate() {
    try {
        PrepareConnection(dbQuorvex_, deps_.programFolder, deps_.currentDir);
        try {
            dbQuorvex_.Open();
        } catch (const Exception& e) {
            deps_.messages.MessageDlg(ConnectionFailureMessage(e.Message()), MsgDlgType::Error,
                                      mbOK);
            terminateRequested_ = true;
        }
    } catch (const Exception& e) {
        // A settings file that cannot be read: said, and the window still opens.
        deps_.messages.ShowException(e.Message());
    }
}

void TMenuPrin::SpBackupClick() {
    // The frame's client area holds the toolbar, the MDI area and the bottom panel.
    const FrameGeometry frame{width(), height(), toolBar1_->width(), toolBar1_->height(),
                              panel1_->height()};
    const BackupWindowDeps deps{deps_.messages,        deps_.dialogs,    deps_.processes,
                                deps_.files,           deps_.clock,      deps_.copier,
                                deps_.client,          dbQuorvex_,       deps_.computerName,
                                deps_.programFolder,   deps_.currentDir, deps_.productFolder,
                                deps_.displayAvailable};
    ::SpBackupClick(mdiArea_, frame, deps);
}

void TMenuPrin::SpSairClick() {
    close();
}

void TMenuPrin::closeEvent(QCloseEvent* event) {
    // The Backup window refuses while an operation runs; then the frame stays open too.
    if (FBackup != nullptr && !FBackup->close()) {
        event->ignore();
        return;
    }
    event->accept();
}

SpeedButtonGlyphs SpeedButtonLayout(const QSize& button, const QSize& image, const QSize& caption,
                                    int spacing) {
    // Whole pixels; an odd pixel left over goes below or to the right.
    const int top = (button.height() - (image.height() + spacing + caption.height())) / 2;
    const QRect imageRect((button.width() - image.width()) / 2, top, image.width(), image.height());
    const QRect captionRect((button.width() - caption.width()) / 2,
                            imageRect.bottom() + 1 + spacing, caption.width(), caption.height());
    return {imageRect, captionRect};
}

void ApplyFixedFormats() {
    // Brazilian Portuguese gives the short date format dd/MM/yyyy; the locale set here stays in
    // force whatever the desktop's regional settings do later.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
}
