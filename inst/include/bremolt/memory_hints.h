// Hints to the hardware and the kernel about memory about to be used. They
// change no result: the code reads and writes the same with or without them.
#ifndef BREMOLT_MEMORY_HINTS_H
#define BREMOLT_MEMORY_HINTS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__GNUC__) || defined(__clang__)
// GCC may drop a call whose only effect is a prefetch (DESIGN.md).
#define BREMOLT_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define BREMOLT_ALWAYS_INLINE inline
#endif

namespace bremolt {
namespace core {
namespace detail {

// Asks for `count` ids about to be read in an order the hardware cannot
// guess: the first, one per 64-byte line (16 ids) and the last, whose line
// the stride can step past. How far ahead each phase asks: DESIGN.md.
BREMOLT_ALWAYS_INLINE void prefetch_ids(const std::uint32_t* ids,
                                        std::size_t count) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(ids);
  for (std::size_t t = 16; t < count; t += 16) __builtin_prefetch(ids + t);
  __builtin_prefetch(ids + count - 1);
#else
  (void)ids;
  (void)count;
#endif
}

// Asks for the line holding `address`, about to be written.
BREMOLT_ALWAYS_INLINE void prefetch_for_writing(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address, 1);
#else
  (void)address;
#endif
}

// Maps the pages of a buffer about to be written (Linux 5.14 and later),
// 64 MiB per call with `between_calls` after each: cheaper than a page fault
// per page on a fresh mapping. Buffers under 32 MiB are skipped, as glibc
// serves them from pages it often has mapped already (DESIGN.md).
template <typename Hook>
void populate_for_writing(double* data, std::size_t count,
                          Hook&& between_calls) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  // glibc's largest threshold for serving an allocation by a fresh mapping.
  constexpr std::size_t kFreshMappingBytes = std::size_t{32} << 20;
  if (count * sizeof(double) < kFreshMappingBytes) return;
  const long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return;
  const std::uintptr_t page = static_cast<std::uintptr_t>(page_size);
  constexpr std::uintptr_t kBytesPerCall = std::uintptr_t{64} << 20;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data);
  std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t last = (start + count * sizeof(double)) / page * page;
  while (first < last) {
    const std::uintptr_t length = std::min(kBytesPerCall, last - first);
    if (madvise(reinterpret_cast<void*>(first), length, MADV_POPULATE_WRITE) !=
        0) {
      return;  // an older kernel, or no memory to map ahead: just write
    }
    first += length;
    between_calls();
  }
#else
  (void)data;
  (void)count;
  (void)between_calls;
#endif
}

}  // namespace detail
}  // namespace core
}  // namespace bremolt

#endif  // BREMOLT_MEMORY_HINTS_H
