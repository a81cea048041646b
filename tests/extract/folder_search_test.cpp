#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/folder_listing.h"
#include "extract/folder_search.h"
#include "extract/recording_host.h"
#include "support/test_support.h"

using namespace tablinor;
using namespace tablinor::extract;
using tablinor::test::RecordingHost;
using tablinor::test::TempDir;
namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

void touch(const fs::path& path) { test::writeFile(path, "x"); }

Names listed(const fs::path& folder) {
  Names names;
  auto listing = listFolder(folder);
  EXPECT_TRUE(listing) << listing.error().reason;
  if (listing)
    for (const auto& entry : *listing) names.push_back(entry.name + (entry.isFolder ? "/" : ""));
  return names;
}

}  // namespace

TEST(FolderOrder, ByUpperCasedUtf16CodeUnitsAsNtfsKeepsThem) {
  // Upper-casing puts "_" (0x5F) after every letter, digits compare as text, full-width letters
  // (U+FF21..) come after everything below them, and a character outside the BMP (a surrogate
  // pair, 0xD8xx) before the full-width forms although its UTF-8 bytes are larger.
  TempDir dir;
  for (const char* name : {"b", "ab", "a_", "A1", "10", "9", "é", "Z", "ｚ", "😀", "~t", "Éa"}) touch(dir / name);
  fs::create_directory(dir / "Folder");
  EXPECT_EQ(listed(dir.path()), (Names{"10", "9", "A1", "ab", "a_", "b", "Folder/", "Z", "~t", "é", "Éa", "😀", "ｚ"}));

  // Letters of other scripts upper-case too; names equal but for case (Linux allows them) are
  // ordered by their bytes; a byte that is not UTF-8 sorts as a lone surrogate.
  TempDir other;
  for (const char* name : {"\xFF", "Я", "ж", "ω", "Σ", "ß", "t", "ABD", "abc", "a", "A"}) touch(other / name);
  EXPECT_EQ(listed(other.path()), (Names{"A", "a", "abc", "ABD", "t", "ß", "Σ", "ω", "ж", "Я", "\xFF"}));

  // Long names that agree in their first characters are ordered by the rest, then by bytes.
  TempDir longer;
  for (const char* name : {"prefix_b", "PREFIX_a", "Prefix1", "prefix", "longname", "LONGNAME", "pref"})
    touch(longer / name);
  EXPECT_EQ(listed(longer.path()),
            (Names{"LONGNAME", "longname", "pref", "prefix", "Prefix1", "PREFIX_a", "prefix_b"}));
}

TEST(FolderOrder, HiddenEntriesAndSpecialFilesAreNeverListed) {
  TempDir dir;
  touch(dir / ".hidden.csv");
  touch(dir / ".config" / "inside.csv");
  touch(dir / "shown.csv");
  ASSERT_EQ(::mkfifo((dir / "pipe.csv").c_str(), 0600), 0);  // opening it would block the run
  fs::create_symlink(dir / "missing.csv", dir / "dangling.csv");
  fs::create_directory_symlink(dir / ".config", dir / "linked");
  // Excel's owner files are hidden on Windows; a folder of that name is not one.
  touch(dir / "~$shown.xlsx");
  touch(dir / "~$");
  touch(dir / "~x.xlsx");
  fs::create_directory(dir / "~$folder");
  EXPECT_EQ(listed(dir.path()), (Names{"dangling.csv", "linked/", "shown.csv", "~$folder/", "~x.xlsx"}));
}

TEST(FolderSearch, SubfoldersFirstDepthFirstThenTheFolderOwnFiles) {
  // R holds A (a1), B (C with c1, and b1), r1 and r2; made in another order than listed.
  TempDir dir;
  const fs::path r = dir / "R";
  touch(r / "r2");
  touch(r / "B" / "b1");
  touch(r / "B" / "C" / "c1");
  touch(r / "r1");
  touch(r / "A" / "a1");

  const struct {
    bool subfolders;
    Names rows;
  } cases[] = {
      {true, {"a1", "c1", "b1", "r1", "r2"}},
      {false, {"r1", "r2"}},
  };
  for (const auto& c : cases) {
    RecordingHost host;
    host.subfolders = c.subfolders;
    FolderSearch(host, nullptr, r.string());
    EXPECT_EQ(host.names(), c.rows);
    ASSERT_EQ(host.rows.size(), c.rows.size());
    EXPECT_EQ(host.rows[0].number, "     1");
    EXPECT_EQ(host.rows.back().number, "     " + std::to_string(c.rows.size()));
    EXPECT_EQ(fs::path(host.rows[0].path).parent_path().filename(), c.subfolders ? "A" : "R");
    EXPECT_EQ(host.state.runFlag, 1);  // the caller's finish command sets it back
    EXPECT_EQ(host.events, static_cast<int>(c.rows.size()));
    EXPECT_EQ(host.statuses.back(), "リスト数：" + std::to_string(c.rows.size()));
    EXPECT_TRUE(host.listingFailures.empty());
  }
  // A trailing "/" makes no difference to the paths.
  RecordingHost host;
  FolderSearch(host, nullptr, r.string() + "/");
  EXPECT_EQ(host.rows.front().path, r / "A" / "a1");
}

TEST(FolderSearch, CancelStopsAtTheNextFileButTheRestOfTheTreeIsStillListed) {
  TempDir dir;
  const fs::path r = dir / "R";
  touch(r / "A" / "a1");
  touch(r / "A" / "a2");
  touch(r / "B" / "b1");
  touch(r / "r1");

  RecordingHost host;
  host.onEvents = [](RecordingHost& h) {
    if (h.events == 2) h.finish();  // the user cancels while a2 is next
  };
  FolderSearch(host, nullptr, r.string());
  EXPECT_EQ(host.names(), Names{"a1"});
  // A stops at a2; B is listed and stops at b1; R stops at r1: one event each.
  EXPECT_EQ(host.events, 4);
  EXPECT_EQ(host.statuses,
            (Names{"リスト数：1", "処理を中断しました。", "処理を中断しました。", "処理を中断しました。"}));

  // The walk of the command-line tool stops listing as soon as it is cancelled.
  RecordingHost quick;
  quick.onEvents = host.onEvents;
  Names handed;
  walkFolder(
      quick, r.string(), [&](const std::string& path) { handed.push_back(fs::path(path).filename()); },
      WalkOptions{true, {}});
  EXPECT_EQ(handed, Names{"a1"});
  EXPECT_EQ(quick.events, 3);  // R still looks once before its first file
}

TEST(FolderSearch, AListingFailureShowsTheMessageAndFinishesTheRun) {
  TempDir dir;
  const fs::path r = dir / "R";
  touch(r / "A" / "a1");
  touch(r / "B" / "b1");
  touch(r / "r1");

  // B disappears after it was listed in R (another program removes it): listing it fails.
  RecordingHost host;
  host.onEvents = [&](RecordingHost&) { fs::remove_all(r / "B"); };
  std::vector<std::string> failedFolders;
  RunPipeline pipeline(host);
  walkFolder(
      host, r.string(), [&](const std::string& path) { FileDataGet(pipeline, nullptr, path); },
      WalkOptions{false, [&](const std::string& folder, const std::string&) { failedFolders.push_back(folder); }});
  EXPECT_EQ(host.names(), Names{"a1"});
  EXPECT_EQ(host.listingFailures, Names{"ファイルリスト作成中にエラーが発生しました。"});
  EXPECT_EQ(failedFolders, Names{(r / "B").string() + "/"});
  EXPECT_EQ(host.finishes, 1);
  EXPECT_EQ(host.statuses.back(), "処理を中断しました。");  // R's own files are not handled

  // A folder that does not exist.
  RecordingHost missing;
  FolderSearch(missing, nullptr, (dir / "nowhere").string());
  EXPECT_EQ(missing.listingFailures.size(), 1u);
  EXPECT_EQ(missing.finishes, 1);
  EXPECT_TRUE(missing.rows.empty());

  // A folder the user may not read; the super-user reads every folder, so there this case
  // cannot fail and is not checked.
  if (::geteuid() != 0) {
    touch(dir / "locked" / "x");
    fs::permissions(dir / "locked", fs::perms::none);
    RecordingHost locked;
    FolderSearch(locked, nullptr, (dir / "locked").string());
    EXPECT_EQ(locked.listingFailures.size(), 1u);
  }
}

TEST(FolderSearch, LinksLeadingBackIntoTheTreeAreNotFollowed) {
  TempDir dir;
  const fs::path r = dir / "R";
  const fs::path outside = dir / "X";
  touch(r / "A" / "a1");
  touch(r / "B" / "b1");
  touch(outside / "x1");
  fs::create_directory_symlink(r, r / "A" / "toRoot");       // back to the root
  fs::create_directory_symlink("..", r / "B" / "up");        // back to the root, relative
  fs::create_directory_symlink(".", r / "B" / "self");       // to itself
  fs::create_directory_symlink(r / "A", r / "B" / "toA");    // to a sibling inside the tree
  fs::create_directory_symlink(outside, r / "out");          // out of the tree: followed
  fs::create_directory_symlink(outside, outside / "again");  // from there back to itself
  fs::create_directory_symlink(r, outside / "home");         // from there back into the tree
  fs::create_symlink(r / "A" / "a1", r / "B" / "a1link");    // a link to a file is a file

  RecordingHost host;
  FolderSearch(host, nullptr, r.string());
  EXPECT_EQ(host.names(), (Names{"a1", "a1link", "b1", "x1"}));
  EXPECT_EQ(host.rows.back().path, r / "out" / "x1");
  EXPECT_TRUE(host.listingFailures.empty());

  // Scanning through a link to the root: the same tree.
  fs::create_directory_symlink(r, dir / "viaLink");
  RecordingHost viaLink;
  FolderSearch(viaLink, nullptr, (dir / "viaLink").string());
  EXPECT_EQ(viaLink.names(), host.names());
}
