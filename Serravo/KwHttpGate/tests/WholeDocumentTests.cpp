// A whole-document page file as a conversion's input, while a request of another document that
// chose the same cache id replaces it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "Common/Paths.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/tests/TempFolderTest.h"
#include "Serravo/KwHttpGate/DocumentLocks.h"
#include "Serravo/KwHttpGate/ErrorLog.h"
#include "Serravo/KwHttpGate/Roads/Road.h"
#include "Serravo/KwHttpGate/Settings.h"

namespace kw {
namespace {

// Checks that a conversion takes a whole-document page file as its input only if that document
// made it. Both references choose cacheid=abc and so compete for one file; Make replaces the file
// and records whose it is. The second test swaps it while a's conversion waits for the lock, so
// the source has to be checked after the wait.
class WholeDocumentTest : public TempFolderTest {
 protected:
  void Make(const DocumentReference& from) {
    ASSERT_TRUE(RemoveWholeDocument(file_));
    ASSERT_TRUE(WriteFileAtomically(file_, "page of " + from.text));
    ASSERT_TRUE(RecordWholeDocumentSource(road_, file_, IdentityOf(from)));
  }

  const std::string file_ = Path("abc.kwc");
  const DocumentReference a_ = ReadReference("http://a.example/plan.pdf?cacheid=abc");
  const DocumentReference b_ = ReadReference("http://b.example/plan.pdf?cacheid=abc");
  GateSettings settings_;
  const ModulePaths paths_ = MakeModulePaths(Path("home/"));
  const ErrorLog log_;
  WorkerGate gate_;
  const Road road_{settings_, paths_, log_, gate_};
  DocumentLocks locks_;
  WaitingRoom room_;
};

TEST_F(WholeDocumentTest, AFileTheDocumentMadeIsItsInput) {
  Make(a_);
  Waiter waiter;
  EXPECT_TRUE(UseWholeDocument(locks_, file_, a_, waiter).madeFrom);
  const WholeDocumentUse other = UseWholeDocument(locks_, file_, b_, waiter);
  EXPECT_TRUE(other.hold && !other.madeFrom);
}

TEST_F(WholeDocumentTest, AFileReplacedWhileTheConversionWaitedIsNotItsInput) {
  Make(a_);
  // b's request holds the file's use (it is about to make it anew) when a's conversion comes.
  Waiter bWaiter;
  std::optional<DocumentLocks::Hold> replacing = locks_.Share(file_, SourceOf(b_), bWaiter);
  ASSERT_TRUE(replacing);
  std::promise<void> waiting;
  std::once_flag once;
  // The waiter calls this while it waits, so the first call shows that the conversion is blocked.
  // Later calls must not set the promise again, which would throw.
  Waiter aWaiter(room_, "a", [&] {
    std::call_once(once, [&] { waiting.set_value(); });
    return true;
  });
  auto conversion = std::async(std::launch::async, [&] { return UseWholeDocument(locks_, file_, a_, aWaiter); });
  // The result is kept and asserted only after the hold is released: leaving earlier would block
  // in the future's destructor, waiting for a conversion that still needs the hold.
  const bool waited = waiting.get_future().wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  Make(b_);
  replacing.reset();
  const WholeDocumentUse use = conversion.get();
  ASSERT_TRUE(waited);
  EXPECT_TRUE(use.hold);
  EXPECT_FALSE(use.madeFrom);
}

}  // namespace
}  // namespace kw
