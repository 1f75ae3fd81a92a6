// Internal to the Targa library: the byte buffer that holds a TargaImage's
// file data, pixels and colour map. It appears in this header only because
// TargaImage holds such buffers; nothing here is for users.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace targa::detail {

// Frees what the library's allocator gave; it takes its buffers from
// posix_memalign, so std::free releases them.
struct BufferFree {
  void operator()(std::uint8_t* bytes) const noexcept { std::free(bytes); }
};

using Buffer = std::unique_ptr<std::uint8_t[], BufferFree>;

}  // namespace targa::detail
