// The registry walks of the camera's start: the setting-file list, the stream's formats and a
// format's modes. When the pool runs dry, every index of an enumeration fails the same way; a walk
// that skipped such an index and asked for the next one would never end. Each walk stops at its
// first failure, keeping what it had read.
#include <vector>

#include "config/setting_files.h"
#include "registry_control.h"
#include "stream/capture_stream.h"
#include "stream_test_support.h"

namespace {

class KeyWalk : public testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(host::OpenRegistryHandleCount(), 0u);
    host::ResetRegistry();
  }

  StreamTestRoot root;
  std::u16string modelKey_ = root.AttachRegistry();
  std::u16string deviceKey_ = modelKey_.substr(0, modelKey_.find(u"\\CameraSetting"));
};

TEST_F(KeyWalk, FormatsAndModesStopAtTheFirstFailedIndex) {
  const std::u16string stream = modelKey_ + u"\\VideoStream";
  for (const char16_t* format : {u"A", u"B"}) {
    const std::u16string key = stream + u"\\" + format;
    host::WriteRegistryDword(key, u"Tag", format[0] == u'A' ? 1 : 2);
    for (const char16_t* name : {u"Width", u"Height", u"SourceWidth", u"SourceHeight"}) {
      host::WriteRegistryDword(key, name, 16);
    }
    host::WriteRegistryDword(key, u"BitCount", 24);
    host::WriteRegistryDword(key, u"FourCC", 0);
    for (const char16_t* mode : {u"\\M1", u"\\M2"}) {
      host::WriteRegistryDword(key + mode, u"FrameRate", mode[2] == u'1' ? 30000 : 15000);
      host::WriteRegistryDword(key + mode, u"AlternateSetting", 1);
    }
  }
  host::WriteRegistryDword(modelKey_, u"CurrentFormat", 1);

  struct Case {
    ULONG failFrom;
    std::vector<ULONG> tags;  // the table's formats
    ULONG modesOfFirst;
    ULONG failedAnswers;  // one for each walk that met the failure
  } cases[] = {
      {0, {}, 0, 1},      // the formats' walk fails at once
      {1, {1}, 1, 2},     // A and its first mode read, then both walks stop
      {2, {1, 2}, 2, 3},  // both formats whole; the formats' walk and each mode walk stop once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "failing from index " << c.failFrom);
    root.camera().failEnumerationFrom = c.failFrom;
    root.camera().failedAnswers = 0;
    ICaptureStream* created = nullptr;
    ASSERT_EQ(
        CreateCaptureStream(root.owner(), u"CameraSetting\\SupportCamera\\TestModel\\VideoStream",
                            kVideoStreamNumber, &created),
        STATUS_SUCCESS);
    std::vector<ULONG> tags;
    ULONG modesOfFirst = 0;
    if (PointerList* formats = created->GetFormats(kVideoStreamNumber)) {
      formats->Rewind();
      while (void* item = formats->Next()) {
        auto* format = static_cast<IVideoFormat*>(item);
        tags.push_back(format->GetTag());
        if (tags.size() == 1) modesOfFirst = format->GetModes()->count;
      }
    }
    EXPECT_EQ(tags, c.tags);
    EXPECT_EQ(modesOfFirst, c.modesOfFirst);
    EXPECT_EQ(root.camera().failedAnswers, c.failedAnswers);
    created->Release();
  }
}

TEST_F(KeyWalk, SettingFileListStopsWithTheFailureAndStays) {
  const std::u16string list = deviceKey_ + u"\\CameraSetting\\CamSettingFiles";
  ASSERT_TRUE(host::WriteRegistryString(list, u"File0", u"absent.txt"));
  ASSERT_TRUE(host::WriteRegistryDword(deviceKey_ + u"\\CameraSetting", u"LoadSettingOnce", 1));
  root.camera().failEnumerationFrom = 0;
  StringTable table = {};
  EXPECT_EQ(settings::LoadSettingFiles(&root.camera(), root.pool(), &table),
            STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(root.camera().failedAnswers, 1u);
  EXPECT_TRUE(host::RegistryKeyExists(list)) << "a list not read to its end is kept";
  // The device key the camera keeps open for its next callers goes with the test.
  registry::ReleaseDeviceKey(&root.camera().deviceKey);
}

}  // namespace
