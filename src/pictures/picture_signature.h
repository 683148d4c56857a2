// Whether a downloaded body is a picture, told by its first bytes rather than by what the server
// says it is: a login page behind a redirect, a "not found" page answered with 200, a JSON error
// or a body compressed without being asked for are not pictures, whatever their address.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantrel {

enum class PictureSignature {
  kPicture,     // JPEG, PNG, GIF, BMP, WebP, AVIF/HEIF, TIFF, ICO (SVG when asked for)
  kNotPicture,  // anything else
  kNeedMore,    // the bytes so far cannot tell yet
};

// Looks at the start of a body. `complete` says the body has ended (no more bytes will come);
// `svg` lets an XML document whose root element is <svg> count as a picture.
PictureSignature ClassifyPictureStart(std::string_view start, bool complete, bool svg);

// The bytes after which the answer is never kNeedMore.
inline constexpr std::size_t kPictureSignatureBytes = 4096;

}  // namespace vantrel
