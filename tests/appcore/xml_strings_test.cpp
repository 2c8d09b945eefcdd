// XMLStrings on files: loading, reloading and font faces (the shipped file:
// shipped_strings_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "client/app/strings/xml_strings.h"
#include "tests/appcore/test_paths.h"

namespace {

// Answers are copies: nothing can refer to a temporary key or to a table
// that a later Load frees.
static_assert(!std::is_reference_v<decltype(GetLocalString(L"x"))>);
// The helper GetString answers by value as well, so a later Load cannot leave a caller holding
// text that is gone.
static_assert(!std::is_reference_v<decltype(std::declval<XMLStrings&>().GetString(L"x"))>);

// Only the first test writes these bytes in front of kFile; every other test loads the file
// without them.
const std::string kBom = "\xef\xbb\xbf";
// The ru and en sections share only MenuExit. MenuHelp and VideoTextFont exist in en only and
// MainUIFont in ru only, and the tests below depend on these gaps.
const std::string kFile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<strings>\r\n"
    "  <ru><MenuExit>\xd0\x92\xd1\x8b\xd1\x85\xd0\xbe\xd0\xb4</MenuExit><MainUIFont>Arial</MainUIFont></ru>\r\n"
    "  <en><MenuExit>Exit</MenuExit><MenuHelp>Help</MenuHelp><VideoTextFont>Tahoma</VideoTextFont></en>\r\n"
    "</strings>\r\n";

TEST(XMLStrings, LoadsUtf8FileWithByteOrderMark) {
  ScratchFolder dir;
  const std::wstring path = dir.WriteFile(L"strings.xml", kBom + kFile);
  XMLStrings strings;
  ASSERT_TRUE(strings.Load(path, "ru"));
  EXPECT_EQ(strings.GetString(L"MenuExit"), L"\u0412\u044b\u0445\u043e\u0434");
  // MenuHelp is missing from ru and is asked for in lower case, yet "Help" is expected: texts are
  // matched without regard to case and fall back to the en section.
  EXPECT_EQ(strings.GetString(L"menuhelp"), L"Help");
  // An id found in no section comes back unchanged as its own text.
  EXPECT_EQ(strings.GetString(L"MenuAbout"), L"MenuAbout");
  // Faces come from the chosen language only.
  EXPECT_STREQ(strings.GetFont(L"MainUIFont"), L"Arial");
  // Unlike texts, a face missing from the chosen language does not fall back to en and gives
  // DefaultFace instead.
  EXPECT_EQ(std::wstring(strings.GetFont(L"VideoTextFont")), strings.DefaultFace());
  EXPECT_FALSE(strings.DefaultFace().empty());
}

TEST(XMLStrings, FailedReloadDropsPreviousTexts) {
  ScratchFolder dir;
  const std::wstring good = dir.WriteFile(L"good.xml", kFile);
  // MenuExit is never closed, so this file cannot be parsed.
  const std::wstring broken = dir.WriteFile(L"broken.xml", "<strings><en><MenuExit>Exit</en>");
  XMLStrings strings;
  ASSERT_TRUE(strings.Load(good, "en"));
  EXPECT_EQ(strings.GetString(L"MenuExit"), L"Exit");
  EXPECT_STREQ(strings.GetFont(L"VideoTextFont"), L"Tahoma");

  for (const std::wstring& path : {broken, dir.path() + L"\\missing.xml"}) {
    // Reloading the good file on each pass makes every failing Load start from a filled table.
    ASSERT_TRUE(strings.Load(good, "en"));
    EXPECT_FALSE(strings.Load(path, "en"));
    EXPECT_EQ(strings.GetString(L"MenuExit"), L"MenuExit");
    EXPECT_EQ(std::wstring(strings.GetFont(L"VideoTextFont")), strings.DefaultFace());
  }
}

TEST(XMLStrings, LoadLanguageMapsIdsToSections) {
  ScratchFolder dir;
  CreateDirectoryW((dir.path() + L"\\resource").c_str(), nullptr);
  dir.WriteFile(L"resource\\strings.xml", kFile);
  XMLStrings strings;
  // LoadLanguage reads resource\strings.xml below the given folder, and id 25 is expected to
  // choose the ru section.
  ASSERT_TRUE(strings.LoadLanguage(dir.path(), 25));
  EXPECT_EQ(strings.GetString(L"MenuExit"), L"\u0412\u044b\u0445\u043e\u0434");
  ASSERT_TRUE(strings.LoadLanguage(dir.path(), 12));  // not in the table: English
  EXPECT_EQ(strings.GetString(L"MenuExit"), L"Exit");
  // The ScratchFolder destructor removes subfolders with RemoveDirectoryW, which fails on a folder
  // that is not empty, so the file goes first.
  DeleteFileW((dir.path() + L"\\resource\\strings.xml").c_str());
  RemoveDirectoryW((dir.path() + L"\\resource").c_str());
}

TEST(XMLStrings, ProcessInstanceServesGetLocalString) {
  ScratchFolder dir;
  const std::wstring path = dir.WriteFile(L"strings.xml", kFile);
  ASSERT_TRUE(XMLStrings::GetInstance().Load(path, "en"));
  EXPECT_EQ(GetLocalString(L"MenuHelp"), L"Help");
  // The argument is a temporary, and the const reference holds a returned copy whose life it
  // extends.
  const std::wstring& unknown = GetLocalString(std::wstring(L"Not") + L"There");
  EXPECT_EQ(unknown, L"NotThere");
  // A failed load empties the shared instance, so later tests do not see this file's texts.
  XMLStrings::GetInstance().Load(L"", "en");
}

}  // namespace
