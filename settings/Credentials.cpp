/*
 * Decodes the scrambled credentials two symbols at a time. Each pair of base-36 symbols becomes
 * one byte under a running 16-bit state. That byte is XORed back into the state, which then
 * advances with a key character chosen by the pair's number. The QString overload wraps the byte
 * loop in Windows-1252 conversion.
 */
#include "Credentials.h"

#include "Windows1252.h"

namespace {

constexpr char Alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int AlphabetSize = 36;
constexpr char Key[] = "QOPLUV";
constexpr int KeyLength = sizeof(Key) - 1;
constexpr uint32_t Divisor = 19;
constexpr uint32_t Multiplier = 17;
constexpr uint32_t Modulus = 17185;

}  // namespace

uint8_t IndiceNoAlfabeto(char ch) {
    for (int i = 0; i < AlphabetSize; ++i) {
        if (Alphabet[i] == ch) {
            return static_cast<uint8_t>(i);
        }
    }
    return 0;
}

uint8_t DecodificaPar(QByteArrayView pair, uint16_t state) {
    if (pair.size() < 2) {
        return 0;
    }
    // t comes from the state's high byte. The starting state 0 gives t 0 and no XOR, so the pair
    // "1A" yields 1 + 10*16 = 161.
    const uint8_t t = static_cast<uint8_t>((state >> 8) % Divisor);
    const auto low = static_cast<uint8_t>(IndiceNoAlfabeto(pair[0]) - t);
    // Both subtractions and the product wrap at 8 bits: an index below t wraps past 255, and
    // multiplying by 16 keeps only the low four bits, so index 35 contributes 48.
    const auto high =
        static_cast<uint8_t>(static_cast<uint8_t>(IndiceNoAlfabeto(pair[1]) - t) * 16);
    return static_cast<uint8_t>(static_cast<uint8_t>(low + high) ^ (state & 0xFF));
}

uint16_t AvancaEstado(uint16_t state, int pairNumber) {
    const auto keyCode =
        static_cast<uint32_t>(static_cast<unsigned char>(Key[pairNumber % KeyLength]));
    // 32-bit on purpose: (state + code) * 17 overflows 16 bits; the result is below 17185.
    return static_cast<uint16_t>(((uint32_t{state} + keyCode) * Multiplier) % Modulus);
}

QByteArray DecodificaCredencial(const QByteArray& scrambled) {
    QByteArray clear;
    clear.reserve(scrambled.size() / 2 + 1);
    uint16_t state = 0;
    int pairNumber = 0;
    // An odd-length value ends with a one-symbol slice, which decodes to 0, so the truncation
    // below ends the clear text there.
    for (qsizetype at = 0; at < scrambled.size(); at += 2) {
        ++pairNumber;
        const uint8_t code = DecodificaPar(
            QByteArrayView(scrambled).sliced(at, qMin<qsizetype>(2, scrambled.size() - at)), state);
        clear += static_cast<char>(code);
        state = static_cast<uint16_t>(state ^ code);
        state = AvancaEstado(state, pairNumber);
    }
    const qsizetype zero = clear.indexOf('\0');
    if (zero >= 0) {
        clear.truncate(zero);
    }
    return clear;
}

QString DecodificaCredencial(const QString& scrambled) {
    return FromWindows1252(DecodificaCredencial(ToWindows1252(scrambled)));
}
