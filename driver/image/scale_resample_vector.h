// The SSSE3 and AVX2 line resampling, one body for both register widths. A file that includes it
// first defines its vector type V: kUnitsPerStep (two units per 128-bit lane), LanePattern (a
// 16-byte pattern in every lane), UnitPositions, ReadUnits, StoreLanes, and the lane operations
// Shuffle, And, Add16, Blend16 as functions on V. Everything is in an unnamed namespace: each
// including file compiles its own copy for its own instruction set.
//
// One 8-byte read at each unit's position holds the unit and the next one; a shuffle spreads the
// unit's bytes, and one the next unit's, into 16-bit lanes 0-3 (a lane's first unit) and 4-7 (its
// second), which blend by the positions' fractions. The step stops while the reads stay inside the
// line (a unit whose neighbour is past the end is left to the plain routine).
#pragma once

#include "image/scale_image.h"

namespace {

// Per 128-bit lane, for 3- and 4-byte units: where each unit's bytes and the next unit's bytes go
// in the 16-bit lanes (Z: zero), and where the blended words' low bytes come back together as
// the lane's first 2 x unit bytes.
constexpr UCHAR Z = 0x80;
constexpr UCHAR kSpreadHere3[16] = {0, Z, 1, Z, 2, Z, Z, Z, 8, Z, 9, Z, 10, Z, Z, Z};
constexpr UCHAR kSpreadHere4[16] = {0, Z, 1, Z, 2, Z, 3, Z, 8, Z, 9, Z, 10, Z, 11, Z};
constexpr UCHAR kSpreadNext3[16] = {3, Z, 4, Z, 5, Z, Z, Z, 11, Z, 12, Z, 13, Z, Z, Z};
constexpr UCHAR kSpreadNext4[16] = {4, Z, 5, Z, 6, Z, 7, Z, 12, Z, 13, Z, 14, Z, 15, Z};
constexpr UCHAR kGather3[16] = {0, 2, 4, 8, 10, 12, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z};
constexpr UCHAR kGather4[16] = {0, 2, 4, 6, 8, 10, 12, 14, Z, Z, Z, Z, Z, Z, Z, Z};

template <class V>
void ResampleLineVector(const UCHAR* line, ULONG sw, ULONG unit, ULONG position, ULONG step,
                        ULONG count, UCHAR* out) {
  if (unit != 3 && unit != 4) {
    ResampleLinePlain(line, sw, unit, position, step, count, out);
    return;
  }
  constexpr ULONG kUnits = V::kUnitsPerStep;
  const ULONG lineBytes = sw * unit;
  const bool three = unit == 3;
  const V spreadHere = V::LanePattern(three ? kSpreadHere3 : kSpreadHere4);
  const V spreadNext = V::LanePattern(three ? kSpreadNext3 : kSpreadNext4);
  const V gather = V::LanePattern(three ? kGather3 : kGather4);
  // Fractions per 16-bit lane: the low byte of the low 16 bits of each unit's position.
  V positions = V::UnitPositions(position, step);
  const V advance = V::Splat16(static_cast<SHORT>(kUnits * step));
  const V fractionMask = V::Splat16(0x00FF);
  // 3-byte units are stored 8 bytes at a time, the last two overwritten by the next unit's, so a
  // later unit must follow the step.
  const ULONG lastStoredUnit = three ? kUnits : kUnits - 1;
  ULONG x = 0;
  for (; x + lastStoredUnit < count; x += kUnits, out += kUnits * unit) {
    if (((position + (kUnits - 1) * step) >> 8) * unit + 8 > lineBytes) break;
    const V units = V::ReadUnits(line, position, step, unit);
    const V blended = Blend16(Shuffle(units, spreadHere), Shuffle(units, spreadNext),
                              And(positions, fractionMask));
    V::StoreLanes(out, Shuffle(blended, gather), 2 * unit);
    position += kUnits * step;
    positions = Add16(positions, advance);
  }
  if (x < count) ResampleLinePlain(line, sw, unit, position, step, count - x, out);
}

}  // namespace
