// Memory for the arrays of a few bytes a pixel, which are written through
// as soon as they are made: in 2 MiB pages where the system has them, as a
// fault for every 4 KiB page takes longer than writing the page.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace pw::tracer {

template <typename T>
struct HugePages {
  using value_type = T;
  static constexpr std::size_t kPage = std::size_t(2) << 20;

  HugePages() = default;
  template <typename U>
  HugePages(const HugePages<U>&) {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kPage) return std::allocator<T>().allocate(n);
    // Aligned to a large page, so that all of it can be in large pages.
    const std::size_t length = rounded(bytes);
    void* got = ::mmap(nullptr, length + kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (got == MAP_FAILED) throw std::bad_alloc();
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(got);
    const std::uintptr_t aligned = (start + kPage - 1) & ~std::uintptr_t(kPage - 1);
    if (aligned > start) ::munmap(got, aligned - start);
    if (const std::size_t after = kPage - (aligned - start); after > 0)
      ::munmap(reinterpret_cast<void*>(aligned + length), after);
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);  // only advice: may be refused
    return reinterpret_cast<T*>(aligned);
  }
  void deallocate(T* p, std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kPage)
      std::allocator<T>().deallocate(p, n);
    else
      ::munmap(p, rounded(bytes));
  }
  bool operator==(const HugePages&) const { return true; }

 private:
  static std::size_t rounded(std::size_t bytes) { return (bytes + kPage - 1) & ~(kPage - 1); }
};

}  // namespace pw::tracer
