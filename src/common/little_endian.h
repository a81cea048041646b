// Little-endian fields of the binary formats (BIFF records, compound-file sectors, encryption
// headers): every multi-byte integer there is stored least significant byte first, whatever the
// machine's own order.
//
// Invariant: callers check that the field lies inside the bytes; these helpers do not.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tablinor::little_endian {

inline std::uint16_t get16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}
inline std::uint32_t get32(std::string_view s, std::size_t at) {
  return get16(s, at) | (std::uint32_t{get16(s, at + 2)} << 16);
}
inline std::uint64_t get64(std::string_view s, std::size_t at) {
  return get32(s, at) | (std::uint64_t{get32(s, at + 4)} << 32);
}
// An IEEE 754 double (Xnum in MS-XLS).
inline double getDouble(std::string_view s, std::size_t at) { return std::bit_cast<double>(get64(s, at)); }

// The put functions overwrite bytes already there; the lower 16 (32) bits of `v` are stored.
inline void put16(std::string& s, std::size_t at, std::uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, std::size_t at, std::uint32_t v) {
  put16(s, at, v & 0xFFFF);
  put16(s, at + 2, v >> 16);
}
inline void put64(std::string& s, std::size_t at, std::uint64_t v) {
  put32(s, at, static_cast<std::uint32_t>(v & 0xFFFFFFFF));
  put32(s, at + 4, static_cast<std::uint32_t>(v >> 32));
}

inline void append16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void append32(std::string& s, std::uint32_t v) {
  append16(s, v & 0xFFFF);
  append16(s, v >> 16);
}

}  // namespace tablinor::little_endian
