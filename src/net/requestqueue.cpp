#include "net/requestqueue.h"

#include <exception>

namespace {

QString endpointOf(const QUrl &url)
{
    return url.host() + QLatin1Char(' ') + QString::number(url.port(80));
}

} // namespace

RequestQueue::RequestQueue(int inFlight, std::chrono::milliseconds limit)
    : m_inFlight(inFlight)
    , m_limit(limit)
{
}

QFuture<HttpAnswer> RequestQueue::send(const HttpRequest &request)
{
    auto answer = std::make_shared<QPromise<HttpAnswer>>();
    answer->start();
    const QString endpoint = endpointOf(request.url);
    m_endpoints[endpoint].waiting.enqueue({request, answer});
    startWaiting(endpoint);
    return answer->future();
}

// Looked up anew for each request: a request that ends at once frees its place from here.
void RequestQueue::startWaiting(const QString &endpoint)
{
    for (;;) {
        const auto queue = m_endpoints.find(endpoint);
        if (queue == m_endpoints.end() || queue->underWay >= m_inFlight || queue->waiting.isEmpty())
            return;
        const Waiting next = queue->waiting.dequeue();
        ++queue->underWay;
        // Its place is freed before its answer is handed on: whoever takes the answer may send
        // again (the ping after a report), and goes to the back of the queue.
        sendHttpRequest(next.request, m_limit)
            .then(this, [this, endpoint, answer = next.answer](const QFuture<HttpAnswer> &sent) {
                ended(endpoint);
                try {
                    answer->addResult(sent.result());
                } catch (...) {
                    answer->setException(std::current_exception());
                }
                answer->finish();
            });
    }
}

void RequestQueue::ended(const QString &endpoint)
{
    auto queue = m_endpoints.find(endpoint);
    if (--queue->underWay == 0 && queue->waiting.isEmpty())
        m_endpoints.erase(queue);
    else
        startWaiting(endpoint);
}
