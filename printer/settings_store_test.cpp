/*
 * Checks that values survive a save and a load, separately for each printer, and that the file is
 * created with mode 0600. Also checks that names never set fall back to the defaults of the
 * loading store, and that Load drops lines it cannot use or that fail the checks.
 */
#include "printer/settings_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test_support/temp_dir.h"

namespace ostrel::printer {
namespace {

using ostrel::testing::TempDir;

TEST(SettingsStore, ValuesSurviveASaveAndLoadPerPrinter) {
  TempDir dir;
  const std::string path = (dir / "state.ostrel").string();
  {
    // The default folder belongs to this instance only and is not written to the file.
    SettingsStore store(path, "/out");
    std::string error;
    ASSERT_TRUE(store.Load(error)) << error;  // no file yet: empty
    EXPECT_EQ(store.Get(1)["output_folder"], "/out");
    store.Set(1, {{"color_ext", "jpeg"}, {"WM_FORM_NAME", "a=b \"c\""}});
    store.Set(2, {{"output_folder", "/srv/two"}});
    ASSERT_TRUE(store.Save(error)) << error;
  }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Checks the 0600 given to open in Save, with the type bits masked off.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  SettingsStore again(path, "/elsewhere");
  std::string error;
  ASSERT_TRUE(again.Load(error)) << error;
  EXPECT_EQ(again.Get(1)["color_ext"], "jpeg");
  EXPECT_EQ(again.Get(1)["WM_FORM_NAME"], "a=b \"c\"");
  // The new store's default folder "/elsewhere" applies, not the "/out" of the store that saved.
  EXPECT_EQ(again.Get(1)["output_folder"], "/elsewhere");  // never set: the default
  EXPECT_EQ(again.Get(2)["output_folder"], "/srv/two");
  EXPECT_EQ(again.Get(2)["color_ext"], "png");
  again.Forget(1);
  // After Forget, printer 1 reads only defaults.
  EXPECT_EQ(again.Get(1)["color_ext"], "png");
}

TEST(SettingsStore, AValueThatNoLongerPassesTheChecksIsLeftAtItsDefault) {
  TempDir dir;
  const std::string path = (dir / "state.ostrel").string();
  // The file holds one refused value, one accepted value, one line with no '=' and one unknown
  // name.
  ostrel::testing::WriteFileBytes(path, "printer 1\ncolor_format=LZW\ncolor_ext=tif\nnonsense\nunknown=1\n");
  SettingsStore store(path, "/out");
  std::string error;
  ASSERT_TRUE(store.Load(error));
  // The refused "LZW" is dropped, so the default "png" shows through.
  EXPECT_EQ(store.Get(1)["color_format"], "png");
  EXPECT_EQ(store.Get(1)["color_ext"], "tif");
  // An unknown name is neither kept from the file nor supplied by the defaults.
  EXPECT_EQ(store.Get(1).count("unknown"), 0u);
}

}  // namespace
}  // namespace ostrel::printer
