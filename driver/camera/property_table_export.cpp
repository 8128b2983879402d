#include "camera/property_table_export.h"

#include <cstring>

namespace {

// The areas' sizes, summed over the table.
struct AreaSizes {
  ULONGLONG items = 0;
  ULONGLONG relations = 0;
  ULONGLONG values = 0;
  ULONGLONG lists = 0;
  ULONGLONG members = 0;
};

// A list holds MembersCount members of MembersSize bytes each.
ULONGLONG MembersBytes(const KSPROPERTY_MEMBERSHEADER& header) {
  return ULONGLONG{header.MembersSize} * header.MembersCount;
}

AreaSizes Measure(const KSPROPERTY_SET* sets, ULONG setCount) {
  AreaSizes sizes;
  for (ULONG set = 0; set < setCount; ++set) {
    for (ULONG index = 0; index < sets[set].PropertiesCount; ++index) {
      const KSPROPERTY_ITEM& item = sets[set].PropertyItem[index];
      ++sizes.items;
      sizes.relations += item.Relations != nullptr ? item.RelationsCount : 0;
      if (item.Values == nullptr) continue;
      ++sizes.values;
      sizes.lists += item.Values->MembersListCount;
      for (ULONG list = 0; list < item.Values->MembersListCount; ++list) {
        sizes.members += MembersBytes(item.Values->MembersList[list].MembersHeader);
      }
    }
  }
  return sizes;
}

ULONGLONG TotalBytes(ULONG setCount, const AreaSizes& sizes) {
  return setCount * ULONGLONG{sizeof(KSPROPERTY_SET) + sizeof(GUID)} +
         sizes.items * sizeof(KSPROPERTY_ITEM) + sizes.relations * sizeof(KSPROPERTY) +
         sizes.values * sizeof(KSPROPERTY_VALUES) + sizes.lists * sizeof(KSPROPERTY_MEMBERSLIST) +
         sizes.members;
}

// A handler as user mode sees it: present or not.
PFNKSHANDLER Presence(PFNKSHANDLER handler) {
  return handler != nullptr ? reinterpret_cast<PFNKSHANDLER>(ULONG_PTR{1}) : nullptr;
}

}  // namespace

ULONG PropertyTableExportSize(const KSPROPERTY_SET* sets, ULONG setCount) {
  if (sets == nullptr) return 0;
  ULONGLONG total = TotalBytes(setCount, Measure(sets, setCount));
  return total <= 0xFFFFFFFFull ? static_cast<ULONG>(total) : 0;
}

void WritePropertyTableExport(const KSPROPERTY_SET* sets, ULONG setCount, UCHAR* buffer) {
  if (sets == nullptr || buffer == nullptr) return;
  const AreaSizes sizes = Measure(sets, setCount);
  auto* setArea = reinterpret_cast<KSPROPERTY_SET*>(buffer);
  auto* guidArea = reinterpret_cast<GUID*>(setArea + setCount);
  auto* itemArea = reinterpret_cast<KSPROPERTY_ITEM*>(guidArea + setCount);
  auto* relationArea = reinterpret_cast<KSPROPERTY*>(itemArea + sizes.items);
  auto* valuesArea = reinterpret_cast<KSPROPERTY_VALUES*>(relationArea + sizes.relations);
  auto* listArea = reinterpret_cast<KSPROPERTY_MEMBERSLIST*>(valuesArea + sizes.values);
  auto* memberArea = reinterpret_cast<UCHAR*>(listArea + sizes.lists);
  // The areas are written through memcpy: the block need not be aligned for its records.
  for (ULONG set = 0; set < setCount; ++set) {
    KSPROPERTY_SET record = sets[set];
    memcpy(&guidArea[set], sets[set].Set, sizeof(GUID));
    record.Set = &guidArea[set];
    record.PropertyItem = itemArea;
    record.FastIoTable = nullptr;
    memcpy(&setArea[set], &record, sizeof record);
    for (ULONG index = 0; index < sets[set].PropertiesCount; ++index, ++itemArea) {
      const KSPROPERTY_ITEM& source = sets[set].PropertyItem[index];
      KSPROPERTY_ITEM item = source;
      item.GetPropertyHandler = Presence(source.GetPropertyHandler);
      item.SetPropertyHandler = Presence(source.SetPropertyHandler);
      item.SupportHandler = Presence(source.SupportHandler);
      item.Relations = nullptr;
      if (source.Relations != nullptr && source.RelationsCount != 0) {
        memcpy(relationArea, source.Relations, source.RelationsCount * sizeof(KSPROPERTY));
        item.Relations = relationArea;
        relationArea += source.RelationsCount;
      }
      item.Values = nullptr;
      if (source.Values != nullptr) {
        KSPROPERTY_VALUES values = *source.Values;
        values.MembersList = values.MembersListCount != 0 ? listArea : nullptr;
        for (ULONG list = 0; list < source.Values->MembersListCount; ++list, ++listArea) {
          KSPROPERTY_MEMBERSLIST members = source.Values->MembersList[list];
          const ULONG bytes = static_cast<ULONG>(MembersBytes(members.MembersHeader));
          if (bytes != 0 && members.Members != nullptr) memcpy(memberArea, members.Members, bytes);
          members.Members = memberArea;
          memberArea += bytes;
          memcpy(listArea, &members, sizeof members);
        }
        memcpy(valuesArea, &values, sizeof values);
        item.Values = valuesArea++;
      }
      memcpy(itemArea, &item, sizeof item);
    }
  }
}
