#pragma once

#include "net/httpanswer.h"
#include "net/httprequest.h"

#include <QFuture>

#include <chrono>

// A bound no real answer comes near; it only stops a broken or hostile server.
constexpr std::chrono::milliseconds transferLimit = std::chrono::seconds(30);

// Sends the request on a connection of its own ("Connection: close") and follows redirects
// itself, at most 5 in a row and only to http:// addresses. The future holds the last answer
// whatever its status, or fails with RequestFailed: no complete answer within `limit` of the
// request's start (one limit for all its hops), an answer past the reader's caps
// (net/answerreader.h), or a bad redirect. A request still under way when the application
// goes is dropped.
QFuture<HttpAnswer> sendHttpRequest(const HttpRequest &request, std::chrono::milliseconds limit = transferLimit);
