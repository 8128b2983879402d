// What a 32-bit kernel image needs beyond the kernel's own exports, built only into the images:
// the memory and string routines the compiler and <cstring> call, the 64-bit division helpers the
// compiler emits for `/` and `%` on 64-bit values, and the processor services that hal.h declares
// (CPUID and the time-stamp counter are instructions, not imports). The pure-virtual handler is
// driver code (driver/core/runtime_support.cpp), shared with the host build.
//
// The image imports nothing from a C runtime: these are the only definitions of these names it
// has. This file is compiled without builtins, so the compiler cannot turn a loop here back into
// a call of the routine being defined.
#include <cstddef>
#include <cstdint>

#include "divide64.h"
#include "hal.h"

extern "C" {

// Block moves with the string instructions: fast on every processor of the target, and small.
void* memcpy(void* destination, const void* source, size_t count) {
  void* result = destination;
  __asm__ volatile("rep movsb" : "+D"(destination), "+S"(source), "+c"(count) : : "memory");
  return result;
}

void* memset(void* destination, int value, size_t count) {
  void* result = destination;
  __asm__ volatile("rep stosb" : "+D"(destination), "+c"(count) : "a"(value) : "memory");
  return result;
}

// Overlapping moves copy backwards when the destination lies above the source.
void* memmove(void* destination, const void* source, size_t count) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  if (to <= from || to >= from + count) return memcpy(destination, source, count);
  while (count != 0) {
    --count;
    to[count] = from[count];
  }
  return destination;
}

int memcmp(const void* first, const void* second, size_t count) {
  const auto* a = static_cast<const unsigned char*>(first);
  const auto* b = static_cast<const unsigned char*>(second);
  for (size_t index = 0; index < count; ++index) {
    if (a[index] != b[index]) return a[index] < b[index] ? -1 : 1;
  }
  return 0;
}

int strncmp(const char* first, const char* second, size_t count) {
  for (size_t index = 0; index < count; ++index) {
    const auto a = static_cast<unsigned char>(first[index]);
    const auto b = static_cast<unsigned char>(second[index]);
    if (a != b) return a < b ? -1 : 1;
    if (a == 0) return 0;
  }
  return 0;
}

int strcmp(const char* first, const char* second) { return strncmp(first, second, SIZE_MAX); }

// The helpers' names and argument order are the compiler's (libgcc's) for 32-bit x86.
uint64_t __udivdi3(uint64_t dividend, uint64_t divisor) {
  return kernel_runtime::DivideUnsigned64(dividend, divisor).quotient;
}
uint64_t __umoddi3(uint64_t dividend, uint64_t divisor) {
  return kernel_runtime::DivideUnsigned64(dividend, divisor).remainder;
}
int64_t __divdi3(int64_t dividend, int64_t divisor) {
  return kernel_runtime::DivideSigned64(dividend, divisor);
}
int64_t __moddi3(int64_t dividend, int64_t divisor) {
  return kernel_runtime::RemainderSigned64(dividend, divisor);
}

VOID NTAPI QueryCpuid(ULONG leaf, ULONG registers[4]) {
  __asm__ volatile("cpuid"
                   : "=a"(registers[0]), "=b"(registers[1]), "=c"(registers[2]), "=d"(registers[3])
                   : "a"(leaf), "c"(0));
}

ULONGLONG NTAPI ReadTimeStampCounter() {
  ULONG low, high;
  __asm__ volatile("rdtsc" : "=a"(low), "=d"(high));
  return (static_cast<ULONGLONG>(high) << 32) | low;
}

}  // extern "C"
