// The hive: keys found and created by path with case-insensitive names, values kept in creation
// order, deletion that leaves open handles pointing at a key marked deleted. Also the host's
// access to keys and values by absolute path.
#include "registry_hive.h"

#include <algorithm>
#include <cstring>

#include "kernel.h"
#include "kernel_registry.h"
#include "kernel_strings.h"
#include "object_handles.h"

namespace host::internal {
namespace {

// lock guards every key and value; the internal routines below expect their caller to hold it.
struct Hive {
  std::mutex lock;
  KeyRef root;
};

Hive& TheHive() {
  static Hive* hive = new Hive;  // never destroyed: handles may be closed during exit
  return *hive;
}

// Depth counts levels below \Registry: the root is 0, Machine and User are 1. The parent's map is
// keyed by the upper-cased name, so lookups ignore case while the key keeps the spelling it was
// created with. Both the new key and its parent get a new last-write time.
KeyRef NewKey(KeyNode* parent, std::u16string name) {
  auto key = std::make_shared<KeyNode>();
  key->name = std::move(name);
  key->parent = parent;
  key->depth = parent != nullptr ? parent->depth + 1 : 0;
  TouchKey(*key);
  if (parent != nullptr) {
    parent->subkeys[UpcaseName(key->name)] = key;
    TouchKey(*parent);
  }
  return key;
}

KeyRef& Root() {
  Hive& hive = TheHive();
  // Built on first use, and again after ResetHive drops the root.
  if (!hive.root) {
    hive.root = NewKey(nullptr, u"REGISTRY");
    NewKey(hive.root.get(), u"MACHINE");
    NewKey(hive.root.get(), u"USER");
  }
  return hive.root;
}

// Walks the tree with a list instead of recursion, and empties every key's subkeys before the list
// lets go of it, so that no key's destruction reaches further than its own values.
void MarkDeleted(KeyNode& top) {
  // below grows while it is walked, so index next-1 reaches every key of the subtree once.
  // Clearing parent leaves no deleted key pointing at a freed one; top itself stays owned by the
  // caller.
  std::vector<KeyRef> below;
  for (size_t next = 0;; ++next) {
    KeyNode& key = next == 0 ? top : *below[next - 1];
    for (auto& [name, subkey] : key.subkeys) below.push_back(subkey);
    key.subkeys.clear();
    key.deleted = true;
    key.parent = nullptr;
    if (next == below.size()) break;
  }
}

bool IsProtected(const KeyNode& key) {
  // Deleted keys also have no parent, which is why DeleteKey and DeleteTree check deleted first.
  return key.parent == nullptr || key.parent->parent == nullptr;  // the root, Machine, User
}

}  // namespace

std::mutex& HiveLock() { return TheHive().lock; }

KeyRef RegistryRoot() { return Root(); }

void ResetHive() {
  KeyRef& root = Root();
  // Keys still held through handles survive as deleted nodes, so any later use of them answers
  // STATUS_KEY_DELETED.
  MarkDeleted(*root);
  root.reset();
  Root();
}

std::u16string UpcaseName(std::u16string_view name) {
  std::u16string upper(name);
  for (char16_t& unit : upper) unit = RtlUpcaseUnicodeChar(unit);
  return upper;
}

NTSTATUS ResolveKey(const KeyRef& start, std::u16string_view path, bool create, KeyRef* result,
                    bool* created) {
  if (created != nullptr) *created = false;
  KeyRef key = start;
  // A leading backslash makes the path absolute: "\Registry\Machine\Software" goes on as
  // "Machine\Software" from the root, "\Registry" alone gives the root, "\Registry\" is invalid
  // and "\Device\x" is not found.
  if (!path.empty() && path.front() == u'\\') {
    // The object namespace: only "\Registry" and what lies below it is the registry.
    path.remove_prefix(1);
    size_t end = path.find(u'\\');
    if (UpcaseName(path.substr(0, end)) != u"REGISTRY") return STATUS_OBJECT_PATH_NOT_FOUND;
    path = end == std::u16string_view::npos ? std::u16string_view() : path.substr(end + 1);
    key = Root();
    if (end != std::u16string_view::npos && path.empty()) return STATUS_OBJECT_NAME_INVALID;
  }
  // A relative path needs a live start key; a null start counts as deleted too.
  if (!key || key->deleted) return STATUS_KEY_DELETED;
  // The whole name is checked before any key is looked at.
  for (size_t begin = 0; begin < path.size();) {
    size_t end = std::min(path.find(u'\\', begin), path.size());
    // end + 1 == size catches a trailing backslash, and end == begin an empty name between two
    // backslashes.
    if (end == begin || end - begin > kMaxKeyNameUnits || end + 1 == path.size()) {
      return STATUS_OBJECT_NAME_INVALID;
    }
    begin = end + 1;
  }
  while (!path.empty()) {
    size_t end = path.find(u'\\');
    std::u16string_view component = path.substr(0, end);
    bool last = end == std::u16string_view::npos;
    path = last ? std::u16string_view() : path.substr(end + 1);
    auto found = key->subkeys.find(UpcaseName(component));
    if (found != key->subkeys.end()) {
      key = found->second;
      continue;
    }
    // Only the last name may be created; an absent level above it gives not found, as with
    // ZwCreateKey.
    if (!last || !create) return STATUS_OBJECT_NAME_NOT_FOUND;
    if (key->parent == nullptr) return STATUS_ACCESS_DENIED;  // no new roots beside Machine, User
    // A parent already at kMaxKeyDepth takes no new subkeys.
    if (key->depth >= kMaxKeyDepth) return STATUS_INVALID_PARAMETER;
    key = NewKey(key.get(), std::u16string(component));
    if (created != nullptr) *created = true;
  }
  *result = key;
  return STATUS_SUCCESS;
}

NTSTATUS ResolveAbsolute(std::u16string_view path, bool createAll, KeyRef* result) {
  if (path.empty() || path.front() != u'\\') return STATUS_OBJECT_PATH_NOT_FOUND;
  // Without creation, one call resolves the whole path.
  if (!createAll) return ResolveKey(nullptr, path, false, result);
  // Create level by level, as a path of nested ZwCreateKey calls would, each level found from the
  // one before it rather than from the root again.
  size_t cut = path.find(u'\\', 1);
  KeyRef level;
  // The first call takes only "\Registry"; a first name other than Registry fails here.
  NTSTATUS status = ResolveKey(nullptr, path.substr(0, cut), false, &level);
  while (NT_SUCCESS(status) && cut != std::u16string_view::npos) {
    const size_t begin = cut + 1;
    cut = path.find(u'\\', begin);
    const size_t end = cut == std::u16string_view::npos ? path.size() : cut;
    if (end == begin) return STATUS_OBJECT_NAME_INVALID;  // an empty name, or a trailing "\"
    // For "\Registry\Machine\A\B" this finds Machine, then creates A and B if they are absent,
    // each call with a single name.
    status = ResolveKey(level, path.substr(begin, end - begin), true, &level);
  }
  if (NT_SUCCESS(status)) *result = level;
  return status;
}

RegistryValue* FindValue(KeyNode& key, std::u16string_view name) {
  std::u16string upper = UpcaseName(name);
  for (RegistryValue& value : key.values) {
    // Upcasing maps unit by unit, so names of different length never match and are skipped
    // cheaply. The returned pointer lies inside key.values and is invalidated by adding or
    // removing a value.
    if (value.name.size() == name.size() && UpcaseName(value.name) == upper) return &value;
  }
  return nullptr;
}

void SetValue(KeyNode& key, std::u16string_view name, ULONG type, std::vector<uint8_t> data) {
  // An existing value keeps its place and the spelling of its name; only its type and data change.
  if (RegistryValue* value = FindValue(key, name)) {
    value->type = type;
    value->data = std::move(data);
  } else {
    key.values.push_back(RegistryValue{std::u16string(name), type, std::move(data)});
  }
  TouchKey(key);
}

bool DeleteValue(KeyNode& key, std::u16string_view name) {
  RegistryValue* value = FindValue(key, name);
  if (value == nullptr) return false;
  // The pointer's distance from the start of the vector gives its index.
  key.values.erase(key.values.begin() + (value - key.values.data()));
  TouchKey(key);
  return true;
}

NTSTATUS DeleteKey(KeyNode& key) {
  if (key.deleted) return STATUS_KEY_DELETED;
  if (IsProtected(key)) return STATUS_ACCESS_DENIED;
  // Only a key without subkeys is removed here; DeleteTree removes a whole subtree.
  if (!key.subkeys.empty()) return STATUS_CANNOT_DELETE;
  return DeleteTree(key);
}

NTSTATUS DeleteTree(KeyNode& key) {
  if (key.deleted) return STATUS_KEY_DELETED;
  if (IsProtected(key)) return STATUS_ACCESS_DENIED;
  KeyNode* parent = key.parent;
  // The parent's map entry may be the last owner of key; holding it here keeps key alive through
  // MarkDeleted.
  KeyRef keepAlive = parent->subkeys[UpcaseName(key.name)];
  parent->subkeys.erase(UpcaseName(key.name));
  TouchKey(*parent);
  MarkDeleted(key);
  return STATUS_SUCCESS;
}

std::u16string KeyPath(const KeyNode& key) {
  std::vector<const KeyNode*> chain;
  // Stops at the root, so the root gives "\Registry" and Machine gives "\Registry\MACHINE", in the
  // stored spelling.
  for (const KeyNode* level = &key; level->parent != nullptr; level = level->parent) {
    chain.push_back(level);
  }
  std::u16string path = u"\\Registry";
  for (auto level = chain.rbegin(); level != chain.rend(); ++level) {
    path += u"\\";
    path += (*level)->name;
  }
  return path;
}

void TouchKey(KeyNode& key) {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  key.lastWriteTime = now.QuadPart;
}

}  // namespace host::internal

namespace host {

using internal::HiveLock;
using internal::KeyRef;

void ResetRegistry() {
  // Handles are closed before the hive is rebuilt, and device driver keys forgotten after it,
  // since both refer to keys of the old hive.
  internal::CloseAllHandles(internal::HandleKind::RegistryKey);
  std::lock_guard<std::mutex> guard(HiveLock());
  internal::ResetHive();
  internal::ForgetAllDevices();
}

bool RegistryKeyExists(std::u16string_view keyPath) {
  std::lock_guard<std::mutex> guard(HiveLock());
  KeyRef key;
  return NT_SUCCESS(internal::ResolveAbsolute(keyPath, false, &key));
}

bool CreateRegistryKey(std::u16string_view keyPath) {
  std::lock_guard<std::mutex> guard(HiveLock());
  KeyRef key;
  return NT_SUCCESS(internal::ResolveAbsolute(keyPath, true, &key));
}

bool DeleteRegistryTree(std::u16string_view keyPath) {
  std::lock_guard<std::mutex> guard(HiveLock());
  KeyRef key;
  if (!NT_SUCCESS(internal::ResolveAbsolute(keyPath, false, &key))) return false;
  // DeleteTree refuses the root, Machine and User.
  return NT_SUCCESS(internal::DeleteTree(*key));
}

std::optional<RegistryValue> ReadRegistryValue(std::u16string_view keyPath,
                                               std::u16string_view valueName) {
  std::lock_guard<std::mutex> guard(HiveLock());
  KeyRef key;
  if (!NT_SUCCESS(internal::ResolveAbsolute(keyPath, false, &key))) return std::nullopt;
  RegistryValue* value = internal::FindValue(*key, valueName);
  if (value == nullptr) return std::nullopt;
  // Returns a copy, taken while the lock is held.
  return *value;
}

bool WriteRegistryValue(std::u16string_view keyPath, std::u16string_view valueName, ULONG type,
                        const std::vector<uint8_t>& data) {
  std::lock_guard<std::mutex> guard(HiveLock());
  KeyRef key;
  if (!NT_SUCCESS(internal::ResolveAbsolute(keyPath, true, &key))) return false;
  internal::SetValue(*key, valueName, type, data);
  return true;
}

bool WriteRegistryString(std::u16string_view keyPath, std::u16string_view valueName,
                         std::u16string_view text) {
  // The same layout as a quoted .reg string: "ab" becomes 6 bytes, including the zero unit.
  std::vector<uint8_t> data((text.size() + 1) * sizeof(char16_t), 0);
  memcpy(data.data(), text.data(), text.size() * sizeof(char16_t));
  return WriteRegistryValue(keyPath, valueName, REG_SZ, data);
}

bool WriteRegistryDword(std::u16string_view keyPath, std::u16string_view valueName, ULONG value) {
  std::vector<uint8_t> data(4);
  memcpy(data.data(), &value, 4);
  return WriteRegistryValue(keyPath, valueName, REG_DWORD, data);
}

std::vector<std::u16string> RegistrySubkeyNames(std::u16string_view keyPath) {
  std::lock_guard<std::mutex> guard(HiveLock());
  std::vector<std::u16string> names;
  KeyRef key;
  if (NT_SUCCESS(internal::ResolveAbsolute(keyPath, false, &key))) {
    // Names come in their stored spelling, in the order of the subkeys container.
    for (const auto& [upper, subkey] : key->subkeys) names.push_back(subkey->name);
  }
  return names;
}

std::vector<RegistryValue> RegistryValues(std::u16string_view keyPath) {
  std::lock_guard<std::mutex> guard(HiveLock());
  KeyRef key;
  if (!NT_SUCCESS(internal::ResolveAbsolute(keyPath, false, &key))) return {};
  return key->values;
}

HANDLE OpenRegistryKeyHandle(std::u16string_view keyPath, bool create) {
  KeyRef key;
  {
    std::lock_guard<std::mutex> guard(HiveLock());
    // The lock is released before the handle is made; the handle shares ownership of the node, so
    // a later deletion leaves it as a deleted key rather than freeing it.
    if (!NT_SUCCESS(internal::ResolveAbsolute(keyPath, create, &key))) return nullptr;
  }
  return internal::InsertHandle(internal::HandleKind::RegistryKey, key);
}

size_t OpenRegistryHandleCount() {
  return internal::OpenHandleCount(internal::HandleKind::RegistryKey);
}

}  // namespace host
