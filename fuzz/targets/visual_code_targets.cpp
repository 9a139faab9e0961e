// A camera or a picture file shows the decoder anything; Reed-Solomon then judges every reading it makes.
// Pictures stay small (8 to 160 pixels a side) so a run makes many of them; the decoder's work grows with the area.
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"

#include "vorn_visual_code/qt/visual_code_image.h"
#include "vorn_visual_code/src/reed_solomon.h"
#include "vorn_visual_code/src/visual_code_decoder.h"
#include "vorn_visual_code/src/visual_code_encoder.h"
#include "vorn_visual_code/src/visual_code_format.h"
#include "vorn_visual_code/src/visual_code_raster.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace quorvel::fuzz {
namespace {

using namespace vorn::code;

constexpr int kMinSide = 8;
constexpr int kMaxSide = 160;

/// Input: width byte, height byte, then the pixels row by row; missing pixels are white paper.
GrayImage pictureOf(QByteArrayView input)
{
    InputReader reader(input);
    const int width = kMinSide + reader.byte() % (kMaxSide - kMinSide + 1);
    const int height = kMinSide + reader.byte() % (kMaxSide - kMinSide + 1);
    GrayImage picture(width, height, 255);
    const QByteArrayView pixels = reader.rest();
    std::copy_n(pixels.data(), std::min<std::size_t>(pixels.size(), picture.pixels.size()), picture.pixels.begin());
    return picture;
}

QByteArray inputOf(const GrayImage &picture)
{
    QByteArray bytes;
    bytes.append(char(picture.width - kMinSide));
    bytes.append(char(picture.height - kMinSide));
    bytes.append(reinterpret_cast<const char *>(picture.pixels.data()), qsizetype(picture.pixels.size()));
    return bytes;
}

void runDecoder(QByteArrayView input)
{
    static const VisualCodeEncoder encoder;
    // A noise picture holds many marker-like shapes, and the reading tries them until its time is up: with the
    // full second, the fuzzer would run one input per second. The faults it looks for sit in the paths, not in how
    // long they are followed.
    static VisualCodeDecoder decoder(encoder, buildSlots());
    decoder.setTimeBudget(std::chrono::milliseconds(40));
    // One reading of the picture as it is. The whole-picture path repeats it for two crops and four quarter turns,
    // eight times the work without other code paths; each reading normalises to 1200 x 1200 whatever the size.
    const GrayImage picture = pictureOf(input);
    const VisualCodeDecodeResult result = decoder.decodeLuminanceDetailed(picture.pixels, picture.width, picture.height);
    if (result.payload && result.payload->size() != kPayloadBytes) {
        std::fprintf(stderr, "decoder returned %zu bytes\n", result.payload->size());
        std::abort();
    }
}

GrayImage fitted(const GrayImage &picture, int maxSide)
{
    const int longest = std::max(picture.width, picture.height);
    const double scale = double(maxSide) / longest;
    return scaleGray(picture, std::max(kMinSide, int(picture.width * scale)), std::max(kMinSide, int(picture.height * scale)));
}

void writeDecoderSeeds(const QString &dir)
{
    const VisualCodeEncoder encoder;
    std::vector<std::uint8_t> payload(kPayloadBytes);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = std::uint8_t(i * 37 + 11);
    }
    payload[0] = 0x11;
    const GrayImage code = VisualCodeRaster::draw(encoder.encodeToBits(payload));
    for (const int side : {64, 96, 128, 160}) {
        writeSeed(dir, QStringLiteral("raster-%1").arg(side), inputOf(fitted(code, side)));
    }
    writeSeed(dir, QStringLiteral("raster-turned-96"), inputOf(rotateGray(fitted(code, 96), 1)));
    // The decoder's own test pictures, made small.
    const QDir pictures(QStringLiteral(QUORVEL_SOURCE_DIR "/tests/visual_code/data"));
    for (const QString &name : pictures.entryList({QStringLiteral("*.png"), QStringLiteral("*.jpg")}, QDir::Files)) {
        QFile file(pictures.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        if (const std::optional<GrayImage> picture = readPictureGray(file.readAll()); picture && !picture->isEmpty()) {
            writeSeed(dir, QStringLiteral("picture-") + name, inputOf(fitted(*picture, 128)));
        }
    }
}

/// Input: a mode byte. Even: the rest is a codeword to decode as it is. Odd: the rest is a message (up to 231
/// bytes, at least one) that is encoded, then damaged at up to 12 places read from its first bytes; it must decode back exactly.
void runReedSolomon(QByteArrayView input)
{
    static const ReedSolomon codec;
    InputReader reader(input);
    const std::uint8_t mode = reader.byte();
    if (mode % 2 == 0) {
        const QByteArrayView codeword = reader.take(ReedSolomon::kMaxCodewordBytes + 8);
        (void)codec.decode(std::span(reinterpret_cast<const std::uint8_t *>(codeword.data()), codeword.size()));
        return;
    }
    const int damage = (mode >> 1) % (ReedSolomon::kParitySymbols / 2 + 1);
    std::vector<std::pair<std::uint8_t, std::uint8_t>> errors; // position seed, xor value
    for (int i = 0; i < damage; ++i) {
        const std::uint8_t position = reader.byte();
        errors.emplace_back(position, reader.byte());
    }
    const QByteArrayView rest = reader.take(ReedSolomon::kMaxCodewordBytes - ReedSolomon::kParitySymbols);
    if (rest.isEmpty()) {
        return; // a codeword of parity alone is refused by design: the code always carries a message
    }
    const std::vector<std::uint8_t> message(rest.begin(), rest.end());
    std::vector<std::uint8_t> codeword = codec.encode(message);
    std::set<std::size_t> damaged;
    for (const auto &[position, value] : errors) {
        const std::size_t at = position % codeword.size();
        if (value != 0 && damaged.insert(at).second) {
            codeword[at] ^= value;
        }
    }
    const std::optional<std::vector<std::uint8_t>> decoded = codec.decode(codeword);
    if (!decoded || *decoded != message) {
        std::fprintf(stderr, "Reed-Solomon lost a message of %zu bytes with %zu damaged bytes\n", message.size(),
                     damaged.size());
        std::abort();
    }
}

} // namespace

const FuzzTarget kVisualCode{"visual_code", runDecoder, writeDecoderSeeds};
const FuzzTarget kReedSolomon{"reed_solomon", runReedSolomon, nullptr};

} // namespace quorvel::fuzz
