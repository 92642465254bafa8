/*
 * Checks the exact bytes the progress line writes, carriage returns and blanks included. The
 * timing tests use a clock moved by hand, so that redraws and rates come out the same on each run;
 * the later ones use the real clock and look at erasing and at the message sink.
 */
#include "app/progress_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"

namespace app {
namespace {

using std::chrono::milliseconds;

// A progress line writing into `out` on a clock the test moves.
struct Harness {
    // Declared before `line`, whose constructor reads `now` and whose destructor may still write
    // into `out`.
    std::string out;
    ProgressLine::Clock::time_point now{};
    ProgressLine line{[this](std::string_view text) { out += text; }, [this] { return now; }};
    std::string Take() { return std::exchange(out, {}); }
};

TEST(ProgressLine, DrawsAtOnceThenAtMostTenTimesASecondWithTheRate) {
    Harness h;
    h.now += milliseconds(20);
    h.line.ReportProgress(1.0, "1.0% (10)");
    EXPECT_EQ(h.Take(), "\r1.0% (10)");  // too early for a rate
    h.now += milliseconds(50);
    h.line.ReportProgress(2.0, "2.0% (20)");
    EXPECT_EQ(h.Take(), "");
    // 30 games in 0.2 s make 150 a second.
    h.now += milliseconds(130);  // 200 ms in, 30 games
    h.line.ReportProgress(3.0, "3.0% (30)");
    EXPECT_EQ(h.Take(), "\r3.0% (30), 150 games/s");
    h.now += milliseconds(99);
    h.line.ReportProgress(4.0, "4.0% (40)");
    EXPECT_EQ(h.Take(), "");
    // Now 100 ms after the last draw and 300 ms in: 50 / 0.3 rounds to 167.
    h.now += milliseconds(1);
    h.line.ReportProgress(5.0, "5.0% (50)");
    EXPECT_EQ(h.Take(), "\r5.0% (50), 167 games/s");
}

TEST(ProgressLine, RatesCountsPastTwoToTheThirtyFirst) {
    Harness h;
    h.now += milliseconds(10000);
    h.line.ReportProgress(50.0, "50.0% (3000000000)");
    EXPECT_EQ(h.Take(), "\r50.0% (3000000000), 300000000 games/s");
}

TEST(ProgressLine, CoversALongerOldLineAndErasesOnce) {
    Harness h;
    h.now += milliseconds(1000);
    h.line.ReportProgress(10.0, "10.0% (10000)");
    EXPECT_EQ(h.Take(), "\r10.0% (10000), 10000 games/s");
    h.now += milliseconds(9000);
    // 10010 games in 10 s give 1001, one digit fewer than before, hence the trailing blank.
    h.line.ReportProgress(11.0, "11.0% (10010)");
    EXPECT_EQ(h.Take(), "\r11.0% (10010), 1001 games/s ");
    h.line.Erase();
    // The blank that padded the line counts too: 28 columns, not 27.
    EXPECT_EQ(h.Take(), "\r" + std::string(28, ' ') + "\r");
    h.line.Erase();
    EXPECT_EQ(h.Take(), "");
}

TEST(ProgressLine, NothingShownNothingErased) {
    std::string out;
    {
        ProgressLine line([&out](std::string_view text) { out += text; });
    }
    EXPECT_EQ(out, "");
    {
        ProgressLine line([&out](std::string_view text) { out += text; });
        line.ReportProgress(50.0, "50.0% (10)");
    }
    EXPECT_EQ(out, "\r50.0% (10)\r          \r") << "the destructor erases what is shown";
}

TEST(ProgressLine, AWarningShownMeanwhileErasesTheLineFirst) {
    std::string out;
    std::vector<std::string> shown;
    // Each message is stored behind a copy of the output so far, which shows whether the erase
    // came before it.
    platform::MessageSink before = platform::SetMessageSink(
        [&](const std::string& text) { shown.push_back(out + "|" + text); });
    {
        ProgressLine line([&out](std::string_view text) { out += text; });
        line.TakeOverMessages();
        line.ReportProgress(1.0, "1.0% (10)");
        platform::ShowMessage("AddEdge: invalid edge position");
        line.ReportProgress(2.0, "2.0% (20)");  // drawn again at once
    }
    // The line is gone, so this reaches the test's sink directly and adds no erase.
    platform::ShowMessage("after");
    // Put back before the assertion, which may return early, since the test's sink refers to
    // locals.
    platform::SetMessageSink(std::move(before));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], "\r1.0% (10)\r         \r|AddEdge: invalid edge position");
    EXPECT_EQ(shown[1], "\r1.0% (10)\r         \r\r2.0% (20)\r         \r|after")
        << "the sink before is back once the line is gone";
}

}  // namespace
}  // namespace app
