// The descrambling, checked against pairs written by a scrambler that exists only here: it
// inverts each step, choosing for every clear code a pair of symbols that decodes to it.
#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "settings/Credentials.h"
#include "settings/Windows1252.h"

namespace settings_test {

// `choice` varies the pair among all that fit, so that letters past "F" and the wrap of the
// high symbol's product are written too. Also used by the other settings tests.
QByteArray Scramble(const QByteArray& clear, unsigned choice) {
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static const char key[] = "QOPLUV";
    uint32_t state = 0;
    QByteArray scrambled;
    for (int k = 1; k <= clear.size(); ++k) {
        const auto code = static_cast<uint32_t>(static_cast<unsigned char>(clear[k - 1]));
        const uint32_t t = (state >> 8) % 19;
        const uint32_t wanted = ((code ^ (state & 0xFF)) + 17 * t) % 256;
        std::vector<std::pair<int, int>> fits;
        for (int first = 0; first < 36; ++first) {
            for (int second = 0; second < 36; ++second) {
                if (static_cast<uint32_t>(first + 16 * second) % 256 == wanted) {
                    fits.emplace_back(first, second);
                }
            }
        }
        const auto [first, second] = fits[(choice + static_cast<unsigned>(k)) % fits.size()];
        scrambled += alphabet[first];
        scrambled += alphabet[second];
        state ^= code;
        state = ((state + static_cast<unsigned char>(key[k % 6])) * 17) % 17185;
    }
    return scrambled;
}

}  // namespace settings_test

namespace {

using settings_test::Scramble;

QByteArray AllCodesFrom1() {
    QByteArray codes;
    for (int code = 1; code < 256; ++code) {
        codes += static_cast<char>(code);
    }
    return codes;
}

TEST(Credentials, RoundTripsWhateverPairsWereChosen) {
    const QByteArray texts[] = {"SYSDBA", "masterkey", "tessaline", "a", "S\xE9\x80 x",
                                // Long enough for the state to pass its whole range many times.
                                QByteArray("Quorvex-2006/estoque#").repeated(12), AllCodesFrom1()};
    for (const QByteArray& clear : texts) {
        for (unsigned choice = 0; choice < 4; ++choice) {
            const QByteArray scrambled = Scramble(clear, choice);
            EXPECT_EQ(DecodificaCredencial(scrambled), clear)
                << "scrambled " << scrambled.constData() << " choice " << choice;
        }
    }
}

struct EdgeCase {
    const char* name;
    QByteArray scrambled;
    QByteArray clear;
};

TEST(Credentials, EdgeCases) {
    const EdgeCase cases[] = {
        {"empty", "", ""},
        {"one symbol", "7", ""},
        {"one letter", "Z", ""},
        // First pair at state 0: 1 + 16*4 = 65. Then the state is (65 + 'O') * 17 % 17185 =
        // 2448, so t = 9 and the low byte 144: 11 + 16*6 - 17*9 = 210 = 'B' ^ 144.
        {"worked by hand", "14B6", "AB"},
        {"odd length drops the lone symbol", Scramble("AB", 0) + "Z", "AB"},
        {"zero in the middle ends the text", Scramble(QByteArray("A\0BC", 4), 1), "A"},
        {"zero first leaves nothing", Scramble(QByteArray("\0AB", 3), 2), ""},
        {"lower case counts as zero", "a4", "@"},
        {"blank counts as zero", " 4", "@"},
        {"byte above 127 counts as zero", "\xC9\x34", "@"},
    };
    for (const EdgeCase& c : cases) {
        EXPECT_EQ(DecodificaCredencial(c.scrambled), c.clear) << c.name;
    }
}

TEST(Credentials, StepsByThemselves) {
    const std::pair<char, int> symbols[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'Z', 35},
                                            {'a', 0}, {'z', 0}, {' ', 0},  {'\xC1', 0}};
    for (const auto& [symbol, value] : symbols) {
        EXPECT_EQ(IndiceNoAlfabeto(symbol), value) << symbol;
    }
    EXPECT_EQ(DecodificaPar("Z", 0), 0) << "a lone symbol";
    // The largest state before the advance needs more than 16 bits on the way.
    EXPECT_EQ(AvancaEstado(17407, 6), (17407 + 'Q') * 17 % 17185);
    EXPECT_EQ(AvancaEstado(0, 1), 'O' * 17);
}

TEST(Credentials, TextVersionReadsTheValueAsWindows1252) {
    // "Sé€" in Windows-1252 is 53 E9 80.
    const QString scrambled = QString::fromLatin1(Scramble("S\xE9\x80", 3));
    EXPECT_EQ(DecodificaCredencial(scrambled), QStringLiteral("Sé€"));
    // A character Windows-1252 cannot hold is outside the alphabet like any other.
    EXPECT_EQ(DecodificaCredencial(QStringLiteral("Ω4")), QStringLiteral("@"));
    EXPECT_EQ(DecodificaCredencial(QString()), QString());
}

TEST(Windows1252, EveryByteSurvivesTheRoundTrip) {
    QByteArray all;
    for (int code = 0; code < 256; ++code) {
        all += static_cast<char>(code);
    }
    const QString text = FromWindows1252(all);
    EXPECT_EQ(text.size(), 256);
    EXPECT_EQ(text[0x80], QChar(0x20AC));
    EXPECT_EQ(text[0x9F], QChar(0x0178));
    EXPECT_EQ(text[0xE9], QChar(0x00E9));
    EXPECT_EQ(ToWindows1252(text), all);
    EXPECT_EQ(ToWindows1252(QStringLiteral("aΩ😀b")), QByteArray("a??b"));
}

}  // namespace
