// The streamed backup's and restore's exchange with the server, against the fake client library:
// what counts as the end of a complete backup, replies that do not fit, and how much input goes
// to the server for each request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "services/ByteHelpers.h"
#include "services/IB.h"
#include "services/IBServices.h"
#include "services/ServiceStreams.h"
#include "support/FakeClientControl.h"

namespace {

QByteArray Le(uint32_t value, int bytes) {
    QByteArray out;
    for (int i = 0; i < bytes; ++i) {
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    return out;
}

// A to-end reply carrying `data`, followed by `marks` and the end byte.
QByteArray Piece(const QByteArray& data, const QByteArray& marks = {}) {
    return B({63}) + Le(static_cast<uint32_t>(data.size()), 2) + data + marks + B({1});
}

QByteArray Running(uint32_t value) {
    return B({67}) + Le(value, 4) + B({1});
}

// A restore's reply: a request for `want` bytes, a line, marks.
QByteArray Exchange(uint32_t want, const QByteArray& line, const QByteArray& marks = {}) {
    return B({78}) + Le(want, 4) + B({62}) + Le(static_cast<uint32_t>(line.size()), 2) + line +
           marks + B({1});
}

class CollectingSink : public ByteSink {
public:
    void Write(const char* data, qsizetype size) override {
        bytes.append(data, size);
        pieces.push_back(size);
    }
    QByteArray bytes;
    std::vector<qsizetype> pieces;
};

class MemorySource : public ByteSource {
public:
    explicit MemorySource(QByteArray bytes, qsizetype most = 1 << 30)
        : bytes_(std::move(bytes)), most_(most) {}
    qsizetype Read(char* data, qsizetype capacity) override {
        const qsizetype n = std::min({capacity, most_, bytes_.size() - pos_});
        std::memcpy(data, bytes_.constData() + pos_, static_cast<size_t>(n));
        pos_ += n;
        return n;
    }

private:
    QByteArray bytes_;
    qsizetype most_;
    qsizetype pos_ = 0;
};

class Streams : public ::testing::Test {
protected:
    Streams() : fake_(FAKE_CLIENT_FULL) {}
    template <typename Service>
    void Configure(Service& service) {
        service.Params().SetValue(QStringLiteral("user_name"), QStringLiteral("SYSDBA"));
        service.Params().SetValue(QStringLiteral("password"), QStringLiteral("pw"));
    }
    FakeClientControl fake_;
};

}  // namespace

TEST_F(Streams, BackupEndsOnlyAtTheEmptyUnmarkedPieceAndAskedRunningNoMore) {
    TIBBackupService backup(fake_.Client());
    Configure(backup);
    backup.DatabaseName = QStringLiteral("/db/x.fdb");
    backup.BackupFile = QStringList{QStringLiteral("/elsewhere.gbk")};
    backup.SetVerbose(true);
    const QByteArray first(700, 'a');
    const QByteArray second(324, 'b');
    fake_.PushReply(Piece(first, B({2})));  // more to come
    fake_.PushReply(Piece({}, B({4})));     // nothing yet
    fake_.PushReply(Piece(second));         // the last bytes, unmarked
    fake_.PushReply(Piece({}));             // the end
    fake_.PushReply(Running(0));
    CollectingSink sink;

    const StreamedBackup result = StreamBackup(backup, sink);

    EXPECT_EQ(sink.bytes, first + second);
    EXPECT_EQ(sink.pieces, (std::vector<qsizetype>{700, 324}));
    EXPECT_EQ(result.bytes, 1024);
    EXPECT_EQ(result.largestPiece, 700);
    EXPECT_EQ(fake_.Counter("query"), 5);
    // The file is "stdout", no verbose switch; the caller's settings come back.
    EXPECT_EQ(fake_.Recorded("start"), B({1, 106, 9, 0}) + QByteArray("/db/x.fdb") +
                                           B({108, 0, 0, 0, 0, 5, 6, 0}) + QByteArray("stdout"));
    EXPECT_EQ(backup.BackupFile, QStringList{QStringLiteral("/elsewhere.gbk")});
    EXPECT_TRUE(backup.Verbose());
    EXPECT_TRUE(backup.Active());
}

TEST_F(Streams, BackupWithoutEveryMarkOfCompletionFails) {
    struct Case {
        const char* name;
        std::vector<QByteArray> replies;
        bool incomplete;  // EStreamIncomplete; otherwise the malformed reply's UnexpectedOutput
    };
    const QByteArray block(512, 'x');
    const std::vector<Case> cases = {
        {"still running after the end", {Piece(block), Piece({}), Running(1)}, true},
        {"a partial block", {Piece(block + "xyz"), Piece({}), Running(0)}, true},
        {"nothing at all", {Piece({}), Running(0)}, true},
        {"length past the buffer's end", {B({63, 0xFE, 0x03, 1})}, false},
        {"an item that is not the output", {B({62, 0, 0, 1})}, false},
        {"an unknown mark", {Piece(block, B({9}))}, false},
        {"no end byte", {B({63, 1, 0, 'x', 2, 2, 2})}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.Reset();
        TIBBackupService backup(fake_.Client());
        Configure(backup);
        backup.DatabaseName = QStringLiteral("/db/x.fdb");
        backup.SetBufferSize(1024);
        for (const QByteArray& reply : c.replies) {
            fake_.PushReply(reply + QByteArray(1024, 0));
        }
        CollectingSink sink;
        try {
            StreamBackup(backup, sink);
            ADD_FAILURE() << "accepted as complete";
        } catch (const EStreamIncomplete&) {
            EXPECT_TRUE(c.incomplete);
        } catch (const EIBClientError& e) {
            EXPECT_FALSE(c.incomplete);
            EXPECT_EQ(e.SqlErrorCode, 95);
        }
        // The server's action cannot be taken up again: the attachment is let go.
        EXPECT_FALSE(backup.Active());
        EXPECT_EQ(fake_.Counter("detach"), 1);
    }
}

TEST_F(Streams, BackupCutByTheConnectionPassesTheServersErrorAndDetaches) {
    TIBBackupService backup(fake_.Client());
    Configure(backup);
    backup.DatabaseName = QStringLiteral("/db/x.fdb");
    fake_.Fail("isc_service_query", -902, {"connection shutdown"});
    CollectingSink sink;
    try {
        StreamBackup(backup, sink);
        FAIL() << "accepted as complete";
    } catch (const EIBInterBaseError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("connection shutdown"));
    }
    EXPECT_FALSE(backup.Active());
    EXPECT_TRUE(sink.bytes.isEmpty());
}

TEST_F(Streams, RestoreSendsExactlyWhatTheServerAsksAndSaysTheEnd) {
    TIBRestoreService restore(fake_.Client());
    Configure(restore);
    restore.DatabaseName = QStringList{QStringLiteral("/db/new.fdb")};
    restore.SetVerbose(true);
    QByteArray backup;
    for (int i = 0; i < 70000; ++i) {
        backup.append(static_cast<char>(i % 251));
    }
    // The first reply asks for 10 bytes; then more than one query carries; a line comes with a
    // request; the source's end is said with an empty piece.
    fake_.PushReply(Exchange(10, {}, B({4})));
    fake_.PushReply(Exchange(262144, "gbak: restoring domain X"));
    fake_.PushReply(Exchange(0, {}, B({4})));  // busy: nothing asked
    fake_.PushReply(Exchange(262144, {}, B({4})));
    fake_.PushReply(Exchange(1000, {}, B({4})));
    fake_.PushReply(Exchange(0, "gbak:finishing, closing, and going home"));
    fake_.PushReply(Exchange(0, {}));
    // Short reads of the source are filled up to what was asked.
    MemorySource source(backup, 4000);
    QStringList lines;

    const StreamedRestore result =
        StreamRestore(restore, source, [&](const QString& line) { lines << line; });

    const std::vector<QByteArray> sent = fake_.Sent();
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(sent[0], QByteArray());
    EXPECT_EQ(sent[1], B({62, 10, 0}) + backup.left(10));
    // Asked for 262144 with the line: the next query carries as much as one can.
    EXPECT_EQ(sent[2], B({62, 0xFC, 0xFF}) + backup.mid(10, 65532));
    EXPECT_EQ(sent[3], QByteArray());                             // nothing asked
    EXPECT_EQ(sent[4], B({62, 0x6A, 0x11}) + backup.mid(65542));  // the 4458 bytes left
    EXPECT_EQ(sent[5], B({62, 0, 0}));  // asked for 1000 more: the input is over
    EXPECT_EQ(sent[6], QByteArray());
    EXPECT_EQ(lines,
              (QStringList{QStringLiteral("gbak: restoring domain X"),
                           QStringLiteral("gbak:finishing, closing, and going home"), QString()}));
    EXPECT_EQ(result.bytesSent, 70000);
    EXPECT_TRUE(result.sourceEnded);
    EXPECT_EQ(restore.BackupFile, QStringList());
    EXPECT_EQ(restore.Input(), nullptr);
    EXPECT_TRUE(fake_.Recorded("start").contains(B({5, 5, 0}) + QByteArray("stdin")));
}
