// A growable run of bytes over malloc, realloc and free. Running out of memory
// is an ordinary false result, never an exception, so code built without the
// exception runtime can hold text of any length.
#ifndef SETUPAID_BYTE_BUFFER_H
#define SETUPAID_BYTE_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace setupaid {

struct ByteBuffer {
  ByteBuffer() noexcept = default;
  ~ByteBuffer() { std::free(bytes_); }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // The bytes held; null while nothing was ever reserved.
  char* data() noexcept { return bytes_; }
  const char* data() const noexcept { return bytes_; }
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::string_view view() const noexcept { return std::string_view(bytes_, size_); }

  // Makes room for capacity bytes in all. Returns false, keeping the bytes,
  // when no memory is left.
  bool reserve(size_t capacity) noexcept {
    if (capacity <= capacity_) return true;
    void* grown = std::realloc(bytes_, capacity);
    if (!grown) return false;
    bytes_ = static_cast<char*>(grown);
    capacity_ = capacity;
    return true;
  }

  // Adds count bytes at the end, growing by half again at least so that many
  // small appends stay cheap. Returns false, keeping the bytes, when no memory
  // is left.
  bool append(const char* from, size_t count) noexcept {
    if (count == 0) return true;
    if (count > SIZE_MAX - size_) return false;
    const size_t needed = size_ + count;
    if (needed > capacity_) {
      const size_t step = capacity_ / 2;
      const size_t grown = capacity_ <= SIZE_MAX - step ? capacity_ + step : SIZE_MAX;
      if (!reserve(needed > grown ? needed : grown) && !reserve(needed)) return false;
    }
    std::memcpy(bytes_ + size_, from, count);
    size_ = needed;
    return true;
  }

  // Holds exactly the count bytes at from. Returns false when no memory is
  // left (the old bytes are gone then).
  bool assign(const char* from, size_t count) noexcept {
    size_ = 0;
    return append(from, count);
  }

  // Holds count bytes; those past the old size are unset. Returns false,
  // keeping the bytes, when no memory is left.
  bool resize(size_t count) noexcept {
    if (!reserve(count)) return false;
    size_ = count;
    return true;
  }

  // Empties the buffer and keeps its memory.
  void clear() noexcept { size_ = 0; }

 private:
  char* bytes_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace setupaid

#endif  // SETUPAID_BYTE_BUFFER_H
