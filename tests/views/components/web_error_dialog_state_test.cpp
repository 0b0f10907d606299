/*
 * Feeds page failures, loads and closes to the dialog state under a virtual clock, checking which
 * failures reach the error log and how long the dialog stays open. A failure repeated with the
 * same page and cause stays silent until that page loads. A new one is logged and, in the calls
 * passing true, shown in the single dialog, whose deadline runs from its opening.
 */
#include <gtest/gtest.h>

#include <QUrl>
#include <string>
#include <vector>

#include "support/virtual_side.h"
#include "views/components/web_error_dialog_state.h"

namespace korvanta::testing {
namespace {

// The two addresses differ only in their path, so pages on one host must be told apart.
const QUrl kPage("http://127.0.0.1:1/page");
const QUrl kOther("http://127.0.0.1:1/other");

class WebErrorDialog : public ::testing::Test {
 protected:
  std::vector<std::string> errors() const { return side.sender().messages(LogLevel::error); }

  VirtualSide side;
  WebErrorDialogState dialog;
};

TEST_F(WebErrorDialog, AFailureAtEveryShowingIsToldOnceAndItsDialogClosesItself) {
  int changes = 0;
  QObject::connect(&dialog, &WebErrorDialogState::changed, [&] { ++changes; });
  dialog.pageFailed("Page", kPage, -105, "name not resolved", true);
  ASSERT_TRUE(dialog.opened());
  EXPECT_EQ(dialog.code(), -105);
  EXPECT_EQ(dialog.message(), "name not resolved");
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find("Page"), std::string::npos) << errors()[0];
  EXPECT_NE(errors()[0].find("http://127.0.0.1:1/page: -105 name not resolved"), std::string::npos) << errors()[0];

  // Nine more showings of the same page, a few seconds apart: nothing new to tell.
  for (int showing = 0; showing < 9; ++showing) {
    side.advance(2000);
    dialog.pageFailed("Page", kPage, -105, "name not resolved", true);
  }
  EXPECT_EQ(errors().size(), 1u);
  // The one change is the opening; the nine repeats signal nothing.
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(dialog.opened());
  // The repeats took 9 * 2000 = 18000 ms, so this stops 1 ms before the deadline set by the first
  // failure.
  side.advance(WebErrorDialogState::kOpenMs - 18000 - 1);
  EXPECT_TRUE(dialog.opened());
  side.advance(1);
  EXPECT_FALSE(dialog.opened()) << "closed 30 s after it opened";
  // It stays closed while the page goes on failing as before.
  dialog.pageFailed("Page", kPage, -105, "name not resolved", true);
  side.advance(WebErrorDialogState::kOpenMs);
  EXPECT_FALSE(dialog.opened());
  EXPECT_EQ(errors().size(), 1u);
}

TEST_F(WebErrorDialog, ANewCauseOrPageIsToldAndShownInTheOneDialogUntilItsTimeIsUp) {
  dialog.pageFailed("Page", kPage, -105, "name not resolved", true);
  side.advance(20000);
  // First a new cause on the same page, then the same cause on a new page: either difference makes
  // a failure new, giving three log entries.
  dialog.pageFailed("Page", kPage, -102, "connection refused", true);
  dialog.pageFailed("Other", kOther, -102, "connection refused", true);
  EXPECT_EQ(errors().size(), 3u);
  EXPECT_TRUE(dialog.opened());
  EXPECT_EQ(dialog.code(), -102);
  EXPECT_EQ(dialog.message(), "connection refused");
  // The dialog keeps its first deadline: failures cannot hold it up.
  side.advance(WebErrorDialogState::kOpenMs - 20000);
  EXPECT_FALSE(dialog.opened());
}

TEST_F(WebErrorDialog, APageThatLoadedIsToldAgainWhenItFailsAgain) {
  dialog.pageFailed("Page", kPage, -105, "name not resolved", true);
  dialog.pageFailed("Other", kOther, -105, "name not resolved", true);
  dialog.close();
  EXPECT_FALSE(dialog.opened());
  // Only kPage is forgotten. Closing the dialog does not reset kOther, so its repeat adds nothing:
  // two entries before, one after.
  dialog.pageLoaded(kPage);
  dialog.pageFailed("Page", kPage, -105, "name not resolved", true);
  dialog.pageFailed("Other", kOther, -105, "name not resolved", true);
  EXPECT_EQ(errors().size(), 3u) << "only the page that loaded in between";
  EXPECT_TRUE(dialog.opened());
}

TEST_F(WebErrorDialog, ContinueClosesAndALaterNavigationIsLoggedWithoutADialog) {
  dialog.pageFailed("Page", kPage, -105, "name not resolved", true);
  dialog.close();
  EXPECT_FALSE(dialog.opened());
  // The closing time of the closed dialog does not end a later one early.
  side.advance(10000);
  dialog.pageFailed("Other", kOther, -105, "name not resolved", true);
  // The first dialog would have closed 20 s into this one, so being open at 29.999 s shows that
  // its deadline was dropped.
  side.advance(WebErrorDialogState::kOpenMs - 1);
  EXPECT_TRUE(dialog.opened());
  dialog.close();

  // The code is new for this page, so it is logged as the third error, but the final false keeps
  // the dialog closed.
  dialog.pageFailed("Page", kPage, -3, "aborted", false);
  EXPECT_FALSE(dialog.opened());
  EXPECT_EQ(errors().size(), 3u);
}

}  // namespace
}  // namespace korvanta::testing
