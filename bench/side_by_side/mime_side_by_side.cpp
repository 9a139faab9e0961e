// MIME parsing side by side with GMime over the same bytes in one process: the large message, 1000 small messages
// and the hostile shapes. Both sides do the same work: the header fields a mail list shows (addresses, subject,
// date, identifiers) and every leaf's content with its transfer encoding undone, text parts as text.
// Times are wall time, medians of interleaved runs.
// Usage: mime-side-by-side [rounds] [name filter] [project|peer]

#include "bench/side_by_side/compare.h"
#include "bench/side_by_side/mime_corpus.h"
#include "quorvel/mail_format/mime_parser.h"

#include <gmime/gmime.h>

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using namespace quorvel;
using namespace quorvel::bench;

// Called by g_mime_message_foreach for each object in the tree; the sink is the running total of
// gmimeParse. Multiparts are passed over, since their leaves are visited on their own.
void visitPart(GMimeObject * /*parent*/, GMimeObject *part, gpointer sink)
{
    auto *total = static_cast<gsize *>(sink);
    if (!GMIME_IS_PART(part)) return;
    if (const char *name = g_mime_part_get_filename(GMIME_PART(part))) *total += strlen(name);
    if (GMIME_IS_TEXT_PART(part)) {
        char *text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
        if (text) *total += strlen(text);
        g_free(text);
        // Leaving here keeps a text part from being decoded a second time as raw content.
        return;
    }
    // The content still belongs to the part, so only the memory stream made below is released.
    GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(part));
    if (!content) return;
    GMimeStream *out = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(content, out);
    *total += GMIME_STREAM_MEM(out)->buffer->len;
    g_object_unref(out);
}

// The list belongs to the message and must not be freed here.
gsize addressCount(GMimeMessage *message, GMimeAddressType type)
{
    InternetAddressList *list = g_mime_message_get_addresses(message, type);
    return list ? gsize(internet_address_list_length(list)) : 0;
}

// The same work as parseMessage, through GMime. The input is wrapped without a copy.
gsize gmimeParse(GByteArray *bytes)
{
    GMimeStream *stream = g_mime_stream_mem_new_with_byte_array(bytes);
    // The stream must leave the byte array alone: the same array is parsed again in every round,
    // and compareMessages releases it after the last one.
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage *message = g_mime_parser_construct_message(parser, nullptr);
    gsize total = 0;
    if (message) {
        total += addressCount(message, GMIME_ADDRESS_TYPE_FROM) + addressCount(message, GMIME_ADDRESS_TYPE_TO) +
                 addressCount(message, GMIME_ADDRESS_TYPE_CC) + addressCount(message, GMIME_ADDRESS_TYPE_REPLY_TO);
        if (const char *subject = g_mime_message_get_subject(message)) total += strlen(subject);
        if (GDateTime *date = g_mime_message_get_date(message)) total += gsize(g_date_time_get_second(date));
        if (const char *id = g_mime_message_get_message_id(message)) total += strlen(id);
        // This is the raw header text, so the identifiers are parsed here to match the work of the
        // project's parser; the parsed list is owned here and has to be freed.
        if (const char *refs = g_mime_object_get_header(GMIME_OBJECT(message), "References")) {
            GMimeReferences *parsed = g_mime_references_parse(nullptr, refs);
            if (parsed) {
                total += gsize(g_mime_references_length(parsed));
                g_mime_references_free(parsed);
            }
        }
        g_mime_message_foreach(message, visitPart, &total);
        g_object_unref(message);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    return total;
}

// The total only makes the results count as used. It need not equal that of gmimeParse, which also
// adds the seconds of the date, for example.
gsize projectParse(const QByteArray &bytes)
{
    const ParsedMessage parsed = parseMessage(bytes);
    gsize total = gsize(parsed.from.size() + parsed.to.size() + parsed.cc.size() + parsed.replyTo.size() +
                        parsed.subject.size() + parsed.text.size() + parsed.html.size() + parsed.references.size());
    for (const MailAttachment &a : parsed.attachments) total += gsize(a.data.size() + a.filename.size());
    return total;
}

// The caller owns the returned array and releases it with g_byte_array_unref. Lengths are passed
// as guint, so a message has to stay below 4 GiB.
GByteArray *copyForGMime(const QByteArray &bytes)
{
    GByteArray *array = g_byte_array_sized_new(guint(bytes.size()));
    g_byte_array_append(array, reinterpret_cast<const guint8 *>(bytes.data()), guint(bytes.size()));
    return array;
}

// Being volatile, it has to be written after each parse, so the compiler cannot drop the work as
// unused.
volatile gsize g_sink = 0;

// A part of a comparison's name, matched with strstr: "hostile" picks five of the seven. Null runs
// them all.
const char *g_filter = nullptr;
const char *g_only = nullptr; // "project" or "peer": runs one side only, for a profiler

// The corpus comes as a function so that a comparison ruled out by the filter never spends time or
// memory on building it.
void compareMessages(const char *name, int rounds, const std::function<QList<QByteArray>()> &build)
{
    if (g_filter && !strstr(name, g_filter)) return;
    const QList<QByteArray> messages = build();
    if (g_only) {
        // Any value other than "project" selects the peer. This path has no warm-up and prints no
        // timing line; it just repeats the parse for the given rounds.
        const bool project = strcmp(g_only, "project") == 0;
        std::vector<GByteArray *> peerInput;
        for (const QByteArray &m : messages) peerInput.push_back(copyForGMime(m));
        for (int r = 0; r < rounds; ++r) {
            for (size_t i = 0; i < size_t(messages.size()); ++i) {
                g_sink = g_sink + (project ? projectParse(messages[qsizetype(i)]) : gmimeParse(peerInput[i]));
            }
        }
        for (GByteArray *m : peerInput) g_byte_array_unref(m);
        return;
    }
    // The copies are made before the comparison starts, so the peer's timed runs hold parsing
    // alone.
    std::vector<GByteArray *> peerInput;
    for (const QByteArray &m : messages) peerInput.push_back(copyForGMime(m));
    compareInterleaved(
        name, rounds,
        [&] {
            for (const QByteArray &m : messages) g_sink = g_sink + projectParse(m);
        },
        [&] {
            for (GByteArray *m : peerInput) g_sink = g_sink + gmimeParse(m);
        });
    // Released only now, because the peer's runs read these arrays on every round.
    for (GByteArray *m : peerInput) g_byte_array_unref(m);
}

// An odd count makes the median a time that was really measured: with 11 rounds, the sixth of the
// sorted values.
int g_rounds = 11;

// Runs on the thread that main creates and reads the rounds, filter and side from the globals, so
// these must be set before the thread starts.
void *runAll(void *)
{
    g_mime_init();
    printComparisonHeader("MIME parsing against GMime 3, wall time, medians of interleaved runs");
    compareMessages("mime.large-25MB", g_rounds, [] { return QList<QByteArray>{mime_corpus::largeMessage()}; });
    compareMessages("mime.small-1000x6KB", g_rounds, mime_corpus::smallMessages);
    compareMessages("mime.hostile.long-line", g_rounds, [] { return QList<QByteArray>{mime_corpus::oneLongLine()}; });
    compareMessages("mime.hostile.encoded-words", g_rounds, [] { return QList<QByteArray>{mime_corpus::manyEncodedWords()}; });
    // The lambda is needed for more than the list: a default argument is not part of a function's
    // type, so deepNesting could not be passed by name as a builder without arguments.
    compareMessages("mime.hostile.deep-nesting", g_rounds, [] { return QList<QByteArray>{mime_corpus::deepNesting()}; });
    compareMessages("mime.hostile.tiny-parts", g_rounds, [] { return QList<QByteArray>{mime_corpus::manyTinyParts()}; });
    compareMessages("mime.hostile.addresses", g_rounds, [] { return QList<QByteArray>{mime_corpus::manyAddresses()}; });
    g_mime_shutdown();
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    // Text that is not a number reads as 0 and is raised to one round.
    if (argc > 1) g_rounds = std::max(1, std::atoi(argv[1]));
    if (argc > 2) g_filter = argv[2];
    if (argc > 3) g_only = argv[3];
    // GMime walks nested parts recursively: give both sides a deep stack, in the same thread.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 1 << 30 bytes are 1 GiB of stack.
    pthread_attr_setstacksize(&attr, size_t(1) << 30);
    pthread_t thread;
    if (pthread_create(&thread, &attr, runAll, nullptr) != 0) return 1;
    // Returning from main ends the process, so it has to wait here until every comparison is done.
    pthread_join(thread, nullptr);
    return 0;
}
