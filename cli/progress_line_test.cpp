/*
 * Checks the exact bytes a progress line writes for given reports and clock times. Most tests go
 * through Harness: they move its clock, report and take the output, so an expectation covers only
 * what was written since the last take. The last two tests run on the steady clock, as they expect
 * no rate.
 */
#include "cli/progress_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"

namespace cli {
namespace {

using std::chrono::milliseconds;

// A progress line writing into `out` on a clock the test moves.
struct Harness {
    // The text and the clock come before the line, whose callbacks use them: the time must be set
    // when the line is built, and the text must outlive a destructor that may still write.
    std::string out;
    ProgressLine::Clock::time_point now{};
    ProgressLine line{[this](std::string_view text) { out += text; }, [this] { return now; }};
    std::string Take() { return std::exchange(out, {}); }
};

TEST(ProgressLine, DrawsAtOnceThenAtMostTenTimesASecondWithTheRate) {
    Harness h;
    h.now += milliseconds(20);
    h.line.ReportProgress(1.0, 10);
    EXPECT_EQ(h.Take(), "\r1.0%  10 games");  // too early for a rate
    h.now += milliseconds(50);
    h.line.ReportProgress(2.0, 20);
    EXPECT_EQ(h.Take(), "");
    h.now += milliseconds(130);  // 200 ms in, 30 games
    h.line.ReportProgress(3.0, 30);
    EXPECT_EQ(h.Take(), "\r3.0%  30 games  150 games/s");
    // The interval runs from the last draw, at 200 ms: 299 ms is too early, 300 ms draws, and 50
    // games in 0.3 s round to 167.
    h.now += milliseconds(99);
    h.line.ReportProgress(4.0, 40);
    EXPECT_EQ(h.Take(), "");
    h.now += milliseconds(1);
    h.line.ReportProgress(5.0, 50);
    EXPECT_EQ(h.Take(), "\r5.0%  50 games  167 games/s");
}

TEST(ProgressLine, FiguresAreGroupedAndAnUnknownPartIsLeftOut) {
    Harness h;
    h.now += milliseconds(2000);
    h.line.ReportProgress(37.5, 3000);
    EXPECT_EQ(h.Take(), "\r37.5%  3,000 games  1,500 games/s");
    h.now += milliseconds(1000);
    h.line.ReportProgress(-1.0, 1234560);  // a pipe: no length
    EXPECT_EQ(h.Take(), "\r1,234,560 games  411,520 games/s ");
    h.now += milliseconds(1000);
    h.line.ReportProgress(100.0, 7);
    // Padding counts as part of the old line: 33 characters, then 32 and a blank, so this text of
    // 26 needs seven blanks, not six.
    EXPECT_EQ(h.Take(), "\r100.0%  7 games  2 games/s" + std::string(7, ' '));
}

TEST(ProgressLine, RatesCountsPastTwoToTheThirtyFirst) {
    Harness h;
    h.now += milliseconds(10000);
    h.line.ReportProgress(50.0, 3000000000);
    EXPECT_EQ(h.Take(), "\r50.0%  3,000,000,000 games  300,000,000 games/s");
    // Both counts exceed 2,147,483,647, so a 32-bit integer on the way would garble them.
    h.line.ReportEnd(3000000001, 2200000000);
    EXPECT_EQ(h.Take(), "\r3,000,000,001 games read, 2,200,000,000 cut short, 10.0 s\n");
}

TEST(ProgressLine, CoversALongerOldLineAndErasesOnce) {
    Harness h;
    h.now += milliseconds(1000);
    h.line.ReportProgress(10.0, 10000);
    EXPECT_EQ(h.Take(), "\r10.0%  10,000 games  10,000 games/s");
    h.now += milliseconds(9000);
    // The rate drops to 10,010 games in 10 s, which makes the text 34 characters; one blank keeps
    // the width at 35, and Erase covers all of it.
    h.line.ReportProgress(11.0, 10010);
    EXPECT_EQ(h.Take(), "\r11.0%  10,010 games  1,001 games/s ");
    h.line.Erase();
    EXPECT_EQ(h.Take(), "\r" + std::string(35, ' ') + "\r");
    h.line.Erase();
    EXPECT_EQ(h.Take(), "");
}

TEST(ProgressLine, TheEndLeavesASummaryLineThatStays) {
    Harness h;
    h.now += milliseconds(500);
    h.line.ReportProgress(60.0, 10);
    EXPECT_EQ(h.Take(), "\r60.0%  10 games  20 games/s");
    h.now += milliseconds(300);
    h.line.ReportEnd(1234, 2);
    EXPECT_EQ(h.Take(), "\r1,234 games read, 2 cut short, 0.8 s\n");
    h.line.Erase();
    EXPECT_EQ(h.Take(), "") << "nothing left to erase";
    // A file of fewer than ten games shows its summary alone.
    Harness small;
    small.now += milliseconds(40);
    small.line.ReportEnd(1, 0);
    EXPECT_EQ(small.Take(), "\r1 game read, 0 cut short, 0.0 s\n");
}

TEST(ProgressLine, NothingShownNothingErased) {
    std::string out;
    {
        ProgressLine line([&out](std::string_view text) { out += text; });
    }
    EXPECT_EQ(out, "");
    {
        ProgressLine line([&out](std::string_view text) { out += text; });
        line.ReportProgress(50.0, 10);
    }
    EXPECT_EQ(out, "\r50.0%  10 games\r" + std::string(15, ' ') + "\r")
        << "the destructor erases what is shown";
}

TEST(ProgressLine, AWarningShownMeanwhileErasesTheLineFirst) {
    std::string out;
    std::vector<std::string> shown;
    // Each entry joins the output so far to the message, which shows whether the line was blanked
    // out before the message arrived.
    platform::MessageSink before = platform::SetMessageSink(
        [&](const std::string& text) { shown.push_back(out + "|" + text); });
    {
        ProgressLine line([&out](std::string_view text) { out += text; });
        line.TakeOverMessages();
        line.ReportProgress(1.0, 10);
        platform::ShowMessage("AddEdge: invalid edge position");
        line.ReportProgress(2.0, 20);  // drawn again at once
    }
    platform::ShowMessage("after");
    // Put back before the assertions, since ASSERT_EQ may leave the test early and the sink refers
    // to locals.
    platform::SetMessageSink(std::move(before));
    ASSERT_EQ(shown.size(), 2u);
    const std::string blank = "\r" + std::string(14, ' ') + "\r";
    EXPECT_EQ(shown[0], "\r1.0%  10 games" + blank + "|AddEdge: invalid edge position");
    EXPECT_EQ(shown[1], "\r1.0%  10 games" + blank + "\r2.0%  20 games" + blank + "|after")
        << "the sink before is back once the line is gone";
}

}  // namespace
}  // namespace cli
