// SPDX-License-Identifier: BSD-3-Clause
// What plovenfit says beside a fit, on forged fits: the tests' documented
// order from a shuffled core order, and each warning's text, which names
// what the table of critical values holds.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "breakfit/fit_report.h"

namespace {

// Marks a statistic as undefined in the forged tests.
const double nan = std::nan("");

// Fills in one forged test result. The default level of -1 stands for a test that has no level;
// only the WDmax entries below pass one, 0 to 3.
change_test make(null_statistic kind, int l, bool tabulated, double statistic = 1.0,
                 int level = -1)
{
    change_test t;
    t.kind = kind;
    t.l = l;
    t.tabulated = tabulated;
    t.statistic = statistic;
    t.level = level;
    return t;
}

// The core's tests for q = 3 at trimming 0.14 with L = 6: supF(6) lies
// beyond what the table holds there, and with it UDmax and WDmax; the
// order shuffled.
std::vector<change_test> forged_tests()
{
    // Built in the documented order first, so that the shuffle below can be read as positions: 0
    // to 5 are supF(1) to supF(6), 6 is UDmax, 7 to 10 are WDmax and 11 to 16 are supF(1|0) to
    // supF(6|5).
    std::vector<change_test> t;
    for (int l = 1; l <= 6; ++l)
        t.push_back(make(null_statistic::sup_f, l, l <= 5));
    t.push_back(make(null_statistic::ud_max, 6, false));
    for (int j = 0; j < 4; ++j)
        t.push_back(make(null_statistic::wd_max, 6, false, 1.0, j));
    // The last of these, supF(6|5), has a NaN statistic although it is marked as tabulated, so a
    // case that clears the flags leaves it with neither a statistic nor a critical value.
    for (int l = 0; l <= 5; ++l)
        t.push_back(make(null_statistic::sup_f_next, l, true, l == 5 ? nan : 1.0));
    // A permutation of 0 to 16: each test must appear exactly once, so a test added above needs
    // its index and a larger bound here. It starts with 16, supF(6|5), and takes the WDmax levels
    // as 1, 2, 0, 3, so neither the kinds nor the levels arrive sorted.
    const int shuffle[17] = {16, 2, 11, 0, 6, 8, 13, 1, 9, 3, 15, 7, 5, 10, 12, 4, 14};
    std::vector<change_test> out;
    for (int k : shuffle)
        out.push_back(t[k]);
    return out;
}

// No fit is run: the fields are set by hand and independent of each other, so a test can overwrite
// one, such as the trimming, and leave the rest alone.
break_fit forged_fit()
{
    break_fit f;
    f.used = 160;
    f.options.min_segment = 24;
    f.options.max_breaks = 5;
    f.trimming = 0.14;
    f.tests = forged_tests();
    return f;
}

bool has(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

TEST(FitReport, TestsInTheDocumentedOrder)
{
    const std::vector<change_test> t = forged_tests();
    // The result holds indices into t, not the tests themselves. Equal sizes alone would let a
    // repeated index hide a missing one; the string comparison below catches that.
    const std::vector<std::size_t> order = test_order(t);
    ASSERT_EQ(order.size(), t.size());
    std::string seen;
    // Each test becomes "kind:l:level ", so the first WDmax entry reads "2:6:0 ". The expected
    // text relies on the enumerators' numeric values, 0 to 3 for supF, UDmax, WDmax and
    // supF(l+1|l).
    for (std::size_t i : order)
        seen += std::to_string(static_cast<int>(t[i].kind)) + ":" + std::to_string(t[i].l) +
                ":" + std::to_string(t[i].level) + " ";
    // supF by l, UDmax, WDmax at 10, 5, 2.5 and 1 %, supF(l+1|l) by l.
    std::string want;
    for (int l = 1; l <= 6; ++l)
        want += "0:" + std::to_string(l) + ":-1 ";
    want += "1:6:-1 ";
    for (int j = 0; j < 4; ++j)
        want += "2:6:" + std::to_string(j) + " ";
    for (int l = 0; l <= 5; ++l)
        want += "3:" + std::to_string(l) + ":-1 ";
    EXPECT_EQ(seen, want);
}

TEST(FitReport, MissingCriticalValuesSayWhatTheTableHolds)
{
    struct case_t {
        const char *what;
        int q;
        double trimming;
        bool all_untabulated;
        std::vector<const char *> parts;
    };
    // The parts are fragments that must each occur somewhere in the one warning; their order
    // within it is not checked.
    const std::vector<case_t> cases = {
        {"beyond the trimming's breaks", 3, 0.14, false,
         {"no critical values for supF(6), UDmax, WDmax (q = 3, trimming 0.14): at this "
          "trimming the table holds up to 5 break(s)",
          "MaxBreaks <= 5 has them all; their critical values and p are NaN"}},
        {"q beyond the table", 11, 0.14, true,
         {"supF(1), supF(2)", "supF(1|0)", "(q = 11, trimming 0.14)",
          "the table holds q = 1 to 10 regressors whose coefficients change"}},
        {"trimming beyond the table", 2, 0.03125, true,
         {"(q = 2, trimming 0.03125)",
          "the table holds trimmings MinSegmentRows/n from 0.05 to 0.25: choose MinSegment "
          "within them"}},
        {"none tabulated at a trimming in range", 2, 0.14, true,
         {"the table of critical values holds none of them at this q and trimming"}},
    };
    for (const case_t &c : cases) {
        break_fit f = forged_fit();
        f.trimming = c.trimming;
        // This can only clear flags: supF(6), UDmax and WDmax stay untabulated in every case, so a
        // warning is always due.
        for (change_test &t : f.tests)
            t.tabulated = t.tabulated && !c.all_untabulated;
        // With -1 as the requested MaxBreaks there is no warning about a reduction, which leaves
        // the critical values as the only subject.
        const std::vector<fit_warning> w = fit_warnings(f, -1, c.q);
        ASSERT_EQ(w.size(), 1u) << c.what;
        EXPECT_STREQ(w[0].id, "ploven:noCriticalValues") << c.what;
        for (const char *part : c.parts)
            EXPECT_TRUE(has(w[0].text, part)) << c.what << ": " << w[0].text;
        // An undefined statistic needs no critical value.
        EXPECT_FALSE(has(w[0].text, "supF(6|5)")) << c.what;
    }
    break_fit none = forged_fit();
    none.tests.clear();
    EXPECT_TRUE(fit_warnings(none, -1, 3).empty());
}

TEST(FitReport, MaxBreaksReducedAndUndefinedIntervalsInOrder)
{
    break_fit f = forged_fit();
    // Without tests there is nothing to say about critical values, so the checks up to the forged
    // tests' return see the MaxBreaks warning alone.
    f.tests.clear();
    EXPECT_TRUE(fit_warnings(f, -1, 2).empty());
    // A request equal to the limit in use is not a reduction.
    EXPECT_TRUE(fit_warnings(f, 5, 2).empty());
    std::vector<fit_warning> w = fit_warnings(f, 40, 2);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_STREQ(w[0].id, "ploven:maxBreaksReduced");
    EXPECT_EQ(w[0].text, "MaxBreaks = 40 is more than the 5 break(s) that fit in 160 used rows "
                         "with MinSegment 24: MaxBreaks 5 is used");
    // Infinite weights hold it below floor(160 / 24) - 1 = 5.
    f.options.max_breaks = 2;
    // The limit of 2 is now below the 5 that the row count allows, so the text must also name the
    // weights as a cause.
    w = fit_warnings(f, 3, 2);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].text, "MaxBreaks = 3 is more than the 2 break(s) that fit in 160 used rows "
                         "with MinSegment 24 and the changes that Weights allow: MaxBreaks 2 "
                         "is used");

    f.chosen = 2;
    // Indexed by the number of breaks: the chosen 2 selects {10, 40}. These are zero-based, and
    // the warning reports them as observations 11 and 41.
    f.search.changes = {{}, {50}, {10, 40}};
    // One interval for each chosen change, in the same order, so each gap is reported beside its
    // own observation.
    f.intervals.resize(2);
    f.intervals[0].gap = interval_gap::no_shift;
    f.intervals[1].gap = interval_gap::one_side_exact;
    f.tests = forged_tests();
    w = fit_warnings(f, 3, 3);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_STREQ(w[0].id, "ploven:maxBreaksReduced");
    EXPECT_STREQ(w[1].id, "ploven:intervalUndefined");
    EXPECT_EQ(w[1].text, "the change-date interval of the change(s) at observation(s) 11 (no "
                         "shift of the fitted coefficients), 41 (a segment beside it is fitted "
                         "exactly) is undefined: NaN");
    EXPECT_STREQ(w[2].id, "ploven:noCriticalValues");
    // A change whose interval is defined drops out of the list, and the request of -1 removes the
    // MaxBreaks warning, so the interval warning moves to the front.
    f.intervals[0].gap = interval_gap::none;
    w = fit_warnings(f, -1, 3);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_TRUE(has(w[0].text, "observation(s) 41 (a segment")) << w[0].text;
}

}  // namespace
