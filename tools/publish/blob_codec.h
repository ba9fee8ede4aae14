// The blob the publisher stores for a chunk. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace publish {

// libdeflate level for chunk blobs, chosen by measurement (bench/README.md).
inline constexpr int kDeflateLevel = 5;

// The chunk's blob: manifest::EncodeBlob at kDeflateLevel (type 1 when that
// is smaller, else type 0), except that a chunk whose samples don't compress
// at all is stored as type 0 without trying: already-compressed game data
// (audio, video, packed textures) would cost the most time for nothing.
std::string MakeBlob(std::string_view chunk);

// True when evenly spread samples of `chunk` don't shrink under fast DEFLATE.
bool LooksIncompressible(std::string_view chunk);

}  // namespace publish
