// .reg files: every value type survives a save and a load byte for byte, in both encodings; an
// import creates, rewrites and deletes as the file says; a malformed file changes nothing and its
// error names the line.
#include <fstream>

#include "registry_test_support.h"

namespace {

// Adds per-test scratch file paths to the fresh-registry fixture, so each test's saved files stay
// apart from every other test's.
class RegFile : public FreshRegistry {
 protected:
  // Builds the path inside a folder named after the running test and creates that folder, so the
  // caller can write at once; Temp("deep.reg") in KeyDepthAndImportSizeAreBounded gives
  // TempDir/reg_file_tests/KeyDepthAndImportSizeAreBounded/deep.reg.
  std::filesystem::path Temp(const std::string& name) {
    std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "reg_file_tests" /
                                   testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(folder);
    return folder / name;
  }
};

// Lets byte data be written as int literals; each value is cut to its low eight bits, so 0x141
// would become 0x41.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int value : values) bytes.push_back(static_cast<uint8_t>(value));
  return bytes;
}

// Stores each UTF-16 unit little-endian, low byte first: u"A€" gives 41 00 AC 20, then 00 00
// unless terminator is false. Units are copied unchecked, so a lone surrogate passes through as it
// is.
std::vector<uint8_t> Utf16Bytes(std::u16string_view text, bool terminator = true) {
  std::vector<uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  if (terminator) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

TEST_F(RegFile, EveryValueTypeRoundTripsByteForByte) {
  // Index 37 gives 259, stored as 3, so this long value's bytes vary and wrap around.
  std::vector<uint8_t> longBinary(300);
  for (size_t i = 0; i < longBinary.size(); ++i) longBinary[i] = static_cast<uint8_t>(i * 7);
  // Each entry is an edge case the file format must carry unchanged: quotes, backslashes and a
  // character outside the basic plane, the empty-named default value, missing terminators, odd
  // lengths, a two-byte DWORD, a lone surrogate, an unknown type and a name holding quotes, a
  // backslash and '='. Type and bytes must come back identical even where the data does not suit
  // its type.
  const std::vector<host::RegistryValue> values = {
      {u"Text", REG_SZ, Utf16Bytes(u"quote \" back\\slash; €uro \U0001F600")},
      {u"", REG_SZ, Utf16Bytes(u"the default value")},
      {u"Empty", REG_SZ, Utf16Bytes(u"")},
      {u"NoTerminator", REG_SZ, Utf16Bytes(u"abc", false)},
      {u"TwoLines", REG_SZ, Utf16Bytes(u"one\r\ntwo")},
      {u"LoneSurrogate", REG_SZ, Utf16Bytes(u"\xD800x")},
      {u"OddLength", REG_SZ, Bytes({0x41})},
      {u"Number", REG_DWORD, Bytes({0x78, 0x56, 0x34, 0x12})},
      {u"ShortDword", REG_DWORD, Bytes({0x01, 0x02})},
      {u"BigEndian", REG_DWORD_BIG_ENDIAN, Bytes({0x12, 0x34, 0x56, 0x78})},
      {u"Binary", REG_BINARY, longBinary},
      {u"EmptyBinary", REG_BINARY, {}},
      {u"Expand", REG_EXPAND_SZ, Utf16Bytes(u"%SystemRoot%\\x")},
      {u"Multi", REG_MULTI_SZ, Utf16Bytes(std::u16string(u"a\0bc\0", 5))},
      {u"Qword", REG_QWORD, Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
      {u"None", REG_NONE, Bytes({9})},
      {u"Link", REG_LINK, Utf16Bytes(u"\\Registry\\Machine", false)},
      {u"Resources", REG_RESOURCE_LIST, Bytes({0, 1})},
      {u"Odd \"name\" \\ =", 0x12345, Bytes({0xFF})},
  };
  // The key name has quotes and brackets, which the bracketed key header line must carry through.
  const std::u16string key = kTestKey + u"\\Camera \"A\" [1]";
  for (const host::RegistryValue& value : values) {
    ASSERT_TRUE(host::WriteRegistryValue(key, value.name, value.type, value.data));
  }
  // A key with no values must still be saved and recreated.
  ASSERT_TRUE(host::CreateRegistryKey(kTestKey + u"\\EmptyKey"));

  for (host::RegFileEncoding encoding :
       {host::RegFileEncoding::Utf16Le, host::RegFileEncoding::Utf8}) {
    // Both encodings reuse this path, so each save overwrites the previous file.
    std::filesystem::path file = Temp("round_trip.reg");
    std::string error;
    ASSERT_TRUE(host::SaveRegistryFile(file, &error, encoding)) << error;
    // Clearing the registry between save and load means everything read back came from the file.
    host::ResetRegistry();
    ASSERT_TRUE(host::LoadRegistryFile(file, &error)) << error;
    std::vector<host::RegistryValue> loaded = host::RegistryValues(key);
    // The comparison by index relies on RegistryValues listing the values in the order they were
    // written.
    ASSERT_EQ(loaded.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(loaded[i].name, values[i].name) << i;
      EXPECT_EQ(loaded[i].type, values[i].type) << host::Utf8FromUtf16(values[i].name);
      EXPECT_EQ(loaded[i].data, values[i].data) << host::Utf8FromUtf16(values[i].name);
    }
    EXPECT_TRUE(host::RegistryKeyExists(kTestKey + u"\\EmptyKey"));
  }
}

TEST_F(RegFile, ImportCreatesRewritesAndDeletes) {
  // Seeds a subtree to be deleted, a value to rewrite and a value to remove.
  host::WriteRegistryDword(kTestKey + u"\\Old\\Deep", u"Gone", 1);
  host::WriteRegistryDword(kTestKey, u"Kept", 1);
  host::WriteRegistryDword(kTestKey, u"Removed", 1);
  // The text mixes a UTF-8 byte order mark, CRLF and LF endings, a comment, a key deletion
  // "[-...]", a value deletion "=-", a hex value continued with a trailing backslash and indented
  // next line, "@" for the default value, and a lowercase "hklm" path.
  const char* text =
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; a comment line\r\n"
      "[-HKEY_LOCAL_MACHINE\\Software\\Test\\Old]\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Test]\r\n"
      "\"Removed\"=-\r\n"
      "\"Kept\"=dword:0000002a\r\n"
      "\"List\"=hex:01,02,\\\r\n"
      "  03,04\r\n"
      "@=\"default\"\r\n"
      "\r\n"
      "[hklm\\software\\test\\New]\n"
      "\"Type\"=hex(7):61,00,00,00,00,00\n";
  std::string error;
  ASSERT_TRUE(host::ImportRegistryText(text, "inline.reg", &error)) << error;
  // Deleting Old must take its subkey Deep with it.
  EXPECT_FALSE(host::RegistryKeyExists(kTestKey + u"\\Old"));
  EXPECT_FALSE(host::ReadRegistryValue(kTestKey, u"Removed"));
  // dword:0000002a is 42, stored little-endian as 2a 00 00 00.
  EXPECT_EQ(host::ReadRegistryValue(kTestKey, u"Kept")->data, Bytes({42, 0, 0, 0}));
  // The two halves of the continued hex line join into one four-byte value.
  EXPECT_EQ(host::ReadRegistryValue(kTestKey, u"List")->data, Bytes({1, 2, 3, 4}));
  EXPECT_EQ(host::ReadRegistryValue(kTestKey, u"")->data, Utf16Bytes(u"default"));
  auto multi = host::ReadRegistryValue(kTestKey + u"\\New", u"Type");
  ASSERT_TRUE(multi);
  EXPECT_EQ(multi->type, REG_MULTI_SZ);
}

TEST_F(RegFile, MalformedFilesChangeNothingAndNameTheLine) {
  struct Case {
    const char* body;  // after the header line
    int line;
    const char* message;
  } cases[] = {
      {"[HKEY_LOCAL_MACHINE\\Software\\A]\n\"X\"=dword:1234567890\n", 3, "dword"},
      {"[HKEY_LOCAL_MACHINE\\Software\\A]\n\"X\"=hex:1,2g\n", 3, "hex data"},
      {"[HKEY_LOCAL_MACHINE\\Software\\A]\n\"X\"=hex:01,\n", 3, "comma"},
      {"[HKEY_LOCAL_MACHINE\\Software\\A]\n\"X\"=hex(zz):01\n", 3, "hex(type)"},
      {"[HKEY_LOCAL_MACHINE\\Software\\A]\n\n\"X=dword:1\n", 4, "closing quote"},
      {"[HKEY_LOCAL_MACHINE\\Software\\A]\n\"X\"=\"a\" trailing\n", 3, "one quoted text"},
      {"[HKEY_LOCAL_MACHINE\\Software\\A]\n\"X\" \"Y\"\n", 3, "'='"},
      {"\"X\"=dword:1\n", 2, "before the first key"},
      {"[HKEY_NOWHERE\\A]\n", 2, "unknown root key"},
      {"[HKEY_LOCAL_MACHINE\\A\\\\B]\n", 2, "empty"},
      {"[HKEY_LOCAL_MACHINE\\Software\\A\n", 2, "']'"},
      {"[-HKEY_LOCAL_MACHINE]\n", 2, "root key"},
      {"[HKEY_LOCAL_MACHINE\\Software\\A]\n\"X\"=hex:01,\\\n  zz\n", 3, "hex data"},
      {"garbage\n", 2, "expected a key"},
  };
  for (const Case& c : cases) {
    // Rewritten before each case so every import runs against a registry that already holds data.
    host::WriteRegistryDword(kTestKey, u"Before", 1);
    std::string text = std::string("Windows Registry Editor Version 5.00\n") + c.body;
    std::string error;
    EXPECT_FALSE(host::ImportRegistryText(text, "bad.reg", &error)) << c.body;
    // rfind(prefix, 0) == 0 checks that the error starts with "bad.reg:<line>: ".
    EXPECT_EQ(error.rfind("bad.reg:" + std::to_string(c.line) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // Most bodies open with [..\Software\A] before the bad line; its absence shows that a failing
    // import applies none of the lines before the error.
    EXPECT_FALSE(host::RegistryKeyExists(u"\\Registry\\Machine\\Software\\A")) << c.body;
  }
  std::string error;
  EXPECT_FALSE(host::ImportRegistryText("REGEDIT4\n", "old.reg", &error));
  EXPECT_EQ(error.rfind("old.reg:1: ", 0), 0u) << error;
  EXPECT_FALSE(host::LoadRegistryFile(Temp("missing.reg"), &error));
  EXPECT_NE(error.find("cannot be opened"), std::string::npos);
}

// Keys lie at most 512 levels deep, as in the operating system's registry: a deeper key in a file
// refuses the whole file, naming its line, and is never created through a handle either. Keys at
// the limit save and load back (paths are built and trees walked without recursion), and one
// import is bounded in size.
TEST_F(RegFile, KeyDepthAndImportSizeAreBounded) {
  // A chain of keys from HKEY_LOCAL_MACHINE (one level) down to the given depth.
  auto chain = [](size_t depth) {
    // chain(depth) has depth components: chain(3) is "HKEY_LOCAL_MACHINE\K\K".
    std::string name = "HKEY_LOCAL_MACHINE";
    for (size_t level = 1; level < depth; ++level) name += "\\K";
    return name;
  };
  const std::string header = "Windows Registry Editor Version 5.00\n";
  for (size_t depth : {size_t{513}, size_t{5000}, size_t{50000}}) {
    std::string error;
    EXPECT_FALSE(host::ImportRegistryText(header + "[" + chain(depth) + "]\n", "deep.reg", &error));
    EXPECT_EQ(error.rfind("deep.reg:2: ", 0), 0u) << error;
    EXPECT_NE(error.find("512 levels"), std::string::npos) << error;
    // \Registry\Machine\K is the chain's first level below the root, so its absence shows nothing
    // of the chain was created.
    EXPECT_FALSE(host::RegistryKeyExists(u"\\Registry\\Machine\\K"));
  }

  std::string error;
  ASSERT_TRUE(host::ImportRegistryText(header + "[" + chain(512) + "]\n\"V\"=dword:7\n", "deep.reg",
                                       &error))
      << error;
  const std::filesystem::path saved = Temp("deep.reg");
  ASSERT_TRUE(
      host::SaveRegistryFile(saved, &error, host::RegFileEncoding::Utf8, u"\\Registry\\Machine\\K"))
      << error;
  // Removes the whole chain, so the load below must rebuild all 512 levels.
  host::DeleteRegistryTree(u"\\Registry\\Machine\\K");
  ASSERT_TRUE(host::LoadRegistryFile(saved, &error)) << error;
  // \Registry\Machine is level one; 511 more "\K" components reach level 512.
  std::u16string deepest = u"\\Registry\\Machine";
  for (size_t level = 1; level < 512; ++level) deepest += u"\\K";
  auto value = host::ReadRegistryValue(deepest, u"V");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->data, Bytes({7, 0, 0, 0}));

  HANDLE key = nullptr, deeper = nullptr;
  ASSERT_EQ(Open(deepest, &key), STATUS_SUCCESS);
  // A key below the 512th level would be the 513th, and opening it is refused with
  // STATUS_INVALID_PARAMETER.
  EXPECT_EQ(Open(u"K", &deeper, key, true), STATUS_INVALID_PARAMETER) << "a 513th level";
  ZwClose(key);

  const std::filesystem::path large = Temp("large.reg");
  // Writes the header, then extends the file to one byte past kMaxRegistryImportBytes, so its size
  // alone exceeds the bound.
  std::ofstream(large) << header;
  std::filesystem::resize_file(large, host::kMaxRegistryImportBytes + 1);
  EXPECT_FALSE(host::LoadRegistryFile(large, &error));
  EXPECT_NE(error.find("larger than"), std::string::npos) << error;
}

}  // namespace
