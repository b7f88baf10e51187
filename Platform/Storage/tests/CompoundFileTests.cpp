// Compound files read from files another tool made, and written files checked by another reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Platform/Storage/CompoundFile.h"
#include "Platform/Storage/tests/CompoundFiles.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Platform/System/TempFile.h"

namespace kw::storage {
namespace {

class CompoundFileTest : public ::testing::Test {
 protected:
  // A skip or a failed assertion here keeps gtest from running the test body, so each test can
  // rely on the tools and on dir_.
  void SetUp() override {
    const std::string missing = test::MissingCompoundFileTools();
    if (!missing.empty()) GTEST_SKIP() << missing;
    Result<TempDir> dir = TempDir::Create(TempFolder(), "kwstg");
    ASSERT_TRUE(dir);
    dir_ = std::move(*dir);
  }
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }

  TempDir dir_;
};

// A stream in big blocks (4096 bytes or more), small ones, an empty one, nested storages.
StorageNode SampleTree() {
  std::string big(10000, '\0');
  // The product with 7 repeats every 256 bytes, so i >> 8 is added to make each such run differ:
  // byte 0 is 0, and byte 256 is 1792 + 1, cut to 1. A block taken from the wrong place then shows
  // in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 8));
  // Header needs its explicit length of 8, since a string built from the literal alone would end
  // at the first zero byte.
  return StorageNode::Storage(
      "", {StorageNode::Stream("Header", std::string("\x01\x00\x00\x00\xff\xff\xff\x7f", 8)),
           StorageNode::Storage("Library", {StorageNode::Stream("big one", big), StorageNode::Stream("Empty", ""),
                                            StorageNode::Storage("Inner", {StorageNode::Stream("x", "xyz")})}),
           StorageNode::Storage("Nothing")});
}

TEST_F(CompoundFileTest, ReadsWhatGsfWrote) {
  const StorageNode tree = SampleTree();
  const std::string path = Path("gsf.ole");
  test::MakeCompoundFileWithGsf(path, tree);

  auto root = OpenCompoundFile(path);
  ASSERT_TRUE(root) << root.error().message();
  std::vector<std::string> names;
  for (const StorageReader::Element& element : root->Elements()) {
    names.push_back(element.name + (element.isStorage ? "/" : ""));
  }
  // The directory's order: shorter names first, then by name without case.
  EXPECT_EQ(names, (std::vector<std::string>{"Header", "Library/", "Nothing/"}));

  auto header = root->OpenStream("Header");
  ASSERT_TRUE(header);
  EXPECT_EQ(header->Size(), 8u);
  // The bytes 01 00 00 00 are a little-endian 1. Four of the eight are then left, so a Read and a
  // Skip of five must both fail.
  EXPECT_EQ(header->ReadUint32().value_or(0), 1u);
  // Past the end nothing is read and the position stays.
  EXPECT_EQ(header->Read(5).error(), std::errc::result_out_of_range);
  EXPECT_EQ(header->Skip(5).error(), std::errc::result_out_of_range);
  EXPECT_EQ(header->Position(), 4u);
  EXPECT_EQ(header->ReadUint32().value_or(0), 0x7fffffffu);
  EXPECT_EQ(header->Remaining(), 0u);

  auto library = root->OpenStorage("Library");
  ASSERT_TRUE(library);
  auto big = library->OpenStream("big one");
  ASSERT_TRUE(big);
  // Offset 5000 is no multiple of 512 or 4096, the format's sector sizes, so the read starts
  // inside a sector and crosses into others.
  ASSERT_TRUE(big->Skip(5000));
  EXPECT_EQ(big->Read(5000).value_or(""), tree.Find("Library")->Find("big one")->bytes.substr(5000));

  // Names are exact, and a kind is not the other.
  EXPECT_EQ(root->OpenStream("header").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(root->OpenStream("Library").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(root->OpenStorage("Header").error(), std::errc::no_such_file_or_directory);

  auto whole = ReadCompoundFile(path);
  ASSERT_TRUE(whole);
  // TreeListing sorts its lines, so the order of the elements in the file does not matter here.
  EXPECT_EQ(test::TreeListing(*whole), test::TreeListing(tree));
}

TEST_F(CompoundFileTest, WrittenFilesHoldTheTreeForOtherReaders) {
  const StorageNode tree = SampleTree();
  const std::string path = Path("ours.ole");
  ASSERT_TRUE(WriteFileAtomically(path, "old contents"));
  // 0640 differs from the 0644 that a new file gets under the common umask 022, so the check below
  // can tell kept bits from default ones.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

  ASSERT_TRUE(WriteCompoundFile(path, tree));
  EXPECT_EQ(test::OlefileListing(path), test::TreeListing(tree));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  auto back = ReadCompoundFile(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(test::TreeListing(*back), test::TreeListing(tree));
}

TEST_F(CompoundFileTest, NamesTheFormatCannotHoldAreRefusedAndTheFileStays) {
  const std::string path = Path("kept.ole");
  ASSERT_TRUE(WriteFileAtomically(path, "old contents"));
  // In order: 32 UTF-16 units where 31 fit, a forbidden '/', an empty name, and two names that
  // differ only in case. The last pair lies one storage down, so the check has to reach below the
  // root's own elements.
  const StorageNode refused[] = {
      StorageNode::Storage("", {StorageNode::Stream(std::string(32, 'n'), "x")}),
      StorageNode::Storage("", {StorageNode::Stream("a/b", "x")}),
      StorageNode::Storage("", {StorageNode::Stream("", "x")}),
      StorageNode::Storage(
          "", {StorageNode::Storage("S", {StorageNode::Stream("Same", ""), StorageNode::Stream("SAME", "")})}),
  };
  for (const StorageNode& tree : refused) {
    EXPECT_EQ(WriteCompoundFile(path, tree).error(), std::errc::invalid_argument) << test::TreeListing(tree);
  }
  EXPECT_EQ(ReadFile(path, 100).value_or(""), "old contents");
  // 31 UTF-16 units fit, whatever their UTF-8 length.
  const std::string longest = "\xc3\xa9" + std::string(30, 'n');
  // The first letter takes two bytes in UTF-8 but one UTF-16 unit, so this name has 32 bytes and
  // 31 units.
  EXPECT_TRUE(WriteCompoundFile(path, StorageNode::Storage("", {StorageNode::Stream(longest, "x")})));
  EXPECT_EQ(test::OlefileListing(path), "F " + longest + " 78");
}

TEST_F(CompoundFileTest, FilesThatAreNoCompoundFilesFailCleanly) {
  const std::string path = Path("gsf.ole");
  test::MakeCompoundFileWithGsf(path, SampleTree());
  const std::string whole = ReadFile(path, 1 << 20).value_or("");
  // Keeps size - 1536 from wrapping around, and leaves the cut file more than 512 bytes, so that
  // it still has its whole header.
  ASSERT_GT(whole.size(), 2048u);
  struct Case {
    std::string name;
    std::string bytes;
  };
  const Case cases[] = {
      {"text", "this is no compound file"},
      {"empty", ""},
      {"header only", whole.substr(0, 512)},
      {"cut", whole.substr(0, whole.size() - 1536)},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFileAtomically(Path(c.name), c.bytes));
    // Either the open or a later read fails; nothing crashes.
    auto root = OpenCompoundFile(Path(c.name));
    // The cut file keeps its header and may open, depending on what was lost, so only the full
    // read must fail.
    if (c.name != "cut") {
      EXPECT_EQ(root.error(), std::errc::bad_message) << c.name;
    }
    EXPECT_FALSE(ReadCompoundFile(Path(c.name))) << c.name;
  }
  EXPECT_EQ(OpenCompoundFile(Path("missing")).error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace kw::storage
