#include "net/answerreader.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace {

const QByteArray lineEnd = "\r\n";

bool isNameChar(char c)
{
    return c > ' ' && c < 127 && c != ':';
}

} // namespace

QByteArray headerValue(const HttpAnswer &answer, const QByteArray &name)
{
    for (const auto &[key, value] : answer.headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

AnswerReader::State AnswerReader::state(bool closed)
{
    if (!m_headRead) {
        const State head = readHead();
        if (head != State::Complete)
            return head;
    }
    return readBody(closed);
}

AnswerReader::State AnswerReader::readHead()
{
    const qsizetype end = m_received.indexOf("\r\n\r\n");
    if (end < 0)
        return m_received.size() > headCap ? State::Invalid : State::Incomplete;
    if (!parseHead(m_received.left(end)))
        return State::Invalid;
    m_received.remove(0, end + 4);
    if (m_answer.status / 100 == 1) { // an interim answer; the real one follows
        m_answer = {};
        return readHead();
    }
    m_headRead = true;
    return State::Complete;
}

bool AnswerReader::parseHead(const QByteArray &head)
{
    const QList<QByteArray> lines = head.split('\n');
    static const QRegularExpression statusLine(QStringLiteral("^HTTP/1\\.[01] ([1-9][0-9][0-9])( [^\\r\\n]*)?\\r?$"));
    const QRegularExpressionMatch status = statusLine.match(QString::fromLatin1(lines.first()));
    if (!status.hasMatch())
        return false;
    m_answer.status = status.captured(1).toInt();
    std::optional<qsizetype> length;
    bool chunked = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !std::all_of(line.begin(), line.begin() + colon, isNameChar))
            return false;
        const QByteArray name = line.left(colon);
        const QByteArray value = line.mid(colon + 1).trimmed();
        m_answer.headers.append({name, value});
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const qsizetype parsed = value.toLongLong(&ok);
            if (!ok || parsed < 0 || (length && *length != parsed))
                return false;
            length = parsed;
        } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            chunked = value.toLower().endsWith("chunked");
        }
    }
    const bool bodiless = m_answer.status == 204 || m_answer.status == 304;
    m_framing = bodiless ? Framing::None : chunked ? Framing::Chunks : length ? Framing::Length : Framing::UntilClose;
    m_length = length.value_or(0);
    return true;
}

AnswerReader::State AnswerReader::readBody(bool closed)
{
    switch (m_framing) {
    case Framing::None:
        return State::Complete;
    case Framing::Length:
        if (m_length > bodyCap)
            return State::TooLarge;
        if (m_received.size() < m_length)
            return State::Incomplete;
        m_answer.body = m_received.left(m_length);
        return State::Complete;
    case Framing::Chunks:
        return readChunks();
    case Framing::UntilClose:
        if (m_received.size() > bodyCap)
            return State::TooLarge;
        if (!closed)
            return State::Incomplete;
        m_answer.body = m_received;
        return State::Complete;
    }
    return State::Invalid;
}

// Takes whole chunks out of what has arrived; the last one has size 0.
AnswerReader::State AnswerReader::readChunks()
{
    for (;;) {
        const qsizetype sizeEnd = m_received.indexOf(lineEnd);
        if (sizeEnd < 0)
            return m_received.size() > headCap ? State::Invalid : State::Incomplete;
        QByteArray sizeText = m_received.left(sizeEnd);
        if (const qsizetype extension = sizeText.indexOf(';'); extension >= 0)
            sizeText.truncate(extension);
        bool ok = false;
        const qsizetype size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0)
            return State::Invalid;
        if (size > bodyCap - m_answer.body.size())
            return State::TooLarge;
        const qsizetype dataStart = sizeEnd + lineEnd.size();
        if (size == 0) // trailers, if any, end with an empty line
            return m_received.mid(dataStart, 2) == lineEnd || m_received.indexOf("\r\n\r\n", dataStart) >= 0
                ? State::Complete
                : State::Incomplete;
        if (m_received.size() < dataStart + size + lineEnd.size())
            return State::Incomplete;
        if (m_received.mid(dataStart + size, lineEnd.size()) != lineEnd)
            return State::Invalid;
        m_answer.body += m_received.mid(dataStart, size);
        m_received.remove(0, dataStart + size + lineEnd.size());
    }
}
