/*
 * Shows the message service's questions as Qt message boxes with fixed labels. MessageDlg and
 * MessageBox each turn their button mask or flags into a list of button definitions and pick a
 * default and an escape index into it. RunBox then builds, runs and reads back one modal box. The
 * number returned is the result stored in the definition of the pressed button, so each entry
 * point answers in its own values: ModalResult or IDOK/IDYES/IDNO.
 */
#include "Messages.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include <optional>
#include <vector>

namespace {

// One button to add: its label, the role Qt places it by, and the number returned when it is
// pressed.
struct ButtonDef {
    QString label;
    QMessageBox::ButtonRole role;
    int result;
};

// Builds the box, runs it and gives back the result of the button pressed; closing the box
// counts as the escape button.
int RunBox(QWidget* parent, const QString& caption, QMessageBox::Icon icon, const QString& text,
           const std::vector<ButtonDef>& buttons, size_t defaultIndex, size_t escapeIndex) {
    QMessageBox box(parent);
    box.setWindowTitle(caption);
    box.setIcon(icon);
    box.setText(ScreenText(text));
    // Plain text keeps a message that looks like markup from being rendered as rich text.
    box.setTextFormat(Qt::PlainText);
    std::vector<QPushButton*> made;
    for (const ButtonDef& def : buttons) {
        made.push_back(box.addButton(def.label, def.role));
    }
    // at() throws on an index outside the list, so callers must pass at least one button and
    // indexes within it.
    box.setDefaultButton(made.at(defaultIndex));
    box.setEscapeButton(made.at(escapeIndex));
    box.exec();
    // `made` is in the same order as `buttons`, so the index of the clicked button gives its
    // definition.
    for (size_t i = 0; i < made.size(); ++i) {
        if (box.clickedButton() == made[i]) {
            return buttons[i].result;
        }
    }
    return buttons.at(escapeIndex).result;
}

const QString& YesLabel() {
    static const QString label = QStringLiteral("&Sim");
    return label;
}
const QString& NoLabel() {
    static const QString label = QStringLiteral("&Não");
    return label;
}
const QString& OkLabel() {
    static const QString label = QStringLiteral("OK");
    return label;
}

}  // namespace

int QtMessageService::MessageDlg(const QString& text, MsgDlgType type, int buttons) {
    // A mask with none of the four buttons, zero included, falls back to a lone OK so the box has
    // a button to close it.
    if ((buttons & (mbYes | mbNo | mbOK | mbCancel)) == 0) {
        buttons = mbOK;
    }
    std::vector<ButtonDef> defs;
    if (buttons & mbYes) {
        defs.push_back({YesLabel(), QMessageBox::YesRole, mrYes});
    }
    if (buttons & mbNo) {
        defs.push_back({NoLabel(), QMessageBox::NoRole, mrNo});
    }
    if (buttons & mbOK) {
        defs.push_back({OkLabel(), QMessageBox::AcceptRole, mrOk});
    }
    if (buttons & mbCancel) {
        defs.push_back({QStringLiteral("Cancelar"), QMessageBox::RejectRole, mrCancel});
    }
    auto indexOf = [&defs](int result) -> std::optional<size_t> {
        for (size_t i = 0; i < defs.size(); ++i) {
            if (defs[i].result == result) {
                return i;
            }
        }
        return std::nullopt;
    };
    // "OK" is the default button when present, else "&Sim"; Escape answers "Cancelar", else
    // "&Não", else "OK".
    const size_t defaultIndex = indexOf(mrOk).value_or(indexOf(mrYes).value_or(0));
    const size_t escapeIndex =
        indexOf(mrCancel).value_or(indexOf(mrNo).value_or(indexOf(mrOk).value_or(0)));
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (type) {
        case MsgDlgType::Warning:
            icon = QMessageBox::Warning;
            break;
        case MsgDlgType::Error:
            icon = QMessageBox::Critical;
            break;
        case MsgDlgType::Information:
            icon = QMessageBox::Information;
            break;
        case MsgDlgType::Confirmation:
            icon = QMessageBox::Question;
            break;
    }
    return RunBox(parent_, CaptionOf(type), icon, text, defs, defaultIndex, escapeIndex);
}

int QtMessageService::MessageBox(const QString& text, const QString& caption, int flags) {
    std::vector<ButtonDef> defs;
    // The low four bits pick the buttons: only MB_YESNO gives two, and any other value gives a
    // lone OK.
    if ((flags & 0x0F) == MB_YESNO) {
        defs.push_back({YesLabel(), QMessageBox::YesRole, IDYES});
        defs.push_back({NoLabel(), QMessageBox::NoRole, IDNO});
    } else {
        defs.push_back({OkLabel(), QMessageBox::AcceptRole, IDOK});
    }
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (flags & 0xF0) {
        // The icon bits: 16 maps to the critical icon, though no named flag holds it.
        case 16:
            icon = QMessageBox::Critical;
            break;
        case MB_ICONQUESTION:
            icon = QMessageBox::Question;
            break;
        case MB_ICONEXCLAMATION:
            icon = QMessageBox::Warning;
            break;
        case MB_ICONINFORMATION:
            icon = QMessageBox::Information;
            break;
        default:
            break;
    }
    // Example: WarningQuestionFlags is 4|48|256; 256 selects index 1, so No is preselected. With a
    // lone OK, the flag is ignored.
    const size_t defaultIndex = ((flags & 0xF00) == MB_DEFBUTTON2 && defs.size() > 1) ? 1 : 0;
    // A Yes/No box answers Escape and its close button with No, the safe answer.
    const size_t escapeIndex = defs.size() - 1;
    return RunBox(parent_, caption, icon, text, defs, defaultIndex, escapeIndex);
}

void QtMessageService::ShowException(const QString& message) {
    // The mrOk result is discarded, since the single OK button is the only answer.
    RunBox(parent_, CaptionOf(MsgDlgType::Error), QMessageBox::Critical, message,
           {{OkLabel(), QMessageBox::AcceptRole, mrOk}}, 0, 0);
}
