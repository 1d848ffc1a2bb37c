/*
 * Feeds raw HTTP answers as plain bytes to an AnswerReader, with no socket, and checks the state
 * it reports: Incomplete, Complete, Invalid or TooLarge. A table covers the ways an answer can end
 * or go wrong, then one answer comes a byte at a time, and last the head limit is tried at its
 * edge, whole and in pieces. Each run makes a new reader, because a reader gathers what it is fed
 * over many calls. The argument of state() tells it whether the connection has closed.
 */
#include "net/answerreader.h"
#include "testmain.h"

#include <QTest>

using State = AnswerReader::State;

class TestHttpAnswerReader : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void answers_data();
    void answers();
    void arrivesInPieces();
    void headCapWhateverThePieces_data();
    void headCapWhateverThePieces();
};

void TestHttpAnswerReader::answers_data()
{
    QTest::addColumn<QByteArray>("wire");
    // An answer without a length ends at the close, so this decides its state: the same "abc" is
    // Complete when true and Incomplete when false.
    QTest::addColumn<bool>("closed");
    QTest::addColumn<State>("state");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    // One byte past the body limit, the smallest body that must be refused.
    const QByteArray big(AnswerReader::bodyCap + 1, 'x');
    QTest::newRow("length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}") << false << State::Complete
                            << 200 << QByteArray("{}");
    QTest::newRow("length, cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n{}") << true
                                       << State::Incomplete << 200 << QByteArray();
    // The chunks of 2, 4 and 1 bytes join to {"a":1}; neither the extension after the semicolon
    // nor the trailer may leak into the body.
    QTest::newRow("chunks with extension and trailer")
        << QByteArray("HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n2;x=y\r\n{\"\r\n4\r\na\":1\r\n"
                      "1\r\n}\r\n0\r\nX-Trailer: 1\r\n\r\n")
        << false << State::Complete << 500 << QByteArray("{\"a\":1}");
    // All the data is there, but only the chunk of size 0 ends the body, so even a close leaves it
    // Incomplete.
    QTest::newRow("chunks without their end")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n") << true << State::Incomplete
        << 200 << QByteArray();
    QTest::newRow("chunk size not hex") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")
                                        << false << State::Invalid << 200 << QByteArray();
    QTest::newRow("until close") << QByteArray("HTTP/1.0 200 OK\r\n\r\nabc") << true << State::Complete << 200
                                 << QByteArray("abc");
    QTest::newRow("until close, still open")
        << QByteArray("HTTP/1.0 200 OK\r\n\r\nabc") << false << State::Incomplete << 200 << QByteArray();
    QTest::newRow("no content") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << false << State::Complete << 204
                                << QByteArray();
    // The 100 is passed over with its own blank line; the status reported is that of the final
    // answer, 201.
    QTest::newRow("interim answer first")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\n1") << false
        << State::Complete << 201 << QByteArray("1");
    QTest::newRow("not HTTP") << QByteArray("hello there\r\n\r\n") << false << State::Invalid << 0 << QByteArray();
    QTest::newRow("header without colon")
        << QByteArray("HTTP/1.1 200 OK\r\nbroken\r\n\r\n") << false << State::Invalid << 200 << QByteArray();
    // The body is long enough for either length, so the refusal comes from their disagreement and
    // not from missing bytes.
    QTest::newRow("two lengths") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab")
                                 << false << State::Invalid << 200 << QByteArray();
    // No body follows: the announced length alone must be enough to refuse the answer.
    QTest::newRow("length over the cap") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9999999\r\n\r\n") << false
                                         << State::TooLarge << 200 << QByteArray();
    QTest::newRow("unframed over the cap")
        << "HTTP/1.1 200 OK\r\n\r\n" + big << false << State::TooLarge << 200 << QByteArray();
    // Only the size line is sent, in hex, so the refusal must not wait for the chunk's data.
    QTest::newRow("chunk over the cap") << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                               + QByteArray::number(big.size(), 16) + "\r\n"
                                        << false << State::TooLarge << 200 << QByteArray();
    QTest::newRow("endless head") << "HTTP/1.1 200 OK\r\nX: " + big << false << State::Invalid << 200 << QByteArray();
    // Each piece is small and well formed; only their sum gives them away.
    const auto pastTheAnswerCap = [](const QByteArray &piece) {
        // The division rounds down, so one more piece always passes the cap: for a cap of 100 and
        // a piece of 14 bytes, 100 / 14 + 1 = 8 pieces make 112 bytes.
        return piece.repeated(AnswerReader::answerCap / piece.size() + 1);
    };
    QTest::newRow("endless trailers") << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n"
                                             + pastTheAnswerCap("X-Trailer: 1\r\n")
                                      << false << State::TooLarge << 200 << QByteArray();
    QTest::newRow("endless interim answers")
        << pastTheAnswerCap("HTTP/1.1 100 Continue\r\n\r\n") << false << State::TooLarge << 0 << QByteArray();
}

void TestHttpAnswerReader::answers()
{
    QFETCH(QByteArray, wire);
    QFETCH(bool, closed);
    QFETCH(State, state);
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    AnswerReader reader;
    reader.feed(wire);
    QCOMPARE(reader.state(closed), state);
    // A result is read only from a Complete answer; in the other rows the status and body columns
    // are not compared.
    if (state == State::Complete) {
        QCOMPARE(reader.result().status, status);
        QCOMPARE(reader.result().body, body);
    }
}

// Whatever the pieces, the answer is the same once all of it is there.
void TestHttpAnswerReader::arrivesInPieces()
{
    const QByteArray wire = "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "4\r\nabcd\r\n3\r\nefg\r\n0\r\nX-Trailer: 1\r\n\r\n";
    AnswerReader reader;
    for (qsizetype i = 0; i < wire.size(); ++i) {
        // Checked before every byte, the last one too: the reader may not finish early, say at the
        // size 0 while the trailer is still to come.
        QCOMPARE(reader.state(false), State::Incomplete);
        reader.feed(wire.mid(i, 1));
    }
    QCOMPARE(reader.state(false), State::Complete);
    QCOMPARE(reader.result().body, QByteArray("abcdefg"));
    // The wire has the name in lower case, so this also checks that the lookup ignores case.
    QCOMPARE(headerValue(reader.result(), "Content-Type"), QByteArray("text/plain"));
}

void TestHttpAnswerReader::headCapWhateverThePieces_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<int>("piece");
    QTest::addColumn<State>("state");

    // A head of `bytes` with its blank line, and a chunk's size line of `bytes` with its line end.
    const auto head = [](qsizetype bytes) {
        const QByteArray start = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX: ";
        // The 4 bytes taken off are the two line ends after the filler. `start` has 39 bytes, so
        // head(100) gets 57 of filler: 39 + 57 + 4 = 100.
        return start + QByteArray(bytes - start.size() - 4, 'x') + "\r\n\r\n";
    };
    const auto chunkLine = [](qsizetype bytes) {
        // Here the 4 bytes are "0;" and the line's own end. Size 0 makes it the last chunk and the
        // second line end closes an empty trailer, so a line within the limit gives a Complete
        // answer.
        return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0;" + QByteArray(bytes - 4, 'x') + "\r\n\r\n";
    };
    const qsizetype cap = AnswerReader::headCap;
    // 0 stands for the whole wire in one feed.
    for (const int piece : {0, 128}) {
        const QByteArray pieces = piece ? QByteArray(", in pieces of ") + QByteArray::number(piece) : ", whole";
        QTest::newRow("head at the cap" + pieces) << head(cap) << piece << State::Complete;
        QTest::newRow("head a byte over the cap" + pieces) << head(cap + 1) << piece << State::Invalid;
        QTest::newRow("head of 200 KB" + pieces) << head(200'000) << piece << State::Invalid;
        QTest::newRow("chunk size line at the cap" + pieces) << chunkLine(cap) << piece << State::Complete;
        QTest::newRow("chunk size line a byte over the cap" + pieces) << chunkLine(cap + 1) << piece << State::Invalid;
    }
}

// One limit on a head, whether its end comes in the piece that passes the limit or later.
void TestHttpAnswerReader::headCapWhateverThePieces()
{
    QFETCH(QByteArray, wire);
    QFETCH(int, piece);
    QFETCH(State, state);

    AnswerReader reader;
    State reached = State::Incomplete;
    const qsizetype step = piece ? piece : wire.size();
    // Stops at the first verdict, so an oversized head may be refused before its end is fed. mid()
    // cuts the last piece short: 300 bytes in steps of 128 arrive as 128, 128 and 44.
    for (qsizetype at = 0; at < wire.size() && reached == State::Incomplete; at += step) {
        reader.feed(wire.mid(at, step));
        reached = reader.state(false);
    }
    QCOMPARE(reached, state);
}

TOCKWELL_TEST_APPLESS_MAIN(TestHttpAnswerReader)
#include "tst_httpanswerreader.moc"
