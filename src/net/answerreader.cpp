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
    if (m_complete)
        return State::Complete;
    const State state = read(closed);
    if (state == State::Invalid || state == State::TooLarge)
        return state;
    // Until it is complete, the answer reaches at least as far as what has arrived.
    if ((state == State::Complete ? m_read : m_received.size()) > answerCap)
        return State::TooLarge;
    m_complete = state == State::Complete;
    return state;
}

AnswerReader::State AnswerReader::read(bool closed)
{
    if (!m_headRead) {
        const State head = readHead();
        if (head != State::Complete)
            return head;
    }
    return readBody(closed);
}

// Where `marker` next starts after what has been read, or -1. The search goes on where the
// last one stopped: a server sending its answer a few bytes at a time costs no more than one
// sending it whole.
qsizetype AnswerReader::find(QByteArrayView marker)
{
    const qsizetype from = std::max(m_scanned, m_read);
    const qsizetype at = m_received.indexOf(marker, from);
    m_scanned = at >= 0 ? at : std::max(from, m_received.size() - marker.size() + 1);
    return at;
}

// Whether what runs from where reading stands to `end` (a head or a chunk's size line with
// its line end, or all that has arrived while that end has not) passes headCap. Either way
// the same bytes are measured, however they were cut into pieces.
bool AnswerReader::pastHeadCap(qsizetype end) const
{
    return end - m_read > headCap;
}

// Interim answers (1xx) are read past in a loop: a server may send them without end.
AnswerReader::State AnswerReader::readHead()
{
    for (;;) {
        const qsizetype end = find("\r\n\r\n");
        if (end < 0)
            return pastHeadCap(m_received.size()) ? State::Invalid : State::Incomplete;
        if (pastHeadCap(end + 4))
            return State::Invalid;
        if (!parseHead(m_received.sliced(m_read, end - m_read)))
            return State::Invalid;
        m_read = end + 4;
        if (m_answer.status / 100 != 1)
            break;
        m_answer = {};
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
        if (m_received.size() - m_read < m_length)
            return State::Incomplete;
        m_answer.body = m_received.sliced(m_read, m_length);
        m_read += m_length;
        return State::Complete;
    case Framing::Chunks:
        return readChunks();
    case Framing::UntilClose:
        if (m_received.size() - m_read > bodyCap)
            return State::TooLarge;
        if (!closed)
            return State::Incomplete;
        m_answer.body = m_received.sliced(m_read);
        m_read = m_received.size();
        return State::Complete;
    }
    return State::Invalid;
}

// Takes whole chunks out of what has arrived; the last one has size 0, and the trailers after
// it, if any, are passed over.
AnswerReader::State AnswerReader::readChunks()
{
    while (!m_chunksRead) {
        const qsizetype sizeEnd = find(lineEnd);
        if (sizeEnd < 0)
            return pastHeadCap(m_received.size()) ? State::Invalid : State::Incomplete;
        if (pastHeadCap(sizeEnd + lineEnd.size()))
            return State::Invalid;
        QByteArray sizeText = m_received.sliced(m_read, sizeEnd - m_read);
        if (const qsizetype extension = sizeText.indexOf(';'); extension >= 0)
            sizeText.truncate(extension);
        bool ok = false;
        const qsizetype size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0)
            return State::Invalid;
        if (size > bodyCap - m_answer.body.size())
            return State::TooLarge;
        if (size == 0) {
            m_chunksRead = true;
            m_read = sizeEnd; // its line end may be the first half of the blank line
            break;
        }
        const qsizetype dataStart = sizeEnd + lineEnd.size();
        if (m_received.size() < dataStart + size + lineEnd.size())
            return State::Incomplete;
        if (m_received.sliced(dataStart + size, lineEnd.size()) != lineEnd)
            return State::Invalid;
        m_answer.body += m_received.sliced(dataStart, size);
        m_read = dataStart + size + lineEnd.size();
    }
    // The trailers end with a blank line.
    const qsizetype blankLine = find("\r\n\r\n");
    if (blankLine < 0)
        return State::Incomplete;
    m_read = blankLine + 4;
    return State::Complete;
}
