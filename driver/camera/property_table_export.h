// The device's property-set table as user mode gets it (custom request 2): one block, laid out in
// seven consecutive areas, whose pointers lead to the block's own copies of the table's parts:
//   1 the KSPROPERTY_SET records, in table order; Set -> area 2, PropertyItem -> area 3
//   2 the set GUIDs
//   3 the KSPROPERTY_ITEM records of all sets, set after set; Values -> area 5 (null without
//     values), Relations -> area 4 (null without relations)
//   4 the relations of the items (one KSPROPERTY each), item after item
//   5 the KSPROPERTY_VALUES records; MembersList -> area 6
//   6 the KSPROPERTY_MEMBERSLIST records; Members -> area 7
//   7 the members' bytes, each list's MembersCount members of MembersSize bytes
// Pointers are the addresses the copies have in the buffer the block is written into, so a reader
// finds that address as the first set's Set pointer minus the size of area 1, and every other
// element relative to it. Handler addresses are the driver's own and of no use to user mode: a
// handler is written as 1 when present and 0 when absent, which still tells a reader whether an
// item can be read, written or asked for support. FastIoTable is left null for the same reason.
#pragma once

#include "ks.h"

// Bytes of the block for the table; 0 when it would not fit in 32 bits.
ULONG PropertyTableExportSize(const KSPROPERTY_SET* sets, ULONG setCount);
// Writes the block into buffer, which holds at least PropertyTableExportSize bytes, all cleared.
void WritePropertyTableExport(const KSPROPERTY_SET* sets, ULONG setCount, UCHAR* buffer);
