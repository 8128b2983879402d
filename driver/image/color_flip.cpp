// FlipMirror in place, plain and SSE2. Row swaps are memory moves; the SSE2 routine also reverses
// the four-byte groups of packed 16-bit rows sixteen bytes at a time.
#include <emmintrin.h>

#include <cstring>

#include "image/color_kernels.h"

namespace {

// Rejects the call unless the size is allowed, the image exists and height whole rows of rowBytes
// fit in length; on failure the caller returns and leaves the image untouched.
bool FlipFits(ULONG width, ULONG height, UCHAR* image, ULONG length, ULONG rowBytes) {
  return ColorSizeAllowed(width, height) && image != nullptr &&
         static_cast<ULONGLONG>(rowBytes) * height <= length;
}

// Swaps two non-overlapping regions through a 256-byte stack buffer, so rows of any length need no
// allocation; 600 bytes go as 256, 256 and 88.
void SwapBytes(UCHAR* a, UCHAR* b, ULONG count) {
  UCHAR chunk[256];
  while (count > 0) {
    const ULONG step = count < sizeof(chunk) ? count : sizeof(chunk);
    memcpy(chunk, a, step);
    memcpy(a, b, step);
    memcpy(b, chunk, step);
    a += step, b += step, count -= step;
  }
}

void SwapRows(UCHAR* image, ULONG rowBytes, ULONG height) {
  // Row i trades places with row height - 1 - i; the middle row of an odd height stays put.
  for (ULONG i = 0; i < height / 2; ++i) {
    SwapBytes(image + static_cast<SIZE_T>(i) * rowBytes,
              image + static_cast<SIZE_T>(height - 1 - i) * rowBytes, rowBytes);
  }
}

// Group Y0 U Y1 V becomes Y1 U Y0 V: with the groups reversed, the pixels are mirrored too.
ULONG MirrorGroup(ULONG group) {
  // Keeps bytes 1 and 3 (the chroma) and exchanges bytes 0 and 2, the two lumas as memcpy loads
  // them on a little-endian machine.
  return (group & 0xFF00FF00u) | ((group >> 16) & 0xFFu) | ((group & 0xFFu) << 16);
}

void MirrorPackedRowPlain(UCHAR* row, ULONG groups) {
  // Each pass swaps the groups at both ends and mirrors both; an odd count leaves a middle group
  // that is mirrored alone below.
  for (ULONG left = 0; left < groups / 2; ++left) {
    const ULONG right = groups - 1 - left;
    ULONG a, b;
    memcpy(&a, row + left * 4, 4);
    memcpy(&b, row + right * 4, 4);
    a = MirrorGroup(a);
    b = MirrorGroup(b);
    memcpy(row + left * 4, &b, 4);
    memcpy(row + right * 4, &a, 4);
  }
  if (groups % 2 != 0) {
    UCHAR* middle = row + (groups / 2) * 4;
    ULONG group;
    memcpy(&group, middle, 4);
    group = MirrorGroup(group);
    memcpy(middle, &group, 4);
  }
}

__m128i MirrorGroups128(__m128i groups) {
  // Reverses the four 32-bit groups of the register, then does MirrorGroup's byte exchange in
  // every lane.
  const __m128i reversed = _mm_shuffle_epi32(groups, _MM_SHUFFLE(0, 1, 2, 3));
  const __m128i chroma = _mm_and_si128(reversed, _mm_set1_epi32(static_cast<int>(0xFF00FF00u)));
  const __m128i y1 = _mm_and_si128(_mm_srli_epi32(reversed, 16), _mm_set1_epi32(0xFF));
  const __m128i y0 = _mm_slli_epi32(_mm_and_si128(reversed, _mm_set1_epi32(0xFF)), 16);
  return _mm_or_si128(chroma, _mm_or_si128(y0, y1));
}

void MirrorPackedRowSse2(UCHAR* row, ULONG groups) {
  ULONG left = 0, right = groups;  // groups [left, right) remain
  // Takes four groups from each end only while eight remain, so the two 16-byte blocks never
  // overlap. With 11 groups, groups 0-3 and 7-10 swap, and 4-6 go through the plain routine.
  while (right - left >= 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + left * 4));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + (right - 4) * 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + left * 4), MirrorGroups128(b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + (right - 4) * 4), MirrorGroups128(a));
    left += 4, right -= 4;
  }
  if (right > left) MirrorPackedRowPlain(row + left * 4, right - left);
}

// The packed-row mirror is a template argument, so the plain and SSE2 entry points share the
// checks and the row swaps.
template <void (*MirrorPackedRow)(UCHAR*, ULONG)>
void FlipMirrorWith(ULONG width, ULONG height, UCHAR* image, ULONG length, bool sixteenBit,
                    ULONG flipBits) {
  const ULONG rowBytes = sixteenBit ? PackedRowBytes(width) : RgbRowBytes(width);
  if (!FlipFits(width, height, image, length, rowBytes)) return;
  // The vertical bit has opposite senses: 16-bit images swap rows when it is clear, 24-bit images
  // when it is set.
  const bool swapRows =
      sixteenBit ? (flipBits & kFlipVertical) == 0 : (flipBits & kFlipVertical) != 0;
  if (swapRows) SwapRows(image, rowBytes, height);
  if ((flipBits & kFlipMirror) == 0) return;
  for (ULONG y = 0; y < height; ++y) {
    UCHAR* row = image + static_cast<SIZE_T>(y) * rowBytes;
    if (sixteenBit) {
      // rowBytes / 4 counts whole groups, including the padded pair of an odd width.
      MirrorPackedRow(row, rowBytes / 4);
    } else {
      MirrorRgbRow(row, width);
    }
  }
}

}  // namespace

void MirrorRgbRow(UCHAR* row, ULONG width) {
  // Swaps three-byte pixels inward from both ends; the middle pixel of an odd width stays.
  for (ULONG left = 0, right = width - 1; left < right; ++left, --right) {
    UCHAR* a = row + left * 3;
    UCHAR* b = row + right * 3;
    for (ULONG k = 0; k < 3; ++k) {
      const UCHAR t = a[k];
      a[k] = b[k];
      b[k] = t;
    }
  }
}

void FlipMirrorPlain(ULONG width, ULONG height, UCHAR* image, ULONG length, bool sixteenBit,
                     ULONG flipBits) {
  FlipMirrorWith<MirrorPackedRowPlain>(width, height, image, length, sixteenBit, flipBits);
}

void FlipMirrorSse2(ULONG width, ULONG height, UCHAR* image, ULONG length, bool sixteenBit,
                    ULONG flipBits) {
  FlipMirrorWith<MirrorPackedRowSse2>(width, height, image, length, sixteenBit, flipBits);
}
