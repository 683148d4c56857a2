// What the first bytes of a picture tell about it while it streams in: its width and height
// (PNG, GIF, JPEG, WebP, BMP, ICO), and the SHA-256 of the whole body, computed block by block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vantrel {

struct PictureDimensions {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

enum class DimensionsRead {
  kKnown,     // `dimensions` holds them
  kNeedMore,  // the start seen so far does not reach them yet
  kUnknown,   // a format this reader does not know, or a start it cannot read
};

// Reads the width and height from the start of a picture body. `complete`: no more bytes will
// come (kNeedMore becomes kUnknown).
DimensionsRead ReadPictureDimensions(std::string_view start, bool complete, PictureDimensions& dimensions);

// The bytes of a body's start past which its dimensions count as unknown (a JPEG whose frame
// header comes after a large metadata block).
inline constexpr std::size_t kDimensionBytes = 256 * 1024;

// The SHA-256 of a body given in blocks; lowercase hexadecimal.
class ContentHash {
 public:
  ContentHash();
  ~ContentHash();
  ContentHash(const ContentHash&) = delete;
  ContentHash& operator=(const ContentHash&) = delete;
  void Add(const char* bytes, std::size_t length);
  // Ends the hash and gives it; the object starts over afterwards.
  std::string Finish();
  void Reset();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vantrel
