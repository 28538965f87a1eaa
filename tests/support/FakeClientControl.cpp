/*
 * Loads a shared library from the given file and drives hooks it exports, resolving each one by
 * name at the time it is called. Through these hooks it clears the library's state, makes a named
 * call fail with an SQL code and message lines, queues replies, and reads back recorded data,
 * counters and sent buffers. The constructor loads the library and then clears it. The destructor
 * releases `client_`, which is built from the same file, before unloading the library.
 */
#include "FakeClientControl.h"

#include <gtest/gtest.h>

FakeClientControl::FakeClientControl(const char* file)
    : library_(QString::fromUtf8(file)), client_(QString::fromUtf8(file)) {
    EXPECT_TRUE(library_.load()) << library_.errorString().toStdString();
    Reset();
}

FakeClientControl::~FakeClientControl() {
    client_.Release();
    library_.unload();
}

void FakeClientControl::Reset() {
    auto fn = reinterpret_cast<void (*)()>(library_.resolve("fake_reset"));
    ASSERT_NE(fn, nullptr);
    fn();
}

void FakeClientControl::Fail(const char* call, ISC_LONG sqlCode,
                             const std::vector<std::string>& lines) {
    auto fn = reinterpret_cast<void (*)(const char*, ISC_LONG, const char* const*, int)>(
        library_.resolve("fake_fail"));
    ASSERT_NE(fn, nullptr);
    std::vector<const char*> pointers;
    for (const std::string& line : lines) {
        pointers.push_back(line.c_str());
    }
    // The strings in `lines` own the texts, so the pointers stay valid for the whole call.
    fn(call, sqlCode, pointers.data(), static_cast<int>(pointers.size()));
}

void FakeClientControl::PushReply(const QByteArray& reply) {
    auto fn = reinterpret_cast<void (*)(const char*, int)>(library_.resolve("fake_push_reply"));
    ASSERT_NE(fn, nullptr);
    fn(reply.constData(), static_cast<int>(reply.size()));
}

void FakeClientControl::PushLine(const QString& line) {
    const QByteArray text = line.toUtf8();
    QByteArray reply;
    // The length is stored low byte first. For example, a 300-byte line gives 0x2C, 0x01, then the
    // text, then a closing byte.
    reply.append(char(62));
    reply.append(char(text.size() & 0xFF));
    reply.append(char((text.size() >> 8) & 0xFF));
    reply.append(text);
    reply.append(char(1));
    PushReply(reply);
}

QByteArray FakeClientControl::Recorded(const char* what) {
    auto fn = reinterpret_cast<int (*)(const char*, char*, int)>(library_.resolve("fake_copy"));
    EXPECT_NE(fn, nullptr);
    QByteArray out(70000, '\0');
    const int n = fn(what, out.data(), static_cast<int>(out.size()));
    // A negative count from the hook is read as "nothing recorded".
    out.truncate(n < 0 ? 0 : n);
    return out;
}

int FakeClientControl::Counter(const char* what) {
    auto fn = reinterpret_cast<int (*)(const char*)>(library_.resolve("fake_counter"));
    EXPECT_NE(fn, nullptr);
    return fn(what);
}

std::vector<QByteArray> FakeClientControl::Sent() {
    auto fn = reinterpret_cast<int (*)(int, char*, int)>(library_.resolve("fake_sent"));
    EXPECT_NE(fn, nullptr);
    std::vector<QByteArray> sent;
    // Buffers are asked for index by index until the hook returns a negative count. If the hook is
    // missing, the loop stops at once, after the failure has been recorded above.
    for (int i = 0; fn != nullptr; ++i) {
        QByteArray out(70000, '\0');
        const int n = fn(i, out.data(), static_cast<int>(out.size()));
        if (n < 0) {
            break;
        }
        out.truncate(n);
        sent.push_back(out);
    }
    return sent;
}
