/*
 * Shared text helpers. TrimBlanks cuts every character up to 0x20 from both ends, and IsBlank
 * builds on it. UseUtf8CharacterType changes only the C library's LC_CTYPE.
 */
#include "Text.h"

#include <langinfo.h>

#include <clocale>

QString TrimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 0x20) {
        ++begin;
    }
    while (end > begin && text[end - 1].unicode() <= 0x20) {
        --end;
    }
    return text.mid(begin, end - begin);
}

bool IsBlank(const QString& text) {
    return TrimBlanks(text).isEmpty();
}

void UseUtf8CharacterType() {
    const QByteArray codeset = QByteArray(nl_langinfo(CODESET)).toUpper();
    if (codeset == "UTF-8" || codeset == "UTF8") {
        return;
    }
    // Tried in order; when none exists on this system, the character type stays as the environment
    // set it.
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
        if (std::setlocale(LC_CTYPE, name) != nullptr) {
            return;
        }
    }
}
