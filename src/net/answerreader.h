#pragma once

#include "net/httpanswer.h"

#include <QByteArray>
#include <QByteArrayView>

// Reads one HTTP/1.1 answer as its bytes arrive: the status line, the headers, and a body
// framed by Content-Length, by chunks, or by the end of the connection. The body may not
// grow past bodyCap, nor the whole answer past answerCap. What has been searched is not
// searched again, however the answer is cut into pieces.
class AnswerReader
{
public:
    enum class State { Incomplete, Complete, Invalid, TooLarge };

    // The answers are small JSON objects.
    static constexpr qsizetype bodyCap = 64 * 1024;
    // A head (each interim one too) or a chunk's size line, with its line ends.
    static constexpr qsizetype headCap = 64 * 1024;
    // Everything the answer sends (interim answers, head, chunk framing, body, trailers):
    // room for the largest head and body, and no more.
    static constexpr qsizetype answerCap = headCap + bodyCap;

    void feed(const QByteArray &bytes) { m_received += bytes; }
    // Where the answer stands; `closed` says the peer has ended the connection.
    State state(bool closed);
    HttpAnswer result() const { return m_answer; }

private:
    enum class Framing { Length, Chunks, UntilClose, None };

    State read(bool closed);
    State readHead();
    bool parseHead(const QByteArray &head);
    State readBody(bool closed);
    State readChunks();
    qsizetype find(QByteArrayView marker);
    bool pastHeadCap(qsizetype end) const;

    QByteArray m_received;   // the answer as it arrived, until the state says it is too large
    qsizetype m_read = 0;    // where what is not yet taken into the head or the body begins
    qsizetype m_scanned = 0; // where the search for the next marker goes on
    bool m_headRead = false;
    bool m_chunksRead = false; // the last chunk is in; only trailers may follow
    bool m_complete = false;   // asked again, it stays so
    Framing m_framing = Framing::UntilClose;
    qsizetype m_length = 0;
    HttpAnswer m_answer;
};

// The value of a header, its name matched without regard to case; empty when absent.
QByteArray headerValue(const HttpAnswer &answer, const QByteArray &name);
