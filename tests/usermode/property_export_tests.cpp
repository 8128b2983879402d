// The exported property table as a companion program reads it: a reader that only has the block
// finds its base from the first set's GUID pointer, follows every pointer relative to that base,
// and finds every set, item, relation, range and default; no driver address reaches it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camera/property_table_export.h"
#include "core/identifiers.h"

namespace {

constexpr GUID kSetA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kSetB = {0x44444444, 0x5555, 0x6666, {8, 7, 6, 5, 4, 3, 2, 1}};

NTSTATUS NTAPI Handler(IRP*, PKSIDENTIFIER, PVOID) { return STATUS_SUCCESS; }

// A table as a property-set list builds one: a range and a default per control, an item without
// values, and one with relations.
struct Fixture {
  KSPROPERTY_STEPPING_LONG range = {1, 0, {-10, 90}};
  LONG defaultValue = 42;
  KSPROPERTY_STEPPING_LONG range2 = {5, 0, {0, 255}};
  LONG defaults2[2] = {7, 8};  // a list of two members
  KSPROPERTY_MEMBERSLIST listsA[2] = {
      {{KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG), 1, 0}, &range},
      {{KSPROPERTY_MEMBER_VALUES, sizeof(LONG), 1, KSPROPERTY_MEMBER_FLAG_DEFAULT}, &defaultValue}};
  KSPROPERTY_MEMBERSLIST listsB[2] = {
      {{KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG), 1, 0}, &range2},
      {{KSPROPERTY_MEMBER_VALUES, sizeof(LONG), 2, KSPROPERTY_MEMBER_FLAG_DEFAULT}, defaults2}};
  KSPROPERTY_VALUES valuesA = {{kSetA, 0, 0}, 2, listsA};
  KSPROPERTY_VALUES valuesB = {{kSetB, 0, 0}, 2, listsB};
  KSPROPERTY relations[2] = {{kSetA, 3, 0}, {kSetB, 9, 0}};
  KSPROPERTY_ITEM itemsA[2] = {{3, Handler, 24, 40, Handler, &valuesA, 0, nullptr, nullptr, 0},
                               {5, Handler, 24, 40, nullptr, nullptr, 0, nullptr, nullptr, 0}};
  KSPROPERTY_ITEM itemsB[1] = {{9, Handler, 24, 40, Handler, &valuesB, 2, relations, Handler, 0}};
  KSPROPERTY_SET sets[2] = {{&kSetA, 2, itemsA, 0, nullptr}, {&kSetB, 1, itemsB, 0, nullptr}};
};

// Follows a pointer of the block: the offset it has from the block's base, checked to lie inside.
template <class T>
const T* Follow(const std::vector<uint8_t>& block, uintptr_t base, const T* pointer,
                size_t count = 1) {
  auto address = reinterpret_cast<uintptr_t>(pointer);
  EXPECT_GE(address, base);
  EXPECT_LE(address - base + count * sizeof(T), block.size());
  return reinterpret_cast<const T*>(block.data() + (address - base));
}

TEST(PropertyTableExport, AReaderFollowingThePointersFindsTheWholeTable) {
  Fixture table;
  const ULONG size = PropertyTableExportSize(table.sets, 2);
  const size_t expected = 2 * (sizeof(KSPROPERTY_SET) + sizeof(GUID)) +
                          3 * sizeof(KSPROPERTY_ITEM) + 2 * sizeof(KSPROPERTY) +
                          2 * sizeof(KSPROPERTY_VALUES) + 4 * sizeof(KSPROPERTY_MEMBERSLIST) +
                          2 * 16 + 4 + 8;
  ASSERT_EQ(size, expected);
  std::vector<uint8_t> block(size, 0);
  WritePropertyTableExport(table.sets, 2, block.data());

  // The reader's only anchor: the first set's GUID pointer minus the set records.
  const auto* sets = reinterpret_cast<const KSPROPERTY_SET*>(block.data());
  const uintptr_t base = reinterpret_cast<uintptr_t>(sets[0].Set) - 2 * sizeof(KSPROPERTY_SET);
  EXPECT_EQ(base, reinterpret_cast<uintptr_t>(block.data()));

  const GUID* guids[] = {&kSetA, &kSetB};
  for (ULONG set = 0; set < 2; ++set) {
    EXPECT_TRUE(IsEqualGuid(*Follow(block, base, sets[set].Set), *guids[set]));
    EXPECT_EQ(sets[set].PropertiesCount, table.sets[set].PropertiesCount);
    EXPECT_EQ(sets[set].FastIoTable, nullptr);
    const KSPROPERTY_ITEM* items =
        Follow(block, base, sets[set].PropertyItem, sets[set].PropertiesCount);
    for (ULONG index = 0; index < sets[set].PropertiesCount; ++index) {
      const KSPROPERTY_ITEM& item = items[index];
      const KSPROPERTY_ITEM& source = table.sets[set].PropertyItem[index];
      EXPECT_EQ(item.PropertyId, source.PropertyId);
      EXPECT_EQ(item.MinProperty, source.MinProperty);
      EXPECT_EQ(item.MinData, source.MinData);
      // Handlers tell only whether they exist.
      EXPECT_EQ(reinterpret_cast<uintptr_t>(item.GetPropertyHandler),
                source.GetPropertyHandler != nullptr ? 1u : 0u);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(item.SetPropertyHandler),
                source.SetPropertyHandler != nullptr ? 1u : 0u);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(item.SupportHandler),
                source.SupportHandler != nullptr ? 1u : 0u);
      EXPECT_EQ(item.RelationsCount, source.RelationsCount);
      if (source.Relations == nullptr) {
        EXPECT_EQ(item.Relations, nullptr);
      } else {
        const KSPROPERTY* relations = Follow(block, base, item.Relations, item.RelationsCount);
        EXPECT_EQ(memcmp(relations, source.Relations, item.RelationsCount * sizeof(KSPROPERTY)), 0);
      }
      if (source.Values == nullptr) {
        EXPECT_EQ(item.Values, nullptr) << "an item without values points at none";
        continue;
      }
      const KSPROPERTY_VALUES* values = Follow(block, base, item.Values);
      ASSERT_EQ(values->MembersListCount, source.Values->MembersListCount);
      const KSPROPERTY_MEMBERSLIST* lists =
          Follow(block, base, values->MembersList, values->MembersListCount);
      for (ULONG list = 0; list < values->MembersListCount; ++list) {
        const KSPROPERTY_MEMBERSHEADER& header = lists[list].MembersHeader;
        const KSPROPERTY_MEMBERSLIST& sourceList = source.Values->MembersList[list];
        EXPECT_EQ(memcmp(&header, &sourceList.MembersHeader, sizeof header), 0);
        const size_t bytes = size_t{header.MembersSize} * header.MembersCount;
        const auto* members =
            Follow(block, base, static_cast<const uint8_t*>(lists[list].Members), bytes);
        EXPECT_EQ(memcmp(members, sourceList.Members, bytes), 0)
            << "set " << set << " item " << index << " list " << list;
      }
    }
  }
  // Nothing of the driver's own memory is in the block.
  for (size_t at = 0; at + sizeof(void*) <= block.size(); ++at) {
    uintptr_t word;
    memcpy(&word, block.data() + at, sizeof word);
    EXPECT_NE(word, reinterpret_cast<uintptr_t>(&Handler));
    EXPECT_NE(word, reinterpret_cast<uintptr_t>(table.itemsA));
  }
}

TEST(PropertyTableExport, AnEmptyTableIsAnEmptyBlock) {
  EXPECT_EQ(PropertyTableExportSize(nullptr, 0), 0u);
  Fixture table;
  table.sets[0].PropertiesCount = 0;
  EXPECT_EQ(PropertyTableExportSize(table.sets, 1), sizeof(KSPROPERTY_SET) + sizeof(GUID));
}

}  // namespace
