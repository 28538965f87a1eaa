/*
 * Gives the texts every message service shares: the caption for each dialog kind and the screen
 * form of a message.
 */
#include "MessageService.h"

QString CaptionOf(MsgDlgType type) {
    switch (type) {
        case MsgDlgType::Warning:
            return QStringLiteral("Alerta");
        case MsgDlgType::Error:
            return QStringLiteral("Erro");
        case MsgDlgType::Information:
            return QStringLiteral("Informação");
        case MsgDlgType::Confirmation:
            return QStringLiteral("Confirmação");
    }
    return {};
}

QString ScreenText(const QString& text) {
    QString screen = text;
    // Pairs go first so "\r\n" becomes one break; replacing lone '\r' first would turn it into
    // two.
    screen.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    screen.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return screen;
}

const QString& AttentionCaption() {
    static const QString caption = QStringLiteral("ATENÇÃO");
    return caption;
}
