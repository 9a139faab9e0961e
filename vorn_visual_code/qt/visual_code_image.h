#pragma once
// The code's edge to picture files: reading a photo or screenshot into grey (metadata orientation applied) and
// writing the raster as PNG. Everything else works on grey buffers and knows nothing of Qt.

#include "vorn_visual_code/src/gray_image.h"
#include "vorn_visual_code/src/visual_code_decoder.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>

#include <optional>
#include <vector>

namespace vorn::code {

/// Grey = round(0.299 R + 0.587 G + 0.114 B) per pixel; transparency ignored. An empty picture gives an empty one.
GrayImage toGray8(const QImage &image);

/// The picture in `bytes` (PNG, JPEG and whatever else the image plugins read), turned upright as its metadata
/// says, in grey; nothing when it is not a picture. Pictures larger than 4096 pixels on a side are read scaled
/// down to fit, which the decoder's own 1400-pixel limit makes invisible and which keeps memory bounded.
std::optional<GrayImage> readPictureGray(QByteArrayView bytes);

/// A grey picture as an 8-bit RGB PNG file.
QByteArray encodePng(const GrayImage &image);

/// The 720 x 720 picture of `bits` (see VisualCodeRaster) as an 8-bit RGB PNG file.
QByteArray rasterPng(const std::vector<bool> &bits);

/// Decodes the picture file in `bytes`: stage "no_image" when it is not a picture, otherwise the decoder's result.
/// The elapsed time includes reading the file.
VisualCodeDecodeResult decodeDetailed(VisualCodeDecoder &decoder, QByteArrayView bytes);

} // namespace vorn::code
