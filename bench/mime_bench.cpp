// MIME throughput: parsing a 25 MB message with one Base64 attachment, parsing 1000 alternative messages of 6 KB,
// building a message with a 20 MB attachment.

#include "bench/side_by_side/mime_corpus.h"
#include "quorvel/mail_format/mime_builder.h"
#include "quorvel/mail_format/mime_parser.h"

#include <benchmark/benchmark.h>

namespace {

using namespace quorvel;
using namespace quorvel::bench::mime_corpus;

void BM_ParseLargeMessage(benchmark::State &state)
{
    // The reference is to a static that the first call builds, so taking it ahead of the loop
    // keeps the building of the message out of the measured time.
    const QByteArray &message = largeMessage();
    for (auto _ : state) {
        // The result dies at the end of each iteration, so freeing it is timed along with the
        // parse.
        ParsedMessage parsed = parseMessage(message);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(state.iterations() * message.size());
}
BENCHMARK(BM_ParseLargeMessage)->Unit(benchmark::kMillisecond);

void BM_ParseSmallMessages(benchmark::State &state)
{
    const QList<QByteArray> messages = smallMessages();
    qint64 bytes = 0;
    // One iteration goes through the whole list, so the bytes of one pass are summed here and
    // multiplied by the iteration count below.
    for (const QByteArray &m : messages) bytes += m.size();
    for (auto _ : state) {
        for (const QByteArray &m : messages) {
            ParsedMessage parsed = parseMessage(m);
            benchmark::DoNotOptimize(parsed);
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetLabel("1000 messages per iteration");
}
BENCHMARK(BM_ParseSmallMessages)->Unit(benchmark::kMillisecond);

void BM_BuildMessageWithLargeAttachment(benchmark::State &state)
{
    OutgoingMessage message;
    message.from = {QStringLiteral("Jörg Müller"), QStringLiteral("joerg@example.test")};
    message.to = {{QStringLiteral("Ann"), QStringLiteral("ann@example.test")}};
    message.subject = QStringLiteral("Die Datei");
    message.body = QStringLiteral("Hallo,\nhier ist die Datei.\n");
    message.attachments = {{QStringLiteral("data.bin"), QStringLiteral("application/octet-stream"), randomBytes(20 * 1024 * 1024)}};
    qint64 size = 0;
    for (auto _ : state) {
        const QByteArray built = buildMessage(message);
        // Taken from the finished message, so the rate counts the bytes produced and not the
        // 20,971,520 bytes of the attachment; the size of the last pass stands in for every pass.
        size = built.size();
        benchmark::DoNotOptimize(built.data());
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_BuildMessageWithLargeAttachment)->Unit(benchmark::kMillisecond);

} // namespace
