// Fixed-width integers of stored layouts (element files and the records of
// other processes) as bytes, and bytes back as integers.
//
// Byte order: every fixed-width integer is stored least-significant byte
// first. Values are built and split with shifts; the compiler folds them into
// single loads and stores, and the result does not depend on the host's order
// or on the alignment of the bytes.
//
// Two forms:
// - load_* / store_* work on a pointer the caller has already checked: the
//   whole field lies inside a buffer whose size is known to be large enough
//   (a fixed-size array, or a span checked once against a layout's length).
// - get_*_at / put_*_at take a span and an offset, look only at bytes inside
//   the span, and return false without reading or writing anything when the
//   field would pass its end. Use them on anything whose size came from
//   outside (a file, a length field, a fuzzer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vurn {

// ---- Unchecked: p[0 .. width-1] must exist. --------------------------------

constexpr std::uint8_t load_u8(const std::byte* p) { return std::to_integer<std::uint8_t>(p[0]); }

constexpr std::uint16_t load_le16(const std::byte* p) {
  return static_cast<std::uint16_t>(std::to_integer<std::uint16_t>(p[0]) |
                                    std::to_integer<std::uint16_t>(p[1]) << 8);
}

constexpr std::uint32_t load_le32(const std::byte* p) {
  return std::to_integer<std::uint32_t>(p[0]) | std::to_integer<std::uint32_t>(p[1]) << 8 |
         std::to_integer<std::uint32_t>(p[2]) << 16 | std::to_integer<std::uint32_t>(p[3]) << 24;
}

constexpr std::uint64_t load_le64(const std::byte* p) {
  return static_cast<std::uint64_t>(load_le32(p)) |
         static_cast<std::uint64_t>(load_le32(p + 4)) << 32;
}

constexpr void store_u8(std::byte* p, std::uint8_t v) { p[0] = static_cast<std::byte>(v); }

constexpr void store_le16(std::byte* p, std::uint16_t v) {
  p[0] = static_cast<std::byte>(v & 0xFF);
  p[1] = static_cast<std::byte>(v >> 8);
}

constexpr void store_le32(std::byte* p, std::uint32_t v) {
  p[0] = static_cast<std::byte>(v & 0xFF);
  p[1] = static_cast<std::byte>((v >> 8) & 0xFF);
  p[2] = static_cast<std::byte>((v >> 16) & 0xFF);
  p[3] = static_cast<std::byte>(v >> 24);
}

constexpr void store_le64(std::byte* p, std::uint64_t v) {
  store_le32(p, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
  store_le32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// ---- Checked: false, and nothing touched, when the field passes the end. ---

namespace coding_detail {
constexpr bool fits(std::size_t size, std::size_t offset, std::size_t width) {
  return offset <= size && width <= size - offset;
}
}  // namespace coding_detail

[[nodiscard]] constexpr bool get_u8_at(std::span<const std::byte> in, std::size_t offset,
                                       std::uint8_t& value) {
  if (!coding_detail::fits(in.size(), offset, 1)) return false;
  value = load_u8(in.data() + offset);
  return true;
}

[[nodiscard]] constexpr bool get_le16_at(std::span<const std::byte> in, std::size_t offset,
                                         std::uint16_t& value) {
  if (!coding_detail::fits(in.size(), offset, 2)) return false;
  value = load_le16(in.data() + offset);
  return true;
}

[[nodiscard]] constexpr bool get_le32_at(std::span<const std::byte> in, std::size_t offset,
                                         std::uint32_t& value) {
  if (!coding_detail::fits(in.size(), offset, 4)) return false;
  value = load_le32(in.data() + offset);
  return true;
}

[[nodiscard]] constexpr bool get_le64_at(std::span<const std::byte> in, std::size_t offset,
                                         std::uint64_t& value) {
  if (!coding_detail::fits(in.size(), offset, 8)) return false;
  value = load_le64(in.data() + offset);
  return true;
}

[[nodiscard]] constexpr bool put_u8_at(std::span<std::byte> out, std::size_t offset,
                                       std::uint8_t value) {
  if (!coding_detail::fits(out.size(), offset, 1)) return false;
  store_u8(out.data() + offset, value);
  return true;
}

[[nodiscard]] constexpr bool put_le16_at(std::span<std::byte> out, std::size_t offset,
                                         std::uint16_t value) {
  if (!coding_detail::fits(out.size(), offset, 2)) return false;
  store_le16(out.data() + offset, value);
  return true;
}

[[nodiscard]] constexpr bool put_le32_at(std::span<std::byte> out, std::size_t offset,
                                         std::uint32_t value) {
  if (!coding_detail::fits(out.size(), offset, 4)) return false;
  store_le32(out.data() + offset, value);
  return true;
}

[[nodiscard]] constexpr bool put_le64_at(std::span<std::byte> out, std::size_t offset,
                                         std::uint64_t value) {
  if (!coding_detail::fits(out.size(), offset, 8)) return false;
  store_le64(out.data() + offset, value);
  return true;
}

// A view of raw bytes from the host (read(2) buffers, char arrays) as bytes.
inline std::span<const std::byte> byte_view(const void* data, std::size_t size) {
  return {static_cast<const std::byte*>(data), size};
}
inline std::span<std::byte> byte_view(void* data, std::size_t size) {
  return {static_cast<std::byte*>(data), size};
}

}  // namespace vurn
