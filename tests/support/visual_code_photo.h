#pragma once
// Photo-like pictures of a code for the decoder's tests and benchmarks: the code printed on grey paper, placed
// anywhere in the frame, turned, slightly tilted, under uneven light, blurred, with sensor noise and low contrast.
// Everything follows from the seed, so a picture can be made again exactly.

#include "vorn_visual_code/src/gray_image.h"

#include <cstdint>
#include <vector>

namespace quorvel::test {

struct PhotoShape {
    int width = 1400;
    int height = 933;
    double codeFraction = 1.0 / 3; // the code's square as a share of the picture's short side
    double maxTurnDegrees = 180;   // turned by a random angle within +-this
    double tilt = 0.05;            // corners moved by up to this share of the code's side (perspective)
    double lightFloor = 0.6;       // the darkest corner gets this share of the light
    int ink = 45;                  // printed black
    int paper = 190;               // paper grey in full light
    double blurPixels = 1.5;       // box-blur radius in pixels of the output
    double noise = 5;              // standard deviation of the sensor noise
    bool clutter = true;           // a few dark strokes and patches around the code
};

/// `code` is a square picture of the code on white (the 720 x 720 raster, or a QR drawn to the same geometry).
vorn::code::GrayImage renderPhoto(const vorn::code::GrayImage &code, const PhotoShape &shape, std::uint32_t seed);

/// A picture of pure noise (uniform levels), what a camera pointed at nothing useful comes close to.
vorn::code::GrayImage noisePicture(int width, int height, std::uint32_t seed);

/// The payload used by the photo cases of `seed`: random bytes behind a key-transfer header byte.
std::vector<std::uint8_t> photoPayload(std::uint32_t seed);

} // namespace quorvel::test
