// The development server's HTTP reader over raw bytes from the network. Besides never crashing, the reading must
// not depend on how the bytes arrive: the stream fed whole and fed in pieces (sizes taken from the input's first
// byte) gives the same requests and the same refusal. Two readers that disagree on framing are how requests get
// smuggled, so a difference is a finding.
#include "fuzz/fuzz_targets.h"

#include "devserver/http_request_parser.h"

#include <QList>

#include <cstdio>
#include <cstdlib>

namespace quorvel::fuzz {
namespace {

using namespace quorvel::devserver;

struct Reading {
    QList<QByteArray> requests; // method, path, query, body of each request, in order
    int refusal = 0;

    bool operator==(const Reading &) const = default;
};

QByteArray shapeOf(const HttpRequest &request)
{
    return request.method + ' ' + request.path.toUtf8() + '?' + request.query.toString().toUtf8() + ' ' +
           QByteArray::number(request.headers.size()) + '\n' + request.body;
}

Reading read(QByteArrayView stream, qsizetype piece)
{
    HttpRequestParser parser(HttpLimits{.maxRequestLineBytes = 512, .maxHeaderBytes = 2048, .maxHeaderCount = 16},
                             [](const HttpRequest &) { return qint64(4096); });
    Reading reading;
    for (qsizetype at = 0; at < stream.size() && reading.refusal == 0;) {
        const qsizetype size = qMin(piece, stream.size() - at);
        HttpRequestParser::Step step = parser.feed(stream.sliced(at, size));
        at += size;
        while (step == HttpRequestParser::Step::requestReady) {
            reading.requests.append(shapeOf(parser.takeRequest()));
            step = parser.feed({});
        }
        if (step == HttpRequestParser::Step::failed) {
            reading.refusal = parser.errorStatus();
            if (parser.feed("GET / HTTP/1.1\r\n\r\n") != HttpRequestParser::Step::failed) {
                std::fprintf(stderr, "the reader went on after refusing the stream\n");
                std::abort();
            }
        }
    }
    return reading;
}

void runHttpRequest(QByteArrayView input)
{
    if (input.isEmpty()) {
        return;
    }
    const qsizetype piece = 1 + static_cast<unsigned char>(input.front()) % 17;
    const QByteArrayView stream = input.sliced(1);
    if (read(stream, stream.size() + 1) != read(stream, piece)) {
        std::fprintf(stderr, "the stream reads differently when it arrives in pieces of %lld bytes\n",
                     static_cast<long long>(piece));
        std::abort();
    }
}

} // namespace

const FuzzTarget kHttpRequest{"http_request", runHttpRequest, nullptr};

} // namespace quorvel::fuzz
