// The circular code against zxing-cpp reading a QR code of the same geometry, on the same pictures: the clean
// 720-pixel raster and photo-like pictures (see tests/support/visual_code_photo.h). Runs are interleaved and each
// figure is the median wall time per reading. One line per comparison: name, project ms, peer ms, ratio (project /
// peer; below 1 is faster). A reading that fails is marked after the line, since a fast failure is no win.
//
//   visual-code-peer-bench [REPEATS] [--dump DIR] [--only PREFIX]
//   (--dump: only write each case's two pictures as PGM; --only: only the cases whose name starts with PREFIX)

#include "tests/support/visual_code_photo.h"
#include "vorn_visual_code/src/visual_code_decoder.h"
#include "vorn_visual_code/src/visual_code_encoder.h"
#include "vorn_visual_code/src/visual_code_format.h"
#include "vorn_visual_code/src/visual_code_raster.h"

#ifdef QUORVEL_HAVE_ZXING
#define ZX_USE_UTF8 1 // text() as UTF-8
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <ZXing/ReadBarcode.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <cmath>
#include <string>
#include <vector>

using namespace vorn::code;
using quorvel::test::PhotoShape;

namespace {

struct Case {
    std::string name;
    GrayImage code; // the circular code's picture
    GrayImage peer; // the QR's picture
};

// Wall time: what the person holding the picture up waits. Both readers run on this one thread, interleaved, so a
// busy moment of the machine falls on both alike, and the median drops the odd outlier.
double wallMilliseconds()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double millisecondsOf(const std::function<bool()> &run, bool &ok)
{
    const double start = wallMilliseconds();
    ok = run();
    return wallMilliseconds() - start;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void writePgm(const std::string &path, const GrayImage &picture)
{
    if (FILE *file = std::fopen(path.c_str(), "wb")) {
        std::fprintf(file, "P5\n%d %d\n255\n", picture.width, picture.height);
        std::fwrite(picture.pixels.data(), 1, picture.pixels.size(), file);
        std::fclose(file);
    }
}

bool decodeProject(const GrayImage &picture, const std::vector<std::uint8_t> &expected)
{
    // A fresh encoder and decoder per reading, as the capture worker makes them.
    const VisualCodeEncoder encoder;
    VisualCodeDecoder decoder(encoder, buildSlots());
    const auto result = decoder.decodeImageDetailed(picture);
    return result.payload && *result.payload == expected;
}

#ifdef QUORVEL_HAVE_ZXING
// The QR text: the payload's 77 bytes as printable characters, so the symbol carries 77 bytes in byte mode.
std::string peerText(const std::vector<std::uint8_t> &payload)
{
    std::string text;
    for (std::uint8_t b : payload) {
        text.push_back(static_cast<char>('a' + b % 26));
    }
    return text;
}

// The QR drawn on a 720-pixel square with its symbol as wide as the circular code's outer ring of dots, with a
// Reed-Solomon share close to the circular code's (24 of 101 bytes: level Q).
GrayImage peerPicture(const std::string &text)
{
    const ZXing::BitMatrix matrix = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setEccLevel(5).setMargin(0).encode(text, 1, 1);
    const int side = VisualCodeRaster::kSize;
    const double symbol = 2 * 0.95 * VisualCodeRaster::kScaleRadius + 12;
    const double module = symbol / matrix.width();
    const double origin = (side - symbol) / 2;
    GrayImage out(side, side, 255);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const int mx = static_cast<int>(std::floor((x + 0.5 - origin) / module));
            const int my = static_cast<int>(std::floor((y + 0.5 - origin) / module));
            if (mx >= 0 && my >= 0 && mx < matrix.width() && my < matrix.height() && matrix.get(mx, my)) {
                out.at(x, y) = 0;
            }
        }
    }
    return out;
}

bool decodePeer(const GrayImage &picture, const std::string &expected)
{
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const auto result = ZXing::ReadBarcode({picture.pixels.data(), picture.width, picture.height, ZXing::ImageFormat::Lum}, hints);
    return result.isValid() && result.text() == expected;
}
#endif

} // namespace

int main(int argc, char **argv)
{
    int repeats = 7;
    std::string dump, only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dump" && i + 1 < argc) {
            dump = argv[++i];
        } else if (arg == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else {
            repeats = std::max(1, std::atoi(arg.c_str()));
        }
    }
    const auto payload = quorvel::test::photoPayload(1);
    const GrayImage raster = VisualCodeRaster::draw(VisualCodeEncoder().encodeToBits(payload));
#ifdef QUORVEL_HAVE_ZXING
    const std::string text = peerText(payload);
    const GrayImage qr = peerPicture(text);
#else
    const GrayImage qr = raster;
    std::printf("# zxing-cpp was not found at configure time (libzxing-dev): peer columns are empty\n");
#endif

    std::vector<Case> cases;
    cases.push_back({"visual_code/clean_720", raster, qr});
    struct PhotoSize {
        const char *name;
        int width, height, scaledTo;
    };
    for (const PhotoSize size : {PhotoSize{"3000x2000", 3000, 2000, 0}, PhotoSize{"3000x2000_to_1400", 3000, 2000, 1400},
                                 PhotoSize{"4000x3000", 4000, 3000, 0}}) {
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            PhotoShape shape;
            shape.width = size.width;
            shape.height = size.height;
            shape.blurPixels = size.width / 1400.0;
            GrayImage code = quorvel::test::renderPhoto(raster, shape, seed);
            GrayImage peer = quorvel::test::renderPhoto(qr, shape, seed);
            if (size.scaledTo) {
                const int h = static_cast<int>(std::lround(double(size.height) * size.scaledTo / size.width));
                code = scaleGray(code, size.scaledTo, h);
                peer = scaleGray(peer, size.scaledTo, h);
            }
            cases.push_back({"visual_code/photo_" + std::string(size.name) + "_seed" + std::to_string(seed),
                             std::move(code), std::move(peer)});
        }
    }

    if (!dump.empty()) {
        for (const Case &c : cases) {
            const std::string base = dump + "/" + c.name.substr(c.name.find('/') + 1);
            writePgm(base + ".pgm", c.code);
            writePgm(base + "_qr.pgm", c.peer);
        }
        return 0;
    }
    std::printf("%-44s %12s %12s %8s\n", "# name", "project_ms", "peer_ms", "ratio");
    for (const Case &c : cases) {
        if (c.name.rfind(only, 0) != 0) {
            continue;
        }
        std::vector<double> ours, theirs;
        bool oursOk = true, theirsOk = true;
        for (int i = 0; i < repeats; ++i) {
            bool ok = false;
            ours.push_back(millisecondsOf([&] { return decodeProject(c.code, payload); }, ok));
            oursOk = oursOk && ok;
#ifdef QUORVEL_HAVE_ZXING
            theirs.push_back(millisecondsOf([&] { return decodePeer(c.peer, text); }, ok));
            theirsOk = theirsOk && ok;
#endif
        }
        const double project = median(ours), peer = median(theirs);
        std::string note;
        if (!oursOk) note += "  (project did not read it)";
        if (!theirsOk) note += "  (peer did not read it)";
        std::printf("%-44s %12.2f %12.2f %8.2f%s\n", c.name.c_str(), project, peer, peer > 0 ? project / peer : 0.0,
                    note.c_str());
        std::fflush(stdout);
    }
    return 0;
}
