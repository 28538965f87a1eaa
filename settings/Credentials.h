#pragma once
// Turns the scrambled user name and password of "Quorvex.ini" back into clear text. They are
// written by a tool outside this program as pairs of symbols; only decoding exists here.

#include <QByteArray>
#include <QString>

#include <cstdint>

// Value 0..35 of a symbol of "0".."9", "A".."Z" (exact byte codes); any other byte counts as "0".
uint8_t IndiceNoAlfabeto(char ch);

// Output code of one pair under the running state; a pair of fewer than two symbols yields 0.
uint8_t DecodificaPar(QByteArrayView pair, uint16_t state);

// The state after the pair numbered `pairNumber` (from 1), whose output is already folded into
// `state`.
uint16_t AvancaEstado(uint16_t state, int pairNumber);

// Decodes the bytes of a scrambled value; the clear text ends before the first zero code.
QByteArray DecodificaCredencial(const QByteArray& scrambled);

// The same for a value read from a settings file: its characters are taken as Windows-1252
// bytes, and the clear bytes are read back the same way.
QString DecodificaCredencial(const QString& scrambled);
