#pragma once
// Shared by the services layer's tests.

#include <QByteArray>

#include <initializer_list>

// Bytes written as numbers, so an expected block reads as the list it is.
inline QByteArray B(std::initializer_list<int> bytes) {
    QByteArray out;
    for (int b : bytes) {
        out.append(static_cast<char>(b));
    }
    return out;
}
