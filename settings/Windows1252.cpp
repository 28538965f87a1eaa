/*
 * Converts between Windows-1252 bytes and UTF-16 text one unit at a time. Bytes below 0x80 and
 * from 0xA0 to 0xFF equal their Unicode code points, as in Latin-1, so only 0x80..0x9F go through
 * the HighControls table. Encoding runs the same table backwards by linear search, with anything
 * it does not hold becoming the replacement byte.
 */
#include "Windows1252.h"

#include <array>

namespace {

// 0x80..0x9F; the undefined codes 0x81, 0x8D, 0x8F, 0x90 and 0x9D keep their own number.
constexpr std::array<char16_t, 32> HighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

}  // namespace

QString FromWindows1252(QByteArrayView bytes) {
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto code = static_cast<unsigned char>(byte);
        if (code >= 0x80 && code <= 0x9F) {
            text += QChar(HighControls[code - 0x80]);
        } else {
            text += QChar(char16_t{code});
        }
    }
    return text;
}

QByteArray ToWindows1252(QStringView text, char replacement) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char16_t unit = text[at].unicode();
        // A character beyond the 16-bit range is one character, so one replacement.
        if (text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
            bytes += replacement;
            ++at;
            continue;
        }
        if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
            bytes += static_cast<char>(unit);
            continue;
        }
        // Because the table maps the undefined codes to themselves, U+0081 is encoded back as byte
        // 0x81, so those bytes round-trip.
        char byte = replacement;
        for (std::size_t i = 0; i < HighControls.size(); ++i) {
            if (HighControls[i] == unit) {
                byte = static_cast<char>(0x80 + i);
                break;
            }
        }
        bytes += byte;
    }
    return bytes;
}
