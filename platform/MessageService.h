#pragma once
// Every message the program shows goes through this interface, so tests can script the answers.
// Widget-free: the layers below the windows ask their questions through it too.

#include <QString>

enum class MsgDlgType { Warning, Error, Information, Confirmation };

// Buttons of a message dialog, combinable.
enum MsgDlgButton { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8 };

// Answers of a message dialog.
enum ModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

// System message box flags and answers.
enum MessageBoxFlag {
    MB_OK = 0,
    MB_YESNO = 4,
    MB_ICONQUESTION = 32,
    MB_ICONEXCLAMATION = 48,
    MB_ICONINFORMATION = 64,
    MB_DEFBUTTON2 = 256
};
enum MessageBoxAnswer { IDOK = 1, IDYES = 6, IDNO = 7 };

class MessageService {
public:
    virtual ~MessageService() = default;
    // A message dialog of the kind (caption "Alerta", "Erro", "Informação" or "Confirmação")
    // with the buttons; returns a ModalResult.
    virtual int MessageDlg(const QString& text, MsgDlgType type, int buttons) = 0;
    // A system message box with caption and flags; returns IDOK, IDYES or IDNO.
    virtual int MessageBox(const QString& text, const QString& caption, int flags) = 0;
    // The application's standard error display: error icon, the message, one "OK" button.
    virtual void ShowException(const QString& message) = 0;
};

QString CaptionOf(MsgDlgType type);

// The caption of the system message boxes that guard a backup, a database copy or a service start.
const QString& AttentionCaption();  // "ATENÇÃO"

// Their questions: Yes/No, No preselected, with an exclamation (308) or a question icon (292).
constexpr int WarningQuestionFlags = MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2;
constexpr int QuestionFlags = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;

// Carriage returns (alone or before a line feed) become line breaks, for the screen only.
QString ScreenText(const QString& text);
