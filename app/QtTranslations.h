#pragma once
// Qt's own texts (the standard file dialogs' "Open" and "Look in", the buttons' "Cancel") in
// Brazilian Portuguese, like every other text of the program.

class QCoreApplication;

// Loads Qt's Brazilian Portuguese translation into `app`. Returns false when it is not installed;
// the standard dialogs then speak English and nothing else changes.
bool InstallQtTranslations(QCoreApplication& app);
