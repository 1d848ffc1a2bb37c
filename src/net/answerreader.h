#pragma once

#include "net/httpanswer.h"

#include <QByteArray>

// Reads one HTTP/1.1 answer as its bytes arrive: the status line, the headers, and a body
// framed by Content-Length, by chunks, or by the end of the connection. The body may not
// grow past bodyCap.
class AnswerReader
{
public:
    enum class State { Incomplete, Complete, Invalid, TooLarge };

    static constexpr qsizetype bodyCap = 1024 * 1024;
    static constexpr qsizetype headCap = 64 * 1024;

    void feed(const QByteArray &bytes) { m_received += bytes; }
    // Where the answer stands; `closed` says the peer has ended the connection.
    State state(bool closed);
    HttpAnswer result() const { return m_answer; }

private:
    enum class Framing { Length, Chunks, UntilClose, None };

    State readHead();
    bool parseHead(const QByteArray &head);
    State readBody(bool closed);
    State readChunks();

    QByteArray m_received; // what is not yet taken into the head or the body
    bool m_headRead = false;
    Framing m_framing = Framing::UntilClose;
    qsizetype m_length = 0;
    HttpAnswer m_answer;
};

// The value of a header, its name matched without regard to case; empty when absent.
QByteArray headerValue(const HttpAnswer &answer, const QByteArray &name);
